#include "history/apps.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "app/decoders.hpp"
#include "base/models.hpp"
#include "platform/apps.hpp"
#include "support.hpp"

// Xlib last: its macros clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using test_support::ScopedEnv;

namespace fs = std::filesystem;
using models::InstalledApp;
using platform::apps::DesktopEntry;
using platform::apps::FrontmostApp;
using platform::apps::WindowInfo;
using test_support::TempDir;

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

std::string desktop(const std::string& body) {
  return "[Desktop Entry]\n" + body;
}

// A private XDG data layout: <root>/home is XDG_DATA_HOME, <root>/share the only XDG_DATA_DIRS.
struct XdgFixture {
  TempDir root;
  std::string home = root.path("home");
  std::string share = root.path("share");
  ScopedEnv data_home{"XDG_DATA_HOME", home};
  ScopedEnv data_dirs{"XDG_DATA_DIRS", share};
};

// Entries of the machine's own flatpak exports are outside the test's control.
std::vector<InstalledApp> installed_in_test_dirs() {
  std::vector<InstalledApp> out;
  for (auto& app : apps::list_installed_apps()) {
    if (!app.path->starts_with("/var/lib/flatpak/")) out.push_back(app);
  }
  return out;
}

InstalledApp app(std::string name, std::string id, std::optional<std::string> path = {}) {
  return InstalledApp{std::move(name), std::move(id), std::move(path)};
}

TEST(AppsMatch, RuleTable) {
  struct Case {
    const char* what;
    InstalledApp app;
    std::vector<InstalledApp> rules;
    bool matches;
  };
  const InstalledApp kee = app("KeePassXC", "org.keepassxc.KeePassXC", "/usr/bin/keepassxc");
  const Case cases[] = {
      {"empty list", kee, {}, false},
      {"id, any case", kee, {app("x", "ORG.KEEPASSXC.KEEPASSXC")}, true},
      {"name, any case", kee, {app("keepassxc", "other")}, true},
      {"path, any case", kee, {app("x", "y", "/USR/BIN/KeePassXC")}, true},
      {"all empty matches nothing", app("", "", ""), {app("", "", "")}, false},
      {"empty id and name, equal path", kee, {app("", "", "/usr/bin/keepassxc")}, true},
      {"id.exe after a slash", app("a", "b", "/opt/Vault.EXE"), {app("x", "vault")}, true},
      {"id.exe after a backslash", app("a", "b", "C:\\P\\vault.exe"), {app("x", "Vault")}, true},
      {"path is id.exe", app("a", "b", "vault.exe"), {app("x", "vault")}, true},
      {"id.exe without a separator", app("a", "b", "/opt/myvault.exe"), {app("x", "vault")}, false},
      {"id.exe elsewhere in the path", app("a", "b", "/vault.exe/bin"), {app("x", "vault")}, false},
      {"all long name words in the path",
       app("a", "b", "/opt/PRO/vault/secret-bin"),
       {app("Secret  Vault\tPro", "x")},
       true},
      {"one long name word missing",
       app("a", "b", "/opt/vault/secret"),
       {app("Secret Vault Pro", "x")},
       false},
      {"short words dropped", app("a", "b", "/usr/bin/keepassxc"), {app("KeePass XC", "x")}, true},
      {"only short words", app("a", "b", "/a/b/xc"), {app("a XC", "x")}, false},
      {"name words need a path", app("a", "b"), {app("Vault", "x")}, false},
      {"Unicode lower-casing", app("ÉDITEUR", "b"), {app("éditeur", "x")}, true},
      {"second rule matches", kee, {app("x", "y"), app("z", "org.keepassxc.keepassxc")}, true},
      {"no rule matches",
       kee,
       {app("Bitwarden", "com.bitwarden.desktop", "/opt/Bitwarden")},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apps::app_matches_ignored(c.app, c.rules), c.matches) << c.what;
  }
}

TEST(AppsActive, OwnWindowGivesLastOtherApp) {
  config::configure_modules();  // our own names, as at start-up
  apps::LAST_FOREGROUND_APP.set(std::nullopt);
  auto front = [](std::string name, bool own = false) {
    return std::optional<FrontmostApp>(FrontmostApp{name, "id-" + name, "/bin/" + name, 7, 9, own});
  };
  const InstalledApp editor = app("Editor", "id-Editor", "/bin/Editor");
  struct Step {
    std::optional<FrontmostApp> front;
    std::optional<InstalledApp> answer;
  };
  const Step steps[] = {
      {front("Tolmar Parvelin"), std::nullopt},  // ourselves, nothing seen yet
      {front("x", true), std::nullopt},          // own window by pid or WM_CLASS
      {std::nullopt, std::nullopt},
      {front("Editor"), editor},
      {front("PARVELIN"), editor},
      {front("tolmar PARVELIN"), editor},
      {front("Terminal", true), editor},
      {std::nullopt, std::nullopt},  // no frontmost window: nothing, memory kept
      {front("Tolmar Parvelin"), editor},
      {front("Parvelin Helper"),
       app("Parvelin Helper", "id-Parvelin Helper", "/bin/Parvelin Helper")},
  };
  int i = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(apps::active_app_from(s.front), s.answer) << "step " << i++;
  }
  apps::LAST_FOREGROUND_APP.set(std::nullopt);
}

TEST(AppsIdentify, WindowToApplicationTable) {
  config::configure_modules();
  const std::vector<DesktopEntry> entries = {
      {"org.gnome.TextEditor", "Text Editor", "/a/org.gnome.TextEditor.desktop", ""},
      {"keepassxc-app", "KeePassXC", "/a/keepassxc-app.desktop", "keepassxc"},
      {"firefox-esr", "Firefox ESR", "/a/firefox-esr.desktop", ""},
      {"org.example.Vault", "Vault", "/a/org.example.Vault.desktop", ""},
  };
  struct Case {
    WindowInfo window;
    std::optional<std::pair<std::string, std::string>> name_id;
    bool own;
  };
  const std::int32_t me = static_cast<std::int32_t>(getpid());
  const Case cases[] = {
      {{1, 0, "gnome-text-editor", "Gnome-text-editor", "org.gnome.TextEditor"},
       {{"Text Editor", "org.gnome.TextEditor"}},
       false},
      {{1, 0, "keepassxc", "KeePassXC", ""}, {{"KeePassXC", "keepassxc-app"}}, false},
      {{1, 0, "Navigator", "Firefox-esr", ""}, {{"Firefox ESR", "firefox-esr"}}, false},
      {{1, 0, "vault", "Vault", ""}, {{"Vault", "org.example.Vault"}}, false},
      {{1, 0, "xterm", "XTerm", ""}, {{"XTerm", "xterm"}}, false},
      {{1, 0, "", "OnlyClass", ""}, {{"OnlyClass", "OnlyClass"}}, false},
      {{1, 0, "", "", "org.unknown.App"}, std::nullopt, false},
      {{1, 0, "", "", ""}, std::nullopt, false},
      {{1, 0, "parvelin", "Tolmar Parvelin", ""}, {{"Tolmar Parvelin", "parvelin"}}, true},
      {{1, me, "other", "Other", ""}, {{"Other", "other"}}, true},
      {{1, me, "", "", ""}, {{"", ""}}, true},
  };
  for (const auto& c : cases) {
    auto got = platform::apps::identify(c.window, entries);
    SCOPED_TRACE(c.window.instance + "/" + c.window.wm_class + "/" + c.window.gtk_app_id);
    if (!c.name_id && !c.own) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::make_pair(got->name, got->id), *c.name_id);
    EXPECT_EQ(got->own, c.own);
  }
  auto self = platform::apps::identify({1, me, "a", "A", ""}, {});
  ASSERT_TRUE(self && self->path);
  EXPECT_EQ(*self->path, fs::read_symlink("/proc/self/exe").native());
  EXPECT_EQ(platform::apps::identify({1, 0, "a", "A", ""}, {})->path, std::nullopt);
}

TEST(AppsInstalled, ListsVisibleEntriesInPrecedenceOrder) {
  XdgFixture x;
  const std::string user = x.home + "/applications/", sys = x.share + "/applications/";
  write_file(user + "b-editor.desktop", desktop("Type=Application\nName=Beta Editor\nExec=beta\n"));
  write_file(user + "a-hidden.desktop", desktop("Type=Application\nName=Tool\nNoDisplay=true\n"));
  write_file(user + "zz.desktop", desktop("Type=Application\nName=Zed\nHidden=true\n"));
  write_file(user + "link.desktop", desktop("Type=Link\nName=Link\nURL=https://x\n"));
  write_file(user + "notes.txt", desktop("Type=Application\nName=Notes\n"));
  write_file(user + "kde/tool.desktop", desktop("Type=Application\nName=Kde Tool\n"));
  write_file(sys + "alpha.desktop", desktop("Type=Application\nName=Alpha\n"));
  write_file(sys + "b-editor.desktop", desktop("Type=Application\nName=Shadowed\n"));
  write_file(sys + "zz.desktop", desktop("Type=Application\nName=Zed\n"));
  write_file(sys + "nameless.desktop", desktop("Type=Application\n"));
  write_file(sys + ".desktop", desktop("Type=Application\n"));
  write_file(sys + "broken.desktop", "not a key file\n");

  const std::vector<InstalledApp> expected = {
      app("Beta Editor", "b-editor", user + "b-editor.desktop"),
      app("Kde Tool", "kde-tool", user + "kde/tool.desktop"),
      app("Unknown", "", sys + ".desktop"),
      app("Alpha", "alpha", sys + "alpha.desktop"),
      app("nameless", "nameless", sys + "nameless.desktop"),
  };
  EXPECT_EQ(installed_in_test_dirs(), expected);

  nlohmann::ordered_json json = std::vector<InstalledApp>{expected[3], app("N", "i")};
  EXPECT_EQ(json.dump(), R"([{"name":"Alpha","id":"alpha","path":")" + sys +
                             R"(alpha.desktop"},{"name":"N","id":"i","path":null}])");
  EXPECT_EQ(nlohmann::ordered_json(apps::list_running_apps()).dump(), "[]");

  // A new entry shows up on the next call.
  write_file(sys + "beta.desktop", desktop("Type=Application\nName=Beta\n"));
  auto again = installed_in_test_dirs();
  ASSERT_EQ(again.size(), expected.size() + 1);
  EXPECT_EQ(again[4], app("Beta", "beta", sys + "beta.desktop"));
}

TEST(AppsInstalled, DefaultDirectories) {
  ScopedEnv home("HOME", "/h");
  ScopedEnv data_home("XDG_DATA_HOME", "relative/ignored");
  ScopedEnv data_dirs("XDG_DATA_DIRS", "/d1/:relative::/d2");
  const std::vector<std::string> expected = {
      "/h/.local/share/applications", "/h/.local/share/flatpak/exports/share/applications",
      "/d1/applications", "/d2/applications", "/var/lib/flatpak/exports/share/applications"};
  EXPECT_EQ(platform::apps::application_dirs(), expected);
  unsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(platform::apps::application_dirs()[2], "/usr/local/share/applications");
  EXPECT_EQ(platform::apps::application_dirs()[3], "/usr/share/applications");
}

// The ignore-list entry picked from the installed list matches the running window it names.
TEST(AppsInstalled, PickedEntryMatchesItsRunningWindow) {
  XdgFixture x;
  write_file(x.share + "/applications/org.keepassxc.KeePassXC.desktop",
             desktop("Type=Application\nName=KeePassXC\n"));
  write_file(x.share + "/applications/other.desktop",
             desktop("Type=Application\nName=Vault Tool\nStartupWMClass=vaulttool\n"));
  auto installed = installed_in_test_dirs();
  ASSERT_EQ(installed.size(), 2u);
  const std::vector<InstalledApp> rules = {installed[0]};

  struct Case {
    WindowInfo window;
    bool ignored;
  };
  const Case cases[] = {
      {{1, 0, "keepassxc", "KeePassXC", ""}, true},
      {{1, 0, "", "", "org.keepassxc.KeePassXC"}, true},
      {{1, 0, "vaulttool", "Vaulttool", ""}, false},
      {{1, 0, "keepass2", "KeePass2", ""}, false},
  };
  apps::LAST_FOREGROUND_APP.set(std::nullopt);
  for (const auto& c : cases) {
    auto active = apps::active_app_from(
        platform::apps::identify(c.window, platform::apps::desktop_entries()));
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(apps::app_matches_ignored(*active, rules), c.ignored) << c.window.instance;
  }
  apps::LAST_FOREGROUND_APP.set(std::nullopt);
}

TEST(AppsIgnoredEntry, StrictDecoding) {
  using nlohmann::json;
  struct Case {
    json value;
    std::optional<models::IgnoredAppEntry> entry;
    std::string error;
  };
  const Case cases[] = {
      {json{{"name", "A"}, {"id", "a"}}, models::IgnoredAppEntry{"A", "a"}, ""},
      {json{{"name", "A"},
            {"id", "a"},
            {"path", nullptr},
            {"skipHistory", nullptr},
            {"skipInlineIcon", nullptr},
            {"iconBase64", nullptr}},
       models::IgnoredAppEntry{"A", "a"}, ""},
      {json{{"name", "A"},
            {"id", "a"},
            {"path", "/p"},
            {"skipHistory", false},
            {"skipInlineIcon", false},
            {"iconBase64", "iVBO"},
            {"extra", 5}},
       models::IgnoredAppEntry{"A", "a", "/p", false, false, "iVBO"}, ""},
      {json{{"name", "A"}}, std::nullopt, "missing field `id`"},
      {json{{"id", "a"}}, std::nullopt, "missing field `name`"},
      {json{{"name", nullptr}, {"id", "a"}}, std::nullopt, "invalid type: null, expected a string"},
      {json{{"name", 5}, {"id", "a"}}, std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {json{{"name", "A"}, {"id", "a"}, {"skipHistory", "yes"}}, std::nullopt,
       "invalid type: string \"yes\", expected a boolean"},
      {json{{"name", "A"}, {"id", "a"}, {"path", 1.5}}, std::nullopt,
       "invalid type: floating point `1.5`, expected a string"},
      {json::array(), std::nullopt, "invalid type: sequence, expected struct IgnoredAppEntry"},
  };
  for (const auto& c : cases) {
    auto got = decoders::read_ignored_app_entry(c.value);
    if (c.entry) {
      ASSERT_TRUE(got.has_value()) << c.value.dump() << ": " << got.error();
      EXPECT_EQ(*got, *c.entry) << c.value.dump();
    } else {
      ASSERT_FALSE(got.has_value()) << c.value.dump();
      EXPECT_EQ(got.error(), c.error);
    }
  }

  // One bad entry rejects the whole argument.
  json call = {
      {"ignoredApps", json::array({json{{"name", "A"}, {"id", "a"}}, json{{"name", "B"}}})}};
  auto list = args::optional<std::vector<models::IgnoredAppEntry>>(
      call, "ignoredApps", "save_history", &decoders::read_ignored_app_list);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(),
            "invalid args `ignoredApps` for command `save_history`: missing field `id`");

  const std::vector<models::IgnoredAppEntry> entries = {
      {"A", "a"}, {"B", "b", "/b", false, true, {}}, {"C", "c", {}, true, false, {}}};
  EXPECT_EQ(apps::history_ignore_rules(entries),
            (std::vector<InstalledApp>{app("A", "a"), app("C", "c")}));
}

// --- icons

void write_png(const std::string& path, int width, int height, guint32 rgba) {
  fs::create_directories(fs::path(path).parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

struct Decoded {
  int width = 0, height = 0;
  guint32 first_pixel = 0;  // 0xRRGGBBAA
};

// Base64 -> PNG -> size and first pixel; nothing when either step fails.
std::optional<Decoded> decode_icon(const std::string& base64) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &size);
  const char magic[] = "\x89PNG\r\n\x1a\n";
  bool png = size > 8 && std::string(reinterpret_cast<char*>(bytes), 8) == magic;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool ok = png && gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  g_free(bytes);
  std::optional<Decoded> out;
  if (GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    const guchar* px = gdk_pixbuf_read_pixels(p);
    guint32 alpha = gdk_pixbuf_get_has_alpha(p) ? px[3] : 255;
    out = Decoded{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p),
                  (guint32(px[0]) << 24) | (guint32(px[1]) << 16) | (guint32(px[2]) << 8) | alpha};
  }
  g_object_unref(loader);
  return out;
}

TEST(AppsIcon, FailuresGiveTheFixedText) {
  XdgFixture x;
  write_file(x.share + "/applications/noicon.desktop", desktop("Type=Application\nName=N\n"));
  write_file(x.share + "/applications/missing.desktop",
             desktop("Type=Application\nName=M\nIcon=no-such-icon-anywhere\n"));
  for (std::string path :
       {std::string(""), std::string("  "), std::string("\t\n "),
        std::string("/nonexistent/x.desktop"), x.share + "/applications/noicon.desktop",
        x.share + "/applications/missing.desktop"}) {
    auto icon = apps::extract_app_icon(path);
    ASSERT_FALSE(icon.has_value()) << path;
    EXPECT_EQ(icon.error(), "could not render app icon") << path;
  }
}

TEST(AppsIcon, RendersThemeAndFileIconsAt64Px) {
  XdgFixture x;
  ScopedEnv mime_too("XDG_DATA_DIRS", x.share + ":/usr/share");  // image loaders sniff by MIME
  const std::string hicolor = x.share + "/icons/hicolor/";
  write_file(hicolor + "index.theme",
             "[Icon Theme]\nName=Hicolor\nDirectories=64x64/apps,64x64/places\n\n"
             "[64x64/apps]\nSize=64\nType=Threshold\n\n[64x64/places]\nSize=64\nType=Threshold\n");
  write_png(hicolor + "64x64/apps/parvelin-test-app.png", 16, 16, 0xff0000ff);
  write_png(hicolor + "64x64/places/folder.png", 64, 64, 0x0000ffff);
  write_png(x.root.path("pics/wide.png"), 40, 20, 0x00ff00ff);
  write_file(x.root.path("pics/tall.svg"),
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"16\">"
             "<rect width=\"8\" height=\"16\" fill=\"#ffff00\"/></svg>\n");
  const std::string apps_dir = x.share + "/applications/";
  write_file(apps_dir + "themed.desktop",
             desktop("Type=Application\nName=T\nIcon=parvelin-test-app.png\n"));
  write_file(apps_dir + "absolute.desktop",
             desktop("Type=Application\nName=A\nIcon=" + x.root.path("pics/wide.png") + "\n"));
  write_file(apps_dir + "vector.desktop",
             desktop("Type=Application\nName=V\nIcon=" + x.root.path("pics/tall.svg") + "\n"));

  struct Case {
    std::string path;
    int width, height;
    guint32 pixel;
  };
  const Case cases[] = {
      {"  " + apps_dir + "themed.desktop ", 64, 64, 0xff0000ff},
      {apps_dir + "absolute.desktop", 64, 32, 0x00ff00ff},
      {apps_dir + "vector.desktop", 32, 64, 0xffff00ff},
      {x.root.path("pics"), 64, 64, 0x0000ffff},  // a directory: the folder icon
  };
  for (const auto& c : cases) {
    auto icon = apps::extract_app_icon(c.path);
    ASSERT_TRUE(icon.has_value()) << c.path;
    EXPECT_EQ(icon->size() % 4, 0u);
    auto decoded = decode_icon(*icon);
    ASSERT_TRUE(decoded.has_value()) << c.path;
    EXPECT_EQ(decoded->width, c.width) << c.path;
    EXPECT_EQ(decoded->height, c.height) << c.path;
    EXPECT_EQ(decoded->first_pixel, c.pixel) << c.path;
  }
}

// Opens and closes the writing end of each FIFO, which ends a read blocked on it.
void release_readers(const std::vector<std::string>& fifos) {
  for (const auto& fifo : fifos) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
}

TEST(AppsIcon, FifosFailWithoutWaitingForAWriter) {
  XdgFixture x;
  const std::string apps_dir = x.share + "/applications/";
  const std::string hicolor = x.share + "/icons/hicolor/";
  write_file(hicolor + "index.theme",
             "[Icon Theme]\nName=Hicolor\nDirectories=64x64/apps\n\n"
             "[64x64/apps]\nSize=64\nType=Threshold\n");
  write_file(apps_dir + "absolute.desktop",
             desktop("Type=Application\nName=A\nIcon=" + x.root.path("fifo.png") + "\n"));
  write_file(apps_dir + "themed.desktop",
             desktop("Type=Application\nName=T\nIcon=parvelin-fifo-icon\n"));
  const std::vector<std::string> fifos{apps_dir + "fifo.desktop", x.root.path("fifo.png"),
                                       hicolor + "64x64/apps/parvelin-fifo-icon.png"};
  for (const auto& fifo : fifos) {
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }

  for (const std::string& path :
       {fifos[0], apps_dir + "absolute.desktop", apps_dir + "themed.desktop", fifos[1]}) {
    auto pending = std::async(std::launch::async, [path] { return apps::extract_app_icon(path); });
    const bool answered = pending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A call stuck on a FIFO is let go, so that the test fails instead of hanging.
    while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      release_readers(fifos);
    EXPECT_TRUE(answered) << path;
    const auto icon = pending.get();
    ASSERT_FALSE(icon.has_value()) << path;
    EXPECT_EQ(icon.error(), "could not render app icon") << path;
  }
}

// --- the frontmost window, on a real X server

class FrontmostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
    active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    apps::LAST_FOREGROUND_APP.set(std::nullopt);
  }
  void TearDown() override {
    apps::LAST_FOREGROUND_APP.set(std::nullopt);
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (!display_) return;
    XDeleteProperty(display_, root_, active_);
    for (Window w : windows_)
      XDestroyWindow(display_, w);
    XCloseDisplay(display_);
  }

  // A top-level window with WM_CLASS and, when pid > 0, _NET_WM_PID.
  Window make_window(const std::string& instance, const std::string& wm_class, long pid) {
    Window w = XCreateSimpleWindow(display_, root_, 0, 0, 50, 50, 0, 0, 0);
    windows_.push_back(w);
    std::string both = instance + '\0' + wm_class + '\0';
    XChangeProperty(display_, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(both.data()), int(both.size()));
    if (pid > 0) {
      XChangeProperty(display_, w, pid_atom_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XSync(display_, False);
    return w;
  }

  void set_active(Window w) {
    long value = long(w);
    XChangeProperty(display_, root_, active_, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display_, False);
  }

  // A real process for the window to name: sleep.
  pid_t spawn_sleep() {
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawn(&child_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) child_ = 0;
    return child_;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom active_ = 0, pid_atom_ = 0;
  std::vector<Window> windows_;
  pid_t child_ = 0;
};

TEST_F(FrontmostWindow, ReportsTheActiveWindowsClassAndProcess) {
  XdgFixture x;  // no desktop entries: the identity comes from WM_CLASS
  pid_t pid = spawn_sleep();
  ASSERT_GT(pid, 0);
  Window w = make_window("fixture-app", "Fixture App", pid);
  set_active(w);

  auto info = platform::apps::frontmost_window();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (WindowInfo{w, pid, "fixture-app", "Fixture App", ""}));
  EXPECT_EQ(platform::apps::frontmost_pid(), std::optional<std::int32_t>(pid));
  EXPECT_EQ(apps::active_app(),
            app("Fixture App", "fixture-app", fs::canonical("/bin/sleep").native()));
}

TEST_F(FrontmostWindow, OwnWindowGivesTheLastOtherApp) {
  XdgFixture x;
  Window own = make_window("parvelin", "Tolmar Parvelin", getpid());
  Window own_by_pid = make_window("helper", "Helper", getpid());
  Window other = make_window("editor", "Editor", 0);
  struct Step {
    Window front;
    std::optional<InstalledApp> answer;
  };
  const Step steps[] = {
      {own, std::nullopt},
      {other, app("Editor", "editor")},
      {own, app("Editor", "editor")},
      {own_by_pid, app("Editor", "editor")},
  };
  for (const auto& s : steps) {
    set_active(s.front);
    EXPECT_EQ(apps::active_app(), s.answer) << "window " << s.front;
  }
}

TEST_F(FrontmostWindow, InstalledEntryMatchesTheWindow) {
  XdgFixture x;
  write_file(x.share + "/applications/org.example.FixtureApp.desktop",
             desktop("Type=Application\nName=Fixture Tool\nStartupWMClass=fixture-app\n"));
  set_active(make_window("fixture-app", "Fixture-app", 0));
  auto active = apps::active_app();
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(*active, app("Fixture Tool", "org.example.FixtureApp"));
  auto installed = installed_in_test_dirs();
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_TRUE(apps::app_matches_ignored(*active, installed));
}

TEST_F(FrontmostWindow, GoneWindowGivesNothing) {
  XdgFixture x;
  Window w = make_window("gone", "Gone", 0);
  XDestroyWindow(display_, w);
  windows_.clear();
  set_active(w);
  EXPECT_EQ(platform::apps::frontmost_window(), std::nullopt);
  EXPECT_EQ(apps::active_app(), std::nullopt);
  set_active(make_window("back", "Back", 0));  // the connection still works
  EXPECT_EQ(apps::active_app(), app("Back", "back"));
  set_active(0);  // a window manager's "no active window"
  EXPECT_EQ(platform::apps::frontmost_window(), std::nullopt);
}

// Without _NET_ACTIVE_WINDOW (no EWMH window manager) the focused top-level counts; with one, the
// manager names the focused window itself.
TEST_F(FrontmostWindow, FocusedTopLevelWithoutActiveWindowProperty) {
  XdgFixture x;
  Window top = make_window("focused", "Focused", 0);
  Window inner = XCreateSimpleWindow(display_, top, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(display_, inner);
  XMapWindow(display_, top);
  XDeleteProperty(display_, root_, active_);
  XSync(display_, False);
  std::optional<WindowInfo> info;
  for (int i = 0; i < 100; ++i) {
    XWindowAttributes attributes;
    // A window manager maps the window in its own time; focusing an unmapped one is an error.
    if (XGetWindowAttributes(display_, inner, &attributes) && attributes.map_state == IsViewable) {
      XSetInputFocus(display_, inner, RevertToParent, CurrentTime);
      XSync(display_, False);
    }
    info = platform::apps::frontmost_window();
    if (info && info->window == top) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->window, top);
  EXPECT_EQ(info->instance, "focused");
}

}  // namespace
