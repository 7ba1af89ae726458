/*
 * Finds out which application owns the active X11 window and renders application or file icons as
 * PNG. A lookup reads the window's properties over one shared, mutex-guarded X connection, then
 * matches them against desktop entries collected from the XDG and Flatpak directories; without a
 * match, the window's own class names serve as name and id. The entries are cached and rescanned
 * when the directory list or a directory's modification time changes. Icons take a separate path:
 * a desktop entry's Icon key or a file's type icon is resolved through a GTK icon theme and scaled
 * to 64 pixels.
 */
#include "platform/apps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "base/glib_holders.hpp"
#include "base/text.hpp"

// Xlib last: its macros (None, Bool, Status…) clash with C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "platform/x11_util.hpp"

namespace platform::apps {

namespace {

namespace fs = std::filesystem;

using holders::GCharPtr;
using holders::GObjectPtr;
using KeyFilePtr = holders::GKeyFilePtr;
using IconInfoPtr = GObjectPtr<GtkIconInfo>;

constexpr const char* kGroup = "Desktop Entry";

// Folds ASCII letters and leaves other bytes alone, so comparisons do not depend on the process
// locale and UTF-8 sequences stay intact.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An unset variable and an empty one both give "", which lets callers test for the two cases at
// once.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// XDG base directories, read from the environment on each call (GLib caches its own answers).
std::string data_home() {
  // A relative value is ignored in favour of the default under HOME. The result is empty when HOME
  // is missing too, and callers then leave the user's directories out.
  std::string dir = env("XDG_DATA_HOME");
  if (!dir.empty() && dir.front() == '/') return dir;
  std::string home = env("HOME");
  return home.empty() ? "" : home + "/.local/share";
}

// Splits the list at colons, strips trailing slashes and drops empty or relative parts:
// "/usr/share/:rel::/opt" gives "/usr/share" and "/opt". The order is kept because earlier
// directories take precedence in the scan.
std::vector<std::string> data_dirs() {
  std::string list = env("XDG_DATA_DIRS");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  std::vector<std::string> out;
  std::size_t start = 0;
  // The last part ends at list.size(), which moves start one past it and ends the loop. Using <=
  // lets a trailing empty part be visited and dropped like the others.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    while (dir.size() > 1 && dir.back() == '/')
      dir.pop_back();
    if (!dir.empty() && dir.front() == '/') out.push_back(dir);
    start = end + 1;
  }
  return out;
}

// A missing or unreadable key gives "", the same as an empty one. With `localized`, GLib picks the
// translation for the current locale and falls back to the untranslated value.
std::string string_key(GKeyFile* kf, const char* key, bool localized) {
  GCharPtr value(localized ? g_key_file_get_locale_string(kf, kGroup, key, nullptr, nullptr)
                           : g_key_file_get_string(kf, kGroup, key, nullptr));
  return value ? std::string(text::trim_white_space(value.get())) : "";
}

// A missing key or a malformed value reads as false, because GLib returns FALSE on error.
bool bool_key(GKeyFile* kf, const char* key) {
  return g_key_file_get_boolean(kf, kGroup, key, nullptr) != FALSE;
}

// --- files

// Closes the descriptor it holds.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives the descriptor away: the holder keeps -1, so its destructor closes nothing and the new
  // owner must close it.
  int release() { return std::exchange(fd, -1); }
};

// A descriptor for reading the path when it is a regular file, else -1. The open does not block,
// so a FIFO or a device at the path cannot stall the caller waiting for a writer.
int open_regular(const std::string& path) {
  // The type is checked on the opened descriptor and not on the path, so the check and the later
  // reads concern the same file even if the path is replaced in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  return -1;
}

// Reads until end of file instead of relying on a size reported beforehand. An interrupted read is
// retried; another error discards what was read so far, so a caller does not get a partial file.
std::optional<std::string> read_regular_file(const std::string& path) {
  Fd f(open_regular(path));
  if (f.fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// Returns null when the file cannot be read, does not parse, or has no "Desktop Entry" group. The
// key readers above can therefore assume that the group exists.
KeyFilePtr load_key_file(const std::string& path) {
  std::optional<std::string> text = read_regular_file(path);
  if (!text) return {};
  KeyFilePtr kf(g_key_file_new());
  if (!g_key_file_load_from_data(kf.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
    return {};
  }
  if (!g_key_file_has_group(kf.get(), kGroup)) return {};
  return kf;
}

// --- desktop entries

struct DirStamp {
  std::string path;
  // Both fields stay -1 when stat fails. A missing directory thus compares equal to itself until
  // it is created, and its creation then shows up as a change.
  std::int64_t sec = -1;
  std::int64_t nsec = -1;
  bool operator==(const DirStamp&) const = default;
};

DirStamp stamp(const std::string& path) {
  DirStamp s{path};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    s.sec = st.st_mtim.tv_sec;
    s.nsec = st.st_mtim.tv_nsec;
  }
  return s;
}

struct Scan {
  std::vector<DesktopEntry> entries;
  // Ids already claimed, including those of entries that are not listed. It is shared by the scans
  // of all directories, which makes the first directory win.
  std::set<std::string> seen_ids;
  std::vector<DirStamp> stamps;  // every directory read, to notice changes
};

// Adds the entries below `dir`, building ids from the relative path: "kde/foo.desktop" under an
// applications directory gets the id "kde-foo". A directory that cannot be read contributes just
// its stamp.
void scan_dir(const std::string& dir, const std::string& id_prefix, int depth, Scan& scan) {
  // Stamped before the listing is read: a change made during the scan then differs from the stored
  // stamp and causes another scan, instead of being missed.
  scan.stamps.push_back(stamp(dir));
  std::error_code ec;
  std::vector<fs::directory_entry> items;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    items.push_back(*it);
  }
  // Directory iteration has no defined order. Sorting by name makes the result repeatable, which
  // matters because resolve takes the first entry that matches.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& item : items) {
    std::string file = item.path().filename().native();
    std::error_code type_ec;
    if (item.is_directory(type_ec)) {
      // is_directory follows symbolic links, so a link to a parent directory would recurse without
      // end; the depth limit stops it. The top directory is depth 0 and the deepest one read is
      // depth 4.
      if (depth < 4) scan_dir(item.path().native(), id_prefix + file + "-", depth + 1, scan);
      continue;
    }
    if (!ends_with(file, ".desktop") || !item.is_regular_file(type_ec)) continue;
    std::string stem = file.substr(0, file.size() - 8);
    std::string id = id_prefix + stem;
    if (scan.seen_ids.contains(id)) continue;
    KeyFilePtr kf = load_key_file(item.path().native());
    if (!kf) continue;
    // The id is claimed before the visibility tests, so a user's entry with Hidden=true also
    // suppresses the system entry of the same id. A file that failed to load claims nothing, and a
    // later directory can still supply that id.
    scan.seen_ids.insert(id);
    if (string_key(kf.get(), "Type", false) != "Application" || bool_key(kf.get(), "Hidden") ||
        bool_key(kf.get(), "NoDisplay")) {
      continue;
    }
    std::string name = string_key(kf.get(), "Name", true);
    if (name.empty()) name = stem.empty() ? "Unknown" : stem;
    scan.entries.push_back(DesktopEntry{id, std::move(name), item.path().native(),
                                        string_key(kf.get(), "StartupWMClass", false)});
  }
}

// The last scan with the inputs it depended on: `dirs` catches changed environment variables,
// `stamps` catches changed directories. The fields are read and written under `mutex`.
struct EntryCache {
  std::mutex mutex;
  std::vector<std::string> dirs;
  std::vector<DirStamp> stamps;
  std::vector<DesktopEntry> entries;
  bool valid = false;
};

EntryCache& entry_cache() {
  static EntryCache cache;
  return cache;
}

// --- X11

// Errors on our connection are expected (a window may vanish between two requests): every
// request checks its reply, so they are swallowed. Other connections keep their handler.
std::atomic<Display*> g_own_display{nullptr};
// The handler that was installed before ours. Xlib's error handler is process-wide, so errors on
// other connections, such as GTK's, are passed on to it.
std::atomic<XErrorHandler> g_previous_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == g_own_display.load()) return 0;
  XErrorHandler previous = g_previous_handler.load();
  return previous ? previous(display, event) : 0;
}

// Xlib ends the process after a lost connection unless an exit handler returns. This one records
// the loss in the flag, and the next XConnection::with call opens a new connection.
void on_io_error_exit(Display*, void* dead) {
  static_cast<std::atomic<bool>*>(dead)->store(true);
}

// One connection for the callers of this module, used under its mutex.
class XConnection {
 public:
  // Runs `f` with the display while holding the mutex, or returns an empty result when no server
  // can be reached; a later call tries again. The mutex is not recursive, so `f` must not call
  // `with` itself.
  template <class F>
  auto with(F&& f) -> decltype(f(static_cast<Display*>(nullptr))) {
    std::lock_guard lock(mutex_);
    if (display_ && dead_.load()) display_ = nullptr;  // unusable after an I/O error; left open
    if (!display_) open();
    if (!display_) return {};
    return f(display_);
  }

  Atom net_active_window = 0, net_wm_pid = 0, gtk_application_id = 0, utf8_string = 0;

 private:
  void open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    // The flag is cleared and the handlers are installed before the first request, so a failure
    // while the atoms are looked up is already caught. display_ is set last, once the atoms are
    // filled in.
    dead_.store(false);
    XSetIOErrorExitHandler(display, on_io_error_exit, &dead_);
    g_own_display.store(display);
    static std::once_flag handler_once;
    std::call_once(handler_once, [] { g_previous_handler.store(XSetErrorHandler(on_x_error)); });
    net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    gtk_application_id = XInternAtom(display, "_GTK_APPLICATION_ID", False);
    utf8_string = XInternAtom(display, "UTF8_STRING", False);
    display_ = display;
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  std::atomic<bool> dead_{false};
};

XConnection& connection() {
  static XConnection c;
  return c;
}

using x11::Property;
using x11::read_property;

// Format-32 properties arrive as an array of C longs.
std::optional<unsigned long> cardinal(Display* d, Window w, Atom property, Atom type) {
  auto p = read_property(d, w, property, type, 1);
  if (!p || p->format != 32 || p->count < 1) return std::nullopt;
  unsigned long value = 0;
  std::memcpy(&value, p->data.get(), sizeof value);
  return value;
}

// Asks for at most 256 units of the property, the limit handed to read_property. A missing
// property or one that is not in 8-bit format gives "".
std::string text_property(Display* d, Window w, Atom property, Atom type) {
  auto p = read_property(d, w, property, type, 256);
  if (!p || p->format != 8) return "";
  return std::string(reinterpret_cast<const char*>(p->data.get()), p->count);
}

bool has_wm_class(Display* d, Window w) {
  return read_property(d, w, XA_WM_CLASS, XA_STRING, 256).has_value();
}

// The client window for the input focus when no window manager names the active window: the
// focus window or its nearest ancestor with WM_CLASS, else its top-level.
Window focus_client(Display* d) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // PointerRoot means that the focus follows the pointer; like None, it is a special value and not
  // a window that could be queried.
  if (focus == None || focus == PointerRoot) return 0;
  Window root = DefaultRootWindow(d);
  Window w = focus;
  // Climbs from the focus window towards the root, since toolkits often focus a child that has no
  // WM_CLASS of its own. The limit of 64 steps bounds the number of server round trips.
  for (int i = 0; i < 64 && w != 0 && w != root; ++i) {
    if (has_wm_class(d, w)) return w;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) return 0;
    x11::XPtr<Window> owned(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
  return 0;
}

// Must run inside XConnection::with, which holds the lock and has filled in the atoms. It
// therefore reads connection() directly; going through `with` again would deadlock.
std::optional<WindowInfo> read_frontmost(Display* d) {
  const XConnection& c = connection();
  Window root = DefaultRootWindow(d);
  // A window manager that keeps _NET_ACTIVE_WINDOW names the active window, or None.
  auto active = cardinal(d, root, c.net_active_window, XA_WINDOW);
  // A stored 0 counts as an answer, namely that no window is active, so the focus is consulted
  // only when the property cannot be read.
  Window w = active ? *active : focus_client(d);
  if (w == 0) return std::nullopt;

  WindowInfo info;
  info.window = w;
  bool known = false;
  // The client sets this value itself, so it is range-checked before it is narrowed to a signed
  // 32-bit pid.
  if (auto pid = cardinal(d, w, c.net_wm_pid, XA_CARDINAL); pid && *pid > 0 && *pid <= 0x7fffffff) {
    info.pid = static_cast<std::int32_t>(*pid);
    known = true;
  }
  // WM_CLASS holds two strings, each ended by a zero byte: "xterm\0XTerm\0" gives the instance
  // "xterm" and the class "XTerm". Without a zero byte the whole text becomes the instance and the
  // class keeps its initial value.
  if (auto p = read_property(d, w, XA_WM_CLASS, XA_STRING, 256); p && p->format == 8) {
    std::string both(reinterpret_cast<const char*>(p->data.get()), p->count);
    std::size_t nul = both.find('\0');
    info.instance = both.substr(0, nul);
    if (nul != std::string::npos) {
      std::string rest = both.substr(nul + 1);
      info.wm_class = rest.substr(0, rest.find('\0'));
    }
    known = true;
  }
  info.gtk_app_id = text_property(d, w, c.gtk_application_id, c.utf8_string);
  if (!info.gtk_app_id.empty()) known = true;
  if (!known) return std::nullopt;  // gone, or a window that names nothing
  return info;
}

// Resolves the /proc link of the running executable. This fails when the process has ended or its
// link may not be read, for example because it belongs to another user; the result is then
// nothing.
std::optional<std::string> exe_path(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || target.empty()) return std::nullopt;
  return target.native();
}

std::mutex own_names_mutex;
std::vector<std::string> own_names_list;

// The pid is compared first; the names cover windows whose pid is missing or differs. own_names
// returns a copy, so its lock is not held during the comparisons.
bool own_window(const WindowInfo& w) {
  if (w.pid > 0 && w.pid == static_cast<std::int32_t>(::getpid())) return true;
  for (const std::string& name : own_names()) {
    if (iequals(w.instance, name) || iequals(w.wm_class, name)) return true;
  }
  return false;
}

// Tries the most specific evidence first: the exact GTK application id, then StartupWMClass, then
// the entry id, and last the part of the id after its final dot, by which "org.gnome.Nautilus"
// matches the class "nautilus". Each test runs over all entries before the next begins. The
// returned pointer refers into `entries` and is valid only as long as that vector is unchanged.
const DesktopEntry* resolve(const WindowInfo& w, const std::vector<DesktopEntry>& entries) {
  auto find = [&](auto&& pred) -> const DesktopEntry* {
    auto it = std::find_if(entries.begin(), entries.end(), pred);
    return it == entries.end() ? nullptr : &*it;
  };
  // The empty checks matter: many entries have no StartupWMClass, and without the checks they
  // would match a window that has no class or instance.
  auto matches_class = [&](std::string_view s) {
    return !s.empty() && ((!w.wm_class.empty() && iequals(s, w.wm_class)) ||
                          (!w.instance.empty() && iequals(s, w.instance)));
  };
  if (!w.gtk_app_id.empty()) {
    if (auto* e = find([&](const DesktopEntry& e) { return e.id == w.gtk_app_id; })) return e;
  }
  if (auto* e = find([&](const DesktopEntry& e) { return matches_class(e.startup_wm_class); })) {
    return e;
  }
  if (auto* e = find([&](const DesktopEntry& e) { return matches_class(e.id); })) return e;
  return find([&](const DesktopEntry& e) {
    std::size_t dot = e.id.rfind('.');
    return dot != std::string::npos && matches_class(std::string_view(e.id).substr(dot + 1));
  });
}

// --- icons

std::vector<std::string> icon_search_path() {
  std::vector<std::string> out;
  if (std::string home = data_home(); !home.empty()) out.push_back(home + "/icons");
  if (std::string home = env("HOME"); !home.empty()) out.push_back(home + "/.icons");
  for (const auto& dir : data_dirs())
    out.push_back(dir + "/icons");
  out.push_back("/usr/share/pixmaps");
  return out;
}

// The theme of the default screen when GTK runs, else the base theme (hicolor: no screen, no
// theme setting) over the XDG icon directories.
GObjectPtr<GtkIconTheme> icon_theme() {
  if (gdk_screen_get_default()) {
    // GTK keeps ownership of the default theme, so a reference is added for the holder to release.
    return GObjectPtr<GtkIconTheme>(GTK_ICON_THEME(g_object_ref(gtk_icon_theme_get_default())));
  }
  GObjectPtr<GtkIconTheme> theme(gtk_icon_theme_new());
  std::vector<std::string> dirs = icon_search_path();
  // Borrows the character data of `dirs`, which must stay alive and unchanged until the search
  // path has been set.
  std::vector<const gchar*> raw;
  for (const auto& d : dirs)
    raw.push_back(d.c_str());
  gtk_icon_theme_set_search_path(theme.get(), raw.data(), static_cast<gint>(raw.size()));
  gtk_icon_theme_set_custom_theme(theme.get(), "hicolor");
  return theme;
}

constexpr int kIconPx = 64;

// An image file drawn to fit kIconPx x kIconPx, keeping its aspect ratio; regular files only.
GObjectPtr<GdkPixbuf> image_file_icon(const std::string& path) {
  Fd f(open_regular(path));
  if (f.fd < 0) return {};
  // The stream takes over the descriptor and closes it, which is why `f` gives it up here. The
  // scaling below keeps proportions: a 200x100 image becomes 64x32.
  GObjectPtr<GInputStream> stream(g_unix_input_stream_new(f.release(), TRUE));
  return GObjectPtr<GdkPixbuf>(
      gdk_pixbuf_new_from_stream_at_scale(stream.get(), kIconPx, kIconPx, TRUE, nullptr, nullptr));
}

// A theme's icon: its file through image_file_icon, or GTK's own loading for an icon that lives
// in memory (built in, or in a registered resource).
GObjectPtr<GdkPixbuf> load_theme_icon(GtkIconInfo* info) {
  const gchar* file = gtk_icon_info_get_filename(info);
  // The reported name can be a resource path instead of a file on disk. Opening it as a file would
  // fail, so it is first looked up among the registered resources.
  if (file &&
      !g_resources_get_info(file, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr)) {
    return image_file_icon(file);
  }
  return GObjectPtr<GdkPixbuf>(gtk_icon_info_load_icon(info, nullptr));
}

GObjectPtr<GdkPixbuf> desktop_icon(const std::string& path) {
  KeyFilePtr kf = load_key_file(path);
  if (!kf) return {};
  std::string icon = string_key(kf.get(), "Icon", true);
  if (icon.empty()) return {};
  // An absolute path bypasses the theme. Other values are theme names, which carry no extension,
  // so "app.png" is looked up as "app"; a dotted name such as "org.example.App" is left whole.
  if (icon.front() == '/') return image_file_icon(icon);
  for (std::string_view ext : {".png", ".svg", ".xpm"}) {
    if (ends_with(icon, ext)) {
      icon.resize(icon.size() - ext.size());
      break;
    }
  }
  auto theme = icon_theme();
  IconInfoPtr found(
      gtk_icon_theme_lookup_icon(theme.get(), icon.c_str(), kIconPx, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!found) return {};
  return load_theme_icon(found.get());
}

// Uses the icon GIO reports for the file, normally one for its type, and not the file's contents.
// A path that cannot be queried has no icon.
GObjectPtr<GdkPixbuf> file_icon(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                               G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return {};
  GIcon* icon = g_file_info_get_icon(info.get());  // owned by info
  if (!icon) return {};
  auto theme = icon_theme();
  IconInfoPtr found(
      gtk_icon_theme_lookup_by_gicon(theme.get(), icon, kIconPx, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!found) return {};
  return load_theme_icon(found.get());
}

}  // namespace

std::optional<WindowInfo> frontmost_window() {
  return connection().with(
      [](Display* d) -> std::optional<WindowInfo> { return read_frontmost(d); });
}

std::optional<std::int32_t> frontmost_pid() {
  auto w = frontmost_window();
  if (!w || w->pid <= 0) return std::nullopt;
  return w->pid;
}

std::optional<FrontmostApp> frontmost_app() {
  auto w = frontmost_window();
  if (!w) return std::nullopt;
  // The temporary entry list lives until identify returns, and identify copies the strings it
  // needs from it.
  return identify(*w, desktop_entries());
}

// The order is the precedence: scan_dir keeps the first entry of each id, so the user's
// directories come before the system ones. Repeated paths are dropped, which avoids reading a
// directory twice.
std::vector<std::string> application_dirs() {
  std::vector<std::string> dirs;
  auto add = [&](std::string dir) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  };
  std::string home = data_home();
  if (!home.empty()) {
    add(home + "/applications");
    add(home + "/flatpak/exports/share/applications");
  }
  for (const auto& dir : data_dirs())
    add(dir + "/applications");
  add("/var/lib/flatpak/exports/share/applications");
  return dirs;
}

std::vector<DesktopEntry> desktop_entries() {
  std::vector<std::string> dirs = application_dirs();
  EntryCache& cache = entry_cache();
  // Held during the scan as well, so simultaneous callers wait for one scan and share its result.
  // Callers receive a copy, which a later rescan does not affect.
  std::lock_guard lock(cache.mutex);
  if (cache.valid) {
    // Unchanged when the same directories are read and none was modified since.
    std::vector<DirStamp> now;
    for (const auto& s : cache.stamps)
      now.push_back(stamp(s.path));
    if (cache.dirs == dirs && now == cache.stamps) return cache.entries;
  }
  Scan scan;
  for (const auto& dir : dirs)
    scan_dir(dir, "", 0, scan);
  cache.dirs = std::move(dirs);
  cache.stamps = std::move(scan.stamps);
  cache.entries = std::move(scan.entries);
  cache.valid = true;
  return cache.entries;
}

void set_own_names(std::vector<std::string> names) {
  std::lock_guard lock(own_names_mutex);
  own_names_list = std::move(names);
}

std::vector<std::string> own_names() {
  std::lock_guard lock(own_names_mutex);
  return own_names_list;
}

// Without a desktop entry the name prefers the class and the id prefers the instance, so an
// unmatched "xterm"/"XTerm" window is named "XTerm" with the id "xterm". A window without any name
// is rejected unless it is our own, which callers still need to recognise.
std::optional<FrontmostApp> identify(const WindowInfo& window,
                                     const std::vector<DesktopEntry>& entries) {
  FrontmostApp app;
  app.pid = window.pid;
  app.window = window.window;
  app.own = own_window(window);
  if (const DesktopEntry* entry = resolve(window, entries)) {
    app.name = entry->name;
    app.id = entry->id;
  } else {
    app.name = window.wm_class.empty() ? window.instance : window.wm_class;
    app.id = window.instance.empty() ? window.wm_class : window.instance;
  }
  if (app.name.empty() && !app.own) return std::nullopt;
  app.path = exe_path(window.pid);
  return app;
}

// A path ending in ".desktop" gets the icon its entry names, and other paths get their file icon.
// A blank path, a missing icon or a failed encoding gives nothing.
std::optional<std::string> app_icon_png(std::string_view path) {
  std::string file(text::trim_white_space(path));
  if (file.empty()) return std::nullopt;
  GObjectPtr<GdkPixbuf> pixbuf = ends_with(file, ".desktop") ? desktop_icon(file) : file_icon(file);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) {
    return std::nullopt;
  }
  // GLib allocated the buffer, so the holder frees it after the bytes have been copied into the
  // result.
  GCharPtr owned(buffer);
  return std::string(buffer, size);
}

}  // namespace platform::apps
