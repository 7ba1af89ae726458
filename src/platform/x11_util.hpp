// Private X connections for threads other than the main one, and holders of what Xlib allocates.
// Any thread may call these; a connection belongs to the thread that opened it.
//
// Include this header last: <X11/Xlib.h> defines macros (None, Bool, Status, True, False...)
// that break headers included after it.
#pragma once

#include <memory>
#include <optional>

#include "base/holders.hpp"

#include <X11/Xlib.h>

namespace platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const noexcept;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Memory Xlib hands out (property data, atom names, window lists), released with XFree.
template <class T>
using XPtr = holders::Holder<T, XFree>;

// Opens $DISPLAY for the calling thread's exclusive use, or null. Xlib's error handlers are
// process-wide; they are replaced once by handlers that leave other connections (GDK's) to the
// previous handlers and, for connections opened here, ignore protocol errors (callers check
// results instead) and turn a lost connection into connection_lost() instead of ending the
// process. Install GDK (gtk_init) before the first call so its handlers are not put back on top.
DisplayPtr open_display();

// True once the connection broke; every later Xlib call on it fails at once.
bool connection_lost(Display* display);

// A window property as XGetWindowProperty hands it out.
struct Property {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  XPtr<unsigned char> data;
};

// Up to `max_words` 32-bit units of `property` of `w`; nullopt when it is missing or, unless
// `type` is AnyPropertyType, of another type.
std::optional<Property> read_property(Display* d, Window w, Atom property, Atom type,
                                      long max_words);

}  // namespace platform::x11
