/*
 * Maps the command names a page can call to the functions that carry them out, and sends back
 * exactly what they produce as JSON or an error text. dispatch_command looks the name up, then
 * either runs the body at once on the calling thread or hands it to a spawned task; both ways end
 * in run_and_answer, which uses the call's responder. Bodies decode their own arguments and stop
 * at the first one that fails, before doing any work. The table is shared by all calls and is not
 * changed after it is built, so tasks can read it without a lock.
 */
#include "dispatch.hpp"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps.hpp"
#include "ai/ai.hpp"
#include "ai/image.hpp"
#include "ai/openai.hpp"
#include "args.hpp"
#include "blocking.hpp"
#include "clipboard_commands.hpp"
#include "framework/app.hpp"
#include "history.hpp"
#include "keyring.hpp"
#include "window.hpp"

namespace dispatch {

namespace {

using Json = nlohmann::ordered_json;
using Outcome = std::expected<Json, std::string>;
using Args = nlohmann::json;

// Where a command runs: on the main thread, or as a task off it (network work inside such a
// task goes through blocking::run).
enum class Run { Main, Task };

// One table entry. The body returns either the JSON answer or the text to reject with, and never
// touches the responder itself; the command's name is passed in for the argument decoders.
struct Command {
  Run run;
  std::function<Outcome(framework::AppHandle&, const Args&, const std::string& name)> body;
};

// Turns a body's "done, no value" into the JSON null every such command answers.
Outcome done(const std::expected<void, std::string>& result) {
  // The error text goes on unchanged, so the page sees the wording of the function that failed.
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

const std::unordered_map<std::string, Command>& table() {
  // Built on the first call, and C++ makes that initialisation thread-safe. Entries must not be
  // added or erased later, because running tasks hold references to them.
  static const std::unordered_map<std::string, Command> commands = {
      {"show_main_window",
       {Run::Main, [](framework::AppHandle& app, const Args&,
                      const std::string&) { return done(window::show_main_window(app)); }}},
      {"open_url",
       {Run::Main,
        [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
          // A missing or unusable argument is answered with the decoder's own error, and nothing
          // is opened. The other bodies that call args::text or args::u32 follow the same pattern.
          auto url = args::text(a, "url", name);
          if (!url) return std::unexpected(url.error());
          return done(window::open_url(*url));
        }}},
      {"save_history",
       {Run::Main,
        [](framework::AppHandle& app, const Args& a, const std::string& name) {
          // The history commands that need arguments get the whole object and decode it
          // themselves, so their argument rules are not found here.
          return history_commands::save_history(app, a, name);
        }}},
      {"list_history",
       {Run::Main,
        [](framework::AppHandle& app, const Args& a, const std::string& name) {
          return history_commands::list_history(app, a, name);
        }}},
      {"delete_history_item",
       {Run::Main,
        [](framework::AppHandle& app, const Args& a, const std::string& name) {
          return history_commands::delete_history_item(app, a, name);
        }}},
      {"clear_history",
       {Run::Main, [](framework::AppHandle& app, const Args&,
                      const std::string&) { return history_commands::clear_history(app); }}},
      {"save_screenshot_history",
       {Run::Main,
        [](framework::AppHandle& app, const Args& a, const std::string& name) {
          return history_commands::save_screenshot_history(app, a, name);
        }}},
      {"load_screenshot_to_clipboard",
       {Run::Main,
        [](framework::AppHandle& app, const Args& a, const std::string& name) {
          return history_commands::load_screenshot_to_clipboard(app, a, name);
        }}},
      {"get_ai_usage",
       {Run::Main, [](framework::AppHandle& app, const Args&,
                      const std::string&) { return history_commands::get_ai_usage(app); }}},
      {"reset_ai_usage_today",
       {Run::Main, [](framework::AppHandle& app, const Args&,
                      const std::string&) { return history_commands::reset_ai_usage_today(app); }}},
      {"write_clipboard",
       {Run::Main,
        [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
          auto text = args::text(a, "text", name);
          if (!text) return std::unexpected(text.error());
          return done(clipboard_commands::write_clipboard(*text));
        }}},
      {"read_clipboard_snapshot",
       {Run::Main,
        [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
          auto snapshot = clipboard_commands::read_clipboard_snapshot();
          if (!snapshot) return std::unexpected(snapshot.error());
          // The snapshot type is converted by nlohmann's to_json mechanism; a field added to it
          // reaches the page only through that conversion.
          return Json(*snapshot);
        }}},
      {"clipboard_image_preview",
       {Run::Main,
        [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
          auto preview = ai::clipboard_image_preview();
          // Having no preview is a normal answer, null, and not a rejection.
          return preview ? Json(*preview) : Json(nullptr);
        }}},
      {"clipboard_has_image_format",
       {Run::Task,
        [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
          // The same check as has_clipboard_image below, but run in a task, so it does not occupy
          // the main thread; the function must therefore work from both.
          return Json(ai::has_clipboard_image_format_impl());
        }}},
      {"has_clipboard_image",
       {Run::Main,
        [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
          return Json(ai::has_clipboard_image_format_impl());
        }}},
      {"fit_main_window",
       {Run::Main,
        [](framework::AppHandle& app, const Args& a, const std::string& name) -> Outcome {
          auto height = args::u32(a, "height", name);
          if (!height) return std::unexpected(height.error());
          return done(window::fit_main_window(app, *height));
        }}},
      {"get_platform",
       {Run::Main,
        [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
          return Json(window::get_platform());
        }}},
      {"quit_app",
       {Run::Main,
        [](framework::AppHandle& app, const Args&, const std::string&) -> Outcome {
          // Does not return: it runs the exit work and ends the process. That is why this body has
          // no return statement, and why the page gets no answer from run_and_answer.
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
          auto path = args::text(a, "path", name);
          if (!path) return std::unexpected(path.error());
          // Two separate failures can reject here: the path argument, and then the icon extraction
          // for a path that was decoded properly.
          auto icon = apps::extract_app_icon(*path);
          if (!icon) return std::unexpected(icon.error());
          return Json(*icon);
        }}},
      {"set_locale",
       {Run::Main,
        [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
          auto locale = args::text(a, "locale", name);
          if (!locale) return std::unexpected(locale.error());
          window::set_locale(*locale);
          // set_locale reports no failure, so once the argument is decoded the answer is null.
          return Json(nullptr);
        }}},
      {"list_openai_models",
       {Run::Task,
        [](framework::AppHandle&, const Args&, const std::string&) -> Outcome {
          // The request waits on the network, so it goes through blocking::run even though this
          // body is already off the main thread.
          auto models = blocking::run([] { return openai::list_openai_models_impl(); });
          if (!models) return std::unexpected(models.error());
          return Json(*models);
        }}},
      {"run_ai_action",
       {Run::Task,
        [](framework::AppHandle& app, const Args& a, const std::string& name) {
          // The providers are made anew for each call, inside the task, from the app handle.
          return ai::run_ai_action(ai::live_providers(app), a, name);
        }}},
      {"has_api_key",
       {Run::Main,
        [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
          auto provider = args::text(a, "provider", name);
          if (!provider) return std::unexpected(provider.error());
          // Answers only what the keyring reports about the provider; the key itself is not part
          // of the answer.
          return Json(keyring::has_api_key(*provider));
        }}},
      {"set_api_key",
       {Run::Main,
        [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
          auto provider = args::text(a, "provider", name);
          if (!provider) return std::unexpected(provider.error());
          // Both arguments are decoded before the keyring is touched, so a call without a usable
          // key leaves the stored one as it was. When both are bad, the page hears about the
          // provider.
          auto key = args::text(a, "key", name);
          if (!key) return std::unexpected(key.error());
          return done(keyring::set_api_key(*provider, *key));
        }}},
      {"delete_api_key",
       {Run::Main,
        [](framework::AppHandle&, const Args& a, const std::string& name) -> Outcome {
          auto provider = args::text(a, "provider", name);
          if (!provider) return std::unexpected(provider.error());
          return done(keyring::delete_api_key(*provider));
        }}},
  };
  return commands;
}

// Runs a body and answers; texts that are not valid UTF-8 are mended rather than failing.
void run_and_answer(const Command& command, framework::AppHandle& app, const Args& args,
                    const std::string& name, const framework::Responder& responder) {
  // Covers the body and the serialising as well, so a JSON conversion that throws becomes a
  // rejection too. Without it the exception would leave dispatch_command for a main-thread
  // command, or escape the task's function for the others.
  try {
    Outcome outcome = command.body(app, args, name);
    if (outcome)
      responder.resolve(outcome->dump(-1, ' ', false, Json::error_handler_t::replace));
    else
      responder.reject(outcome.error());
  } catch (const std::exception& e) {
    // If the answer had already been given when the exception came, this does nothing, since a
    // responder accepts one answer.
    responder.reject(std::string("command failed: ") + e.what());
  }
}

}  // namespace

bool dispatch_command(framework::AppHandle& app, framework::Call call) {
  auto it = table().find(call.command);
  // False means the name is unknown and that no answer was sent from here. True means only that
  // the command was accepted; it may still be rejected.
  if (it == table().end()) return false;
  const Command& command = it->second;
  if (command.run == Run::Main) {
    // Runs to its end before returning, so a slow body marked Main holds up the main loop for that
    // long.
    run_and_answer(command, app, args::as_object(call.args), call.command, call.responder);
    return true;
  }
  // Tasks decode their arguments off the main thread; the call's arguments move into the task.
  Args args = call.args.is_object() ? std::move(call.args) : Args::object();
  // The arguments, name and responder are held by value because the call ends with this function.
  // The app and the table entry are held by reference and must outlive the task; the entry does,
  // being an element of a static map that does not change.
  framework::spawn_task(
      [&app, &command, args = std::move(args), name = call.command, responder = call.responder] {
        run_and_answer(command, app, args, name, responder);
      });
  // The task may not have started yet; its answer comes later through the responder copy.
  return true;
}

}  // namespace dispatch
