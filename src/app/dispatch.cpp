/*
 * Maps the command names that pages call to functions and answers through the call's responder.
 * dispatch_command looks a name up in table() and, by the entry's Run value, runs the body at
 * once, spawns a task or submits it to a one-thread queue; a quick path may answer before a task
 * is made. Bodies decode their arguments, call the module that does the work and return an
 * Outcome, which respond turns into a resolve or a reject. Shared objects such as the database and
 * the recorder are looked up in the AppHandle's state when a command needs them.
 */
#include "app/dispatch.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/connection_probe.hpp"
#include "ai/image_action.hpp"
#include "ai/instruction_writing.hpp"
#include "ai/keyring.hpp"
#include "ai/transcription.hpp"
#include "ai/managed.hpp"
#include "ai/managed_account.hpp"
#include "ai/managed_session.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "app/decoders.hpp"
#include "base/args.hpp"
#include "base/blocking.hpp"
#include "base/pool.hpp"
#include "base/try.hpp"
#include "desktop/capture.hpp"
#include "desktop/inline_overlay.hpp"
#include "desktop/paste_back.hpp"
#include "desktop/selection_watcher.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/tray.hpp"
#include "desktop/voice_capture.hpp"
#include "desktop/voice_window.hpp"
#include "desktop/window.hpp"
#include "framework/app.hpp"
#include "history/apps.hpp"
#include "history/autoclear.hpp"
#include "history/clipboard_commands.hpp"
#include "history/db.hpp"
#include "history/history.hpp"
#include "history/images.hpp"
#include "history/usage.hpp"
#include "platform/permissions.hpp"

namespace dispatch {

namespace {

using Json = nlohmann::ordered_json;
using Outcome = std::expected<Json, std::string>;
using Args = nlohmann::json;

// Where a command runs: on the main thread, or as a task off it (network work inside such a
// task goes through blocking::run). Queued tasks share one queue: they run one at a time, in
// call order.
enum class Run { Main, Task, Queued };

// One table entry. `body` runs where `run` says. `quick` is considered only for commands that do
// not run on the main thread, and its default lets most entries leave it out.
struct Command {
  Run run;
  std::function<Outcome(framework::AppHandle&, const Args&, const std::string& name)> body;
  // A task's quick path, tried first on the main thread: when it answers, no task runs.
  std::function<std::optional<Outcome>(framework::AppHandle&, const Args&, const std::string&)>
      quick = {};
};

// Turns a body's "done, no value" into the JSON null every such command answers.
Outcome done(const std::expected<void, std::string>& result) {
  // TRY leaves the function with the error when there is one, so the line after it is the success
  // case. The bodies below use it in the same way, also to unwrap a value.
  TRY(result);
  return Json(nullptr);
}

// The shared database; "app path unavailable" before setup has opened it.
std::expected<db::Db*, std::string> shared_db(framework::AppHandle& app) {
  db::Db* database = app.state<db::Db>();
  if (!database) return std::unexpected(ParvelinError::app_path_unavailable().display());
  return database;
}

// Counts a direct provider's answered request in today's usage; a database failure is dropped.
ai::UsageSink usage_recorder(framework::AppHandle& app) {
  // Holds the handle by reference, so the handle must outlive the sink. The database is looked up
  // when the counts arrive, not when the sink is made; with none registered, the counts are
  // dropped.
  return [&app](std::int64_t input_tokens, std::int64_t output_tokens) {
    if (db::Db* database = app.state<db::Db>())
      (void)db::record_ai_usage(*database, input_tokens, output_tokens);
  };
}

// Shared by the commands that take a `settings` argument, so they report a bad one in the same
// words.
std::expected<models::AiSettings, std::string> ai_settings(const Args& a, const std::string& name) {
  return args::required<models::AiSettings>(a, "settings", name, &decoders::read_ai_settings);
}

// A database operation's answer: its value as JSON (null for none), or its display text.
template <class T>
Outcome answer(const db::DbResult<T>& result) {
  if (!result) return std::unexpected(result.error().display());
  // The choice has to be made at compile time: for a void T there is no value to dereference, and
  // the other branch would not compile.
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return Json(*result);
  }
}

// The auto-clear state; setup registers it before any page can call.
std::expected<autoclear::AutoClearState*, std::string> auto_clear(framework::AppHandle& app) {
  autoclear::AutoClearState* state = app.state<autoclear::AutoClearState>();
  if (!state) return std::unexpected(std::string("auto-clear is not set up"));
  return state;
}

// The voice recorder; setup registers it before any page can call.
std::expected<voice_capture::VoiceRecorder*, std::string> recorder(framework::AppHandle& app) {
  voice_capture::VoiceRecorder* rec = app.state<voice_capture::VoiceRecorder>();
  if (!rec) return std::unexpected(std::string("the voice recorder is not set up"));
  return rec;
}

// The keys are what the page reads. ordered_json writes them in the order in which they are
// assigned here.
Json stop_result_json(const voice_capture::StopResult& result) {
  Json out = Json::object();
  out["durationSecs"] = result.duration_secs;
  out["audioBase64"] = result.audio_base64;
  out["mime"] = result.mime;
  return out;
}

// The one result whose keys are snake case. The request commands answer the same facts: the
// session grants nothing on request.
Json permission_status_json() {
  platform::permissions::PermissionStatus status = platform::permissions::permission_status();
  Json result = Json::object();
  result["accessibility"] = status.accessibility;
  result["screen_recording"] = status.screen_recording;
  return result;
}

Json capture_result_json(const capture::CaptureResult& result) {
  Json out = Json::object();
  out["pngBase64"] = result.png_base64;
  out["width"] = result.width;
  out["height"] = result.height;
  return out;
}

// All three values go out together because the page needs the scale factor to relate its logical
// sizes to pixels.
Json overlay_monitor_info_json(const capture::OverlayMonitorInfo& info) {
  Json out = Json::object();
  out["logicalWidth"] = info.logical_width;
  out["logicalHeight"] = info.logical_height;
  out["scaleFactor"] = info.scale_factor;
  return out;
}

// Our windows' own clipboard, asked locally: through X it would wait on ourselves.
// read_clipboard_snapshot's answer; asked since a marker, the snapshot with its marker, or only
// the marker when the clipboard is unchanged. Our own windows' text is read locally on the main
// thread; elsewhere they answer through X like any other owner.
Outcome clipboard_snapshot(std::optional<std::uint64_t> since) {
  // Without a marker the caller gets the bare snapshot. The `marker` and `unchanged` members
  // appear only in answers to calls that passed a marker.
  if (!since) {
    return Json(TRY(clipboard_commands::read_clipboard_snapshot(framework::own_clipboard_text,
                                                                apps::active_app)));
  }
  auto read = TRY(clipboard_commands::read_clipboard_snapshot_since(framework::own_clipboard_text,
                                                                    apps::active_app, *since));
  // No snapshot means that the clipboard still matches the caller's marker, and the answer becomes
  // {"unchanged": true, "marker": ...}. Otherwise the marker is added to the snapshot's own
  // members, so a snapshot has to convert to a JSON object. A missing marker is sent as null,
  // which keeps the member present in both cases.
  Json answer = read.snapshot ? Json(*read.snapshot) : Json{{"unchanged", true}};
  answer["marker"] = read.marker ? Json(*read.marker) : Json(nullptr);
  return answer;
}

// Passed as a function to the image and screenshot code, so the question is answered at the time
// it is asked there and not when the command starts.
bool views_own_clipboard() {
  return framework::views_own_clipboard();
}

const std::unordered_map<std::string, Command>& table() {
  // Built on the first call and not changed afterwards. That matters: dispatch_command gives tasks
  // a reference to their entry, which a later removal would leave dangling. The key is the exact,
  // case-sensitive name used by the page, and each body gets that name for its argument errors.
  static const std::
      unordered_map<std::string, Command>
          commands =
              {
                  {"show_main_window",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) {
                      return done(window::show_main_window(app));
                    }}},
                  {"set_global_shortcuts",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // All four texts are read before the registry is touched, so a malformed one
                      // leaves the registered shortcuts as they are. They are passed on in this
                      // same order; swapping two would compile and exchange their actions.
                      auto popup = TRY(args::text(a, "popup", name));
                      auto inline_mode = TRY(args::text(a, "inline", name));
                      auto capture = TRY(args::text(a, "capture", name));
                      auto voice = TRY(args::text(a, "voice", name));
                      auto* actions = app.state<shortcuts::ShortcutActions>();
                      if (!actions) return std::unexpected(std::string("shortcuts are not set up"));
                      return Json(TRY(shortcuts::register_global_shortcuts(
                          shortcuts::system_registry(), *actions, popup, inline_mode, capture,
                          voice)));
                    }}},
                  {"set_inline_shortcut_enabled",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      shortcuts::set_inline_shortcut_enabled(
                          TRY(args::boolean(a, "enabled", name)));
                      return Json(nullptr);
                    }}},
                  {"update_watcher_config",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      // The new configuration is completed in a local object and handed over in
                      // one step. If any argument fails to decode, the function returns before
                      // that step and the watcher keeps its former configuration.
                      selection_watcher::WatcherConfig config;
                      config.inline_mode_enabled = TRY(args::boolean(a, "inlineModeEnabled", name));
                      config.inline_auto_show = TRY(args::boolean(a, "inlineAutoShow", name));
                      config.min_text_length = TRY(args::u32(a, "minTextLength", name));
                      config.ignored_apps = TRY(args::text_list(a, "ignoredApps", name));
                      selection_watcher::update_watcher_config(std::move(config));
                      return Json(nullptr);
                    }}},
                  {"capture_selection_for_click",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(TRY(selection_watcher::capture_selection_for_click()));
                    }}},
                  {"popup_paste_back",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      // The inner TRY handles a bad argument, and `done` handles a paste that
                      // failed; both reject the call, with their own texts.
                      return done(paste_back::popup_paste_back(TRY(args::text(a, "text", name))));
                    }}},
                  {"inline_paste_back",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto text = TRY(args::text(a, "text", name));
                      // The paste code receives the hiding of the overlay as a callback and so
                      // decides at which point it happens. A hide that fails is ignored on purpose
                      // through the void cast and does not turn the paste into an error.
                      return done(paste_back::inline_paste_back(
                          text, [&app] { (void)app.window("inline_overlay").hide(); }));
                    }}},
                  {"open_main_with_selection",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Gives no result to check, so once the text has decoded the answer is null.
                      paste_back::open_main_with_selection(app, TRY(args::text(a, "text", name)));
                      return Json(nullptr);
                    }}},
                  {"open_url",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto url = TRY(args::text(a, "url", name));
                      return done(window::open_url(url));
                    }}},
                  {"save_history",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto text = TRY(args::text(a, "text", name));
                      auto sensitive = TRY(args::boolean(a, "sensitive", name));
                      // The list is optional, but when given it is decoded strictly: one bad entry
                      // rejects the whole call and nothing is saved.
                      auto ignored = TRY(args::optional<std::vector<models::IgnoredAppEntry>>(
                          a, "ignoredApps", name, decoders::read_ignored_app_list));
                      auto max_items = TRY(args::optional_i64(a, "maxItems", name));
                      auto source = TRY(args::optional_text(a, "source", name));
                      // The database is fetched after the arguments have been decoded, so a
                      // malformed call is reported as such even before setup has opened the
                      // database. The other history commands keep this order too.
                      db::Db* database = TRY(shared_db(app));
                      return answer(db::save_history(
                          *database,
                          db::SaveHistoryArgs{std::move(text), sensitive, std::move(ignored),
                                              max_items, std::move(source)}));
                    }}},
                  {"list_history",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto limit = TRY(args::optional_i64(a, "limit", name));
                      db::Db* database = TRY(shared_db(app));
                      // An absent limit is passed on as an empty optional; the default is left to
                      // list_history.
                      return answer(db::list_history(*database, limit));
                    }}},
                  {"delete_history_item",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto id = TRY(args::i64(a, "id", name));
                      db::Db* database = TRY(shared_db(app));
                      return answer(db::delete_history_item(*database, id));
                    }}},
                  {"clear_history",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      db::Db* database = TRY(shared_db(app));
                      return answer(db::clear_history(*database));
                    }}},
                  {"save_screenshot_history",
                   {Run::Queued,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Queued rather than spawned as a plain task, so that of two saves made in
                      // quick succession the first is finished before the second starts. The check
                      // for duplicates depends on that: run side by side, neither save would be
                      // sure to see the other's row.
                      auto decoded = TRY(screenshot_args(a, name));
                      db::Db* database = TRY(shared_db(app));
                      return answer(
                          db::save_screenshot_history(*database, decoded, views_own_clipboard));
                    }}},
                  {"load_screenshot_to_clipboard",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto id = TRY(args::i64(a, "id", name));
                      db::Db* database = TRY(shared_db(app));
                      // Runs on the main thread, unlike the saving of a screenshot.
                      return answer(db::load_screenshot_to_clipboard(*database, id));
                    }}},
                  {"get_ai_usage",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // Usage commands reject database failures with SQLite's message alone.
                      db::Db* database = TRY(shared_db(app));
                      return Json(TRY(db::get_ai_usage(*database)));
                    }}},
                  {"reset_ai_usage_today",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      db::Db* database = TRY(shared_db(app));
                      // Goes through `done` and not `answer`, because the usage functions already
                      // fail with a plain text and not with a database error that needs display().
                      return done(db::reset_ai_usage_today(*database));
                    }}},
                  {"write_clipboard",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto text = TRY(args::text(a, "text", name));
                      return done(clipboard_commands::write_clipboard(text));
                    }}},
                  {"read_clipboard_snapshot",
                   {Run::Task,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      // Off the main thread an owner that answers late holds up only this task.
                      auto since =
                          TRY(args::optional<std::uint64_t>(a, "since", name, args::read::u64));
                      // Reached only when the quick path below has declined. The argument is
                      // decoded again here, since the quick path hands nothing over to the task.
                      return clipboard_snapshot(since);
                    },
                    [](framework::AppHandle&, const Args& a,
                       const std::string& name) -> std::optional<Outcome> {
                      // An unchanged clipboard and our own windows' text are answered at once.
                      auto since = args::optional<std::uint64_t>(a, "since", name, args::read::u64);
                      // A bad argument is answered here as a failure. Returning std::nullopt
                      // instead would start a task only to find the same fault.
                      if (!since) return Outcome(std::unexpected(since.error()));
                      // Tests whether a marker was given, not its value, so a marker of 0 is still
                      // compared.
                      if (*since) {
                        // With a marker of 7 on an unchanged clipboard the page gets `unchanged`
                        // and the marker returned here, and no text is read. An empty result means
                        // that the clipboard has to be read.
                        if (auto marker = clipboard_commands::unchanged_marker(**since))
                          return Json{{"unchanged", true}, {"marker", *marker}};
                      }
                      // Another program owns the clipboard, and reading from it may have to wait
                      // for that program. Declining here moves the read to the task and keeps the
                      // main thread free.
                      if (!framework::views_own_clipboard()) return std::nullopt;
                      // `*since` may be empty here; clipboard_snapshot then gives the plain form
                      // of the answer.
                      return clipboard_snapshot(*since);
                    }}},
                  {"clipboard_image_preview",
                   {Run::Task,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      auto preview = images::clipboard_image_preview(views_own_clipboard);
                      // A clipboard without a usable image is an ordinary case: it answers null
                      // and does not reject.
                      return preview ? Json(*preview) : Json(nullptr);
                    }}},
                  {"clipboard_has_image_format",
                   {Run::Task,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(images::has_clipboard_image_format_impl(views_own_clipboard));
                    }}},
                  {"has_clipboard_image",
                   {Run::Task,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      // Gives the same answer as clipboard_has_image_format. Both names call one
                      // function, so a change of behaviour belongs there and reaches both.
                      return Json(images::has_clipboard_image_format_impl(views_own_clipboard));
                    }}},
                  {"fit_main_window",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Only the height is taken from the page; the width is not an argument of
                      // this command.
                      auto height = TRY(args::u32(a, "height", name));
                      return done(window::fit_main_window(app, height));
                    }}},
                  {"get_platform",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(window::get_platform());
                    }}},
                  {"quit_app",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // The lambda has a result type but no return statement, so it relies on
                      // quit_app not returning. The page gets no answer to this call.
                      window::quit_app(app);
                    }}},
                  {"list_installed_apps",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(apps::list_installed_apps());
                    }}},
                  {"list_running_apps",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(apps::list_running_apps());
                    }}},
                  {"extract_app_icon",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto path = TRY(args::text(a, "path", name));
                      // A path from which no icon can be had rejects the call with the extractor's
                      // text.
                      return Json(TRY(apps::extract_app_icon(path)));
                    }}},
                  {"set_locale",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto locale = TRY(args::text(a, "locale", name));
                      window::set_locale(locale);
                      // The locale is set for the windows first and does not depend on the tray.
                      // When no tray is registered, that half is skipped and the command still
                      // succeeds.
                      if (tray::Tray* icon = app.state<tray::Tray>()) icon->set_locale(locale);
                      return Json(nullptr);
                    }}},
                  {"list_openai_models",
                   {Run::Task,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      // blocking::run gives back the result of the callable, so TRY sees the
                      // request's own error and passes its text to the page. The task waits here
                      // until the request has ended.
                      return Json(
                          TRY(blocking::run([] { return openai::list_openai_models_impl(); })));
                    }}},
                  {"list_ollama_models",
                   {Run::Task,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto base_url = TRY(args::text(a, "baseUrl", name));
                      // This lambda takes a copy of the address, while the longer ones below
                      // capture by reference and depend on blocking::run finishing first.
                      return Json(TRY(blocking::run(
                          [base_url] { return ollama::list_ollama_models_impl(base_url); })));
                    }}},
                  {"run_ai_action",
                   {Run::Task,
                    [](framework::AppHandle& app, const Args& a, const std::string& name) {
                      // Called for a provider's answer that reports token counts. The return value
                      // of the write is dropped, so a database failure cannot spoil an answer that
                      // has already been received.
                      auto record_usage = [&app](std::int64_t input_tokens,
                                                 std::int64_t output_tokens) {
                        if (db::Db* database = app.state<db::Db>())
                          (void)db::record_ai_usage(*database, input_tokens, output_tokens);
                      };
                      // Decoding and the switch to a blocking thread both happen inside
                      // run_ai_action, so there is no blocking::run here as in the neighbouring
                      // commands.
                      return run_ai_action(ai::live_providers(record_usage), a, name);
                    }}},
                  {"run_image_ai_action",
                   {Run::Task,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto action = TRY(args::text(a, "action", name));
                      auto settings = TRY(ai_settings(a, name));
                      auto instruction = TRY(args::optional_text(a, "instruction", name));
                      // Handed over as a function and not as pixels: the clipboard is read inside
                      // the blocking call, after the arguments have decoded, and only if the
                      // action asks for it.
                      auto read_image = [] {
                        return images::read_clipboard_image_rgba(views_own_clipboard);
                      };
                      // The lambda refers to the locals of this frame, including `read_image` and
                      // `settings`. That holds because blocking::run returns only with the
                      // lambda's result, so the frame is still there while the lambda runs.
                      auto out = TRY(blocking::run([&] {
                        return ai::run_image_ai_action_impl(
                            ai::live_image_providers(usage_recorder(app)), read_image, action,
                            settings, instruction);
                      }));
                      // Result and thumbnail are moved out of `out`, which is not used afterwards;
                      // the thumbnail travels as a data URL and can be large.
                      Json result = Json::object();
                      result["result"] = std::move(out.result);
                      result["thumbnailDataUrl"] = std::move(out.thumbnail_data_url);
                      return result;
                    }}},
                  {"run_audio_transcription",
                   {Run::Task,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      // Kept as Base64 here. Whether it is decoded depends on the provider and is
                      // settled in run_audio_transcription_impl, so bad audio data is not reported
                      // as a bad argument.
                      auto audio = TRY(args::text(a, "audioBase64", name));
                      auto mime_type = TRY(args::text(a, "mimeType", name));
                      auto settings = TRY(ai_settings(a, name));
                      auto language = TRY(args::optional_text(a, "language", name));
                      // The live transcribers are built for this one call as a temporary, which
                      // lasts until the transcription has returned. No usage sink is passed, in
                      // contrast to the text and image actions.
                      return Json(TRY(blocking::run([&] {
                        return ai::run_audio_transcription_impl(ai::live_transcribers(), audio,
                                                                mime_type, settings, language);
                      })));
                    }}},
                  {"test_ai_connection",
                   {Run::Task,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto settings = TRY(ai_settings(a, name));
                      // A failed probe rejects the call with its text, and a successful one
                      // resolves with a sentence for display.
                      return Json(TRY(blocking::run(
                          [&settings] { return ai::test_ai_connection_impl(settings); })));
                    }}},
                  {"generate_action_instructions",
                   {Run::Task,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto settings = TRY(ai_settings(a, name));
                      auto action_name = TRY(args::text(a, "actionName", name));
                      auto action_hint = TRY(args::text(a, "actionHint", name));
                      // Uses the same live providers as run_ai_action, with a sink attached, so
                      // writing an instruction also counts towards today's usage.
                      return Json(TRY(blocking::run([&] {
                        return ai::generate_action_instructions_impl(
                            ai::live_providers(usage_recorder(app)), settings, action_name,
                            action_hint);
                      })));
                    }}},
                  {"has_api_key",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto provider = TRY(args::text(a, "provider", name));
                      // Answers only whether a key is stored. The key itself is not sent back, and
                      // no command in this table returns it.
                      return Json(keyring::has_api_key(provider));
                    }}},
                  {"set_api_key",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto provider = TRY(args::text(a, "provider", name));
                      auto key = TRY(args::text(a, "key", name));
                      // Provider and key are both decoded before the keyring is called, so a
                      // missing key argument cannot alter what is stored.
                      return done(keyring::set_api_key(provider, key));
                    }}},
                  {"delete_api_key",
                   {Run::Main,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto provider = TRY(args::text(a, "provider", name));
                      return done(keyring::delete_api_key(provider));
                    }}},
                  {"managed_request_code",
                   {Run::Task,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto email = TRY(args::text(a, "email", name));
                      // The code's arrival is outside this call: null means only that the request
                      // for it succeeded.
                      return done(
                          blocking::run([&] { return managed::managed_request_code_impl(email); }));
                    }}},
                  {"managed_verify_code",
                   {Run::Task,
                    [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
                      auto email = TRY(args::text(a, "email", name));
                      auto code = TRY(args::text(a, "code", name));
                      // Reads from the inside out: run the verification on a blocking thread,
                      // leave with its error if there is one, then convert the account record to
                      // JSON by means of to_json.
                      return Json(managed::to_json(TRY(blocking::run(
                          [&] { return managed::managed_verify_code_impl(email, code); }))));
                    }}},
                  {"managed_oauth_signin",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto provider = TRY(args::text(a, "provider", name));
                      auto email = TRY(args::optional_text(a, "email", name));
                      // The sign-in reaches the program through two callbacks only, one to emit
                      // events to the pages and one to open an address. The first keeps its own
                      // copy of the handle, so it does not depend on the reference passed to this
                      // command; it is `mutable` because captured copies are otherwise const.
                      managed::OAuthHost host{
                          [handle = app](std::string_view event,
                                         const nlohmann::json& payload) mutable {
                            handle.emit(event, payload);
                          },
                          [](std::string_view url) { return window::open_url(url); }};
                      // Null tells the page that the call went through. Anything the flow reports
                      // by event goes through the first callback of the host.
                      return done(managed::managed_oauth_signin(host, provider, email));
                    }}},
                  {"managed_oauth_cancel",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      managed::managed_oauth_cancel();
                      return Json(nullptr);
                    }}},
                  {"has_managed_session",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(managed::has_managed_session());
                    }}},
                  {"managed_account_status",
                   {Run::Task,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(managed::to_json(TRY(
                          blocking::run([] { return managed::managed_account_status_impl(); }))));
                    }}},
                  {"managed_sign_out",
                   {Run::Task,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      // managed_sign_out_impl reports no failure that is looked at here, so the
                      // lambda supplies an empty success. Its result type has to be spelled out,
                      // because `{}` alone would give the compiler nothing to deduce it from.
                      return done(blocking::run([]() -> std::expected<void, std::string> {
                        managed::managed_sign_out_impl();
                        return {};
                      }));
                    }}},
                  {"managed_service_configured",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      // Only the presence of the service description is reported, not its content.
                      return Json(managed::service().has_value());
                    }}},
                  {"update_channel_configured",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // Looks at the configuration the program was started with, so an environment
                      // variable changed since then makes no difference. An empty endpoint is how
                      // a build without an update channel shows itself.
                      return Json(!app.config().update_channel.endpoint.empty());
                    }}},
                  {"managed_enabled_providers",
                   {Run::Task,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(TRY(
                          blocking::run([] { return managed::managed_enabled_providers_impl(); })));
                    }}},
                  {"note_clipboard_copy",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // TRY yields the state pointer, or rejects the call when setup has not
                      // registered it.
                      TRY(auto_clear(app))->note_copy();
                      return Json(nullptr);
                    }}},
                  {"set_clipboard_clear_secs",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto secs = TRY(args::u64(a, "secs", name));
                      // The number is read first, so a malformed value is reported before the
                      // state is looked up and leaves the present delay unchanged.
                      TRY(auto_clear(app))->set_clear_secs(secs);
                      return Json(nullptr);
                    }}},
                  {"set_panel_open",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto open = TRY(args::boolean(a, "open", name));
                      TRY(auto_clear(app))->set_panel_open(open);
                      return Json(nullptr);
                    }}},
                  {"set_dock_icon_visible",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto visible = TRY(args::boolean(a, "visible", name));
                      window::set_dock_icon_visible(app, visible);
                      return Json(nullptr);
                    }}},
                  {"set_menu_bar_icon_visible",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto visible = TRY(args::boolean(a, "visible", name));
                      // The lookup result is handed over as it is, which includes null when no
                      // tray is registered; the command then still answers null.
                      tray::set_menu_bar_icon_visible(app.state<tray::Tray>(), visible);
                      return Json(nullptr);
                    }}},
                  {"voice_start_recording",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // Start and stop reject when no recorder is registered, because the page
                      // waits for a recording. Pause, resume and cancel treat the same situation
                      // as nothing to do.
                      voice_capture::VoiceRecorder* rec = TRY(recorder(app));
                      return done(rec->start());
                    }}},
                  {"voice_pause_recording",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // An absent recorder is passed over in silence: nothing is being recorded,
                      // so nothing needs pausing. `*rec` is the pointer inside the expected value,
                      // hence the parentheses.
                      if (auto rec = recorder(app)) (*rec)->set_paused(true);
                      return Json(nullptr);
                    }}},
                  {"voice_resume_recording",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      if (auto rec = recorder(app)) (*rec)->set_paused(false);
                      return Json(nullptr);
                    }}},
                  {"voice_stop_recording",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      voice_capture::VoiceRecorder* rec = TRY(recorder(app));
                      // Stopping is what delivers the recording: duration, Base64 audio and MIME
                      // type come back in this one answer. The page passes the last two to
                      // run_audio_transcription.
                      return stop_result_json(TRY(rec->stop()));
                    }}},
                  {"voice_cancel_recording",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // Can be called at any time, also without a recorder, and answers null.
                      // Unlike stop it returns no audio.
                      if (auto rec = recorder(app)) (*rec)->cancel();
                      return Json(nullptr);
                    }}},
                  {"voice_recording_active",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      auto rec = recorder(app);
                      // The short circuit keeps a missing recorder from being dereferenced; the
                      // answer is then false and not an error.
                      return Json(rec && (*rec)->active());
                    }}},
                  {"open_voice_pill",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Checked for its type only: a summon always centres.
                      TRY(args::optional_boolean(a, "center", name));
                      voice_window::show_voice_pill(app);
                      return Json(nullptr);
                    }}},
                  {"voice_set_size",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Read as general numbers, while image_palette_resize and inline_resize read
                      // their sizes as u32. Both are decoded before the window is touched, so one
                      // bad value does not resize it halfway.
                      auto width = TRY(args::number(a, "width", name));
                      auto height = TRY(args::number(a, "height", name));
                      voice_window::set_voice_size(app, width, height);
                      return Json(nullptr);
                    }}},
                  {"macos_permission_status",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return permission_status_json();
                    }}},
                  {"macos_request_accessibility",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      // Answers a bare boolean, the present state of this one permission, whereas
                      // macos_permission_status sends an object with both.
                      return Json(platform::permissions::permission_status().accessibility);
                    }}},
                  {"macos_request_screen_recording",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      return Json(platform::permissions::permission_status().screen_recording);
                    }}},
                  {"show_capture_overlay_command",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // This command and the next make the same request and differ only in the
                      // flag, true here and false when called from the palette. A change to the
                      // capture start has to suit both.
                      capture::request_capture_overlay(app, true);
                      return Json(nullptr);
                    }}},
                  {"show_capture_overlay_from_palette_command",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      capture::request_capture_overlay(app, false);
                      return Json(nullptr);
                    }}},
                  {"capture_overlay_cancel",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      return done(capture::capture_overlay_cancel(app));
                    }}},
                  {"get_overlay_monitor_info",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      // The page receives logical sizes with the scale factor, and
                      // capture_region_grab takes its rectangle back in logical units.
                      return overlay_monitor_info_json(TRY(capture::get_overlay_monitor_info(app)));
                    }}},
                  {"capture_region_grab",
                   {Run::Task,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Position and size are in logical units, as the argument names say, and
                      // need not be whole numbers. The conversion to pixels is left to the capture
                      // code.
                      auto x = TRY(args::number(a, "logicalX", name));
                      auto y = TRY(args::number(a, "logicalY", name));
                      auto w = TRY(args::number(a, "logicalW", name));
                      auto h = TRY(args::number(a, "logicalH", name));
                      // The three grab commands share this conversion, so the page can treat their
                      // answers alike. Each runs as a task, which keeps the main thread free
                      // during the grab.
                      return capture_result_json(
                          TRY(capture::capture_region_grab(app, x, y, w, h)));
                    }}},
                  {"capture_window_grab",
                   {Run::Task,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      return capture_result_json(TRY(capture::capture_window_grab(app)));
                    }}},
                  {"capture_fullscreen_grab",
                   {Run::Task,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      return capture_result_json(TRY(capture::capture_fullscreen_grab(app)));
                    }}},
                  {"image_palette_hide",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      return done(capture::image_palette_hide(app));
                    }}},
                  {"image_palette_resize",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Sizes are read as unsigned whole numbers, in contrast to the signed
                      // positions of the inline overlay.
                      auto width = TRY(args::u32(a, "width", name));
                      auto height = TRY(args::u32(a, "height", name));
                      return done(capture::image_palette_resize(app, width, height));
                    }}},
                  {"inline_overlay_show_icon",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Signed, because a monitor placed to the left of or above the primary one
                      // can have negative coordinates.
                      auto x = TRY(args::i32(a, "x", name));
                      auto y = TRY(args::i32(a, "y", name));
                      auto icon = TRY(args::text(a, "icon", name));
                      auto hint = TRY(args::boolean(a, "hint", name));
                      return done(inline_overlay::show_icon(app, x, y, icon, hint));
                    }}},
                  {"inline_overlay_swap_to_palette",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto selection = TRY(args::text(a, "selection", name));
                      auto icon = TRY(args::text(a, "icon", name));
                      // The selection travels with the call, so the palette works on the text the
                      // page saw and does not have to ask for the selection again.
                      return done(inline_overlay::swap_to_palette(app, selection, icon));
                    }}},
                  {"inline_resize",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      auto width = TRY(args::u32(a, "width", name));
                      auto height = TRY(args::u32(a, "height", name));
                      return done(inline_overlay::resize(app, width, height));
                    }}},
                  {"inline_drag_begin",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      return done(inline_overlay::drag_begin(app));
                    }}},
                  {"inline_drag_to",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args& a,
                       const std::string& name) -> Outcome {
                      // Signed offsets: -5 for `dx` is a movement to the left. They are passed on
                      // as received, so whether they count from the start of the drag is decided
                      // in inline_overlay::drag_to.
                      auto dx = TRY(args::i32(a, "dx", name));
                      auto dy = TRY(args::i32(a, "dy", name));
                      return done(inline_overlay::drag_to(app, dx, dy));
                    }}},
                  {"inline_drag_note_end",
                   {Run::Main,
                    [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
                      // Takes no handle and reports no failure, so the end of a drag is noted
                      // whatever became of the window in the meantime.
                      inline_overlay::drag_end();
                      return Json(nullptr);
                    }}},
                  {"inline_overlay_hide",
                   {Run::Main,
                    [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
                      return done(inline_overlay::hide(app));
                    }}},
              };
  return commands;
}

// Never destroyed: a queued task may still run while the process ends.
pool::GrowablePool& queued_tasks() {
  // The single worker is what keeps the queued commands in call order; with a second one, a short
  // command could overtake a long one submitted before it.
  static auto* queue = new pool::GrowablePool("queued commands", 1);
  return *queue;
}

// Answers an outcome; texts that are not valid UTF-8 are mended rather than failing.
void respond(const Outcome& outcome, const framework::Responder& responder) {
  // The dump is compact (indent -1) and leaves characters beyond ASCII unescaped. The `replace`
  // handler puts U+FFFD where bytes are invalid; the default handler would throw there and turn a
  // good result into a failure. Error texts are not JSON and are passed on as they are.
  if (outcome)
    responder.resolve(outcome->dump(-1, ' ', false, Json::error_handler_t::replace));
  else
    responder.reject(outcome.error());
}

// Runs a body and answers.
void run_and_answer(const Command& command, framework::AppHandle& app, const Args& args,
                    const std::string& name, const framework::Responder& responder) {
  // Bodies return the failures they expect. This catch is for what is thrown, for instance by the
  // JSON library or by an allocation, and turns it into a rejection so that the page's call does
  // not stay open. It matters most on task threads, where no caller is waiting to handle the
  // exception.
  try {
    respond(command.body(app, args, name), responder);
  } catch (const std::exception& e) {
    responder.reject(std::string("command failed: ") + e.what());
  }
}

}  // namespace

// Both arguments may be absent. {"maxItems": 50} gives {50, true}: duplicates are avoided unless
// the page says false, and an absent maxItems stays empty for the database code to interpret.
std::expected<db::SaveScreenshotArgs, std::string> screenshot_args(const nlohmann::json& a,
                                                                   const std::string& name) {
  auto max_items = TRY(args::optional_i64(a, "maxItems", name));
  auto avoid = TRY(args::optional_boolean(a, "avoidDuplicates", name));
  return db::SaveScreenshotArgs{max_items, avoid.value_or(true)};
}

// Takes the providers as a parameter and leaves the live ones to the table entry, so the same
// decoding and answer can be run with other providers.
std::expected<nlohmann::ordered_json, std::string> run_ai_action(const ai::Providers& providers,
                                                                 const nlohmann::json& a,
                                                                 const std::string& name) {
  // Decoding stops at the first bad argument in this order, before a provider is called.
  auto action = TRY(args::text(a, "action", name));
  auto input = TRY(args::text(a, "input", name));
  auto settings =
      TRY(args::required<models::AiSettings>(a, "settings", name, &decoders::read_ai_settings));
  auto instruction = TRY(args::optional_text(a, "instruction", name));
  auto label = TRY(args::optional_text(a, "actionLabel", name));
  // Captures the decoded arguments by reference, so they must stay in this frame until
  // blocking::run has returned the lambda's result.
  return Json(TRY(blocking::run([&] {
    return ai::run_ai_action_impl(providers, action, input, settings, instruction, label);
  })));
}

// Returns whether the name belongs to this table, not whether the command succeeded; failures go
// to the responder. For an unknown name it returns false without touching the responder, so
// answering is then up to the caller.
bool dispatch_command(framework::AppHandle& app, framework::Call call) {
  auto it = table().find(call.command);
  if (it == table().end()) return false;
  // A reference into the static table. It stays valid for tasks that start after this function has
  // returned.
  const Command& command = it->second;
  if (command.run == Run::Main) {
    // The body runs to its end before this function returns, so a slow Main entry holds up the
    // main thread.
    run_and_answer(command, app, args::as_object(call.args), call.command, call.responder);
    return true;
  }
  // Runs on the calling thread, before the arguments are moved into the task below. They must be
  // left intact here, because a quick path that declines is followed by the body, which decodes
  // them again.
  if (command.quick) {
    try {
      if (auto quick = command.quick(app, args::as_object(call.args), call.command)) {
        // The call has its answer, so the function must return here; going on would start the task
        // and answer a second time.
        respond(*quick, call.responder);
        return true;
      }
    } catch (const std::exception& e) {
      // The quick path does not pass through run_and_answer and therefore needs the same
      // protection here. It also ends the call: the body is not tried after an exception.
      call.responder.reject(std::string("command failed: ") + e.what());
      return true;
    }
  }
  // Tasks decode their arguments off the main thread; the call's arguments move into the task.
  Args args = call.args.is_object() ? std::move(call.args) : Args::object();
  // The task owns its arguments, name and responder, since `call` is gone once this function
  // returns. `app` and `command` are held by reference and must outlive the task.
  auto task = [&app, &command, args = std::move(args), name = call.command,
               responder = call.responder] { run_and_answer(command, app, args, name, responder); };
  if (command.run == Run::Task) {
    framework::spawn_task(std::move(task));
  } else if (!queued_tasks().submit(std::move(task))) {
    // The responder was copied into the task, not moved, so it can still be used here to reject
    // the call when the queue did not accept the task.
    call.responder.reject("command failed: no thread could be started");
  }
  // True for a task that has merely been started, and also after the rejection above: in both
  // cases the call has been taken over here.
  return true;
}

}  // namespace dispatch
