// The command table: every command the pages may call, with its strict argument decoding.
#pragma once

#include "framework/app.hpp"

namespace dispatch {

// Runs the named command and answers through the call's responder exactly once.
// Returns false when no command has that name.
bool dispatch_command(framework::AppHandle& app, framework::Call call);

}  // namespace dispatch
