/*
 * Keeps a process-wide record of the X connections opened here and uses it to decide what Xlib's
 * error callbacks do. open_display() installs the handlers before it connects and registers each
 * display; the handlers look a display up under the registry's mutex and pass unknown ones to the
 * previous handlers. A broken connection stays on the lost list, where connection_lost() finds it,
 * until DisplayCloser removes it.
 */
#include "platform/x11_util.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::x11 {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Display*> open;  // connections made by open_display()
  std::vector<Display*> lost;  // those whose connection broke
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io_error = nullptr;
};

Registry& registry() {
  static Registry* r = new Registry;  // used by handlers until the process ends
  return *r;
}

bool is_ours(Registry& r, Display* d) {
  return std::find(r.open.begin(), r.open.end(), d) != r.open.end();
}

int on_error(Display* d, XErrorEvent* e) {
  Registry& r = registry();
  XErrorHandler previous;
  {
    std::lock_guard lock(r.mutex);
    if (is_ours(r, d)) return 0;  // callers check the results of their own calls
    previous = r.previous_error;
  }
  // Called with the mutex released: it is not recursive, and the previous handler is foreign code
  // that may take long or come back here.
  return previous ? previous(d, e) : 0;
}

void mark_lost(Display* d) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // One break can be reported by both the I/O error handler and the exit handler; the second adds
  // no duplicate.
  if (std::find(r.lost.begin(), r.lost.end(), d) == r.lost.end()) r.lost.push_back(d);
}

int on_io_error(Display* d) {
  Registry& r = registry();
  XIOErrorHandler previous;
  {
    std::lock_guard lock(r.mutex);
    if (is_ours(r, d)) {
      if (std::find(r.lost.begin(), r.lost.end(), d) == r.lost.end()) r.lost.push_back(d);
      return 0;  // the exit handler below returns too, so Xlib does not exit
    }
    previous = r.previous_io_error;
  }
  return previous ? previous(d) : 0;
}

void on_io_exit(Display* d, void*) {
  mark_lost(d);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    Registry& r = registry();
    // Held across both calls, so a handler firing on another thread waits until the previous
    // handlers are stored.
    std::lock_guard lock(r.mutex);
    r.previous_error = XSetErrorHandler(on_error);
    r.previous_io_error = XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

void DisplayCloser::operator()(Display* display) const noexcept {
  if (!display) return;
  // The display is still registered while it closes, so errors raised by the close are treated as
  // ours.
  XCloseDisplay(display);  // after a lost connection this only frees the structure
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.open, display);
  std::erase(r.lost, display);
}

DisplayPtr open_display() {
  install_handlers();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.open.push_back(d);
  }
  XSetIOErrorExitHandler(d, on_io_exit, nullptr);
  return DisplayPtr(d);
}

bool connection_lost(Display* display) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return std::find(r.lost.begin(), r.lost.end(), display) != r.lost.end();
}

std::optional<Property> read_property(Display* d, Window w, Atom property, Atom type,
                                      long max_words) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  int rc = XGetWindowProperty(d, w, property, 0, max_words, False, type, &actual_type,
                              &actual_format, &count, &after, &raw);
  // Takes ownership before the checks, so the data is released on the early returns too.
  Property p{actual_type, actual_format, count, XPtr<unsigned char>(raw)};
  if (rc != Success || !raw || actual_type == 0) return std::nullopt;
  if (type != AnyPropertyType && actual_type != type) return std::nullopt;
  return p;
}

}  // namespace platform::x11
