// The desktop application framework: web-view windows from a static configuration, the page
// bridge, events, facilities and the main loop. Knows nothing of the product.
// Threads: GTK, GDK and WebKit are touched on the main thread only; a function callable from other
// threads says so. Nothing here runs a nested main loop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/assets.hpp"
#include "framework/updater.hpp"

namespace framework {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the asset origin, e.g. "index.html?window=voice"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // takes focus when first shown
  bool resizable = true;
  bool shadow = true;  // false: compositors are asked not to draw one (_COMPTON_SHADOW 0)
  // Never managed, placed or focused by the window manager; stays above panels when raised.
  bool override_redirect = false;
  // While shown, takes the keyboard focus back when it goes to a window of another program (a
  // window manager moving it on after one of our windows hid, say).
  bool hold_focus = false;
};

struct AppConfig {
  std::string product_name;  // window class and error texts
  std::string identifier;    // data directory and single-instance name
  std::string version;
  std::string wm_class_name;  // WM_CLASS instance
  std::string csp;            // sent with every page, script hashes added
  std::vector<WindowConfig> windows;
  std::vector<std::string> granted_facility_commands;  // "plugin:event|listen", ...
  const assets::Table* assets = nullptr;
  updater::Channel update_channel;  // no endpoint: updates are not configured
  // The default icon of every window: PNG bytes (none: the desktop's default).
  std::string_view window_icon_png;
};

// Physical pixels of one monitor, with its scale factor.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  int scale = 1;
};

struct Size {
  int width = 0, height = 0;
};
// A rectangle of physical pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct Position {
  int x = 0, y = 0;
};

// What a window reports of the pointer over its page; positions in logical pixels from the
// page's top-left corner.
struct PointerHandlers {
  std::function<void(double x, double y)> moved;
  std::function<void()> left;     // the pointer left the window
  std::function<void()> pressed;  // a button went down in the page
};
// Answers one page call exactly once, from any thread; later answers are ignored. A call
// dropped without an answer is rejected.
class Responder {
 public:
  // `deliver(ok, text)` receives the JSON text of the result (ok) or the error message.
  explicit Responder(std::function<void(bool ok, std::string text)> deliver);
  void resolve(std::string json_text) const;
  void reject(std::string message) const;

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;
};

using Result = std::expected<void, std::string>;

// A window by label. Main thread only; every call on a missing window fails or does nothing.
class Window {
 public:
  Window(class AppHandle* app, std::string label) : app_(app), label_(std::move(label)) {}
  bool exists() const;
  const std::string& label() const { return label_; }
  Result show();
  // An override-redirect window that holds the focus gives it back to the window it took it from.
  Result hide();
  Result unminimize();
  // Asks the window manager to iconify the window; its taskbar entry stays.
  Result minimize();
  // The page gets the keyboard; an override-redirect window takes the X input focus itself.
  Result set_focus();
  Result center();
  Result set_always_on_top(bool on);
  Result set_size(Size logical);
  Result set_position(Position logical);
  // Puts the window above its siblings without focusing it.
  Result raise();
  // Takes the window out of the window manager's hands (placing, focusing, listing) for good.
  // Only while it is not shown; a window that already is one is left as it is.
  Result make_override_redirect();
  bool is_override_redirect() const;
  // Replaces the window's pointer handlers; the page still gets every pointer event.
  void on_pointer(PointerHandlers handlers);
  bool is_visible() const;
  // Whether the window manager shows the window iconified.
  bool is_minimized() const;
  // Paints an RGBA picture of physical pixels (4 bytes each, rows without padding) under the
  // page, shown where the page is transparent (before it has painted, say); clear_backdrop drops
  // it.
  Result set_backdrop(std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgba);
  void clear_backdrop();
  // Whether the window holds the keyboard focus of the desktop.
  bool is_focused() const;
  // Whether the window has no entry in the taskbar.
  Result set_skip_taskbar(bool skip);
  std::expected<Size, std::string> inner_size() const;          // physical pixels
  std::expected<Position, std::string> outer_position() const;  // physical pixels
  std::expected<Size, std::string> outer_size() const;          // physical pixels
  int scale_factor() const;
  std::optional<Monitor> current_monitor() const;
  // The part of the window's monitor that panels and docks leave free, in physical pixels.
  std::optional<Rect> monitor_work_area() const;
  // Replaces what a close request does (by default the window is hidden; never destroyed).
  void on_close_requested(std::function<void()> handler);
  // Called when the window manager brings the window back from iconified (a taskbar click).
  void on_restored(std::function<void()> handler);

 private:
  class AppHandle* app_;
  std::string label_;
};

// A page call as the command handler sees it.
struct Call {
  const std::string& command;
  nlohmann::json& args;  // an object (a non-object payload arrives as {}); the handler may take it
  const std::string& window_label;
  Responder responder;
};

class AppHandle;
// Returns false when the name matches no command; the framework then rejects the call.
using CommandHandler = std::function<bool(AppHandle&, Call)>;
using SetupHandler = std::function<Result(AppHandle&)>;

class AppHandle {
 public:
  const AppConfig& config() const;
  Window window(std::string_view label);
  // Events reach pages on the main thread in the order they were emitted; callable from any thread.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // Shared state, registered once during setup and looked up by type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    put_state(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  T* state() {
    return static_cast<T*>(get_state(std::type_index(typeid(T))));
  }
  // Serves `body` at `path` ("/name", no query) of the page origin, not cached, until replaced or
  // dropped: a picture made at run time, say. Main thread only.
  void put_resource(std::string path, std::string content_type,
                    std::shared_ptr<const std::string> body);
  void drop_resource(const std::string& path);
  // Ends the process at once with `code` after the exit work and flushing standard streams.
  [[noreturn]] void exit(int code);
  // Replaces this process with a fresh copy of the program (same arguments), after the exit work;
  // once an update is installed, the copy is the updated program.
  [[noreturn]] void relaunch();
  // Adds work that runs on the calling thread of exit() and relaunch(), in the order added.
  void on_exit(std::function<void()> work);

  struct Impl;
  explicit AppHandle(Impl* impl) : impl_(impl) {}
  Impl* impl() const { return impl_; }

 private:
  void put_state(std::type_index type, std::shared_ptr<void> value);
  void* get_state(std::type_index type);
  Impl* impl_;
};

class App {
 public:
  explicit App(AppHandle::Impl* impl) : impl_(impl) {}
  AppHandle& handle();
  int run();  // the main loop; returns only when the loop is stopped

 private:
  AppHandle::Impl* impl_;
};

class Builder {
 public:
  explicit Builder(AppConfig config);
  ~Builder();
  // Facilities, added in the order they are called.
  Builder& single_instance(std::function<void(AppHandle&)> on_second_instance);
  Builder& launch_at_login();
  Builder& clipboard();
  Builder& dialogs();
  Builder& global_shortcuts();
  Builder& updater();
  Builder& relaunch();
  Builder& setup(SetupHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  // Creates the windows and runs setup. A second instance hands over and exits 0 in here.
  std::expected<App, std::string> build(int argc, char** argv);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Queues work for the main thread (first in, first out). Callable from any thread.
void post_to_main(std::function<void()> work);
bool on_main_thread();
// Text this process's own windows put on the clipboard (a copy in a page, or the clipboard
// facility), read locally: another reader on the main thread would wait for itself. Main thread
// only; nothing when another client owns the clipboard.
std::optional<std::string> own_clipboard_text();
// Whether this process's own windows hold the clipboard (they only ever put text there). Main
// thread only.
bool views_own_clipboard();
// Waits until the X server has handled every window request made so far (a hide is really done).
// Main thread only.
void sync_display();
// Runs work on the task pool (grows with demand, so a stalled task never starves the others).
void spawn_task(std::function<void()> work);

}  // namespace framework
