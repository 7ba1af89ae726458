// The self-update facility: finds a newer release on the configured channel, downloads it,
// checks its minisign signature and replaces the installed program with it. Network access goes
// through the Fetch the program hands in, which also decides which addresses it accepts.
//
// Release format (the channel's manifest, "latest.json"):
//   {
//     "version": "1.2.3",                        semantic version; only a newer one is offered
//     "notes": "plain text",                     optional release notes
//     "pub_date": "2026-12-01T00:00:00Z",        optional
//     "platforms": {
//       "linux-x86_64": {                        "linux-" + the machine name of uname(2)
//         "url": "https://.../parvelin-1.2.3",   the bundle: the program's executable file itself
//         "signature": "..."                     minisign signature of the bundle's exact bytes:
//       }                                        the .minisig text, or the base64 of it
//     }
//   }
// A release is installed only when its signature verifies against the channel's public key,
// trusted comment included; the bytes read back from disk are checked again before they replace
// the program. The bundle is written beside the program, flushed, checked and renamed over it,
// so the program file is always either the old one or the whole new one.
// Threads: check and download_and_install block on the network (task threads only); the rest is
// pure or touches only the files named.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string url;
  Headers headers;
  std::chrono::milliseconds timeout{30'000};
};

// Receives an answer as it arrives: `start` once with the status and the announced length
// (nothing when the server sent none), then `chunk` for each piece; false from either stops.
struct BodySink {
  std::function<bool(long status, std::optional<std::uint64_t> length)> start;
  std::function<bool(std::string_view chunk)> chunk;
};

// One GET; the error is why it could not be made or finished (an address it refuses included).
using Fetch = std::function<std::expected<void, std::string>(const FetchRequest&, const BodySink&)>;

// The update channel of the static configuration. An empty endpoint: updates are not configured.
struct Channel {
  std::string endpoint;      // address of the release manifest
  std::string public_key;    // minisign public key (see minisign.hpp for the forms accepted)
  std::string install_path;  // the file an update replaces; empty: the running program
  Fetch fetch;
};

// What the page may add to a request.
struct Options {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
};

struct Release {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  nlohmann::json manifest;
  std::string url;
  std::string signature;
};

// Progress of a download: the announced length (nothing when unknown), each chunk's length,
// then the end of the download (before the signature check and the replacement).
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

inline constexpr std::string_view kNotConfigured = "updates are not configured in this build";

// Semantic-version order of two versions: negative, zero or positive as `a` is older, the same
// or newer. Numbers compare numerically; a pre-release is older than its release; build
// metadata is ignored. An error names a text that is no semantic version.
std::expected<int, std::string> compare_versions(std::string_view a, std::string_view b);

// The release in a manifest for this machine, when it is newer than `current_version`.
std::expected<std::optional<Release>, std::string> read_manifest(const nlohmann::json& manifest,
                                                                 std::string_view current_version);

// Fetches the channel's manifest and answers the newer release, or nothing.
std::expected<std::optional<Release>, std::string> check(const Channel& channel,
                                                         std::string_view current_version,
                                                         const Options& options);

// The file an update would replace, when this user may replace it; otherwise the error says
// that updates come from the package manager.
std::expected<std::string, std::string> install_target(const Channel& channel);

// Replaces `path` with `bytes`: written beside it, flushed, read back and passed to `check`,
// then renamed over it. On any failure `path` is left as it was and nothing else remains.
std::expected<void, std::string> replace_file(
    const std::string& path, std::string_view bytes,
    const std::function<std::expected<void, std::string>(std::string_view)>& check);

// Downloads the release, verifies it and installs it over install_target(); answers the path
// installed. Nothing is replaced unless the signature verifies.
std::expected<std::string, std::string> download_and_install(const Channel& channel,
                                                             const Release& release,
                                                             const Options& options,
                                                             const DownloadEvents& events);

}  // namespace framework::updater
