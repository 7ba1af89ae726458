// How soon a waiting browser sign-in answers a cancel: the time from managed_oauth_cancel to its
// "oauth-result" event, against the 250 ms the interface allows for it. No browser and no network:
// the flow waits on its loopback listener until the cancel.
//
//   oauth_bench [samples]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/managed.hpp"
#include "ai/managed_account.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 250;

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // Only the address the authorize URL is built on; nothing is sent to it.
  setenv(managed::kBaseUrlEnv, "http://127.0.0.1:9", 1);

  std::mutex mutex;
  std::condition_variable answered;
  bool result = false;
  managed::OAuthHost host{[&](std::string_view event, const nlohmann::json&) {
                            if (event != "oauth-result") return;
                            std::lock_guard lock(mutex);
                            result = true;
                            answered.notify_all();
                          },
                          [](std::string_view) -> std::expected<void, std::string> { return {}; }};

  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    result = false;
    if (auto started = managed::managed_oauth_signin(host, "google", std::nullopt); !started) {
      std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
      return 1;
    }
    // A cancel lands at a different point of the flow's polling each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 37 * (i % 7)));
    auto cancelled = Clock::now();
    managed::managed_oauth_cancel();
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, std::chrono::seconds(5), [&] { return result; })) {
      std::fprintf(stderr, "no result within 5 s\n");
      return 1;
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count());
  }
  double median = quantile(latencies, 0.5), p90 = quantile(latencies, 0.9);
  std::printf(
      "oauth cancel -> oauth-result, %d samples: median %.0f ms (%.2f x goal), p90 %.0f ms "
      "(%.2f x goal); goal %.0f ms\n",
      samples, median, median / kGoalMs, p90, p90 / kGoalMs, kGoalMs);
  return 0;
}
