// The settings' "Test connection": one probe of the provider named in the settings (compared
// exactly), answered with a status text. Nothing is recorded in the usage table.
// Threads: worker threads only (through blocking::run); blocks on the keyring and the network.
#pragma once

#include <expected>
#include <string>

#include "base/models.hpp"

namespace ai {

// "openai", "anthropic" and "ollama" are asked over the network (see their clients'
// test_connection); "mock" succeeds at once; any other name, the hosted service's included,
// succeeds with "<provider> connection testing is not implemented yet.".
std::expected<std::string, std::string> test_ai_connection_impl(const models::AiSettings& settings);

}  // namespace ai
