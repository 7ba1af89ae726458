/*
 * Follows interface files from packing to delivery: the packer compresses them and hashes the
 * scripts, a Table exposes the result, serve() finds and unpacks an entry for a request path, and
 * policy_with_hashes() adds the script hashes to a content security policy. Most tests build the
 * table in memory through MemoryTable, either from the fixture folder or from short texts given
 * inline. A MemoryTable owns the bytes its entries point to, so it has to stay alive while its
 * table is in use. The last test runs the same calls on the table compiled into the executable.
 */
#include "framework/assets.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "support.hpp"

// The packer's core, called directly (its main() left out).
#define PACK_ASSETS_NO_MAIN
#include "../../tools/pack_assets.cpp"

namespace {

using framework::assets::Entry;
using framework::assets::Response;
using framework::assets::Table;
using test_support::read_file;

// Resolves to fixtures/ui_dist beside the core folder, starting from this source file's path as
// the compiler saw it, so the source tree must still be there when the tests run.
const std::filesystem::path kFixture =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "ui_dist";

// The order matters: script hashes are expected in this order, and complete.wav at index 6 is what
// the render test looks for as kPacked6. Adding or removing a .js file also changes the expected
// count of four hashes.
const std::vector<std::string> kFixtureFiles = {"index.html",
                                                "assets/index-B8iOblmZ.css",
                                                "assets/index-BhvkobXz.js",
                                                "assets/index-BAGVOduB.js",
                                                "assets/index-OyEYaQxw.js",
                                                "assets/index-B3a6lOWn.js",
                                                "sounds/complete.wav",
                                                "tolmar-mark.svg"};

// A Table over packed files held in memory, as the generated source would define it.
struct MemoryTable {
  // The files are moved into the member first and the entries are filled from that member, not
  // from the parameter, which is gone after construction.
  explicit MemoryTable(pack_assets::Packed packed_files) : packed(std::move(packed_files)) {
    for (const auto& file : packed.files)
      entries.push_back(Entry{file.path, file.packed, file.size});
    for (const auto& hash : packed.script_hashes)
      hashes.push_back(hash);
  }
  // Deleting the copy constructor also leaves the type without a move constructor. The helpers
  // below can still return one because they build it in the return statement itself; returning a
  // named local would not compile.
  MemoryTable(const MemoryTable&) = delete;  // entries point into `packed`
  // Built from the current vectors on each call, so entries a test pushes later are included.
  Table table() const { return Table{entries, hashes}; }
  pack_assets::Packed packed;
  std::vector<Entry> entries;
  std::vector<std::string_view> hashes;
};

MemoryTable fixture_table() {
  auto packed = pack_assets::pack(kFixture, kFixtureFiles);
  EXPECT_TRUE(packed.has_value()) << packed.error();
  return MemoryTable(std::move(*packed));
}

// Named files with the given contents, packed in memory.
MemoryTable table_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // Skips pack() and with it the path checks, so paths are given in their final form with the
  // leading slash, and script_hashes stays empty even for .js files.
  pack_assets::Packed packed;
  for (const auto& [path, content] : files) {
    auto bytes = pack_assets::brotli_pack(content);
    EXPECT_TRUE(bytes.has_value());
    // The size is the unpacked length. serve() answers 500 when the unpacked bytes do not match
    // it.
    packed.files.push_back({path, *bytes, content.size()});
  }
  return MemoryTable(std::move(packed));
}

TEST(PackAssets, EveryFixtureFileRoundTripsByteForByte) {
  MemoryTable memory = fixture_table();
  ASSERT_EQ(memory.entries.size(), kFixtureFiles.size());
  for (const std::string& relative : kFixtureFiles) {
    SCOPED_TRACE(relative);
    Response r = framework::assets::serve(memory.table(), "/" + relative);
    EXPECT_EQ(r.status, 200);
    // An unknown path is also answered with 200 and the page, so only the body proves that this
    // very file was found.
    EXPECT_EQ(r.body, read_file(kFixture / relative));
  }
}

TEST(PackAssets, HashesEveryScriptInInputOrder) {
  MemoryTable memory = fixture_table();
  std::vector<std::string> expected;
  for (const std::string& relative : kFixtureFiles)
    if (relative.ends_with(".js"))
      expected.push_back(pack_assets::script_hash_source(read_file(kFixture / relative)));
  EXPECT_EQ(memory.packed.script_hashes, expected);
  ASSERT_EQ(expected.size(), 4u);
  for (const std::string& hash : expected) {
    // 8 characters for the opening quote and sha256-, 44 for the base64 of 32 bytes, and 1 for the
    // closing quote make 53. 32 bytes leave one = of padding, which is why the text ends in ='
    // below.
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
  }
}

// The expected text contains both + and /, which the URL-safe alphabet would write as - and _, so
// it also pins down the alphabet.
TEST(PackAssets, KnownDigestInStandardBase64) {
  // SHA-256 of the empty input.
  EXPECT_EQ(pack_assets::script_hash_source(""),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(PackAssets, OutputIsDeterministic) {
  auto first = pack_assets::pack(kFixture, kFixtureFiles);
  auto second = pack_assets::pack(kFixture, kFixtureFiles);
  ASSERT_TRUE(first && second);
  std::string text = pack_assets::render(*first);
  EXPECT_EQ(text, pack_assets::render(*second));
  EXPECT_NE(text.find("const framework::assets::Table& embedded_assets()"), std::string::npos);
  // The arrays are numbered from zero in input order, and the path has gained its leading slash.
  EXPECT_NE(text.find("{\"/sounds/complete.wav\", kPacked6, 108u}"), std::string::npos);
}

TEST(PackAssets, RendersAnEmptySetWithoutEmptyArrays) {
  std::string text = pack_assets::render(pack_assets::Packed{});
  EXPECT_NE(text.find("kTable{{}, {}}"), std::string::npos);
  // C++ has no arrays of length zero, so a generated empty array would not compile.
  EXPECT_EQ(text.find("[] = {"), std::string::npos);
}

TEST(PackAssets, QuotesPathsSafely) {
  // Octal escapes end after three digits, whereas a hex escape would swallow a following hex
  // digit: \x22b would be read as one character. Escaping ? keeps trigraphs from forming.
  EXPECT_EQ(pack_assets::cpp_literal("/a\"b\\c?\n"), "\"/a\\042b\\134c\\077\\012\"");
}

TEST(PackAssets, FailsLoudlyOnBadInput) {
  struct Case {
    std::vector<std::string> files;
    std::string error_start;
  };
  // Where a good file comes first, the later bad one must still fail the whole pack.
  // "../ui_dist/index.html" and "assets//index-BhvkobXz.js" both lead to existing files, so they
  // are refused for their form alone.
  const Case cases[] = {
      {{"index.html", "assets/missing.js"}, "missing file: "},
      {{"assets"}, "missing file: "},  // a folder is not a file
      {{"../ui_dist/index.html"}, "not a plain relative path"},
      {{"/index.html"}, "not a plain relative path"},
      {{"assets//index-BhvkobXz.js"}, "not a plain relative path"},
      {{"index.html", "index.html"}, "file named twice"},
  };
  for (const Case& c : cases) {
    auto packed = pack_assets::pack(kFixture, c.files);
    ASSERT_FALSE(packed.has_value()) << c.files.back();
    EXPECT_TRUE(packed.error().starts_with(c.error_start)) << packed.error();
  }
}

TEST(Serve, RequestPaths) {
  MemoryTable memory = fixture_table();
  const std::string page = read_file(kFixture / "index.html");
  const std::string bundle = read_file(kFixture / "assets/index-BhvkobXz.js");
  struct Case {
    std::string request;
    std::string body;
    std::string type;
  };
  // The query is cut off and percent escapes are decoded before the lookup: %2D is -, %2E is . and
  // %2F is /, so an encoded slash works as a folder separator.
  const Case cases[] = {
      {"/", page, "text/html"},
      {"", page, "text/html"},
      {"index.html", page, "text/html"},
      {"/index.html", page, "text/html"},
      {"/index.html?window=capture", page, "text/html"},
      {"/assets/nope.js", page, "text/html"},  // unknown paths answer with the page
      {"/Index.html", page, "text/html"},      // case-sensitive: a miss, so the page
      {"/assets/index-BhvkobXz.js", bundle, "text/javascript"},
      {"/assets/index-BhvkobXz.js/", bundle, "text/javascript"},  // one trailing "/" dropped
      {"/assets/index%2DBhvkobXz%2Ejs", bundle, "text/javascript"},
      {"/assets%2Findex-BhvkobXz.js", bundle, "text/javascript"},
      {"/assets/index-B8iOblmZ.css", read_file(kFixture / "assets/index-B8iOblmZ.css"), "text/css"},
      {"/sounds/complete.wav", read_file(kFixture / "sounds/complete.wav"), "audio/x-wav"},
      {"/tolmar-mark.svg", read_file(kFixture / "tolmar-mark.svg"), "image/svg+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Response r = framework::assets::serve(memory.table(), c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.body, c.body);
    // The flag is set for the page whether it was asked for by name or served as the fallback.
    EXPECT_EQ(r.is_page, c.type == "text/html");
  }
}

TEST(Serve, LookupOrder) {
  MemoryTable memory = table_of({{"/index.html", "page"},
                                 {"/about.html", "about"},
                                 {"/docs/index.html", "docs"},
                                 {"/docs.html", "docs page"},
                                 {"/a%b", "percent"}});
  struct Case {
    std::string request, body;
  };
  const Case cases[] = {
      {"/about", "about"},     {"/about/", "about"},    {"/docs", "docs page"},
      {"/docs/", "docs page"}, {"/docs/index", "docs"}, {"/guide", "page"},
      {"/a%b", "percent"},     {"/a%25b", "percent"},   {"//", "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(framework::assets::serve(memory.table(), c.request).body, c.body);
  }
}

TEST(Serve, FailsWhenAnEntryCannotBeUnpacked) {
  static const unsigned char kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  MemoryTable memory = table_of({{"/index.html", "<p>page</p>"}, {"/app.js", "let a = 1;"}});
  memory.entries.push_back(Entry{"/corrupt.js", kGarbage, 10});
  // entries[1] is /app.js, whose text is 10 bytes long, so 11 and 9 are each off by one. The new
  // Entry is complete before push_back can move the vector's storage, so reading from the same
  // vector is fine here.
  memory.entries.push_back(Entry{"/short.js", memory.entries[1].packed, 11});  // one byte too many
  memory.entries.push_back(Entry{"/long.js", memory.entries[1].packed, 9});    // one byte too few
  for (std::string_view path : {"/corrupt.js", "/short.js", "/long.js"}) {
    SCOPED_TRACE(path);
    Response r = framework::assets::serve(memory.table(), path);
    // A damaged entry must not fall back to the page, although /index.html is present and intact.
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.is_page);
  }
}

TEST(Serve, NotFoundWhenEvenThePageIsMissing) {
  MemoryTable memory = table_of({{"/app.js", "1"}});
  Response r = framework::assets::serve(memory.table(), "/nope");
  // The fallback needs /index.html; without it an unknown path is a 404, while exact matches still
  // work.
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(framework::assets::serve(memory.table(), "/app.js").status, 200);
}

TEST(Serve, EmptyFile) {
  MemoryTable memory = table_of({{"/index.html", "page"}, {"/empty.css", ""}});
  Response r = framework::assets::serve(memory.table(), "/empty.css");
  // An empty body is also what 404 and 500 return, so the status is what marks this as a file that
  // was found.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.content_type, "text/css");
}

TEST(ContentType, SignatureFirstThenExtension) {
  // The length is passed because the text contains zero bytes; without it the string would end
  // after the fifth character. RIFF, four size bytes and "WAVEfmt " make 16.
  const std::string wav = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  struct Case {
    std::string path, body, type;
  };
  // RIFF alone decides nothing: the type needs WAVE or WEBP after the four size bytes. A matching
  // signature beats the extension, as with /sounds/chime.js, but SVG is known by its extension
  // only. The extension ignores case and must follow a dot in the last path part, so /x.d/file and
  // /js have none.
  const Case cases[] = {
      {"/sounds/complete.wav", wav, "audio/x-wav"},
      {"/sounds/chime", wav, "audio/x-wav"},
      {"/sounds/chime.js", wav, "audio/x-wav"},
      {"/a.wav", "not a wave", "application/octet-stream"},
      {"/a.wav", "RIFF", "application/octet-stream"},
      {"/a.webp", std::string("RIFF\x10\x00\x00\x00WEBP", 12), "image/webp"},
      {"/a.png", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/mark", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "application/octet-stream"},
      {"/page.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"/x.css", "body{}", "text/css"},
      {"/x.html", "<p>", "text/html"},
      {"/x.js", "1", "text/javascript"},
      {"/X.JS", "1", "text/javascript"},
      {"/x.json", "{}", "application/octet-stream"},
      {"/x.txt", "text", "application/octet-stream"},
      {"/x.d/file", "text", "application/octet-stream"},
      {"/js", "text", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(framework::assets::content_type(c.path, c.body), c.type);
  }
}

TEST(PolicyWithHashes, InsertsAfterSelfInScriptSrc) {
  const std::vector<std::string_view> two = {"'sha256-A='", "'sha256-B='"};
  const Table table{{}, two};
  struct Case {
    std::string policy, expected;
  };
  // The hashes go right after 'self', or after the last source if there is no 'self', leaving the
  // space before the semicolon in place. The directive name must match in full, so script-src-elem
  // is left alone, and a policy without script-src does not gain one.
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self'"},
      {"script-src 'self' blob:", "script-src 'self' 'sha256-A=' 'sha256-B=' blob:"},
      {"default-src 'none'; script-src blob: ; img-src 'self'",
       "default-src 'none'; script-src blob: 'sha256-A=' 'sha256-B=' ; img-src 'self'"},
      {"script-src 'self'", "script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"script-src-elem 'self'; default-src 'self'", "script-src-elem 'self'; default-src 'self'"},
      {"default-src 'self'", "default-src 'self'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(framework::assets::policy_with_hashes(c.policy, table), c.expected) << c.policy;
  // With no hashes the policy comes back unchanged.
  EXPECT_EQ(framework::assets::policy_with_hashes("script-src 'self'", Table{}),
            "script-src 'self'");
}

TEST(PolicyWithHashes, ProgramPolicyWithFixtureHashes) {
  MemoryTable memory = fixture_table();
  std::string policy =
      framework::assets::policy_with_hashes(config::kContentSecurityPolicy, memory.table());
  std::string sources;
  for (const std::string& hash : memory.packed.script_hashes)
    sources += " " + hash;
  // 37 is the length of the text up to and including script-src 'self', so substr(37) is the rest
  // of the policy after the insertion point.
  EXPECT_EQ(policy, "default-src 'self'; script-src 'self'" + sources +
                        std::string(config::kContentSecurityPolicy.substr(37)));
  // Each hash adds its 53 characters and a leading space, so four add 216 to the policy's own 354,
  // giving 570.
  EXPECT_EQ(policy.size(), 354 + 4 * 54u);
}

// The table built into this executable (whatever interface the build packed).
TEST(EmbeddedAssets, EveryEntryUnpacksAndEveryScriptIsHashed) {
  const Table& table = embedded_assets();
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_FALSE(table.entries.empty());
  std::vector<std::string> expected_hashes;
  for (const Entry& entry : table.entries) {
    SCOPED_TRACE(entry.path);
    Response r = framework::assets::serve(table, entry.path);
    EXPECT_EQ(r.status, 200);
    // The original files are not at hand for this table, so the length is compared instead of the
    // content.
    EXPECT_EQ(r.body.size(), entry.size);
    if (entry.path.ends_with(".js")) {
      EXPECT_EQ(r.content_type, "text/javascript");
      // Collected in entry order, so the comparison below fails on a missing, extra, stale or
      // misplaced hash in the table.
      expected_hashes.push_back(pack_assets::script_hash_source(r.body));
    }
  }
  std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(hashes, expected_hashes);
  Response page = framework::assets::serve(table, "/");
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_TRUE(page.is_page);
  std::string policy = framework::assets::policy_with_hashes(config::kContentSecurityPolicy, table);
  // The leading space checks that the hash stands as a source of its own, not joined to the one
  // before it.
  for (const std::string& hash : expected_hashes)
    EXPECT_NE(policy.find(" " + hash), std::string::npos) << hash;
}

}  // namespace
