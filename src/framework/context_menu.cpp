// The pages' right-click menu.
#include <vector>

#include "framework/impl.hpp"

namespace framework {

namespace {

bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// Keeps the editing items and the separators between groups of them; answers whether any is left.
bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(it->data));
  bool after_separator = true;  // drops separators at the top and doubled ones
  for (WebKitContextMenuItem* item : items) {
    const bool separator = webkit_context_menu_item_is_separator(item);
    const bool keep = separator ? !after_separator
                                : editing_action(webkit_context_menu_item_get_stock_action(item));
    if (keep)
      after_separator = separator;
    else
      webkit_context_menu_remove(menu, item);
  }
  if (guint n = webkit_context_menu_get_n_items(menu); n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer data) {
  // TRUE: no menu at all.
  if (!webkit_hit_test_result_context_is_editable(hit) || !keep_editing_items(menu)) return TRUE;
  static_cast<View*>(data)->context_menu_up = true;
  return FALSE;
}

void on_context_menu_dismissed(WebKitWebView*, gpointer data) {
  static_cast<View*>(data)->context_menu_up = false;
}

// The menu's keyboard grab reaches the window as a focus change; passed on, the page would take
// it for the user leaving and coming back (the main page reloads its input box then).
gboolean on_window_focus_change(GtkWidget*, GdkEventFocus*, gpointer data) {
  return static_cast<View*>(data)->context_menu_up ? TRUE : FALSE;
}

}  // namespace

void limit_context_menu(View& view) {
  g_signal_connect(view.web, "context-menu", G_CALLBACK(on_context_menu), &view);
  g_signal_connect(view.web, "context-menu-dismissed", G_CALLBACK(on_context_menu_dismissed),
                   &view);
  g_signal_connect(view.window, "focus-out-event", G_CALLBACK(on_window_focus_change), &view);
  g_signal_connect(view.window, "focus-in-event", G_CALLBACK(on_window_focus_change), &view);
}

}  // namespace framework
