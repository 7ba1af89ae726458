// Baselines for bench/footprint.py: the same toolkit without the program.
//   footprint_baseline page   a window with one web view (own web context, same kind of data
//                             manager, the program's rendering choice) showing an empty page
//   footprint_baseline work   the engine doing the program's everyday work with the least code:
//                             five related web views (one shown, four in hidden windows, as the
//                             program's floating windows), the shown page asking the core for the
//                             clipboard every 1.5 s through a message handler with a reply; the
//                             core answers "unchanged" unless the clipboard's owner changed, else
//                             the text; the page puts a new text in a text box, in a card with
//                             its age (ticking as the program's) at the front of a 20-card strip
//                             and in a status line; the core appends a line to "<data dir>/seen"
//                             for each text it handed over
//   footprint_baseline bare   a window without a web view (the toolkit's own cost)
// Closing the window hides it, as the program's windows do; SIGUSR2 shows it again (the engine
// takes SIGUSR1 to pause its threads for garbage collection); runs until killed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

// The program's test: without a GPU render node, web views draw without compositing.
bool has_render_node(const std::string& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

constexpr const char* kEmptyPage =
    "<!doctype html><body style=\"background:#f4f4f6;margin:0\">"
    "<div style=\"height:33vh;background:#2a6f97\"></div>"
    "<div style=\"height:33vh;background:#e07a1f\"></div>"
    "<p>baseline</p></body>";

constexpr const char* kWorkPage = R"HTML(<!doctype html>
<style>
body { margin: 0; font: 13px sans-serif; background: #f4f4f6; display: flex; flex-direction: column; height: 100vh; }
textarea { margin: 12px; height: 120px; resize: none; }
#strip { display: flex; gap: 8px; overflow-x: auto; padding: 0 12px 8px; }
.card { flex: 0 0 140px; height: 90px; overflow: hidden; padding: 8px; border-radius: 8px; background: #fff; box-shadow: 0 1px 3px #0002; }
.card b, .card i { display: block; color: #2a6f97; }
#status { margin-top: auto; padding: 8px 12px; border-top: 1px solid #ddd; }
</style>
<textarea id="input"></textarea><div id="strip"></div><div id="status">Ready</div>
<script>
const input = document.getElementById('input'), strip = document.getElementById('strip'),
      status = document.getElementById('status');
let stored = 0;
// A card's age reads in whole seconds, then minutes, each text shown until the next one is due.
function tick(age, at) {
  if (!age.isConnected && age.textContent) return;
  const d = Date.now() - at, step = d < 59500 ? 1000 : 60000;
  age.textContent = Math.round(d / step) + (step === 1000 ? ' seconds ago' : ' minutes ago');
  setTimeout(() => tick(age, at), step - ((d + step / 2) % step) + 1);
}
setInterval(() => {
  window.webkit.messageHandlers.clipboard.postMessage('poll').then((text) => {
    if (typeof text !== 'string') return;
    input.value = text;
    const card = document.createElement('div');
    card.className = 'card';
    const number = document.createElement('b');
    number.textContent = '#' + ++stored;
    const age = document.createElement('i');
    card.append(number, age, text);
    tick(age, Date.now());
    strip.prepend(card);
    while (strip.children.length > 20) strip.lastChild.remove();
    status.textContent = 'Clipboard updated';
  });
}, 1500);
</script>)HTML";

struct Clipboard {
  GtkClipboard* clipboard = nullptr;
  bool changed = false;
  // Reads without text since the owner changed (a picture, or an owner between copies).
  int misses = 0;
  std::string seen_path;
};

// The answer leaves from the main loop after the handler has returned, as the program's does.
struct Answer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  gchar* text;
};

void reply_later(WebKitScriptMessageReply* reply, JSCContext* context, gchar* text) {
  auto* answer =
      new Answer{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), text};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        JSCValue* value =
            a->text ? jsc_value_new_string(a->context, a->text) : jsc_value_new_null(a->context);
        webkit_script_message_reply_return_value(a->reply, value);
        g_object_unref(value);
        return G_SOURCE_REMOVE;
      },
      answer,
      +[](gpointer data) {
        auto* a = static_cast<Answer*>(data);
        webkit_script_message_reply_unref(a->reply);
        g_object_unref(a->context);
        g_free(a->text);
        delete a;
      });
}

gboolean on_poll(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer data) {
  auto* clipboard = static_cast<Clipboard*>(data);
  JSCContext* context = jsc_value_get_context(value);
  if (!clipboard->changed) {
    reply_later(reply, context, nullptr);
    return TRUE;
  }
  clipboard->changed = false;
  gchar* text = gtk_clipboard_wait_for_text(clipboard->clipboard);
  if (!text && ++clipboard->misses < 3) clipboard->changed = true;
  if (text) {
    if (FILE* seen = std::fopen(clipboard->seen_path.c_str(), "a")) {
      std::fputs("seen\n", seen);
      std::fclose(seen);
    }
  }
  reply_later(reply, context, text);
  return TRUE;
}

// As the program's views: timers of hidden pages keep their pace.
void keep_hidden_timers(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const bool page = std::strcmp(mode, "page") == 0;
  const bool work = std::strcmp(mode, "work") == 0;
  if (!page && !work && std::strcmp(mode, "bare") != 0) {
    std::fprintf(stderr, "usage: footprint_baseline page|work|bare [data dir]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Footprint Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  if (page || work) {
    std::string dir = argc > 2 ? argv[2] : g_get_tmp_dir();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    WebKitSettings* settings = webkit_settings_new();
    if (!has_render_node("/dev/dri"))
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    if (work) {
      keep_hidden_timers(settings);
      auto* clipboard =
          new Clipboard{gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), false, 0, dir + "/seen"};
      g_signal_connect_swapped(clipboard->clipboard, "owner-change", G_CALLBACK(+[](Clipboard* c) {
                                 c->changed = true;
                                 c->misses = 0;
                               }),
                               clipboard);
      g_signal_connect(manager, "script-message-with-reply-received::clipboard",
                       G_CALLBACK(on_poll), clipboard);
      webkit_user_content_manager_register_script_message_handler_with_reply(manager, "clipboard",
                                                                             nullptr);
    }
    GtkWidget* web =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                "user-content-manager", manager, nullptr));
    gtk_container_add(GTK_CONTAINER(window), web);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(web), work ? kWorkPage : kEmptyPage, "about:blank");
    for (int i = 0; work && i < 4; ++i) {
      GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWidget* view = GTK_WIDGET(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", web, "settings", settings, nullptr));
      gtk_container_add(GTK_CONTAINER(hidden), view);
      gtk_widget_show(view);
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kEmptyPage, "about:blank");
    }
  } else {
    GtkWidget* label = gtk_label_new("baseline");
    gtk_container_add(GTK_CONTAINER(window), label);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  g_unix_signal_add(
      SIGUSR2,
      +[](gpointer w) -> gboolean {
        gtk_window_present(GTK_WINDOW(w));
        return G_SOURCE_CONTINUE;
      },
      window);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
