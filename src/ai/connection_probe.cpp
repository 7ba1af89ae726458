/*
 * Picks the provider's client by exact name and passes its probe result back unchanged. For the
 * two providers with a connection lookup, a failed lookup returns its error through TRY before any
 * request is made.
 */
#include "ai/connection_probe.hpp"

#include "ai/anthropic.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "base/try.hpp"

namespace ai {

std::expected<std::string, std::string> test_ai_connection_impl(
    const models::AiSettings& settings) {
  const std::string& provider = settings.provider;
  if (provider == "openai") {
    auto connection = TRY(openai::connection());
    return openai::test_connection(connection);
  }
  if (provider == "ollama") return ollama::test_connection(settings.ollama_base_url);
  if (provider == "anthropic") {
    auto connection = TRY(anthropic::connection());
    return anthropic::test_connection(connection);
  }
  if (provider == "mock") return std::string("Mock provider OK. No network connection required.");
  // An empty provider name ends here too.
  return provider + " connection testing is not implemented yet.";
}

}  // namespace ai
