// Facility commands ("plugin:<facility>|<command>") the pages call directly.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/args.hpp"
#include "base/blocking.hpp"
#include "base/glib_holders.hpp"
#include "base/try.hpp"
#include "framework/autostart.hpp"
#include "framework/global_shortcuts.hpp"
#include "framework/impl.hpp"
#include "framework/updater.hpp"

namespace framework {

namespace {

using json = nlohmann::json;

// A missing key and a value of another type both give an empty text, so callers test for empty and
// need not tell the two apart.
std::string text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Event listeners are per page; emit reaches every page that listens, the sender included.
bool event_command(AppHandle::Impl& app, View& view, std::string_view name, const json& args,
                   const Responder& responder) {
  std::string event = text_arg(args, "event");
  if (name == "listen" || name == "unlisten") {
    if (event.empty()) {
      responder.reject("invalid args `event` for command `plugin:event|" + std::string(name) +
                       "`: expected a text");
      return true;
    }
    // Listening is not counted: after several listens for one event, a single unlisten ends them.
    if (name == "listen")
      view.listened.insert(event);
    else
      view.listened.erase(event);
    responder.resolve("null");
    return true;
  }
  if (name == "emit" || name == "emit_to") {
    if (event.empty()) {
      responder.reject("invalid args `event` for command `plugin:event|" + std::string(name) +
                       "`: expected a text");
      return true;
    }
    // A call without a payload is still valid; listeners then get null.
    auto it = args.find("payload");
    json payload = it == args.end() ? json(nullptr) : *it;
    if (name == "emit")
      app.handle.emit(event, payload);
    else
      app.handle.emit_to(text_arg(args, "target"), event, payload);
    responder.resolve("null");
    return true;
  }
  // The convention of the command functions here: false means the name is unknown and nothing was
  // answered, so handle_facility rejects. True means the responder has been answered or will be
  // later.
  return false;
}

// Without a label the command is about the calling page's own window. A label that matches no view
// gives null, which the caller has to check.
View* target_view(AppHandle::Impl& app, View& caller, const json& args) {
  std::string label = text_arg(args, "label");
  if (label.empty()) return &caller;
  return app.view(label);
}

bool window_command(AppHandle::Impl& app, View& caller, std::string_view name, const json& args,
                    const Responder& responder) {
  View* view = target_view(app, caller, args);
  // Tested before the view, so an unknown command is reported as unsupported even when its label
  // is wrong too.
  if (name != "hide" && name != "start_dragging" && name != "internal_toggle_maximize")
    return false;
  if (!view) {
    responder.reject("window not found: " + text_arg(args, "label"));
    return true;
  }
  GtkWindow* window = GTK_WINDOW(view->window);
  if (name == "hide") {
    gtk_widget_hide(view->window);
  } else if (name == "start_dragging") {
    // The window manager takes over a drag from a real button press, so the recorded button, root
    // position and time are needed. Button 0 means there is no press to continue.
    if (view->press_button == 0) {
      responder.reject("no mouse button is pressed");
      return true;
    }
    gtk_window_begin_move_drag(window, view->press_button, view->press_root_x, view->press_root_y,
                               view->press_time);
  } else {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }
  responder.resolve("null");
  return true;
}

// Shared by the three autostart commands, which must agree on the file. The identifier "demo"
// gives autostart/demo.desktop below the user's configuration directory.
std::string autostart_path(const AppConfig& config) {
  return std::string(g_get_user_config_dir()) + "/autostart/" + config.identifier + ".desktop";
}

bool autostart_command(AppHandle::Impl& app, std::string_view name, const Responder& responder) {
  std::string path = autostart_path(app.config);
  if (name == "is_enabled") {
    // Only the file's existence counts; its content is not read.
    responder.resolve(::access(path.c_str(), F_OK) == 0 ? "true" : "false");
    return true;
  }
  if (name == "disable") {
    // A file that is already gone counts as disabled, so disabling twice succeeds.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      responder.reject("could not remove " + path + ": " + std::strerror(errno));
    else
      responder.resolve("null");
    return true;
  }
  if (name != "enable") return false;
  char exe[4096];
  // readlink adds no terminator, hence the byte held back here and the '\0' written at exe[n]
  // below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    responder.reject("cannot find the program's path");
    return true;
  }
  exe[n] = '\0';
  std::string dir = std::string(g_get_user_config_dir()) + "/autostart";
  // The directory may not exist yet in a new account. If it cannot be made, the write below fails
  // and reports the error.
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string body = autostart::entry(app.config.product_name, exe);
  GError* raw = nullptr;
  // Replaces an earlier entry, so enabling again records the program's present path.
  if (!g_file_set_contents(path.c_str(), body.c_str(), static_cast<gssize>(body.size()), &raw)) {
    holders::GErrorPtr error(raw);
    responder.reject(error->message);
    return true;
  }
  responder.resolve("null");
  return true;
}

// State of one open dialog, allocated by dialog_command and deleted by on_dialog_response. It
// holds the reference to the dialog, because GTK does not keep a native dialog alive on its own.
struct DialogRequest {
  AppHandle::Impl& app;
  holders::GObjectPtr<GtkFileChooserNative> dialog;
  Responder responder;
  bool multiple;
  bool save;
};

// Frees the list together with its names; a named function so that it can be Holder's template
// argument.
void free_file_names(GSList* names) {
  g_slist_free_full(names, g_free);
}

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  // Stays null for each response other than accept, so a page sees a cancelled dialog as null.
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    holders::Holder<GSList, free_file_names> files(
        gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)));
    // With multiple the answer is a list even for one file; otherwise it is a single text.
    if (request->multiple) {
      result = json::array();
      for (GSList* f = files.get(); f; f = f->next)
        result.push_back(static_cast<char*>(f->data));
    } else if (files) {
      result = static_cast<char*>(files->data);
      // Only a save choice is remembered. fs_command later looks up this exact path and removes
      // it.
      if (request->save) request->app.save_grants.insert(static_cast<char*>(files->data));
    }
  }
  // File names are bytes and need not be UTF-8. With the default handler dump would throw on such
  // a name, here inside a GTK callback.
  request->responder.resolve(result.dump(-1, ' ', false, json::error_handler_t::replace));
  // Drops the dialog's reference as well. The running signal emission holds one of its own, so the
  // dialog outlives this handler.
  delete request;
}

// A native file dialog, answered from its response signal (never a nested loop). The save
// dialog asks before replacing a file and starts at the suggested name in `defaultPath`.
bool dialog_command(AppHandle::Impl& app, View& view, std::string_view name, const json& args,
                    const Responder& responder) {
  if (name != "open" && name != "save") return false;
  bool save = name == "save";
  auto options = args.find("options");
  // The settings may sit in an "options" object or directly in the arguments.
  const json& o = options != args.end() && options->is_object() ? *options : args;
  // Saving always concerns one file, so directory and multiple are ignored for it.
  bool directory = !save && o.value("directory", false);
  bool multiple = !save && o.value("multiple", false);
  std::string title =
      o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : std::string();
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(view.window), action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    std::string suggested = text_arg(o, "defaultPath");
    // An empty suggestion must be skipped, as the basename of an empty text is ".".
    if (!suggested.empty()) {
      holders::GCharPtr base(g_path_get_basename(suggested.c_str()));
      // "/home/me/a.txt" opens /home/me with the name a.txt. A relative "a.txt" sets only the name
      // and leaves the folder to GTK.
      if (g_path_is_absolute(suggested.c_str())) {
        holders::GCharPtr folder(g_path_get_dirname(suggested.c_str()));
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.get());
      }
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), base.get());
    }
  }
  if (o.contains("filters") && o["filters"].is_array()) {
    for (const json& f : o["filters"]) {
      if (!f.is_object()) continue;
      // The new filter's floating reference is taken over by the chooser when it is added below,
      // so it is not released here.
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string())
        gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      // Extensions come without the dot: "png" becomes the pattern "*.png".
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const json& e : f["extensions"])
          if (e.is_string())
            gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  // The request takes over the reference from gtk_file_chooser_native_new and a copy of the
  // responder, since both are needed after this function has returned.
  auto* request = new DialogRequest{app, holders::GObjectPtr<GtkFileChooserNative>(dialog),
                                    responder, multiple, save};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  // Returns at once; the page's call stays open until on_dialog_response answers it.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

// Writes only where the user just chose to save, once per choice, so a page cannot write files
// of its own choosing.
bool fs_command(AppHandle::Impl& app, std::string_view name, const json& args,
                const Responder& responder) {
  if (name != "write_text_file") return false;
  std::string path = text_arg(args, "path");
  // Checked before the grant is looked up, so a malformed call does not use up the user's choice.
  auto contents = args.find("contents");
  if (contents == args.end() || !contents->is_string()) {
    responder.reject("invalid args `contents` for command `plugin:fs|write_text_file`");
    return true;
  }
  // Paths are compared as plain text. Another spelling of the same file, say with "/./" in it,
  // finds no grant.
  auto grant = app.save_grants.find(path);
  if (grant == app.save_grants.end()) {
    responder.reject("writing " + path + " is not allowed: choose it in the save dialog first");
    return true;
  }
  // Spent before the write is tried: after a failed write the user has to choose the file again.
  app.save_grants.erase(grant);
  const std::string& text = contents->get_ref<const std::string&>();
  GError* raw = nullptr;
  // The size is passed along, so a text with a zero character in it is written whole.
  if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &raw)) {
    holders::GErrorPtr error(raw);
    responder.reject(error->message);
    return true;
  }
  responder.resolve("null");
  return true;
}

bool clipboard_command(std::string_view name, const json& args, const Responder& responder) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (name == "write_text") {
    std::string text = text_arg(args, "text");
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    responder.resolve("null");
    return true;
  }
  if (name != "read_text") return false;
  // The text may arrive after this function has returned, so the callback gets its own copy of the
  // responder on the heap and deletes it once it has answered.
  gtk_clipboard_request_text(
      clipboard,
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        auto* r = static_cast<Responder*>(data);
        if (text)
          r->resolve(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
        else
          r->reject("the clipboard holds no text");
        delete r;
      },
      new Responder(responder));
  return true;
}

// A page's shortcuts: each press is sent to that page as the event "global-shortcut"
// {shortcut, state: "Pressed"}. One refused combination undoes the others of the same call.
bool global_shortcut_command(AppHandle::Impl& app, const View& view, std::string_view name,
                             const json& args, const Responder& responder) {
  if (name != "register" && name != "unregister") return false;
  std::vector<std::string> texts;
  auto it = args.find("shortcuts");
  // The whole list is checked before the first registration, so a wrong entry leaves nothing half
  // done. An empty list is valid and simply resolves.
  bool valid = it != args.end() && it->is_array() &&
               std::ranges::all_of(*it, [](const json& v) { return v.is_string(); });
  if (!valid) {
    responder.reject("invalid args `shortcuts` for command `plugin:global-shortcut|" +
                     std::string(name) + "`: expected a list of texts");
    return true;
  }
  for (const json& v : *it)
    texts.push_back(v.get<std::string>());
  if (name == "unregister") {
    for (const std::string& text : texts)
      global_shortcuts::unregister_shortcut(text);
    responder.resolve("null");
    return true;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The callback can run long after this call, so it keeps copies of the label and the text and
    // no reference to the view. The page is addressed by its label at each press.
    auto done = global_shortcuts::register_shortcut(texts[i], [&app, label = view.config.label,
                                                               text = texts[i]] {
      app.handle.emit_to(label, "global-shortcut", json{{"shortcut", text}, {"state", "Pressed"}});
    });
    if (!done) {
      // If the third of three texts is refused, i is 2 and the texts at 0 and 1 are unregistered
      // again; the page gets the error for the third.
      for (std::size_t j = 0; j < i; ++j)
        global_shortcuts::unregister_shortcut(texts[j]);
      responder.reject(done.error());
      return true;
    }
  }
  responder.resolve("null");
  return true;
}

// Answers have to be JSON, so dump puts the quotes and escapes around each text: demo is sent as
// "demo".
bool app_command(AppHandle::Impl& app, std::string_view name, const Responder& responder) {
  if (name == "version")
    responder.resolve(json(app.config.version).dump());
  else if (name == "name")
    responder.resolve(json(app.config.product_name).dump());
  else if (name == "identifier")
    responder.resolve(json(app.config.identifier).dump());
  else
    return false;
  return true;
}

// Releases found by a check, held until installed or closed; the page names them by rid.
struct Releases {
  // Guards both held and next, which are used by the check task as well as by the commands.
  std::mutex mutex;
  std::map<std::int64_t, updater::Release> held;
  // Only ever counts up, so the number of a closed release is not given to a later one.
  std::int64_t next = 1;
};

// Built on first use; the language makes that initialization happen once even when threads race
// for it.
Releases& releases() {
  static Releases r;
  return r;
}

// Returns a copy, so the lock is held only for the lookup and the release stays usable if the page
// closes its rid meanwhile.
std::optional<updater::Release> held_release(std::int64_t rid) {
  std::lock_guard lock(releases().mutex);
  auto it = releases().held.find(rid);
  if (it == releases().held.end()) return std::nullopt;
  return it->second;
}

// `headers` as [name, value] pairs and `timeout` in milliseconds, both optional.
std::expected<updater::Options, std::string> update_options(const json& args,
                                                            const std::string& command) {
  updater::Options options;
  // An explicit null is treated like a missing key, here and for timeout.
  if (const json* headers = args::find(args, "headers"); headers && !headers->is_null()) {
    bool pairs = headers->is_array();
    // Stops at the first wrong entry. Pairs already added do not matter then, because the error is
    // returned in place of options.
    for (std::size_t i = 0; pairs && i < headers->size(); ++i) {
      const json& pair = (*headers)[i];
      pairs = pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string();
      if (pairs)
        options.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    if (!pairs)
      return std::unexpected(
          args::invalid_args("headers", command, "expected a list of [name, value] texts"));
  }
  if (const json* timeout = args::find(args, "timeout"); timeout && !timeout->is_null()) {
    double ms = TRY(args::number(args, "timeout", command));
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too. The
    // upper bound is one day: 24 * 3600 * 1000 = 86400000.
    if (!(ms >= 1 && ms <= 24.0 * 3600 * 1000))
      return std::unexpected(args::invalid_args("timeout", command, "expected 1 to 86400000 ms"));
    // The conversion cuts off fractions: 1500.7 becomes 1500 ms.
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  }
  return options;
}

// The ordered type keeps the keys in the order they are set here. A release without date or notes
// still has both keys, with null.
nlohmann::ordered_json release_json(std::int64_t rid, const updater::Release& r) {
  nlohmann::ordered_json j;
  j["rid"] = rid;
  j["currentVersion"] = r.current_version;
  j["version"] = r.version;
  j["date"] = r.date ? nlohmann::ordered_json(*r.date) : nlohmann::ordered_json(nullptr);
  j["body"] = r.notes ? nlohmann::ordered_json(*r.notes) : nlohmann::ordered_json(nullptr);
  j["rawJson"] = r.manifest;
  return j;
}

// Invalid UTF-8 in a release's texts is replaced, where the default handler would throw.
std::string answer_text(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// check answers null or a held release; download_and_install reports its progress as events
// "updater-download-progress" to the calling window: {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}}, then {event: "Finished"}.
bool updater_command(AppHandle::Impl& app, View& view, std::string_view name, const json& args,
                     const Responder& responder) {
  std::string command = "plugin:updater|" + std::string(name);
  if (name == "check") {
    // Decoded before the task starts, so wrong arguments are rejected straight away.
    auto options = update_options(args, command);
    if (!options) {
      responder.reject(options.error());
      return true;
    }
    // options and responder are copied into the task, which may outlive this call and its args.
    // The app is only referenced and has to outlive the task.
    spawn_task([&app, options = *options, responder] {
      auto found = blocking::run(
          [&] { return updater::check(app.config.update_channel, app.config.version, options); });
      // Two levels: the outer result is empty when the check failed, the inner one when it
      // succeeded but found no update.
      if (!found) return responder.reject(found.error());
      if (!*found) return responder.resolve("null");
      std::int64_t rid;
      {
        // The braces end the lock before the answer is sent. The first release found gets rid 1
        // and leaves next at 2.
        std::lock_guard lock(releases().mutex);
        rid = releases().next++;
        releases().held.emplace(rid, **found);
      }
      responder.resolve(answer_text(release_json(rid, **found)));
    });
    return true;
  }
  if (name != "download_and_install") return false;
  // A lambda of its own, because TRY returns the error from the enclosing function, and
  // updater_command itself returns a bool. Its error is rejected once, below.
  auto decoded =
      [&]() -> std::expected<std::pair<updater::Release, updater::Options>, std::string> {
    std::int64_t rid = TRY(args::i64(args, "rid", command));
    auto release = held_release(rid);
    if (!release) return std::unexpected("no update with rid " + std::to_string(rid));
    return std::pair{std::move(*release), TRY(update_options(args, command))};
  }();
  if (!decoded) {
    responder.reject(decoded.error());
    return true;
  }
  // Copied so that the task does not depend on the view; progress goes to whichever window has
  // this label at the time.
  std::string label = view.config.label;
  spawn_task([&app, label, work = std::move(*decoded), responder] {
    auto send = [&](nlohmann::json payload) {
      app.handle.emit_to(label, "updater-download-progress", payload);
    };
    updater::DownloadEvents events;
    // Without a known length the page gets contentLength null and cannot work out a percentage.
    events.started = [&](std::optional<std::uint64_t> length) {
      send({{"event", "Started"},
            {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    };
    events.chunk = [&](std::size_t n) {
      send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    events.finished = [&] { send({{"event", "Finished"}}); };
    // The event callbacks refer to locals of this task, which is sound because the task goes on
    // only when the result is there.
    auto installed = blocking::run([&] {
      return updater::download_and_install(app.config.update_channel, work.first, work.second,
                                           events);
    });
    if (!installed) return responder.reject(installed.error());
    {
      // Stored before the page is answered, so whatever the page does next already finds the
      // installed update recorded.
      std::lock_guard lock(app.states_mutex);
      app.installed_update = *installed;
    }
    responder.resolve("null");
  });
  return true;
}

// The one place where a held release is dropped. An installation under way is not affected, since
// it works on its own copy.
bool resources_command(std::string_view name, const json& args, const Responder& responder) {
  if (name != "close") return false;
  auto rid = args::i64(args, "rid", "plugin:resources|close");
  if (!rid) {
    responder.reject(rid.error());
    return true;
  }
  std::lock_guard lock(releases().mutex);
  // A rid that is not held erases nothing and is still answered with null, so closing twice does
  // no harm.
  releases().held.erase(*rid);
  responder.resolve("null");
  return true;
}

}  // namespace

namespace autostart {

namespace {

// A desktop-entry string value: backslash and control characters escaped, so the text stays on
// its one line.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// One Exec= argument in double quotes: the quoting level escapes `"`, `` ` ``, `$` and `\` with a
// backslash and `%` is doubled (a field code otherwise); escape_value then doubles every
// backslash, as the string level of the format requires.
std::string quote_exec(std::string_view arg) {
  // The quotes are always added, so a path with spaces stays one argument.
  std::string out = "\"";
  for (char c : arg) {
    // The backslash goes in front of the character, which the last line of the loop then adds: a$b
    // becomes a\$b, and 5% becomes 5%%.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The name needs only the string level; the program is quoted first and escaped second. For
// /opt/a$b the quoting gives "/opt/a\$b" and the escaping "/opt/a\\$b", which is undone in reverse
// order when the entry is read.
std::string entry(std::string_view product_name, std::string_view program) {
  return "[Desktop Entry]\nType=Application\nName=" + escape_value(product_name) +
         "\nExec=" + escape_value(quote_exec(program)) + "\nX-GNOME-Autostart-enabled=true\n";
}

}  // namespace autostart

// GDK names an owner only when the selection belongs to a window of this process, so null also
// covers text copied in another program. The thread test comes first because GDK may be used on
// the main thread only.
bool views_own_clipboard() {
  return on_main_thread() && gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr;
}

// Gives nothing off the main thread, when another program owns the clipboard, and when what is
// held is not text.
std::optional<std::string> own_clipboard_text() {
  if (!views_own_clipboard()) return std::nullopt;
  // GTK answers a request for its own selection before returning; should it ever answer later,
  // the shared state outlives this call.
  struct Answer {
    bool done = false;
    std::optional<std::string> text;
  };
  // Two owners of one Answer: the heap copy goes to the callback, which deletes it, and mine stays
  // here. Whichever ends last frees the state.
  auto* answer = new std::shared_ptr<Answer>(std::make_shared<Answer>());
  std::shared_ptr<Answer> mine = *answer;
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        auto* held = static_cast<std::shared_ptr<Answer>*>(data);
        (*held)->done = true;
        if (text) (*held)->text = text;
        delete held;
      },
      answer);
  // If the callback has not run yet, done is false and the caller gets nothing; there is no
  // waiting.
  return mine->done ? mine->text : std::nullopt;
}

bool handle_facility(AppHandle::Impl& app, View& view, const std::string& command, const json& args,
                     Responder responder) {
  // Expects a command that begins with "plugin:"; substr throws on a shorter text. For
  // "plugin:event|emit" the rest is "event|emit", split below into facility "event" and name
  // "emit".
  std::string_view rest = std::string_view(command).substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  // Without a bar it is no facility command. Here alone false is returned, with the responder
  // unanswered, so the caller has to deal with it.
  if (bar == std::string_view::npos) return false;
  std::string_view facility = rest.substr(0, bar), name = rest.substr(bar + 1);
  bool handled = false;
  // A facility the app has not switched on fails its condition and ends in the same rejection as
  // an unknown name. Both dialog and fs depend on Dialogs, because fs can write only to paths
  // granted by a save dialog.
  if (facility == "event")
    handled = event_command(app, view, name, args, responder);
  else if (facility == "window")
    handled = window_command(app, view, name, args, responder);
  else if (facility == "app")
    handled = app_command(app, name, responder);
  else if (facility == "autostart" && app.has(Facility::LaunchAtLogin))
    handled = autostart_command(app, name, responder);
  else if (facility == "dialog" && app.has(Facility::Dialogs))
    handled = dialog_command(app, view, name, args, responder);
  else if (facility == "fs" && app.has(Facility::Dialogs))
    handled = fs_command(app, name, args, responder);
  else if (facility == "global-shortcut" && app.has(Facility::GlobalShortcuts))
    handled = global_shortcut_command(app, view, name, args, responder);
  else if (facility == "clipboard-manager" && app.has(Facility::Clipboard))
    handled = clipboard_command(name, args, responder);
  else if (facility == "updater" && app.has(Facility::Updater))
    handled = updater_command(app, view, name, args, responder);
  else if (facility == "resources")
    handled = resources_command(name, args, responder);
  else if (facility == "process" && name == "restart" && app.has(Facility::Relaunch))
    app.handle.relaunch();
  if (handled) return true;
  // Granted by the access rules but not offered on this desktop.
  responder.reject("Command " + command + " is not supported");
  return true;
}

}  // namespace framework
