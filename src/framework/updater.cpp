/*
 * Orders release versions, reads a release manifest and swaps the installed program file for a
 * signed download. check() fetches the manifest through the channel's fetch function and passes it
 * to read_manifest(), which yields a Release only when the version is newer and this machine has a
 * download. download_and_install() takes that Release, settles key, signature and target path,
 * fetches the bundle into memory and verifies it; replace_file() then verifies the bytes again
 * before its rename. Failures travel upwards as text in std::expected, and no state is kept
 * between calls.
 */
#include "framework/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/try.hpp"
#include "framework/minisign.hpp"

namespace framework::updater {

namespace {

using json = nlohmann::json;

constexpr std::chrono::milliseconds kDownloadTimeout{15 * 60 * 1000};
// A release far above any real program size is refused rather than held in memory.
constexpr std::uint64_t kMaxBundleBytes = 512ull << 20;
constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;

// The views in `pre` point into the text given to parse_version(), so a Version must not outlive
// that text. After a successful parse `core` holds exactly three numbers, and an empty `pre` means
// a full release.
struct Version {
  std::vector<std::uint64_t> core;    // major, minor, patch
  std::vector<std::string_view> pre;  // pre-release identifiers
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty pieces are kept, and there is always at least one: "1..3" gives "1", "" and "3".
// parse_version() relies on this to refuse stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  // The build part is cut off before the search for '-', because it may hold dashes itself:
  // "1.2.3+a-b" has no pre-release.
  std::string_view rest = text.substr(0, text.find('+'));
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(text.substr(plus + 1), '.'))
      if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return std::nullopt;
  }
  Version v;
  // The first dash starts the pre-release and later ones belong to it: "1.2.3-rc-1.4" leaves the
  // core "1.2.3" and the identifiers "rc-1" and "4".
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
      v.pre.push_back(id);
    }
    rest = rest.substr(0, dash);
  }
  for (std::string_view part : split(rest, '.')) {
    // A number of at most 19 digits fits 64 bits, so std::stoull below cannot throw. Leading zeros
    // are refused, but a lone "0" is fine.
    if (!all_digits(part) || part.size() > 19 || (part.size() > 1 && part.front() == '0'))
      return std::nullopt;
    v.core.push_back(std::stoull(std::string(part)));
  }
  if (v.core.size() != 3) return std::nullopt;
  return v;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger one, so "9" comes before "10"; equal
    // lengths order like text. Nothing is converted, so long identifiers cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers come first
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string machine_key() {
  utsname name{};
  if (uname(&name) != 0) return "linux-unknown";
  return std::string("linux-") + name.machine;
}

std::string errno_text(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// A whole GET into memory, refused past `limit` bytes; any status but 200 is a failure.
std::expected<std::string, std::string> get(const Channel& channel, FetchRequest request,
                                            std::uint64_t limit, const DownloadEvents* events,
                                            std::string_view what) {
  std::string body;
  long status = 0;
  // Kept apart from the fetch's own error: a fetch stopped by the sink may report a failure too,
  // and the size message has to win. That is why it is tested first below.
  std::string refusal;
  BodySink sink;
  sink.start = [&](long code, std::optional<std::uint64_t> length) {
    status = code;
    if (code != 200) return true;  // the body of an error answer is read and dropped
    // An announced length over the limit stops the transfer before any of the body is stored. The
    // length may be missing or wrong, so the chunk handler counts again.
    if (length && *length > limit) {
      refusal = std::string(what) + " is too large";
      return false;
    }
    if (events && events->started) events->started(length);
    return true;
  };
  sink.chunk = [&](std::string_view chunk) {
    if (status != 200) return true;
    if (body.size() + chunk.size() > limit) {
      refusal = std::string(what) + " is too large";
      return false;
    }
    body.append(chunk);
    if (events && events->chunk) events->chunk(chunk.size());
    return true;
  };
  auto fetched = channel.fetch(request, sink);
  if (!refusal.empty()) return std::unexpected(refusal);
  if (!fetched)
    return std::unexpected("could not fetch " + std::string(what) + ": " + fetched.error());
  if (status != 200)
    return std::unexpected("could not fetch " + std::string(what) + ": the server answered " +
                           std::to_string(status));
  return body;
}

// A value of the wrong type counts as absent: a number under "notes" is dropped silently, while
// read_manifest() turns an absent "version" into an error.
std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<int, std::string> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  if (!va) return std::unexpected("not a semantic version: \"" + std::string(a) + "\"");
  auto vb = parse_version(b);
  if (!vb) return std::unexpected("not a semantic version: \"" + std::string(b) + "\"");
  for (std::size_t i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  // With equal cores the one without a pre-release is newer: 1.0.0 against 1.0.0-rc.1 gives 1, and
  // two plain releases give 0.
  if (va->pre.empty() || vb->pre.empty())
    return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  // All shared identifiers were equal, so the longer list is newer: 1.0.0-rc against 1.0.0-rc.1
  // gives -1.
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::expected<std::optional<Release>, std::string> read_manifest(const json& manifest,
                                                                 std::string_view current_version) {
  const std::string bad = "the release manifest is not valid: ";
  if (!manifest.is_object()) return std::unexpected(bad + "not a JSON object");
  auto version = optional_text(manifest, "version");
  if (!version) return std::unexpected(bad + "no version");
  auto order = compare_versions(*version, current_version);
  if (!order) return std::unexpected(bad + order.error());
  // The same or an older version is a normal answer, settled before the platform entry is looked
  // at. A manifest without a download for this machine is therefore an error only when its version
  // is newer.
  if (*order <= 0) return std::nullopt;
  Release release;
  release.current_version = std::string(current_version);
  release.version = *version;
  release.notes = optional_text(manifest, "notes");
  release.date = optional_text(manifest, "pub_date");
  release.manifest = manifest;
  std::string key = machine_key();
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(key) ||
      !(*platforms)[key].is_object())
    return std::unexpected("the release " + *version + " has no download for " + key);
  const json& entry = (*platforms)[key];
  auto url = optional_text(entry, "url");
  auto signature = optional_text(entry, "signature");
  if (!url || url->empty()) return std::unexpected(bad + "no download address for " + key);
  if (!signature || signature->empty())
    return std::unexpected("the release " + *version + " is not signed");
  release.url = *url;
  release.signature = *signature;
  return release;
}

std::expected<std::optional<Release>, std::string> check(const Channel& channel,
                                                         std::string_view current_version,
                                                         const Options& options) {
  if (channel.endpoint.empty() || !channel.fetch)
    return std::unexpected(std::string(kNotConfigured));
  // A channel whose key cannot check releases offers none.
  TRY(minisign::parse_public_key(channel.public_key));
  FetchRequest request{channel.endpoint, options.headers,
                       options.timeout.value_or(std::chrono::milliseconds(30'000))};
  std::string body =
      TRY(get(channel, std::move(request), kMaxManifestBytes, nullptr, "the release manifest"));
  json manifest = json::parse(body, nullptr, false);
  if (manifest.is_discarded())
    return std::unexpected("the release manifest is not valid: not JSON");
  return read_manifest(manifest, current_version);
}

std::expected<std::string, std::string> install_target(const Channel& channel) {
  std::string path = channel.install_path;
  if (path.empty()) {
    std::error_code error;
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error || path.empty()) return std::unexpected("cannot find the installed program");
    // After an earlier update the running image's file is gone; its path is still the target.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  // The directory must be writable because the update is created there and renamed into place. The
  // target may be missing, but if it exists it must be a regular file that this user can write.
  bool writable = ::access(dir.c_str(), W_OK | X_OK) == 0 &&
                  (!exists || (S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) == 0));
  if (!writable)
    return std::unexpected("this copy is installed at " + path +
                           ", which this user cannot change: updates come from the package "
                           "manager");
  return path;
}

std::expected<void, std::string> replace_file(
    const std::string& path, std::string_view bytes,
    const std::function<std::expected<void, std::string>(std::string_view)>& check) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().string();
  // The temporary file sits in the target's own directory because rename() works only within one
  // file system. mkostemp() replaces the X characters in the string itself, so `temp` then holds
  // the real name.
  std::string temp = dir + "/." + target.filename().string() + ".update-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("cannot write beside " + path, errno));
  // Failures from here to the rename go through this, so the temporary file is removed. `fd`
  // becomes -1 once close() was called, which prevents a second close. The message is built before
  // this runs, while errno still belongs to the failed call.
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(message));
  };
  struct stat old {};
  // An existing program keeps its permission bits and a new one gets 0755. mkostemp() makes the
  // file with 0600, which could not be executed.
  mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 0777) : 0755;
  if (::fchmod(fd, mode) != 0) return fail(errno_text("cannot set the update's mode", errno));
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_text("cannot write the update", errno));
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash cannot leave the program's name on contents that
  // never reached the disk.
  if (::fsync(fd) != 0) return fail(errno_text("cannot flush the update", errno));
  // What is checked is what the disk gives back, not what was meant to be written.
  std::string written(bytes.size() + 1, '\0');
  // The buffer is one byte larger than what was written, so a file that came out longer is
  // noticed: the extra byte reaches `check` instead of being cut off.
  std::size_t got = 0;
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, written.data() + got, written.size() - got, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text("cannot read the update back", errno));
    if (n == 0 || got + static_cast<std::size_t>(n) == written.size()) {
      got += static_cast<std::size_t>(n);
      break;
    }
    got += static_cast<std::size_t>(n);
    offset += n;
  }
  written.resize(got);
  if (auto checked = check(written); !checked) return fail(checked.error());
  // close() can still report a failed write. The descriptor is marked as gone even then, since
  // Linux releases it whatever close() returns.
  if (::close(fd) != 0) {
    fd = -1;
    return fail(errno_text("cannot write the update", errno));
  }
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return fail(errno_text("cannot replace " + path, errno));
  // Syncing the directory makes the rename itself last through a crash. Failure is ignored because
  // the new program is already in place.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::string, std::string> download_and_install(const Channel& channel,
                                                             const Release& release,
                                                             const Options& options,
                                                             const DownloadEvents& events) {
  if (channel.endpoint.empty() || !channel.fetch)
    return std::unexpected(std::string(kNotConfigured));
  // Both are settled before anything is downloaded.
  minisign::PublicKey key = TRY(minisign::parse_public_key(channel.public_key));
  minisign::Signature signature = TRY(minisign::parse_signature(release.signature));
  std::string path = TRY(install_target(channel));
  FetchRequest request{release.url, options.headers, options.timeout.value_or(kDownloadTimeout)};
  std::string bundle = TRY(
      get(channel, std::move(request), kMaxBundleBytes, &events, "the update " + release.version));
  if (events.finished) events.finished();
  // Used twice: on the bytes in memory, so that a bad download is never written to disk, and in
  // replace_file() on the bytes read back.
  auto verified = [&](std::string_view bytes) { return minisign::verify(key, signature, bytes); };
  TRY(verified(bundle));
  TRY(replace_file(path, bundle, verified));
  return path;
}

}  // namespace framework::updater
