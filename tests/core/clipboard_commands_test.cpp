// Clipboard commands and clipboard images against the real X server, with xclip and the GTK
// fixture as the other client. Skipped without $DISPLAY.
#include "history/clipboard_commands.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "history/images.hpp"
#include "history/history.hpp"
#include "platform/pasteboard.hpp"
#include "support.hpp"

namespace {

namespace pb = platform::pasteboard;
using test_support::ClipboardLock;
using test_support::GtkOwner;
using test_support::png_of;
using test_support::random_image;
using test_support::TempDir;
using test_support::tiff_of;
using test_support::unbase64;
using test_support::xclip_in;
using test_support::xclip_out;

// No window of ours holds the clipboard here: every read goes to the X server.
const clipboard_commands::OwnClipboardText kNoOwnText = [] { return std::nullopt; };
const images::OwnClipboardCheck kNotOurs = [] { return false; };

// One message serves both an empty clipboard and one that holds no text, so callers cannot tell
// the two apart by it.
constexpr const char* kNoText =
    "clipboard error: The clipboard contents were not available in the requested format or the "
    "clipboard is empty.";

// Tests that touch the clipboard may run as parallel processes on one X server: they take the
// same per-display lock as the other clipboard tests.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but GoogleTest still calls TearDown,
    // which is why the display is checked there again.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    lock_.emplace();
  }
  void TearDown() override {
    // Clearing comes before the lock is released. In the other order another test process could
    // already have copied something, and this call would wipe it.
    if (std::getenv("DISPLAY")) (void)pb::clear();
    lock_.reset();
  }

 private:
  std::optional<ClipboardLock> lock_;
};

const auto kApp = models::InstalledApp{"Fixture App", "fixture-app", std::nullopt};

// The application callback counts its calls. It must run once when text was read and not at all
// when the read failed, so the lookup has to come after the text.
TEST_F(Clipboard, SnapshotReadsTextThenAsksForTheApplication) {
  struct Case {
    std::string target;
    std::string bytes;
    std::optional<std::string> text;  // nothing: the no-text error
  };
  // More than the 262,140 bytes that a core X request can carry, so this row also covers text too
  // large for one plain transfer.
  std::string big(300'000, 'z');
  // Empty text is a successful snapshot with an empty string, while a clipboard offering only a
  // picture is an error. The two must not be merged into one case.
  const Case cases[] = {
      {"", "hello", "hello"},
      {"", "h\xc3\xa9llo \xe4\xb8\xad", "h\xc3\xa9llo \xe4\xb8\xad"},
      {"", "", ""},
      {"", big, big},
      {"image/png", png_of(random_image(4, 4, false, 1)), std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, c.target, c.bytes));
    int asked = 0;
    auto snapshot = clipboard_commands::read_clipboard_snapshot(kNoOwnText, [&] {
      ++asked;
      return std::optional(kApp);
    });
    if (c.text) {
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
      EXPECT_EQ(snapshot->text.size(), c.text->size());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300,000 characters; the size
      // check above gives the useful detail.
      EXPECT_TRUE(snapshot->text == *c.text);
      EXPECT_EQ(snapshot->source_app, kApp);
      EXPECT_EQ(asked, 1);
    } else {
      ASSERT_FALSE(snapshot.has_value());
      EXPECT_EQ(snapshot.error(), kNoText);
      EXPECT_EQ(asked, 0);
    }
  }
  // After this nobody owns the clipboard, which has to give the same error as an owner without
  // text.
  ASSERT_TRUE(pb::clear().has_value());
  auto empty =
      clipboard_commands::read_clipboard_snapshot(kNoOwnText, [] { return std::optional(kApp); });
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), kNoText);
}

TEST_F(Clipboard, SnapshotSinceAMarkerSkipsAnUnchangedClipboard) {
  // The rest of the test depends on owner changes being counted; without that a marker could not
  // show that the clipboard is unchanged.
  ASSERT_TRUE(pb::tracks_changes());
  // Counts over the whole test, so a later expectation of 1 means that no further lookup happened
  // since the first read.
  int asked = 0;
  const clipboard_commands::ActiveApp app = [&] {
    ++asked;
    return std::optional(kApp);
  };
  // Reads against a marker and expects success, with a new marker in the result. It uses EXPECT
  // because ASSERT needs a function returning void; on failure an empty value is handed back.
  auto since = [&](std::uint64_t marker) {
    auto read = clipboard_commands::read_clipboard_snapshot_since(kNoOwnText, app, marker);
    EXPECT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read.has_value() && read->marker.has_value());
    return read.value_or(clipboard_commands::SnapshotSince{});
  };
  // An owner change reaches the service as an event: wait until it has counted it.
  auto counted = [](std::uint64_t before) {
    // Waits at most 100 times 10 ms, about one second, and goes on as soon as the count moves.
    for (int tries = 0; tries < 100 && pb::change_count() == before; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(pb::change_count(), before);
  };

  // The count has to be taken before the copy. Taken afterwards it might already include the
  // change, and the wait would see no further movement.
  std::uint64_t before = pb::change_count();
  std::string big(3'000'000, 'b');
  ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, "", big));
  counted(before);
  auto first = since(0);  // 0 is never a marker: the first poll always reads
  ASSERT_TRUE(first.snapshot.has_value());
  EXPECT_EQ(first.snapshot->text.size(), big.size());
  EXPECT_EQ(asked, 1);

  // With the current marker the result succeeds but carries no snapshot, and it hands the same
  // marker back for the next poll.
  auto again = since(*first.marker);
  EXPECT_FALSE(again.snapshot.has_value());
  EXPECT_EQ(again.marker, first.marker);
  EXPECT_EQ(asked, 1) << "an unchanged clipboard reads nothing";

  // Another client's copy, then our own write: each is new, with a new marker.
  std::uint64_t marker = *first.marker;
  for (std::string text : {"copied elsewhere", "written by us"}) {
    // A fresh baseline for each round, again taken before the clipboard changes hands.
    before = pb::change_count();
    bool ours = text == "written by us";
    ASSERT_TRUE(ours ? clipboard_commands::write_clipboard(text).has_value()
                     : xclip_in(pb::Selection::Clipboard, "", text));
    counted(before);
    // Polls with the marker of the round before, as a real poller would. Our own write is reported
    // just like a foreign copy, so a caller wanting to ignore its own text has to do that itself.
    auto next = since(marker);
    ASSERT_TRUE(next.snapshot.has_value()) << text;
    EXPECT_EQ(next.snapshot->text, text);
    EXPECT_NE(next.marker, std::optional(marker));
    marker = *next.marker;
  }

  // A marker that is not current reads, as does a clipboard without text (the no-text error).
  EXPECT_TRUE(since(marker + 7).snapshot.has_value());
  before = pb::change_count();
  ASSERT_TRUE(
      xclip_in(pb::Selection::Clipboard, "image/png", png_of(random_image(2, 2, false, 1))));
  counted(before);
  // Called directly because the helper above expects success. The marker is out of date, so the
  // clipboard is really read and the missing text comes back as an error.
  auto image = clipboard_commands::read_clipboard_snapshot_since(kNoOwnText, app, marker);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error(), kNoText);
}

// The text is checked from both sides: xclip reads it as UTF8_STRING, then the program's own
// reader takes it back. The empty string matters, since writing it must leave empty text on the
// clipboard and not an empty clipboard, which would be an error.
TEST_F(Clipboard, WriteIsSeenByOtherClients) {
  for (std::string text : {"", "copy me", "line one\nline two \xe2\x9c\x93"}) {
    ASSERT_TRUE(clipboard_commands::write_clipboard(text).has_value());
    EXPECT_EQ(xclip_out(pb::Selection::Clipboard, "UTF8_STRING"), text);
    // An unknown application does not fail the read; the snapshot just has no source.
    auto back =
        clipboard_commands::read_clipboard_snapshot(kNoOwnText, [] { return std::nullopt; });
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->text, text);
    EXPECT_EQ(back->source_app, std::nullopt);
  }
  // ordered_json keeps the order in which keys were added, so the dump can be compared as a
  // string. A missing path is written as null and not left out.
  nlohmann::ordered_json j = models::ClipboardSnapshot{"t", kApp};
  EXPECT_EQ(j.dump(),
            R"({"text":"t","sourceApp":{"name":"Fixture App","id":"fixture-app","path":null}})");
}

TEST_F(Clipboard, ImagePresenceAndPreview) {
  // One picture on each side of the thumbnail limit: 200 by 100 keeps its size, while 600 by 300
  // is reduced to 256 by 300 * 256 / 600 = 128.
  const images::RgbaImage wide = random_image(200, 100, false, 2),
                          wider = random_image(600, 300, false, 3);
  // The signature belongs to the full-size pixels, not to the thumbnail. Presence and preview are
  // separate columns because presence follows the offered type alone: the corrupt PNG is present
  // but has no preview.
  struct Case {
    std::string target;
    std::string bytes;
    bool present;
    std::optional<images::Size> preview;
    std::string signature;
  };
  // The signatures are computed here from the pixels, independently of the clipboard path.
  const Case cases[] = {
      {"image/png", png_of(wide), true, images::Size{200, 100},
       images::image_signature(200, 100, wide.pixels)},
      {"image/png", png_of(wider), true, images::Size{256, 128},
       images::image_signature(600, 300, wider.pixels)},
      {"image/png", "\x89PNG\r\n\x1a\n corrupt", true, std::nullopt, ""},
      {"", "only text", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, c.target, c.bytes));
    EXPECT_EQ(images::has_clipboard_image_format_impl(kNotOurs), c.present) << c.target;
    auto preview = images::clipboard_image_preview(kNotOurs);
    ASSERT_EQ(preview.has_value(), c.preview.has_value());
    if (!preview) continue;
    EXPECT_EQ(preview->signature, c.signature);
    // The prefix is 22 characters long, which is the number cut off below before the base64 is
    // decoded.
    ASSERT_TRUE(preview->data_url.starts_with("data:image/png;base64,"));
    auto thumb = images::decode_image(unbase64(std::string_view(preview->data_url).substr(22)));
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(images::Size(thumb->image.width, thumb->image.height), *c.preview);
  }
  ASSERT_TRUE(pb::clear().has_value());
  EXPECT_FALSE(images::has_clipboard_image_format_impl(kNotOurs));
  EXPECT_FALSE(images::clipboard_image_preview(kNotOurs).has_value());
}

// The content is just the word bytes, so presence cannot depend on decoding. A negative answer is
// remembered like a positive one, and the last row offers the same type as the first but through a
// new owner, so it has to be asked again.
TEST_F(Clipboard, ImagePresenceIsAskedOncePerOwner) {
  const std::pair<std::string, bool> owners[] = {
      {"image/png", true}, {"", false}, {"image/jpeg", true}, {"image/png", true}};
  for (const auto& [target, present] : owners) {
    ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, target, "bytes"));
    // Taken after the copy, so only requests caused by the two presence checks are counted.
    const auto sent = pb::requests_sent();
    EXPECT_EQ(images::has_clipboard_image_format_impl(kNotOurs), present) << target;
    EXPECT_EQ(pb::requests_sent(), sent + 1) << "a new owner is asked: " << target;
    EXPECT_EQ(images::has_clipboard_image_format_impl(kNotOurs), present) << target;
    EXPECT_EQ(pb::requests_sent(), sent + 1) << "the same owner is not asked again: " << target;
  }
}

// The remembered preview is tied to the clipboard owner and not to the picture: the same owner
// gets the stored answer, and a new owner with equal bytes is read afresh.
TEST_F(Clipboard, APictureIsReadForItsPreviewOnce) {
  const images::RgbaImage a = random_image(600, 300, false, 7),
                          b = random_image(500, 200, false, 8);
  const std::string sig_a = images::image_signature(a.width, a.height, a.pixels);
  ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, "image/png", png_of(a)));
  auto first = images::clipboard_image_preview(kNotOurs);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->signature, sig_a);
  // Asked again while the same owner holds it: the same answer, the owner is not asked again.
  const auto sent = pb::requests_sent();
  EXPECT_EQ(images::clipboard_image_preview(kNotOurs), first);
  EXPECT_EQ(pb::requests_sent(), sent);
  // The same picture copied again is read again and gives the same answer; another one its own.
  ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, "image/png", png_of(a)));
  EXPECT_EQ(images::clipboard_image_preview(kNotOurs), first);
  // Only an increase is required, because a full read may take more than one request.
  EXPECT_GT(pb::requests_sent(), sent);
  ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, "image/png", png_of(b)));
  auto second = images::clipboard_image_preview(kNotOurs);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->signature, images::image_signature(b.width, b.height, b.pixels));
  // Text after the picture: no preview.
  ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, "", "text"));
  EXPECT_FALSE(images::clipboard_image_preview(kNotOurs).has_value());
}

// The order in which the owner lists its types must not matter, only the preference among them.
// Pictures a and b differ in size, so the signature tells which offer was used.
TEST_F(Clipboard, PngIsPreferredOverTiffAndJpeg) {
  TempDir dir;
  const images::RgbaImage a = random_image(20, 10, false, 4), b = random_image(30, 15, false, 5);
  const std::string tiff_a = tiff_of(a), png_a = png_of(a), png_b = png_of(b);
  const std::string sig_a = images::image_signature(a.width, a.height, a.pixels);
  const std::string sig_b = images::image_signature(b.width, b.height, b.pixels);
  struct Case {
    std::vector<std::pair<std::string, std::string>> offers;
    std::optional<std::string> signature;
  };
  // In the first row TIFF is listed first but PNG wins, giving b. Two rows offer PNG bytes under
  // the JPEG type and still decode to a. In the last row the preferred PNG is broken, and the read
  // fails instead of turning to the good TIFF.
  const Case cases[] = {
      {{{"image/tiff", tiff_a}, {"image/png", png_b}}, sig_b},
      {{{"image/jpeg", png_a}, {"image/tiff", tiff_a}}, sig_a},
      {{{"text/plain", "x"}, {"image/tiff", tiff_a}}, sig_a},  // same pixels as from PNG
      {{{"image/jpeg", png_a}, {"text/plain", "x"}}, sig_a},   // the bytes decide the format
      {{{"image/tiff", tiff_a}, {"image/png", "\x89PNG\r\n\x1a\n bad"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Offers several types at once. It lives for one round of the loop, so each row starts with a
    // new owner, and ready() has to hold before anything is read.
    GtkOwner owner(dir, c.offers);
    ASSERT_TRUE(owner.ready());
    EXPECT_TRUE(images::has_clipboard_image_format_impl(kNotOurs));
    auto image = images::read_clipboard_image_rgba(kNotOurs);
    ASSERT_EQ(image.has_value(), c.signature.has_value()) << c.offers[0].first;
    if (image) {
      EXPECT_EQ(images::image_signature(image->width, image->height, image->pixels), *c.signature);
    }
  }
}

class ClipboardHistory : public Clipboard {
 protected:
  void SetUp() override {
    Clipboard::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it opens a database.
    if (IsSkipped()) return;
    auto opened = db::open_db(dir_.path());
    ASSERT_TRUE(opened.has_value());
    db_ = *opened;
  }
  // Declared before db_, so it is destroyed after it: the fixture lets go of its database before
  // the directory goes.
  TempDir dir_;
  std::shared_ptr<db::Db> db_;
};

// Follows one picture through the whole round: clipboard, preview, history, a second save, and
// back to the clipboard for another client.
TEST_F(ClipboardHistory, ScreenshotFromTheClipboardAndBack) {
  const images::RgbaImage img = random_image(200, 100, false, 6);
  ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, "image/png", png_of(img)));
  const auto preview = images::clipboard_image_preview(kNotOurs);
  ASSERT_TRUE(preview.has_value());

  auto saved = db::save_screenshot_history(*db_, {std::nullopt, true}, kNotOurs);
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  ASSERT_TRUE(saved->kept);
  // The clipboard has not changed, so the second save succeeds as a call and reports why it kept
  // nothing, which is different from an error.
  auto again = db::save_screenshot_history(*db_, {std::nullopt, true}, kNotOurs);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->reason, "duplicate image");
  {
    // The inner block ends the statement and the connection handle before the next save uses the
    // database.
    auto c = db_->conn();
    auto s = db::Statement::prepare(c, "SELECT image_signature FROM clipboard_history");
    ASSERT_TRUE(s.has_value() && s->step().value_or(false));
    // The history and the preview must compute the same signature for one picture.
    EXPECT_EQ(s->column_text(0), preview->signature);
  }

  // Replaces the picture with text, which also means that the later load cannot pass by finding
  // the old picture still there.
  ASSERT_TRUE(xclip_in(pb::Selection::Clipboard, "", "just text"));
  auto none = db::save_screenshot_history(*db_, {std::nullopt, false}, kNotOurs);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "clipboard error: No image on the clipboard.");

  auto loaded = db::load_screenshot_to_clipboard(*db_, *saved->id);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  auto png = xclip_out(pb::Selection::Clipboard, "image/png");
  ASSERT_TRUE(png.has_value());
  // Equal pixels show that neither storing the picture nor putting it back loses anything.
  auto back = test_support::strict_png_decode(*png);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, 200u);
  EXPECT_EQ(back->height, 100u);
  EXPECT_TRUE(back->pixels == img.pixels);
}

}  // namespace
