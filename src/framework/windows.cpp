// Windows from the static configuration and the operations commands use on them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include "base/glib_holders.hpp"
#include "base/try.hpp"
#include "framework/impl.hpp"

namespace framework {

namespace {

constexpr int kMaxWindowSide = 32767;  // X11 sizes are 16-bit

int clamp_side(int v) {
  return std::clamp(v, 1, kMaxWindowSide);
}

gboolean clear_background(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const View* v = static_cast<const View*>(data);
  // SOURCE replaces what is there instead of blending, so the transparent fill at the end really
  // empties the window.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (v->backdrop) {
    // The picture's pixels are physical; the drawing is in logical pixels.
    const double scale = std::max(1, gtk_widget_get_scale_factor(widget));
    cairo_save(cr);
    // At scale factor 2 a picture 1600 pixels wide covers 800 logical pixels, one picture pixel to
    // each screen pixel.
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr, v->backdrop.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // The page clears what it draws on: it is drawn apart, then laid over the picture.
    cairo_push_group(cr);
    // The page is drawn by hand here, so this branch returns TRUE to keep GTK from drawing it
    // again. Without a picture the handler returns FALSE and GTK draws the page over the cleared
    // window.
    gtk_container_propagate_draw(GTK_CONTAINER(widget), GTK_WIDGET(v->web), cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    return TRUE;
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  return FALSE;
}

// Windows live as long as the process: a close request hides, never destroys.
void close_requested(View* view) {
  // A handler set through Window::on_close_requested() takes over completely: the window stays up
  // unless the handler hides it.
  if (view->on_close)
    view->on_close();
  else
    gtk_widget_hide(view->window);
}

// Notes where the window stood, for Window::show() to move it back there; a window manager may
// otherwise place it anew on the next map. center() and set_position() drop the note, so that a
// position chosen while hidden wins.
void on_unmap(GtkWidget* widget, gpointer data) {
  auto* v = static_cast<View*>(data);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  v->hidden_at = std::pair{x, y};
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  close_requested(static_cast<View*>(data));
  // TRUE stops GTK's default answer to a close request, which would destroy the window while the
  // View still points to it.
  return TRUE;
}

void on_page_close(WebKitWebView*, gpointer data) {
  close_requested(static_cast<View*>(data));
}

// Connected handlers run before WebKit's own, so FALSE is needed for the page to get the click at
// all.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  View* view = static_cast<View*>(data);
  view->press_button = static_cast<int>(event->button);
  view->press_root_x = static_cast<int>(event->x_root);
  view->press_root_y = static_cast<int>(event->y_root);
  view->press_time = event->time;
  if (view->pointer.pressed) view->pointer.pressed();
  return FALSE;
}

// The focus sits in a window of another program (or none): not one of this process's.
bool focus_left_us(GdkDisplay* display) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
  // None and PointerRoot name no real window. For any other id GDK's record of this process's
  // windows decides, so focus in another of our own windows does not count as lost.
  return focus == None || focus == PointerRoot ||
         gdk_x11_window_lookup_for_display(display, focus) == nullptr;
}

gboolean take_focus_back(gpointer data) {
  View* view = static_cast<View*>(data);
  // Cleared first: returning G_SOURCE_REMOVE ends this timer, and check_focus_soon() starts a new
  // one only while the field is 0.
  view->refocus_source = 0;
  GdkWindow* gdk = gtk_widget_get_window(view->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(view->window))
    return G_SOURCE_REMOVE;
  GdkDisplay* display = gdk_window_get_display(gdk);
  // The window can still become unviewable between the test and the request, and an X error that
  // is not trapped ends the process. A failed attempt is simply given up.
  gdk_x11_display_error_trap_push(display);
  if (focus_left_us(display))
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent,
                   gdk_x11_get_server_time(gdk));
  gdk_x11_display_error_trap_pop_ignored(display);
  return G_SOURCE_REMOVE;
}

// Checked a moment later: the focus often passes through other windows on its way.
void check_focus_soon(View& view) {
  // Several focus changes within 50 ms share one timer. It holds the View's address, so the View
  // must still exist when it fires.
  if (view.refocus_source == 0) view.refocus_source = g_timeout_add(50, take_focus_back, &view);
}

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer data) {
  // Hiding the window also takes its focus away, and then there is nothing to take back.
  if (gtk_widget_get_mapped(widget)) check_focus_soon(*static_cast<View*>(data));
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // A request for a new window is refused here; on_create() returns no view for one that still
  // gets that far.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string& origin = current()->origin;
  if (uri && std::string_view(uri).starts_with(origin)) return FALSE;
  // Pages never leave our origin; outside links go through open_url.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Timers of hidden pages keep their pace: the main page polls the clipboard every 1.5 s whether
// its window is shown or hidden, which WebKit's alignment of hidden pages' timers to whole seconds
// would stretch to 2 s.
void keep_hidden_timers(WebKitSettings* settings) {
  // The list is released here, while the features taken from it are borrowed. If WebKit has no
  // feature of this name, the loop changes nothing.
  holders::Holder<WebKitFeatureList, webkit_feature_list_unref> features(
      webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "HiddenPageDOMTimerThrottling")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

// Builds a view around a content manager of its own, installed with its bridge beforehand because
// a manager can only be given at construction. The first view (`related` null) sets the web
// context and the settings; later ones reuse its settings and, as related views, its context. The
// view has a floating reference, which the container takes over in create_windows().
WebKitWebView* make_web_view(AppHandle::Impl& app, View& view, WebKitWebView* related) {
  holders::GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  install_bridge(app, view, manager.get());
  GObject* web;
  gboolean automated = app.automation ? TRUE : FALSE;
  if (related) {
    web = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                webkit_web_view_get_settings(related), "user-content-manager",
                                manager.get(), "is-controlled-by-automation", automated, nullptr));
  } else {
    holders::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    keep_hidden_timers(settings.get());
    // Compositing through software GL costs a full GL frame on the CPU for every change; the
    // related views share these settings.
    if (!has_render_node("/dev/dri"))
      webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    web = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "settings",
                                settings.get(), "user-content-manager", manager.get(),
                                "is-controlled-by-automation", automated, nullptr));
  }
  return WEBKIT_WEB_VIEW(web);
}

// The program mark at every size window managers pick from, decoded from `png`; empty with the
// reason printed when the image cannot be read.
std::vector<holders::GObjectPtr<GdkPixbuf>> icon_sizes(std::string_view png) {
  std::vector<holders::GObjectPtr<GdkPixbuf>> sizes;
  holders::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return sizes;
  GError* raw = nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                               png.size(), &raw) ||
      !gdk_pixbuf_loader_close(loader.get(), &raw)) {
    // Only one of the two calls can have set the error, as a failed write skips the close in the
    // condition. GdkPixbuf wants a loader closed before its last reference goes, and closing it
    // twice does nothing.
    holders::GErrorPtr error(raw);
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    std::fprintf(stderr, "the window icon cannot be read: %s\n", error ? error->message : "?");
    return sizes;
  }
  // The loader owns this pixbuf, so the full-size entry added last takes a reference of its own;
  // the scaled ones are new objects and are handed over as they are.
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!icon) return sizes;
  // Window managers pick the size they draw; the large image alone is dropped by some.
  for (int side : {16, 32, 48, 64, 128, 256})
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, side, side, GDK_INTERP_BILINEAR))
      sizes.emplace_back(scaled);
  sizes.emplace_back(GDK_PIXBUF(g_object_ref(icon)));
  return sizes;
}

// Every window without an icon of its own shows this one. Decoding and scaling take longer
// than creating every window, so they run beside start-up and the windows made meanwhile get
// the list when it is ready. A broken image only costs the icon.
void set_default_icon(std::string_view png) {
  if (png.empty()) return;
  try {
    // The thread copies only the view of the PNG bytes, so the bytes themselves must stay in place
    // until they are decoded. GTK windows are touched only in the task posted to the main thread,
    // and the shared pointer keeps the pictures alive until it has run.
    std::thread([png] {
      auto sizes = std::make_shared<std::vector<holders::GObjectPtr<GdkPixbuf>>>(icon_sizes(png));
      if (sizes->empty()) return;
      post_to_main([sizes] {
        // The lists hold borrowed pointers, and GTK takes its own references to the icons. Freeing
        // the lists below therefore frees no picture and no window.
        GList* list = nullptr;
        for (const auto& size : *sizes)
          list = g_list_append(list, size.get());
        gtk_window_set_default_icon_list(list);
        // Windows realised before the list existed keep what they had unless given it here.
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next) {
          GtkWindow* window = GTK_WINDOW(it->data);
          GList* own = gtk_window_get_icon_list(window);
          if (!own) gtk_window_set_icon_list(window, list);
          g_list_free(own);
        }
        g_list_free(toplevels);
        g_list_free(list);
      });
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "the window icon cannot be prepared: %s\n", e.what());
  }
}

// What the window manager and the compositor must know before the first map.
void apply_x11_kind(GtkWidget* widget, const WindowConfig& config) {
  if (config.shadow && !config.override_redirect) return;
  // Realising creates the X window without showing it, so there is something to set these on. The
  // visual must be chosen by now, as it cannot change once the X window exists.
  gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  if (config.override_redirect) gdk_window_set_override_redirect(gdk, TRUE);
  if (!config.shadow) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    // Xlib reads format-32 property data as an array of long, even where long has 64 bits, so a
    // 32-bit variable would be read past its end. The value 0 asks the compositor for no shadow.
    long none = 0;
    XChangeProperty(display, GDK_WINDOW_XID(gdk), XInternAtom(display, "_COMPTON_SHADOW", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&none), 1);
  }
}

void load_page(AppHandle::Impl& app, View& view) {
  std::string uri = app.origin + view.config.url;
  webkit_web_view_load_uri(view.web, uri.c_str());
}

// The other pages share the main page's web process: started together, their bundles would be
// parsed before the main window's first paint. They load once the main page has.
void on_first_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Disconnected at the first finished load, so a reload of the main page does not load the others
  // again. WebKit reports a failed load as finished too, so the other pages still get their turn.
  g_signal_handlers_disconnect_by_func(web, reinterpret_cast<gpointer>(on_first_load_changed),
                                       data);
  auto& app = *static_cast<AppHandle::Impl*>(data);
  for (const auto& view : app.views)
    if (view->web != web) load_page(app, *view);
}

}  // namespace

bool has_render_node(const std::string& dri_dir) {
  std::error_code ec;
  // The error_code forms keep the iterator from throwing: a missing or unreadable directory sets
  // `ec`, ends the loop and counts as no render node. make_web_view() then turns hardware
  // acceleration off.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

// Builds the windows in configuration order and stops at the first failure, with the earlier ones
// left in app.views. The first entry is the main page: the later views are related to it and load
// after it. Within an entry the order matters: visual and hints come before apply_x11_kind(),
// which may realise the window, and showing it comes after all of them.
std::expected<void, std::string> create_windows(AppHandle::Impl& app) {
  set_default_icon(app.config.window_icon_png);
  WebKitWebView* first = nullptr;
  for (const WindowConfig& config : app.config.windows) {
    auto view = std::make_unique<View>();
    view->config = config;
    // Signal handlers and timers keep this raw pointer. It stays valid when the unique_ptr moves
    // into app.views, because the View itself does not move, however much the vector grows.
    View* v = view.get();
    v->web = make_web_view(app, *v, first);
    if (!v->web) return std::unexpected("cannot create the web view of window " + config.label);
    if (!first) first = v->web;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return std::unexpected("cannot create window " + config.label);
    GtkWindow* win = GTK_WINDOW(widget);
    v->window = widget;
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_default_size(win, clamp_side(config.width), clamp_side(config.height));
    // A minimum applies only when both sides are set; if either is 0, neither is enforced.
    if (config.min_width > 0 && config.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = clamp_side(config.min_width);
      hints.min_height = clamp_side(config.min_height);
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(win, config.decorations);
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_keep_above(win, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
    gtk_window_set_focus_on_map(win, config.focus);
    if (!config.decorations && config.skip_taskbar)
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (config.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
        gtk_widget_set_visual(widget, rgba);
      // GTK must not paint its theme background and the web view must not paint its own, or what
      // clear_background() leaves would be covered.
      gtk_widget_set_app_paintable(widget, TRUE);
      g_signal_connect(widget, "draw", G_CALLBACK(clear_background), v);
      GdkRGBA clear = {0, 0, 0, 0};
      webkit_web_view_set_background_color(v->web, &clear);
    }
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), v);
    if (!config.override_redirect) g_signal_connect(widget, "unmap", G_CALLBACK(on_unmap), v);
    if (config.hold_focus) g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), v);
    g_signal_connect(v->web, "close", G_CALLBACK(on_page_close), v);
    g_signal_connect(v->web, "button-press-event", G_CALLBACK(on_button_press), v);
    g_signal_connect(v->web, "decide-policy", G_CALLBACK(on_decide_policy), v);
    g_signal_connect(v->web, "create", G_CALLBACK(on_create), v);
    limit_context_menu(*v);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(v->web));
    gtk_widget_show(GTK_WIDGET(v->web));
    apply_x11_kind(widget, config);

    // Only the main page loads now. The handler is connected before the load starts, so its end
    // cannot be missed.
    if (v->web == first) {
      g_signal_connect(v->web, "load-changed", G_CALLBACK(on_first_load_changed), &app);
      load_page(app, *v);
    }
    if (config.visible) gtk_widget_show(widget);
    app.views.push_back(std::move(view));
  }
  return {};
}

namespace {

// The View is looked up by label on each call, so a Window is only a name. It may have no View
// behind it, and the methods that use one must handle null.
View* find(AppHandle* app, const std::string& label) {
  return app->impl()->view(label);
}

Result missing(const std::string& label) {
  return std::unexpected("window not found: " + label);
}

// Without a window manager nobody else moves the focus on when the window holding it goes away.
void give_focus_back(View& v) {
  // Taken and cleared in one step, before the tests, so a remembered window is used at most once
  // even when a test ends the call early.
  const unsigned long before = std::exchange(v.focus_before, 0);
  GdkWindow* gdk = gtk_widget_get_window(v.window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(v.window) || before == 0) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // The window that had the focus may be gone by now.
  gdk_x11_display_error_trap_push(display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(xdisplay, &focus, &revert);
  // The focus goes back only if it is still here. If it has moved to another window meanwhile,
  // handing it to the old one would steal it.
  if (focus == GDK_WINDOW_XID(gdk))
    XSetInputFocus(xdisplay, before, RevertToParent, gdk_x11_get_server_time(gdk));
  gdk_x11_display_error_trap_pop_ignored(display);
}

gboolean on_pointer_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* v = static_cast<View*>(data);
  if (v->pointer.moved) v->pointer.moved(event->x, event->y);
  return FALSE;
}

gboolean on_pointer_leave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* v = static_cast<View*>(data);
  // Grabs and moves into child windows are not the pointer leaving.
  if (event->mode == GDK_CROSSING_NORMAL && event->detail != GDK_NOTIFY_INFERIOR && v->pointer.left)
    v->pointer.left();
  return FALSE;
}

}  // namespace

bool Window::exists() const {
  return find(app_, label_) != nullptr;
}

Result Window::show() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  // Moved back before the map, and only if it is really hidden; a visible window keeps its present
  // place. Either way the noted place is used up.
  if (v->hidden_at && !gtk_widget_get_visible(v->window))
    gtk_window_move(GTK_WINDOW(v->window), v->hidden_at->first, v->hidden_at->second);
  v->hidden_at.reset();
  gtk_widget_show(v->window);
  return {};
}

Result Window::hide() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  // This has to come before the hide, because give_focus_back() does nothing for an unmapped
  // window. For managed windows the window manager moves the focus on.
  if (v->config.override_redirect) give_focus_back(*v);
  gtk_widget_hide(v->window);
  return {};
}

Result Window::unminimize() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  gtk_window_deiconify(GTK_WINDOW(v->window));
  return {};
}

Result Window::minimize() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  gtk_window_iconify(GTK_WINDOW(v->window));
  return {};
}

Result Window::set_focus() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  // X ignores a focus request older than the last focus change, so the server's present time is
  // fetched where possible. GDK_CURRENT_TIME remains for a window that is not realised.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(v->window);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  if (v->config.override_redirect) {
    // No window manager hands focus to such a window: it is taken directly once mapped.
    if (!gdk || !gtk_widget_get_mapped(v->window))
      return std::unexpected("window is not shown: " + label_);
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    gdk_window_raise(gdk);
    gtk_widget_grab_focus(GTK_WIDGET(v->web));
    gdk_x11_display_error_trap_push(display);
    ::Window before = 0;
    int revert = 0;
    XGetInputFocus(xdisplay, &before, &revert);
    // None is 0 and PointerRoot is 1, so only a real window id is remembered. If this window
    // already has the focus the earlier value stays, so after two calls hide() still leads back to
    // the first window.
    if (before != GDK_WINDOW_XID(gdk) && before > PointerRoot) v->focus_before = before;
    XSetInputFocus(xdisplay, GDK_WINDOW_XID(gdk), RevertToParent, time);
    // Popping the trap waits for the server to handle the requests above, so a refusal is seen
    // here and can be returned to the caller.
    if (gdk_x11_display_error_trap_pop(display) != 0)
      return std::unexpected("the X server refused the focus of " + label_);
    // A window manager moving the focus on at the same moment (after one of our windows hid)
    // can win with a later time: checked again a moment later.
    if (v->config.hold_focus) check_focus_soon(*v);
    return {};
  }
  // A managed window is brought forward through the window manager, which may decline without any
  // error here. Unlike the branch above, this also shows a hidden window.
  gtk_window_present_with_time(GTK_WINDOW(v->window), time);
  return {};
}

Result Window::center() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  GtkWindow* win = GTK_WINDOW(v->window);
  GdkDisplay* display = gtk_widget_get_display(v->window);
  GdkWindow* gdk = gtk_widget_get_window(v->window);
  // A window that is not realised is on no monitor yet, so the primary one is used and, failing
  // that, the first one listed.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::unexpected(std::string("no monitor"));
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(win, &w, &h);
  v->hidden_at.reset();
  // A window 800 wide in a work area 1920 wide gets an offset of 560. One larger than the area
  // gets 0 instead of a negative offset, so its top left corner stays inside.
  gtk_window_move(win, area.x + std::max(0, (area.width - w) / 2),
                  area.y + std::max(0, (area.height - h) / 2));
  return {};
}

Result Window::set_always_on_top(bool on) {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  gtk_window_set_keep_above(GTK_WINDOW(v->window), on);
  return {};
}

Result Window::raise() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  if (GdkWindow* gdk = gtk_widget_get_window(v->window)) gdk_window_raise(gdk);
  return {};
}

Result Window::make_override_redirect() {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  if (v->config.override_redirect) return {};
  // The window manager decides about a window when it is mapped; later changes are not seen.
  if (gtk_widget_get_mapped(v->window)) return std::unexpected("window is shown: " + label_);
  gtk_widget_realize(v->window);
  GdkWindow* gdk = gtk_widget_get_window(v->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk))
    return std::unexpected("window has no X11 window: " + label_);
  gdk_window_set_override_redirect(gdk, TRUE);
  // Kept in step with the X window, because hide() and set_focus() read this flag to choose the
  // path that works without a window manager.
  v->config.override_redirect = true;
  return {};
}

bool Window::is_override_redirect() const {
  View* v = find(app_, label_);
  return v && v->config.override_redirect;
}

void Window::on_pointer(PointerHandlers handlers) {
  View* v = find(app_, label_);
  if (!v) return;
  // New handlers replace the old ones as a set, and one left empty is not called. The signals are
  // connected only the first time, or each event would reach the handlers twice.
  v->pointer = std::move(handlers);
  if (v->pointer_signals) return;
  v->pointer_signals = true;
  gtk_widget_add_events(GTK_WIDGET(v->web), GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(v->web, "motion-notify-event", G_CALLBACK(on_pointer_motion), v);
  g_signal_connect(v->web, "leave-notify-event", G_CALLBACK(on_pointer_leave), v);
}

Result Window::set_size(Size logical) {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  gtk_window_resize(GTK_WINDOW(v->window), clamp_side(logical.width), clamp_side(logical.height));
  return {};
}

Result Window::set_position(Position logical) {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  v->hidden_at.reset();
  // Negative positions are valid; only values outside -32767 to 32767 are pulled in, so -40000
  // becomes -32767.
  gtk_window_move(GTK_WINDOW(v->window), std::clamp(logical.x, -kMaxWindowSide, kMaxWindowSide),
                  std::clamp(logical.y, -kMaxWindowSide, kMaxWindowSide));
  return {};
}

bool Window::is_visible() const {
  View* v = find(app_, label_);
  return v && gtk_widget_get_visible(v->window);
}

bool Window::is_minimized() const {
  View* v = find(app_, label_);
  GdkWindow* gdk = v ? gtk_widget_get_window(v->window) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result Window::set_backdrop(std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>& rgba) {
  View* v = find(app_, label_);
  if (!v) return missing(label_);
  // Four bytes are needed for each pixel: 100 x 50 takes at least 20000, and extra bytes are
  // ignored. The sides are bounded before the product is made in size_t, so it cannot wrap round.
  if (width == 0 || height == 0 || width > std::uint32_t(kMaxWindowSide) ||
      height > std::uint32_t(kMaxWindowSide) || rgba.size() < std::size_t(width) * height * 4)
    return std::unexpected(std::string("the backdrop picture does not match its size"));
  std::shared_ptr<cairo_surface_t> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height)),
      cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(std::string("cannot make the backdrop picture"));
  // Cairo wants a flush before its pixels are written directly and a mark_dirty afterwards, or it
  // may go on using cached contents.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const std::uint8_t* src = rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    // The stride is in bytes and may exceed four times the width, so each row starts from it. A
    // pixel is one native 32-bit word with red in bits 16 to 23: the hex bytes 10 20 30 become
    // 0xff102030. The input's alpha byte is not used, as RGB24 has none.
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
    for (std::uint32_t x = 0; x < width; ++x, src += 4)
      row[x] = 0xff000000u | (std::uint32_t(src[0]) << 16) | (std::uint32_t(src[1]) << 8) | src[2];
  }
  cairo_surface_mark_dirty(surface.get());
  // The picture shows only on windows configured as transparent, because clear_background() paints
  // it and create_windows() connects that handler for them alone.
  v->backdrop = std::move(surface);
  gtk_widget_queue_draw(v->window);
  return {};
}

void Window::clear_backdrop() {
  View* v = find(app_, label_);
  if (!v || !v->backdrop) return;
  v->backdrop.reset();
  gtk_widget_queue_draw(v->window);
}

bool Window::is_focused() const {
  View* v = find(app_, label_);
  return v && gtk_window_has_toplevel_focus(GTK_WINDOW(v->window));
}

Result Window::set_skip_taskbar(bool skip) {
  View* v = find(app_, label_);
  if (!v) return std::unexpected("window not found: " + label_);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(v->window), skip);
  return {};
}

std::expected<Size, std::string> Window::inner_size() const {
  View* v = find(app_, label_);
  if (!v) return std::unexpected("window not found: " + label_);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(v->window), &w, &h);
  // GTK counts in logical pixels and the answer is in physical ones: 800 x 600 at scale factor 2
  // gives 1600 x 1200. set_size() takes logical values, so this result must be divided by the
  // scale before it is passed there.
  int scale = gtk_widget_get_scale_factor(v->window);
  return Size{w * scale, h * scale};
}

namespace {

// The window's frame (decorations included) in physical pixels.
std::expected<GdkRectangle, std::string> physical_frame(AppHandle* app, const std::string& label) {
  View* v = find(app, label);
  if (!v) return std::unexpected("window not found: " + label);
  GdkWindow* gdk = gtk_widget_get_window(v->window);
  // Without a realised window there is no frame to measure. An error is returned instead of zeros,
  // which a caller could take for a real position.
  if (!gdk) return std::unexpected(std::string("window is not realized"));
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gtk_widget_get_scale_factor(v->window);
  return GdkRectangle{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

}  // namespace

std::expected<Position, std::string> Window::outer_position() const {
  auto frame = TRY(physical_frame(app_, label_));
  return Position{frame.x, frame.y};
}

std::expected<Size, std::string> Window::outer_size() const {
  auto frame = TRY(physical_frame(app_, label_));
  return Size{frame.width, frame.height};
}

int Window::scale_factor() const {
  View* v = find(app_, label_);
  return v ? gtk_widget_get_scale_factor(v->window) : 1;
}

std::optional<Monitor> Window::current_monitor() const {
  View* v = find(app_, label_);
  if (!v) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(v->window);
  GdkWindow* gdk = gtk_widget_get_window(v->window);
  // A window that is not realised is taken to be on the primary monitor. Unlike center(), this has
  // no fallback to the first monitor listed: the answer is then empty.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{g.x * scale, g.y * scale, g.width * scale, g.height * scale, scale};
}

std::optional<Rect> Window::monitor_work_area() const {
  View* v = find(app_, label_);
  if (!v) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(v->window);
  GdkWindow* gdk = gtk_widget_get_window(v->window);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle g;
  // The work area leaves out the space reserved by panels and docks, which the geometry used in
  // current_monitor() includes.
  gdk_monitor_get_workarea(monitor, &g);
  int scale = gdk_monitor_get_scale_factor(monitor);
  return Rect{g.x * scale, g.y * scale, g.width * scale, g.height * scale};
}

void Window::on_close_requested(std::function<void()> handler) {
  if (View* v = find(app_, label_)) v->on_close = std::move(handler);
}

namespace {

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  const View* v = static_cast<const View*>(data);
  // Restored means that the iconified bit changed and is now off. Testing the new state alone
  // would also fire on other changes, such as focus, in a window that was never minimized.
  const bool restored = (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                        !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
  if (restored && v->on_restored) v->on_restored();
  return FALSE;
}

}  // namespace

void Window::on_restored(std::function<void()> handler) {
  View* v = find(app_, label_);
  if (!v) return;
  v->on_restored = std::move(handler);
  // The flag is set and its old value tested in one step, so a second call only swaps the handler
  // and on_window_state() stays connected once.
  if (std::exchange(v->restored_signal, true)) return;
  g_signal_connect(v->window, "window-state-event", G_CALLBACK(on_window_state), v);
}

void sync_display() {
  // Waits until the X server has handled the requests sent so far, so that changes such as a hide
  // have reached it. Without a default display nothing happens.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

}  // namespace framework
