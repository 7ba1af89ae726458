// The self-update facility: version order and minisign checks as tables (keys and signatures
// made here with libsodium), and a loopback update channel serving a signed bundle that is
// checked, downloaded, verified and installed into a scratch directory.
#include "framework/updater.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "base/try.hpp"
#include "framework/minisign.hpp"
#include "support.hpp"

using namespace std::string_literals;

namespace {

using test_support::ScopedEnv;

namespace updater = framework::updater;
namespace minisign = framework::minisign;
using test_support::read_file;
using test_support::TempDir;

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL: 42 bytes need 56 characters and a buffer of 57.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Returns the raw 64-byte signature, not text: it may hold NUL bytes, so the string is built with
// an explicit length. The secret must point to a full libsodium secret key.
std::string ed25519(const std::string& message, const unsigned char* secret) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret);
  return std::string(reinterpret_cast<char*>(sig), sizeof sig);
}

// A minisign key pair as the minisign tool writes it.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // One byte repeated, so two keys made with the same id_byte share an id but not a key pair.
  std::string id;  // 8 bytes

  explicit TestKey(char id_byte) : id(8, id_byte) {
    // Must come before the other libsodium calls. It returns 1 when the library is already set up,
    // so only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }
  // The encoded part is 2 algorithm bytes, 8 id bytes and 32 key bytes: 42 bytes, or 56 base64
  // characters without padding. A test cuts this line out by position, so the length of the
  // comment line matters too.
  std::string public_file() const {
    return "untrusted comment: minisign public key\n" +
           base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
  }
  // The .minisig text for `data`; "ED" signs its BLAKE2b-512 digest.
  std::string sign(const std::string& data, bool prehashed,
                   const std::string& comment = "timestamp:1765900000\tfile:parvelin") const {
    std::string message = data;
    if (prehashed) {
      unsigned char digest[64];
      // The null key with length 0 selects the unkeyed hash, which is what minisign signs.
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<char*>(digest), sizeof digest);
    }
    std::string sig = ed25519(message, sk);
    // The second signature covers the 64 raw signature bytes followed by the comment text without
    // its "trusted comment: " label. It ties the comment to this signature, so changing either one
    // shows.
    std::string global = ed25519(sig + comment, sk);
    // Gives four lines, which with_line counts from 0: the untrusted comment, the algorithm with
    // id and signature, the trusted comment, and the second signature.
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + id + sig) +
           "\ntrusted comment: " + comment + "\n" + base64(global) + "\n";
  }
};

// Replaces line `index` (0-based) of a text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last newline is not collected, so the input must end in a newline, as the
  // output of sign() does.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // at() throws when there is no such line, so a wrong index can't leave the text silently
  // unchanged.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

TEST(UpdateVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The order is 1 when a is the newer version. A prerelease ranks below its release, and its
  // numeric parts compare as numbers, so beta.2 comes before beta.11. A numeric part ranks below a
  // word, and build text after the plus sign doesn't count.
  const Case cases[] = {
      {"0.9.18", "0.9.18", 0},
      {"0.9.19", "0.9.18", 1},
      {"0.9.18", "0.9.19", -1},
      {"0.10.0", "0.9.18", 1},  // numeric, not text order
      {"1.0.0", "0.99.99", 1},
      {"0.9.100", "0.9.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.7", "1.0.0", 0},
  };
  for (const Case& c : cases) {
    auto order = updater::compare_versions(c.a, c.b);
    ASSERT_TRUE(order) << c.a << " " << c.b << ": " << order.error();
    // Reduced to its sign, so the test doesn't depend on how large a nonzero result is.
    EXPECT_EQ(*order > 0 ? 1 : (*order < 0 ? -1 : 0), c.order) << c.a << " vs " << c.b;
  }
  // Leading zeros, empty prerelease parts and a missing third number are refused. Twenty nines
  // don't fit in 64 bits, so an overflowing number must be an error too.
  for (const char* bad : {"", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-a..b",
                          "1.0.0-01", " 1.0.0", "99999999999999999999.0.0"})
    EXPECT_FALSE(updater::compare_versions(bad, "0.9.18")) << '"' << bad << '"';
}

TEST(UpdateSignatures, MinisignVerification) {
  // same_id_other_key has the id of key but its own key pair, so it passes the id comparison and
  // fails at the signature itself.
  const TestKey key('k'), other('o'), same_id_other_key('k');
  // The s suffix keeps what follows the embedded NUL; a string made from a plain literal would
  // stop there and the test would lose its binary input.
  const std::string file =
      "\x7f"
      "ELF release bytes\n\0with a NUL"s;
  struct Case {
    const char* name;
    std::string public_key;
    std::string signature;
    std::string data;
    const char* error;  // part of the error text; null: verifies
  };
  std::string legacy = key.sign(file, false), prehashed = key.sign(file, true);
  // In "key line alone", 39 skips the comment line with its newline and 56 is the length of the
  // encoded key. "trusted comment changed" and "global signature from another key" leave the main
  // signature valid, so the second signature is what fails them. "unknown algorithm" keeps the
  // real layout of 2 + 8 + 64 bytes and changes just the algorithm letters.
  const Case cases[] = {
      {"legacy Ed", key.public_file(), legacy, file, nullptr},
      {"prehashed ED", key.public_file(), prehashed, file, nullptr},
      {"base64 forms", base64(key.public_file()), base64(prehashed), file, nullptr},
      {"key line alone", key.public_file().substr(39, 56), legacy, file, nullptr},
      {"wrong key id", other.public_file(), prehashed, file, "another key"},
      {"other key, same id", same_id_other_key.public_file(), prehashed, file, "does not match"},
      {"tampered file", key.public_file(), prehashed, file + " ", "does not match"},
      {"tampered legacy", key.public_file(), legacy,
       "\x7f"
       "ELF",
       "does not match"},
      {"trusted comment changed", key.public_file(),
       with_line(prehashed, 2, "trusted comment: timestamp:1765900000\tfile:other"), file,
       "trusted comment"},
      {"global signature from another key", key.public_file(),
       with_line(prehashed, 3, base64(ed25519(std::string(64, 'x'), other.sk))), file,
       "trusted comment"},
      {"unsigned", key.public_file(), "", file, "not a minisign signature"},
      {"no trusted comment", key.public_file(), with_line(prehashed, 2, "comment: x"), file,
       "not a minisign signature"},
      {"unknown algorithm", key.public_file(),
       with_line(prehashed, 1, base64("Ex" + key.id + std::string(64, 's'))), file,
       "unknown algorithm"},
      {"not a key", "untrusted comment: x\nAAAA\n", prehashed, file, "not a minisign"},
  };
  for (const Case& c : cases) {
    // TRY returns the error from the enclosing function, so the lambda gathers parse and verify
    // failures into one result.
    auto result = [&]() -> std::expected<void, std::string> {
      auto pk = TRY(minisign::parse_public_key(c.public_key));
      auto sig = TRY(minisign::parse_signature(c.signature));
      return minisign::verify(pk, sig, c.data);
    }();
    if (!c.error) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().find(c.error), std::string::npos)
          << c.name << ": " << result.error();
    }
  }
}

// Interoperability with the minisign tool itself (scripts/deps.sh installs it).
TEST(UpdateSignatures, ReadsWhatTheMinisignToolWrites) {
  const std::string tool = "/usr/bin/minisign";
  if (::access(tool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "minisign is not installed: scripts/deps.sh";
  TempDir dir;
  std::string data = dir.file("parvelin",
                              "\x7f"
                              "ELF the release");
  std::string pub = dir.path("key.pub"), sec = dir.path("key.sec");
  auto run = [&](std::vector<std::string> argv) {
    return test_support::wait_exit(test_support::spawn(argv, "/dev/null"));
  };
  // -W makes a key without a password, so the tool doesn't stop to ask for one here or when
  // signing.
  ASSERT_EQ(run({tool, "-G", "-W", "-p", pub, "-s", sec}), 0);
  ASSERT_EQ(run({tool, "-S", "-s", sec, "-m", data, "-t", "release 1", "-x", dir.path("ED")}), 0);
  // -l asks for the legacy form, which signs the file itself instead of its digest. The output
  // files are named after the algorithm letters, which the loop below uses both as path and as
  // expected form.
  ASSERT_EQ(run({tool, "-S", "-l", "-s", sec, "-m", data, "-t", "release 1", "-x", dir.path("Ed")}),
            0);
  auto key = minisign::parse_public_key(read_file(pub));
  ASSERT_TRUE(key) << key.error();
  for (const char* form : {"ED", "Ed"}) {
    auto sig = minisign::parse_signature(read_file(dir.path(form)));
    ASSERT_TRUE(sig) << form << ": " << sig.error();
    EXPECT_EQ(sig->prehashed, std::string_view(form) == "ED");
    EXPECT_EQ(sig->trusted_comment, "release 1");
    EXPECT_TRUE(minisign::verify(*key, *sig, read_file(data))) << form;
    EXPECT_FALSE(minisign::verify(*key, *sig, read_file(data) + "x")) << form;
    // The file and the main signature still match here, so the refusal has to come from the
    // signature over the comment.
    sig->trusted_comment = "release 2";
    EXPECT_FALSE(minisign::verify(*key, *sig, read_file(data))) << form;
  }
}

TEST(UpdateChannel, TestSeamsNeedALoopbackEndpoint) {
  struct Case {
    const char* endpoint;
    std::string expected_endpoint;
    bool seams;  // the key and install path overrides apply
  };
  // Plain http is accepted for the loopback address but not for another host. An https endpoint
  // elsewhere is accepted too, but then the key and install path overrides are ignored, so they
  // can't be combined with a remote channel.
  const Case cases[] = {
      {"http://127.0.0.1:8123/parvelin/latest.json", "http://127.0.0.1:8123/parvelin/latest.json",
       true},
      {"https://updates.example/parvelin/latest.json",
       "https://updates.example/parvelin/latest.json", false},
      {"http://updates.example/parvelin/latest.json", "", false},
      {"file:///tmp/latest.json", "", false},
  };
  for (const Case& c : cases) {
    ScopedEnv e(config::kUpdateEndpointEnv, std::string(c.endpoint));
    ScopedEnv k(config::kUpdatePublicKeyEnv, std::string("test key"));
    ScopedEnv p(config::kUpdateInstallPathEnv, std::string("/tmp/parvelin"));
    updater::Channel channel = config::update_channel();
    // This build configures no channel, so a refused override leaves none.
    EXPECT_EQ(channel.endpoint, c.expected_endpoint) << c.endpoint;
    EXPECT_EQ(channel.public_key == "test key", c.seams) << c.endpoint;
    EXPECT_EQ(channel.install_path == "/tmp/parvelin", c.seams) << c.endpoint;
  }
  // Without an endpoint the check must fail with this fixed error rather than report that there is
  // no update.
  ScopedEnv none(config::kUpdateEndpointEnv, std::nullopt);
  auto checked = updater::check(config::update_channel(), "0.9.18", {});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), updater::kNotConfigured);
}

// A loopback update channel: latest.json and the bundle, with a request count.
class LoopbackChannel : public ::testing::Test {
 protected:
  // Handlers are registered before the server thread starts, and binding comes first because base_
  // needs the port. The handlers read manifest_, served_ and chunked_ on the server's side without
  // a lock, so tests change these only between requests.
  void SetUp() override {
    server_.Get("/parvelin/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_gets_;
      res.set_content(manifest_.dump(), "application/json");
    });
    server_.Get("/bundle", [this](const httplib::Request&, httplib::Response& res) {
      ++bundle_gets_;
      if (chunked_) {
        // No Content-Length: the length is not known until the end.
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](std::size_t, httplib::DataSink& sink) {
                                           sink.write(served_.data(), served_.size());
                                           sink.done();
                                           return true;
                                         });
      } else {
        res.set_content(served_, "application/octet-stream");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // The old contents let a test tell whether an install replaced the file.
    installed_ = dir_.file("parvelin", "old program");
    ::chmod(installed_.c_str(), 0755);
  }
  void TearDown() override {
    // Stopping makes listen_after_bind return, which lets join finish. A thread still joinable
    // when destroyed would end the whole test program.
    server_.stop();
    thread_.join();
  }

  // Publishes `version` whose bundle is `signed_bytes` signed by `key`, served as `served`.
  void publish(const std::string& version, const std::string& signed_bytes,
               const std::string& served, const TestKey& key) {
    // Served and signed bytes are separate, so a case can serve a bundle that its signature
    // doesn't cover.
    served_ = served;
    manifest_ = {{"version", version},
                 {"notes", "Faster <b>history</b>"},
                 {"pub_date", "2026-12-01T00:00:00Z"},
                 {"platforms",
                  {{platform_key(),
                    {{"url", base_ + "/bundle"}, {"signature", key.sign(signed_bytes, true)}}}}}};
  }

  // Builds the manifest key for the machine running the test, such as linux-x86_64, so the tests
  // aren't tied to one architecture.
  static std::string platform_key() {
    utsname name{};
    uname(&name);
    return std::string("linux-") + name.machine;
  }

  updater::Channel channel(const TestKey& key) {
    // The return value is built before these overrides go out of scope, so the channel is read
    // while all three are in place.
    ScopedEnv e(config::kUpdateEndpointEnv, base_ + "/parvelin/latest.json");
    ScopedEnv k(config::kUpdatePublicKeyEnv, key.public_file());
    ScopedEnv p(config::kUpdateInstallPathEnv, installed_);
    return config::update_channel();
  }

  // Files in the install directory other than the program.
  std::vector<std::string> leftovers() const {
    // Reveals temporary files that an install attempt didn't remove.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename() != "parvelin") names.push_back(entry.path().filename());
    return names;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
  nlohmann::json manifest_;
  std::string served_;
  bool chunked_ = false;
  // Atomic because the server's side counts while the test thread reads.
  std::atomic<int> manifest_gets_{0}, bundle_gets_{0};
  TempDir dir_;
  std::string installed_;
};

struct Recorded {
  std::vector<std::string> events;
  // Stays empty when the server sends no Content-Length.
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
};

// The callbacks hold a reference to r, so it must outlive the returned events.
updater::DownloadEvents recorder(Recorded& r) {
  updater::DownloadEvents events;
  events.started = [&r](std::optional<std::uint64_t> length) {
    r.events.push_back("started");
    r.length = length;
  };
  events.chunk = [&r](std::size_t n) {
    // How many chunks arrive depends on the transfer, so a run of them is recorded once. back()
    // needs a non-empty list, so started has to come before the first chunk.
    if (r.events.back() != "chunk") r.events.push_back("chunk");
    r.received += n;
  };
  events.finished = [&r] { r.events.push_back("finished"); };
  return events;
}

TEST_F(LoopbackChannel, ChecksDownloadsVerifiesAndInstalls) {
  const TestKey key('k');
  const std::string bundle(300 * 1024, 'n');
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "no Content-Length" : "Content-Length");
    chunked_ = chunked;
    // The last byte differs between the two rounds, so the second can't pass on the file that the
    // first installed. With it the bundle is 307,201 bytes long.
    publish("0.9.19", bundle + (chunked ? "c" : "l"), bundle + (chunked ? "c" : "l"), key);
    updater::Channel ch = channel(key);
    auto found = updater::check(ch, "0.9.18", {});
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    // One star opens the result and the other the optional inside it. The reference points into
    // found, which must stay alive through the install.
    const updater::Release& release = **found;
    EXPECT_EQ(release.version, "0.9.19");
    EXPECT_EQ(release.current_version, "0.9.18");
    EXPECT_EQ(release.notes, "Faster <b>history</b>");
    EXPECT_EQ(release.date, "2026-12-01T00:00:00Z");

    Recorded r;
    auto installed = updater::download_and_install(ch, release, {}, recorder(r));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, installed_);
    EXPECT_EQ(read_file(installed_), served_);
    // The new file must have the 0755 that SetUp gave the old one, or the program could no longer
    // be started.
    EXPECT_EQ(test_support::mode_of(installed_) & 0777, 0755u);
    EXPECT_EQ(r.events, (std::vector<std::string>{"started", "chunk", "finished"}));
    EXPECT_EQ(r.length, chunked ? std::nullopt : std::optional<std::uint64_t>(served_.size()));
    EXPECT_EQ(r.received, served_.size());
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(LoopbackChannel, RefusedDownloadsLeaveTheProgramUnchanged) {
  const TestKey key('k'), other('o');
  const std::string bundle = "new program";
  struct Case {
    const char* name;
    std::string signed_bytes, served;
    const TestKey* signer;
    const char* error;
  };
  // The first signature is for "new program" while one more byte is served. The second is valid
  // for the served bytes but carries the id of other, so it is refused by id.
  const Case cases[] = {
      {"tampered download", bundle, bundle + "!", &key, "does not match"},
      {"signed by another key", bundle, bundle, &other, "another key"},
  };
  for (const Case& c : cases) {
    publish("0.9.19", c.signed_bytes, c.served, *c.signer);
    updater::Channel ch = channel(key);
    auto found = updater::check(ch, "0.9.18", {});
    ASSERT_TRUE(found && found->has_value()) << c.name;
    Recorded r;
    auto installed = updater::download_and_install(ch, **found, {}, recorder(r));
    ASSERT_FALSE(installed) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos)
        << c.name << ": " << installed.error();
    EXPECT_EQ(read_file(installed_), "old program") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
  // An unsigned release is refused before anything is downloaded.
  publish("0.9.19", bundle, bundle, key);
  // publish() signs whatever it is given, so the signature has to be taken out afterwards.
  manifest_["platforms"][platform_key()].erase("signature");
  // The cases above have already downloaded bundles, so the count is compared with its value now,
  // not with zero.
  int gets = bundle_gets_;
  auto found = updater::check(channel(key), "0.9.18", {});
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("not signed"), std::string::npos) << found.error();
  EXPECT_EQ(bundle_gets_, gets);
}

TEST_F(LoopbackChannel, OffersOnlyNewerReleases) {
  const TestKey key('k');
  // The same version, an older one, a prerelease of the current one and the same version with
  // build text: none ranks above 0.9.18. The check succeeds with an empty optional, which is how
  // "no update" differs from an error.
  for (const char* version : {"0.9.18", "0.9.17", "0.9.18-rc.1", "0.9.18+build.2"}) {
    publish(version, "x", "x", key);
    auto found = updater::check(channel(key), "0.9.18", {});
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
  publish("0.9.19", "x", "x", key);
  // Still valid JSON, but a number where the version string belongs, which must be an error and
  // not "no update".
  manifest_["version"] = 19;
  auto bad = updater::check(channel(key), "0.9.18", {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("manifest is not valid"), std::string::npos) << bad.error();
  // A server that is not there is an error, never "no update".
  updater::Channel gone = channel(key);
  gone.endpoint = "http://127.0.0.1:1/parvelin/latest.json";
  EXPECT_FALSE(updater::check(gone, "0.9.18", {}));
}

TEST_F(LoopbackChannel, UnwritableInstallComesFromThePackageManager) {
  const TestKey key('k');
  publish("0.9.19", "x", "x", key);
  updater::Channel ch = channel(key);
  // The check runs with the writable path and the path is swapped afterwards, so the refusal
  // belongs to the install step.
  auto found = updater::check(ch, "0.9.18", {});
  ASSERT_TRUE(found && found->has_value());
  ch.install_path = "/proc/sys/parvelin";  // read-only even for root
  int gets = bundle_gets_;
  auto installed = updater::download_and_install(ch, **found, {}, {});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("updates come from the package manager"), std::string::npos)
      << installed.error();
  EXPECT_EQ(bundle_gets_, gets);  // refused before downloading
}

TEST(UpdateInstall, AFailedCheckOfTheWrittenFileReplacesNothing) {
  TempDir dir;
  std::string path = dir.file("parvelin", "old");
  // The callback is handed the new contents before the path is replaced, and its error must come
  // back unchanged.
  auto refused = updater::replace_file(path, "new", [](std::string_view written) {
    EXPECT_EQ(written, "new");
    return std::expected<void, std::string>(std::unexpected("refused"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");
  EXPECT_EQ(read_file(path), "old");
  // Counts the directory entries: one is the program itself, with no temporary file left beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
