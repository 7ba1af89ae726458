// Private state of the framework, shared by its source files. GTK and WebKit types live here.
// Threads: main thread only, unless a member says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.hpp"

namespace framework {

// One window with its web view.
struct View {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  std::set<std::string> listened;  // events the page listens to
  std::function<void()> on_close;
  std::function<void()> on_restored;
  bool restored_signal = false;
  // A picture painted under the page (physical pixels), or none: the window stays clear.
  std::shared_ptr<cairo_surface_t> backdrop;
  // The last button press in the page, needed to start a window drag later.
  int press_button = 0;
  int press_root_x = 0, press_root_y = 0;
  guint32 press_time = 0;
  PointerHandlers pointer;
  bool pointer_signals = false;
  // The X window that held the focus before this override-redirect window took it.
  unsigned long focus_before = 0;
  guint refocus_source = 0;  // a pending take-back of the focus (hold_focus)
  bool context_menu_up = false;
  // Where a managed window's frame was when it was hidden: GTK forgets it, and the window manager
  // would place the window anew when it is shown again.
  std::optional<std::pair<int, int>> hidden_at;
};

enum class Facility {
  SingleInstance,
  LaunchAtLogin,
  Clipboard,
  Dialogs,
  GlobalShortcuts,
  Updater,
  Relaunch
};

struct AppHandle::Impl {
  AppConfig config;
  bool automation = false;
  std::vector<std::string> argv;
  std::vector<Facility> facilities;
  std::function<void(AppHandle&)> on_second_instance;
  SetupHandler setup;
  CommandHandler handler;
  std::string origin;  // "parvelin://localhost/"
  std::string page_policy;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<View>> views;
  std::mutex states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::function<void()>> exit_work;  // guarded by states_mutex
  std::string installed_update;                  // guarded by states_mutex; the file to relaunch
  // Paths the user chose in a save dialog and nothing has written yet (main thread only): the
  // page may write a file only there.
  std::set<std::string> save_grants;
  // Files made at run time, served at their path of the page origin (main thread only).
  struct Resource {
    std::string content_type;
    std::shared_ptr<const std::string> body;
  };
  std::unordered_map<std::string, Resource> resources;
  AppHandle handle{this};

  bool has(Facility f) const;
  View* view(std::string_view label);
};

// The one application of this process (set by Builder::build).
AppHandle::Impl* current();

// Runs work on the main thread after everything queued before it; at once when already there.
void run_on_main_ordered(std::function<void()> work);

// bridge.cpp
void install_bridge(AppHandle::Impl& app, View& view, WebKitUserContentManager* manager);
void register_scheme(AppHandle::Impl& app);
void deliver_event(AppHandle::Impl& app, View& view, const std::string& event,
                   const std::string& payload_json);

// windows.cpp
std::expected<void, std::string> create_windows(AppHandle::Impl& app);
// Whether `dri_dir` holds a GPU render node this process may open; without one, GL runs on the
// CPU and the web views draw without compositing.
bool has_render_node(const std::string& dri_dir);

// context_menu.cpp: right-clicks in the view's page give text fields a menu of their editing
// items only and the rest no menu (WebKit's own offers page navigation and reload). While the
// menu is up the page keeps the focus: its grab is no focus change for the page.
void limit_context_menu(View& view);

// facilities.cpp: "plugin:..." commands; false when the name is not one of ours.
bool handle_facility(AppHandle::Impl& app, View& view, const std::string& command,
                     const nlohmann::json& args, Responder responder);

// single_instance.cpp: takes the per-user instance lock (and its socket) before anything else
// starts. Another copy holding it is told to show itself instead; NoAnswer when it did not
// acknowledge in time. Unguarded: no lock could be had, so this copy runs without one.
enum class InstanceClaim { Claimed, HandedOver, NoAnswer, Unguarded };
InstanceClaim claim_single_instance(const std::string& identifier);
// Serves later launches from the main loop, never blocking it on a slow peer.
void listen_for_second_instances(AppHandle::Impl& app);
// Gives up the lock and the socket (before a relaunch).
void release_single_instance();
// Whether this process holds the per-user instance lock.
bool holds_single_instance();

// app.cpp: runs the work added with on_exit, once, in order.
void run_exit_work(AppHandle::Impl& app);

// signals.cpp: TERM, INT and HUP end the program the way quitting does: the exit work runs on the
// main thread, then the signal ends the process. A second signal, or exit work still running
// after 5 s, ends it at once. Main thread, after GTK is initialised.
void end_on_signals(AppHandle::Impl& app);

// desktop_style.cpp: the desktop's language and dark-style preferences.
struct LocaleEnvironment {
  std::string language;  // LANGUAGE: a colon-separated list
  std::string lc_all;
  std::string lc_messages;
  std::string lang;
};
// Language tags in POSIX order (LANGUAGE's list, then the first set of LC_ALL, LC_MESSAGES,
// LANG), "de_AT.UTF-8" written "de-AT"; C, POSIX and repeats left out.
std::vector<std::string> preferred_languages(const LocaleEnvironment& env);
// Gives the web context the preferred languages of the environment (none set: WebKit's default).
void apply_preferred_languages(WebKitWebContext* context);
// Reads the settings portal's color-scheme over the session bus, asynchronously, and follows its
// changes through GTK's prefer-dark setting (which the web views' prefers-color-scheme follows).
// Without a portal nothing changes. Main thread, after GTK is initialised.
void follow_desktop_color_scheme();

// app.cpp: children left by the image this process replaced (a relaunch) are reaped as they end.
void reap_children_of_previous_image();

}  // namespace framework
