/*
 * Asks the X server for the monitor layout, the pointer position, the visible application windows
 * and the pixels of a screen rectangle. Each of these queries gets its display from
 * x11::open_display and returns an error string when there is none. monitor_at and clip_to_screen
 * are plain arithmetic on rectangles in root window coordinates, the system all results share.
 * grab clips its rectangle, tries shared memory, then falls back to an ordinary image request;
 * both routes end in to_rgba. Results are snapshots, so a window or monitor may have changed
 * before a later grab.
 */
#include "platform/capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/x11_util.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace platform::capture {

namespace {

const char* const kNoDisplay = "cannot open the X display";

using x11::Property;
using x11::read_property;

// Format-32 properties arrive as arrays of C longs.
std::vector<unsigned long> longs(Display* d, Window w, const char* name, Atom type,
                                 long max_words = 1 << 16) {
  // The count is in items, and each takes sizeof(long) in memory, 8 bytes on 64-bit Linux,
  // although the property holds 32-bit values. A missing property and one of another format both
  // give an empty vector.
  auto p = read_property(d, w, XInternAtom(d, name, False), type, max_words);
  if (!p || p->format != 32) return {};
  std::vector<unsigned long> out(p->count);
  std::memcpy(out.data(), p->data.get(), p->count * sizeof(unsigned long));
  return out;
}

std::string app_name(Display* d, Window w) {
  auto p = read_property(d, w, XA_WM_CLASS, XA_STRING, 256);
  if (!p || p->format != 8) return "";
  std::string both(reinterpret_cast<const char*>(p->data.get()), p->count);
  std::size_t nul = both.find('\0');
  std::string instance = both.substr(0, nul);
  // WM_CLASS holds instance and class, each ended by a NUL. For "xterm\0XTerm\0" the first NUL is
  // at 5 and the next at 11, so the class has 11 - 5 - 1 = 5 characters. Without the final NUL the
  // length becomes huge and substr cuts it at the end of the string.
  std::string klass =
      nul == std::string::npos ? "" : both.substr(nul + 1, both.find('\0', nul + 1) - nul - 1);
  return klass.empty() ? instance : klass;
}

// Shifts that take an 8-bit channel out of a pixel by its mask; false for masks of other widths.
bool channel_shift(unsigned long mask, int& shift) {
  // A zero mask has no lowest set bit, and shifting by the full width of the type would be
  // undefined. Mask 0xff0000 gives shift 16 and passes; a 10-bit mask such as 0x3ff00000 leaves
  // 0x3ff and is refused.
  if (mask == 0) return false;
  shift = std::countr_zero(mask);
  return (mask >> shift) == 0xff;
}

// ZPixmap pixels to RGBA with alpha 255.
Image to_rgba(XImage* image, std::uint32_t width, std::uint32_t height) {
  // The image must hold at least width x height pixels; neither loop checks its size.
  Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  int rs = 0, gs = 0, bs = 0;
  // The fast path copies four bytes straight into a native integer, which yields the pixel value
  // only if image and host are both little-endian. If any condition fails, XGetPixel sorts out the
  // layout for every pixel instead.
  const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                    std::endian::native == std::endian::little &&
                    channel_shift(image->red_mask, rs) && channel_shift(image->green_mask, gs) &&
                    channel_shift(image->blue_mask, bs);
  std::uint8_t* dst = out.rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    if (fast) {
      // Rows are stepped by bytes_per_line, since they may be padded beyond width x 4 bytes.
      const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) +
                        std::size_t(y) * image->bytes_per_line;
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t px;
        std::memcpy(&px, row + std::size_t(x) * 4, 4);
        *dst++ = static_cast<std::uint8_t>(px >> rs);
        *dst++ = static_cast<std::uint8_t>(px >> gs);
        *dst++ = static_cast<std::uint8_t>(px >> bs);
        *dst++ = 0xff;
      }
      continue;
    }
    // Other depths: each channel scaled from its mask width.
    for (std::uint32_t x = 0; x < width; ++x) {
      unsigned long px = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      for (unsigned long mask : {image->red_mask, image->green_mask, image->blue_mask}) {
        if (mask == 0) {
          *dst++ = 0;
          continue;
        }
        int shift = std::countr_zero(mask);
        // The largest value the channel can hold, so that full intensity maps to 255. For the
        // 5-bit mask 0xf800 the shift is 11 and top is 31: a channel value of 16 becomes 16 * 255
        // / 31 = 131.
        unsigned long top = mask >> shift;
        *dst++ = static_cast<std::uint8_t>(((px & mask) >> shift) * 255 / top);
      }
      *dst++ = 0xff;
    }
  }
  return out;
}

// A shared-memory image of the root rectangle, or nothing when the server cannot share memory
// with this process (a remote display, no MIT-SHM) or the transfer fails.
std::optional<Image> grab_shm(Display* d, Window root, const Rect& r) {
  // The rectangle must already lie within the root, as grab ensures. Any failure gives nothing,
  // and grab then takes the slower route.
  if (!XShmQueryExtension(d)) return std::nullopt;
  int screen = DefaultScreen(d);
  XShmSegmentInfo info{};
  XImage* image =
      XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                      ZPixmap, nullptr, &info, r.width, r.height);
  if (!image) return std::nullopt;
  std::optional<Image> out;
  // Sized from the image, not from the rectangle, because the library decides the row padding. At
  // 32 bits per pixel without padding, 1920 x 1080 takes 7680 * 1080 = 8294400 bytes.
  info.shmid =
      shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (info.shmid >= 0) {
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    // Marked for removal now: the segment goes away with the last detach, even after a crash.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
      // The server writes the pixels into the segment, so it needs write access.
      info.readOnly = False;
      if (XShmAttach(d, &info)) {
        if (XShmGetImage(d, root, image, r.x, r.y, AllPlanes))
          out = to_rgba(image, r.width, r.height);
        XShmDetach(d, &info);
        // Waits until the server has handled the detach, so its hold on the segment is gone before
        // this process lets go.
        XSync(d, False);
      }
      shmdt(info.shmaddr);
    }
  }
  // data points into the detached segment, or holds the -1 of a failed shmat. Clearing it leaves
  // XDestroyImage only the structure to free.
  image->data = nullptr;
  XDestroyImage(image);
  return out;
}

bool on_current_desktop(Display* d, Window w, long current) {
  auto desktop = longs(d, w, "_NET_WM_DESKTOP", XA_CARDINAL, 1);
  // With no desktop recorded for the window, or no current desktop known (negative), the window
  // counts as showing rather than being hidden on a guess.
  if (desktop.empty() || current < 0) return true;
  // 0xFFFFFFFF: shown on every desktop.
  return desktop[0] == 0xFFFFFFFFul || static_cast<long>(desktop[0]) == current;
}

bool is_skipped_type(Display* d, Window w) {
  static const char* const kSkipped[] = {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP",
                                         "_NET_WM_WINDOW_TYPE_NOTIFICATION"};
  // A window may list several types, and one match is enough to skip it. A window without the
  // property is kept.
  for (unsigned long type : longs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, 32))
    for (const char* name : kSkipped)
      if (type == XInternAtom(d, name, False)) return true;
  return false;
}

}  // namespace

std::expected<std::vector<MonitorInfo>, std::string> monitors() {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::unexpected(std::string(kNoDisplay));
  Window root = DefaultRootWindow(d.get());
  std::vector<MonitorInfo> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(d.get(), &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d.get(), root, True, &count);
    for (int i = 0; list && i < count; ++i) {
      const XRRMonitorInfo& m = list[i];
      if (m.width <= 0 || m.height <= 0) continue;
      out.push_back({Rect{m.x, m.y, static_cast<std::uint32_t>(m.width),
                          static_cast<std::uint32_t>(m.height)},
                     m.primary != 0});
    }
    if (list) XRRFreeMonitors(list);
  }
  // Reached without RandR, or when it reports no monitor with a real size. The whole screen then
  // stands in as one primary monitor, so a successful result is not empty.
  if (out.empty()) {
    int screen = DefaultScreen(d.get());
    out.push_back({Rect{0, 0, static_cast<std::uint32_t>(DisplayWidth(d.get(), screen)),
                        static_cast<std::uint32_t>(DisplayHeight(d.get(), screen))},
                   true});
  }
  return out;
}

std::expected<Point, std::string> pointer_position() {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::unexpected(std::string(kNoDisplay));
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // False means the pointer is on another screen of the display, where rx and ry would not be
  // relative to this root.
  if (!XQueryPointer(d.get(), DefaultRootWindow(d.get()), &root_return, &child, &rx, &ry, &wx, &wy,
                     &mask))
    return std::unexpected(std::string("the pointer is on another screen"));
  return Point{rx, ry};
}

std::optional<Rect> monitor_at(const std::vector<MonitorInfo>& list, Point p) {
  for (const MonitorInfo& m : list) {
    // Widened to 64 bits so that the subtraction cannot overflow. The right and bottom edges are
    // exclusive: on a monitor at x 1920 with width 1920, 1920 is inside and 3840 is not. Where
    // monitors overlap, the first in the list wins.
    const std::int64_t x = p.x - std::int64_t(m.rect.x), y = p.y - std::int64_t(m.rect.y);
    if (x >= 0 && y >= 0 && x < std::int64_t(m.rect.width) && y < std::int64_t(m.rect.height))
      return m.rect;
  }
  // A point in a gap between monitors falls back to the primary one; with no primary in the list
  // there is no result.
  for (const MonitorInfo& m : list)
    if (m.primary) return m.rect;
  return std::nullopt;
}

std::optional<Rect> clip_to_screen(Rect r, std::uint32_t width, std::uint32_t height) {
  // Works on edges in 64 bits, as x + width may exceed 32 bits. On a 1920 x 1080 screen, x -100, y
  // 50, 300 x 200 has edges 0 to 200 and 50 to 250, giving x 0, y 50, 200 x 200. A rectangle that
  // merely touches the screen gives nothing.
  const std::int64_t x0 = std::max<std::int64_t>(r.x, 0), y0 = std::max<std::int64_t>(r.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.x) + r.width, width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.y) + r.height, height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
              static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

std::expected<Image, std::string> grab(Rect rect) {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::unexpected(std::string(kNoDisplay));
  int screen = DefaultScreen(d.get());
  Window root = RootWindow(d.get(), screen);
  // A rectangle reaching off the root is a BadMatch: only what lies on the screen is asked for.
  auto clipped = clip_to_screen(rect, static_cast<std::uint32_t>(DisplayWidth(d.get(), screen)),
                                static_cast<std::uint32_t>(DisplayHeight(d.get(), screen)));
  // The image covers only the clipped part, so it can be smaller than the rectangle asked for and
  // start at a different corner.
  if (!clipped) return std::unexpected(std::string("the rectangle lies outside the screen"));
  if (auto image = grab_shm(d.get(), root, *clipped)) return std::move(*image);
  XImage* image = XGetImage(d.get(), root, clipped->x, clipped->y, clipped->width, clipped->height,
                            AllPlanes, ZPixmap);
  if (!image) return std::unexpected(std::string("the X server refused to read the screen"));
  Image out = to_rgba(image, clipped->width, clipped->height);
  XDestroyImage(image);
  return out;
}

std::expected<std::vector<WindowInfo>, std::string> windows_front_to_back() {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return std::unexpected(std::string(kNoDisplay));
  Display* dp = d.get();
  Window root = DefaultRootWindow(dp);
  // Bottom to top as the window manager stacks them.
  std::vector<unsigned long> stack = longs(dp, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // Without a window manager's list, the root's children are used, also bottom to top. They need
  // stricter filtering below, as they include windows that are not applications.
  const bool managed = !stack.empty();
  if (!managed) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dp, root, &r, &parent, &children, &n))
      return std::unexpected(std::string("cannot list the root window's children"));
    // Frees the server's array at the end of this block, after its contents have been copied into
    // stack.
    x11::XPtr<Window> owned(children);
    stack.assign(children, children + n);
  }
  auto current = longs(dp, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
  const long desktop = current.empty() ? -1 : static_cast<long>(current[0]);
  std::vector<WindowInfo> out;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    Window w = *it;
    XWindowAttributes attrs;
    // IsViewable requires the window and all its ancestors to be mapped, so a minimized window
    // that has been unmapped drops out here.
    if (!XGetWindowAttributes(dp, w, &attrs) || attrs.map_state != IsViewable) continue;
    std::string name = app_name(dp, w);
    // Override-redirect windows are typically menus and tooltips. In a managed list they stay, and
    // so do windows without a name.
    if (!managed && (attrs.override_redirect || name.empty())) continue;
    if (!on_current_desktop(dp, w, desktop) || is_skipped_type(dp, w)) continue;
    int x = 0, y = 0;
    Window child = 0;
    // The position in attrs is relative to the parent, often a window manager's frame, so the
    // origin is translated to the root. The rectangle covers the window's content without its
    // border or frame.
    if (!XTranslateCoordinates(dp, w, root, 0, 0, &x, &y, &child)) continue;
    WindowInfo info;
    info.id = w;
    auto pid = longs(dp, w, "_NET_WM_PID", XA_CARDINAL, 1);
    // Zero or a value too large for the signed field leaves pid at its default.
    if (!pid.empty() && pid[0] > 0 && pid[0] <= 0x7fffffff)
      info.pid = static_cast<std::int32_t>(pid[0]);
    info.app_name = std::move(name);
    info.rect = Rect{x, y, static_cast<std::uint32_t>(attrs.width),
                     static_cast<std::uint32_t>(attrs.height)};
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace platform::capture
