// The command table: every command the pages may call. Each wrapper decodes its arguments
// strictly with the shared decoder and calls one module function with typed values; the error is
// the rejection text. Main-thread commands answer before dispatch_command returns, the others run
// on the framework's task pool (network work inside them through blocking::run).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "framework/app.hpp"
#include "history/history.hpp"

namespace dispatch {

// Runs the named command and answers through the call's responder exactly once.
// Returns false when no command has that name. Main thread.
bool dispatch_command(framework::AppHandle& app, framework::Call call);

// save_screenshot_history's arguments: `maxItems` optional; `avoidDuplicates` true when missing
// or null.
std::expected<db::SaveScreenshotArgs, std::string> screenshot_args(const nlohmann::json& args,
                                                                   const std::string& name);

// The run_ai_action wrapper with the providers given: decodes action, input, settings,
// instruction?, actionLabel? (the first bad one rejects), then runs the action through
// blocking::run and answers its text as a JSON string. Blocks: task threads only.
std::expected<nlohmann::ordered_json, std::string> run_ai_action(const ai::Providers& providers,
                                                                 const nlohmann::json& args,
                                                                 const std::string& name);

}  // namespace dispatch
