// Process entry: the framework with its facilities, setup and the command dispatcher.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "app/dispatch.hpp"
#include "base/identity.hpp"
#include "base/state.hpp"
#include "base/try.hpp"
#include "desktop/gesture_watcher.hpp"
#include "desktop/selection_watcher.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/tray.hpp"
#include "desktop/capture.hpp"
#include "desktop/inline_overlay.hpp"
#include "desktop/voice_capture.hpp"
#include "desktop/voice_window.hpp"
#include "desktop/window.hpp"
#include "framework/app.hpp"
#include "history/autoclear.hpp"
#include "history/db.hpp"
#include "history/history.hpp"
#include "platform/pasteboard.hpp"

namespace {

// Auto-clear's view of the desktop: the clipboard service, the main window and the pages.
autoclear::Desktop autoclear_desktop(framework::AppHandle& app) {
  namespace pb = platform::pasteboard;
  return {
      .clipboard_text =
          [] {
            // Our own windows' text is read locally: through X the main thread would wait on
            // itself.
            if (auto own = framework::own_clipboard_text()) return *own;
            auto text = pb::read_text(pb::Selection::Clipboard, std::chrono::seconds(1));
            return text ? *text : std::string();
          },
      .change_count = [] { return pb::synced_change_count(); },
      .main_window_focused = [&app] { return window::main_window_focused(app); },
      .announce_clear = [&app] { app.emit("clipboard-self-write", ""); },
      .clear_clipboard = [] { (void)pb::write_text(""); },
      .start_timer = [](std::function<void()> timer) { std::thread(std::move(timer)).detach(); },
  };
}

// The tray menu's actions.
tray::Actions tray_actions(framework::AppHandle& app) {
  return {
      .show = [&app] { window::show_popup(app); },
      .capture = [&app] { capture::request_capture_overlay(app, true); },
      .quit = [&app] { window::quit_app(app); },
  };
}

// The global shortcuts' actions.
shortcuts::ShortcutActions shortcut_actions(framework::AppHandle& app) {
  return {
      .panel = [&app] { window::show_popup(app); },
      .inline_mode = [&app] { inline_overlay::invoke_inline_mode(app); },
      .capture_overlay_open = [&app] { return capture::capture_overlay_already_open(app); },
      .show_capture_overlay = [&app] { capture::request_capture_overlay(app, true); },
      .toggle_voice_pill = [&app] { voice_window::toggle_voice_pill(app); },
  };
}

framework::Result setup_app(framework::AppHandle& app) {
  auto db = db::open_db();
  if (!db) return std::unexpected(db.error().display());
  // Before any command can save: files a kill left behind have no row to belong to.
  if (auto swept = db::remove_orphan_images(**db); !swept)
    std::fprintf(stderr, "could not tidy the images directory: %s\n",
                 swept.error().display().c_str());
  app.manage<db::Db>(*db);
  // The log may still hold rows that pruning removed; nothing of them may stay on disk.
  app.on_exit([database = *db] {
    if (auto done = db::checkpoint(*database); !done)
      std::fprintf(stderr, "database checkpoint at exit: %s\n", done.error().display().c_str());
  });

  app.manage<voice_capture::VoiceRecorder>(std::make_shared<voice_capture::VoiceRecorder>());
  app.manage<voice_window::VoicePillSize>(std::make_shared<voice_window::VoicePillSize>());
  app.manage<autoclear::AutoClearState>(autoclear::AutoClearState::create(autoclear_desktop(app)));
  // The menu starts in the stored language; the page's first set_locale re-texts it.
  auto built_tray = TRY(tray::Tray::create(state::CURRENT_LOCALE.get(), tray_actions(app)));
  app.manage<tray::Tray>(built_tray);
  app.on_exit([icon = built_tray] { icon->remove_icon_file(); });

  app.manage<shortcuts::ShortcutActions>(
      std::make_shared<shortcuts::ShortcutActions>(shortcut_actions(app)));
  if (auto registered = shortcuts::register_global_shortcuts(
          shortcuts::system_registry(), shortcut_actions(app), "Alt+V", "Alt+Shift+V",
          "Alt+Shift+S", "Alt+Shift+R");
      !registered)
    std::fprintf(stderr, "global shortcuts unavailable: %s\n", registered.error().c_str());

  // Each gesture is checked on a thread of its own; a late one is dropped by the checks.
  auto selection_desktop =
      std::make_shared<selection_watcher::Desktop>(selection_watcher::system_desktop(
          [&app](const std::string& text) { app.emit("clipboard-self-write", text); },
          [&app](const nlohmann::json& payload) { app.emit("selection-detected", payload); }));
  gesture_watcher::spawn(app.window("main").scale_factor(),
                         [&app, selection_desktop](std::string_view gesture) {
                           app.emit("selection-gesture", std::string(gesture));
                           try {
                             std::thread([selection_desktop] {
                               selection_watcher::handle_gesture(*selection_desktop);
                             }).detach();
                           } catch (const std::system_error& e) {
                             std::fprintf(stderr, "selection watcher: %s\n", e.what());
                           }
                         });

  // A copy outlives the application that made it, as with a desktop clipboard manager.
  framework::spawn_task([] {
    if (auto kept = platform::pasteboard::keep_copies(); !kept)
      std::fprintf(stderr, "copies are not kept: %s\n", kept.error().message.c_str());
  });

  framework::Window main_window = app.window("main");
  if (auto centred = main_window.center(); !centred)
    std::fprintf(stderr, "could not centre the main window: %s\n", centred.error().c_str());
  main_window.on_close_requested([&app] {
    const tray::Tray* icon = app.state<tray::Tray>();
    window::close_main_window(app, icon && icon->shown());
  });
  // Brought back from the taskbar: the counterpart of a click on the Dock icon.
  main_window.on_restored([] { state::MAIN_SHOWN.store(true); });
  return {};
}

// Runs before GTK and WebKit start, so that they and their helper processes inherit it.
void make_process_private(int argc, char** argv) {
  // WebKit creates its storage and caches with the default modes; everything the program and its
  // helpers write is for this user only.
  ::umask(077);
  // An inherited inspector address would open a debugging port into the pages; only automated
  // test runs get one.
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    automation = automation || std::strcmp(argv[i], "--automation") == 0;
  if (!automation) {
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
}

}  // namespace

int main(int argc, char** argv) {
  make_process_private(argc, argv);
  config::configure_modules();
  auto built = framework::Builder(config::app_config())
                   .single_instance([](framework::AppHandle& app) { window::show_popup(app); })
                   .launch_at_login()
                   .clipboard()
                   .dialogs()
                   .global_shortcuts()
                   .updater()
                   .relaunch()
                   .setup(setup_app)
                   .invoke_handler(dispatch::dispatch_command)
                   .build(argc, argv);
  if (!built) {
    std::fprintf(stderr, "error while building %s: %s\n",
                 std::string(identity::kProductName).c_str(), built.error().c_str());
    std::fflush(stderr);
    return 1;
  }
  int status = built->run();
  built->handle().exit(status);
}
