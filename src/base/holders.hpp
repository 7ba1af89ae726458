// Owning pointers for C resources: a std::unique_ptr whose deleter calls the library's own
// release function, skipped for null. Header-only and free of library headers, so any layer can
// use it; the GLib holders are in base/glib_holders.hpp, the X11 ones in platform/x11_util.hpp.
// A holder belongs to one owner at a time; thread rules are those of the resource it holds.
#pragma once

#include <memory>

namespace holders {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Release(p);
  }
};

// Owns a T* and hands it to Release (a function taking T* or void*) when let go.
template <class T, auto Release>
using Holder = std::unique_ptr<T, Releaser<Release>>;

}  // namespace holders
