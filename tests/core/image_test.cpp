/*
 * Checks the image code on raw RGBA buffers, four bytes a pixel with rows from the top: hashing,
 * Base64, scaling, encoding, decoding and previews. Encoded output is mostly read back by an
 * independent reader, the strict PNG decoder or GdkPixbuf, and compared with the input, so an
 * encoder and a decoder that share a mistake cannot hide it. Input for the decoders is built here
 * with TurboJPEG and libpng or comes from the support helpers, and is then cut or patched for the
 * failure cases. Failures arrive as error text that is compared too, so changing a message breaks
 * tests. The tests share no fixture and can run in any order.
 */
#include "history/images.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include "support.hpp"

namespace {

using images::RgbaImage;
using Pixels = std::vector<std::uint8_t>;
using test_support::png_header_only;
using test_support::png_of;
using test_support::random_image;
using test_support::strict_png_decode;
using test_support::tiff_of;
using test_support::TiffLayout;
using test_support::unbase64;

// Compresses at quality 95 without chroma subsampling (4:4:4), so that flat colours come back
// nearly unchanged. JPEG has no alpha, so the fourth byte of each pixel is lost. The 0 after the
// width is the row pitch and means tightly packed rows.
std::string jpeg_of(const RgbaImage& img) {
  tjhandle tj = tjInitCompress();
  // A null buffer makes TurboJPEG allocate the output itself. It must therefore be released with
  // tjFree, and only after the bytes have been copied into the string.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, img.pixels.data(), int(img.width), 0, int(img.height), TJPF_RGBA, &out,
                        &size, TJSAMP_444, 95, 0),
            0);
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// --- signature, Base64

TEST(ImageSignature, KnownVectors) {
  // The signature reads width x height, then the byte count, then the hash as 16 hex digits. An
  // empty image hashes no bytes and so shows the hash's starting value.
  struct Case {
    std::uint32_t w, h;
    Pixels pixels;
    const char* signature;
  };
  const Case cases[] = {
      {1, 1, {255, 0, 0, 255}, "1x1:4:6960db6491cbfed3"},
      {0, 0, {}, "0x0:0:cbf29ce484222325"},  // the offset basis
  };
  for (const Case& c : cases)
    EXPECT_EQ(images::image_signature(c.w, c.h, c.pixels), c.signature);
  // Published FNV-1a 64 test vectors.
  auto fnv = [](std::string_view s) {
    return images::fnv1a64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(fnv("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv("foobar"), 0x85944171f73967e8ull);
}

TEST(ImageSignature, LeadingZerosAreKept) {
  // Search a short input whose hash starts with a zero nibble; the text keeps 16 digits.
  for (std::uint8_t v = 0;; ++v) {
    Pixels p = {v, v, v, 255};
    // Shifting right by 60 leaves the top four bits, which are the first hex digit of the text. If
    // the number were printed without padding, such a hash would come out a digit short.
    if (images::fnv1a64(p) >> 60 == 0) {
      std::string sig = images::image_signature(1, 1, p);
      EXPECT_EQ(sig.size(), std::string("1x1:4:").size() + 16) << sig;
      // "1x1:4:" is six characters long, so index 6 is the first digit of the hash.
      EXPECT_EQ(sig.substr(6, 1), "0");
      break;
    }
    // Ends the search with a failure once all 256 values are used up. Without it v would wrap from
    // 255 to 0 and the loop would never stop.
    ASSERT_NE(v, 255);
  }
}

TEST(Base64, Rfc4648Vectors) {
  // The inputs of one to six bytes go through both padding lengths and none. The last pair reaches
  // the end of the alphabet: ff fe splits into the six-bit groups 63, 63 and 56, which give "//4"
  // and one "=", so the URL-safe alphabet would fail here.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(images::base64(in), out) << in;
  EXPECT_EQ(images::png_data_url("f"), "data:image/png;base64,Zg==");
}

// --- sizes and scaling

TEST(Downscale, FittedSizes) {
  struct Case {
    std::uint32_t w, h, max;
    images::Size expected;
  };
  // The longer side is brought down to max and the other follows in proportion, rounded but never
  // below 1: 4000x1000 at 2048 gives 1000 * 2048 / 4000 = 512. Pictures that already fit are never
  // enlarged, and a max of 0 means no limit.
  const Case cases[] = {
      {4000, 1000, 2048, {2048, 512}},  {10000, 1, 2048, {2048, 1}},
      {1000, 1000, 2048, {1000, 1000}}, {4000, 3000, 256, {256, 192}},
      {600, 300, 256, {256, 128}},      {200, 100, 256, {200, 100}},
      {256, 256, 256, {256, 256}},      {257, 10, 256, {256, 10}},
      {9000, 7000, 0, {9000, 7000}},    {1000, 5, 100, {100, 1}},  // 0.5 rounds away from zero
      {1000, 3, 100, {100, 1}},                                    // 0.3 rounds to 0, kept at 1
      {1000, 15, 100, {100, 2}},                                   // 1.5 -> 2
      {1, 4000, 256, {1, 256}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(images::fitted_size(c.w, c.h, c.max), c.expected)
        << c.w << "x" << c.h << "@" << c.max;
}

TEST(Downscale, EncodedSizesFollowTheTable) {
  // 300x40 shows the rounding in a real picture: 40 * 256 / 300 is 34.13, so 34 rows. 100x50
  // already fits within 256 and keeps its size.
  const std::pair<images::Size, images::Size> cases[] = {
      {{600, 300}, {256, 128}}, {{300, 40}, {256, 34}}, {{100, 50}, {100, 50}}};
  for (auto [from, to] : cases) {
    RgbaImage img = random_image(from.width, from.height, false, 3);
    auto png = images::downscale_rgba_to_png(img.width, img.height, img.pixels, 256);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto back = strict_png_decode(*png);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(images::Size(back->width, back->height), to);
    // Without scaling, the pixels must survive bit for bit, colours under partial transparency
    // included.
    if (from == to) {
      EXPECT_EQ(back->pixels, img.pixels);
    }
  }
}

// A 2x1 picture needs exactly 8 bytes. One byte too few and one too many are both refused, the
// latter even with max 0, where nothing would be scaled. This is stricter than png_encode_rgba,
// which accepts a longer buffer.
TEST(Downscale, BufferLengthMustMatchExactly) {
  Pixels seven(7), nine(9), eight(8);
  EXPECT_EQ(images::downscale_rgba_to_png(2, 1, seven, 256).error(),
            "rgba buffer size 7 does not match 2x1x4");
  EXPECT_EQ(images::downscale_rgba_to_png(2, 1, nine, 0).error(),
            "rgba buffer size 9 does not match 2x1x4");
  EXPECT_TRUE(images::downscale_rgba_to_png(2, 1, eight, 256).has_value());
}

TEST(Downscale, AreaAverages) {
  struct Case {
    std::uint32_t w, h;
    Pixels in;
    images::Size to;
    Pixels out;
  };
  // Every channel is averaged by covered area on its own, alpha included, with no weighting of
  // colour by alpha. For 3x1 to 2x1 the first target is (0 * 1 + 90 * 0.5) / 1.5 = 30 and the
  // second (90 * 0.5 + 180 * 1) / 1.5 = 150. For 1x4 the lower target is (30 + 41) / 2 = 35.5,
  // stored as 36.
  const Case cases[] = {
      // 2x2 -> 1x1: the mean of the four pixels
      {2,
       2,
       {0, 0, 0, 255, 100, 40, 8, 255, 200, 80, 16, 255, 100, 0, 0, 255},
       {1, 1},
       {100, 30, 6, 255}},
      // 3x1 -> 2x1: each target covers 1.5 source pixels
      {3,
       1,
       {0, 0, 0, 0, 90, 90, 90, 90, 180, 180, 180, 180},
       {2, 1},
       {30, 30, 30, 30, 150, 150, 150, 150}},
      // 1x4 -> 1x2 vertically
      {1,
       4,
       {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 41, 0, 0, 255},
       {1, 2},
       {15, 0, 0, 255, 36, 0, 0, 255}},
      // 8x2 -> 4x1: rows of whole 16-byte blocks; halves round up
      {8,
       2,
       {0,   0, 0, 255, 10,  1, 2,  255, 20,  2, 4,  255, 30,  3, 6,  255,
        40,  4, 8, 255, 50,  5, 10, 255, 60,  6, 12, 255, 70,  7, 14, 255,
        100, 0, 0, 255, 110, 1, 2,  255, 120, 2, 4,  255, 130, 3, 6,  255,
        140, 4, 8, 255, 150, 5, 10, 255, 160, 6, 12, 255, 170, 7, 14, 255},
       {4, 1},
       {55, 1, 1, 255, 75, 3, 5, 255, 95, 5, 9, 255, 115, 7, 13, 255}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(images::resize_area(c.w, c.h, c.in, c.to), c.out) << c.w << "x" << c.h;
  // A flat image stays flat at any ratio.
  RgbaImage flat{997, 613, Pixels(997 * 613 * 4)};
  for (std::size_t i = 0; i < flat.pixels.size(); ++i)
    flat.pixels[i] = std::uint8_t(37 + (i % 4) * 50);
  auto small = images::resize_area(flat.width, flat.height, flat.pixels, {256, 157});
  for (std::size_t i = 0; i < small.size(); ++i)
    ASSERT_EQ(small[i], 37 + (i % 4) * 50) << i;
}

// --- encoding

TEST(PngEncode, RejectsBadSizes) {
  Pixels eight(8), seven(7);
  EXPECT_EQ(images::png_encode_rgba(2, 1, seven).error(),
            "RGBA pixel buffer was rejected for a size mismatch");
  // The size needed here is close to 2^66 bytes, more than 64 bits can hold. In 32-bit arithmetic
  // it would wrap to 4, and the eight bytes given would seem to be enough.
  EXPECT_EQ(images::png_encode_rgba(0xffffffffu, 0xffffffffu, eight).error(),
            "RGBA pixel buffer was rejected for a size mismatch");
  // A picture with a zero side needs no bytes, so the buffer is long enough and the length check
  // does not catch it. The refusal has to come from the encoding step, hence the other message.
  for (auto [w, h] : {std::pair{0u, 1u}, {1u, 0u}, {0u, 0u}}) {
    auto r = images::png_encode_rgba(w, h, eight);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("PNG encode failed: ")) << r.error();
  }
}

TEST(BmpEncode, GdkPixbufReadsTheSamePixels) {
  // Widths whose rows need 0 to 3 bytes of padding; a tall one; alpha is dropped.
  for (auto [w, h] : {std::pair{1u, 1u}, {2u, 3u}, {3u, 2u}, {4u, 5u}, {7u, 300u}}) {
    Pixels rgba(std::size_t(w) * h * 4);
    // The pattern gives neighbouring channels, pixels and rows different values, so that swapped
    // red and blue, a flipped row order or wrong padding shows up in the comparison.
    for (std::size_t i = 0; i < rgba.size(); ++i)
      rgba[i] = std::uint8_t((i * 37 + i / 7) & 0xff);
    auto bmp = images::bmp_encode_rgba(w, h, rgba);
    ASSERT_TRUE(bmp.has_value()) << bmp.error();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
    ASSERT_NE(loader, nullptr);
    GError* error = nullptr;
    // Closing the loader finishes the decoding and can still report an error, for instance for a
    // file that ends early, so both calls must succeed before the pixbuf is used.
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bmp->data()),
                                        bmp->size(), &error) &&
                gdk_pixbuf_loader_close(loader, &error);
    ASSERT_TRUE(read) << (error ? error->message : "");
    // The pixbuf belongs to the loader and is not released here. It and the pixel pointer taken
    // from it are valid only until the loader is unreferenced at the end of the loop body.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), int(w));
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), int(h));
    // Channel count and row stride are asked for, not assumed: GdkPixbuf may pad its rows or add
    // an alpha channel. The comparison below therefore looks at the first three channels only.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(px[y * stride + x * channels + c], rgba[(std::size_t(y) * w + x) * 4 + c])
              << w << "x" << h << " at " << x << "," << y;
    g_object_unref(loader);
  }
  Pixels seven(7);
  EXPECT_EQ(images::bmp_encode_rgba(2, 1, seven).error(),
            "RGBA pixel buffer was rejected for a size mismatch");
  EXPECT_FALSE(images::bmp_encode_rgba(0, 1, seven).has_value());
}

TEST(PngEncode, EveryOutputPassesAStrictReader) {
  // LastPixel254 is an opaque picture except for its very last alpha byte. An encoder that decides
  // on RGB after looking at only part of the picture would lose that 254.
  enum class Alpha { Opaque, Random, LastPixel254 };
  struct Case {
    std::uint32_t w, h;
    Alpha alpha;
    images::PngOptions options = images::kFastPng;
    bool flat = false;  // one colour throughout: deflate output far smaller than the rows
  };
  // Stripes hold at least 2 MB of rows: 1025x1024 RGBA and 1023x1499 RGB make two stripes (one
  // of them uneven), 3000x2001 several and more than one 8 MB IDAT chunk, 1500000x2 one row a
  // stripe.
  const Case cases[] = {
      {1, 1, Alpha::Opaque},
      {1, 1, Alpha::Random},
      {3, 5, Alpha::Random},
      {37, 23, Alpha::Opaque},
      {1001, 3, Alpha::LastPixel254},
      {1025, 1024, Alpha::Random},
      {1023, 1499, Alpha::Opaque},
      {1023, 1499, Alpha::LastPixel254},
      {3000, 2001, Alpha::Random},
      {2048, 2048, Alpha::Opaque, images::kFastPng, true},
      {1500000, 2, Alpha::Random},
      {64, 48, Alpha::Random, images::kLibpngDefaults},
      {63, 47, Alpha::Opaque, images::kLibpngDefaults},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " alpha " +
                              std::to_string(int(c.alpha)) + (c.options.striped ? "" : " libpng");
    // LastPixel254 also starts from an opaque picture, since only Random asks for varying alpha.
    // Its last byte is changed further down, after the pixels have been filled.
    RgbaImage img = random_image(c.w, c.h, c.alpha != Alpha::Random, c.w + c.h);
    if (c.flat) {
      for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(40 * (i % 4 + 1));
    }
    if (c.alpha == Alpha::LastPixel254) img.pixels.back() = 254;
    // Alpha may be dropped only if every pixel is opaque and the options allow it. LastPixel254
    // must therefore stay RGBA.
    const bool stored_as_rgb = c.alpha == Alpha::Opaque && c.options.store_opaque_as_rgb;

    auto png = images::png_encode_rgba(c.w, c.h, img.pixels, c.options);
    ASSERT_TRUE(png.has_value()) << label << ": " << png.error();
    auto strict = strict_png_decode(*png);
    ASSERT_TRUE(strict.has_value()) << label << ": " << strict.error();
    EXPECT_EQ(strict->width, c.w) << label;
    EXPECT_EQ(strict->height, c.h) << label;
    EXPECT_TRUE(strict->pixels == img.pixels) << label;
    // Offset 25 is 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of width, 4 of
    // height and 1 of bit depth. Colour type 2 is RGB and 6 is RGBA.
    EXPECT_EQ(int((*png)[25]), stored_as_rgb ? 2 : 6) << label;  // IHDR colour type

    // The project's own decoder has to agree with the strict reader, and must restore alpha 255
    // for files stored as RGB.
    auto back = images::decode_image(*png);
    ASSERT_TRUE(back.has_value()) << label << ": " << back.error();
    EXPECT_EQ(back->format, images::ImageFormat::Png);
    EXPECT_TRUE(back->image.pixels == img.pixels) << label;
  }
}

TEST(PngEncode, StrictReaderRefusesAZeroChecksum) {
  const std::string png = png_of(random_image(4, 3, false, 8));
  // The untouched file has to pass first; otherwise a refusal below would not prove that the
  // checksum was the reason.
  ASSERT_TRUE(strict_png_decode(png).has_value());
  // A chunk's CRC zeroed, found from the end: IEND's is the last four bytes, the last IDAT's the
  // four before IEND. Each half of the reader refuses it on its own.
  struct Case {
    std::size_t crc_from_end;
    std::string type;
  };
  // IEND is 12 bytes long: length, type and CRC with no data. The CRC of the IDAT before it
  // therefore starts 12 + 4 = 16 bytes from the end.
  for (const Case& c : {Case{4, "IEND"}, Case{16, "IDAT"}}) {
    std::string broken = png;
    broken.replace(broken.size() - c.crc_from_end, 4, std::string(4, '\0'));
    auto r = strict_png_decode(broken);
    ASSERT_FALSE(r.has_value()) << c.type;
    EXPECT_TRUE(r.error().starts_with("chunks: " + c.type + ": CRC 00000000, want ")) << r.error();
    EXPECT_TRUE(r.error().ends_with("; libpng: " + c.type + ": CRC error")) << r.error();
  }
}

TEST(PngEncode, ExtraBytesAreIgnored) {
  RgbaImage img = random_image(5, 4, false, 1);
  Pixels longer = img.pixels;
  // 5x4 needs 80 bytes and gets 93. The 13 trailing bytes must not reach the file.
  longer.resize(longer.size() + 13, 7);
  auto png = images::png_encode_rgba(5, 4, longer);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(images::decode_image(*png)->image.pixels, img.pixels);
}

TEST(PngEncode, CancelStops) {
  RgbaImage img = random_image(1000, 1000, true, 2);
  // The flag is set before the call, so the result does not depend on timing. Cancelling is
  // reported as an ordinary error, never as a shortened file.
  std::atomic<bool> cancel{true};
  auto png = images::png_encode_rgba(1000, 1000, img.pixels, images::kFastPng, &cancel);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), "PNG encode failed: cancelled");
}

// --- decoding

TEST(Decode, SameSignatureFromPngAndTiff) {
  // Partial alpha matters because a decoder that returned colours multiplied by alpha would change
  // the bytes, and the same picture would get a different signature for each format.
  RgbaImage img = random_image(31, 17, false, 9);  // semi-transparent pixels too
  const std::string signature = images::image_signature(img.width, img.height, img.pixels);
  auto png = images::png_encode_rgba(img.width, img.height, img.pixels);
  ASSERT_TRUE(png.has_value());
  for (const auto& [bytes, format] :
       {std::pair{*png, images::ImageFormat::Png},
        std::pair{tiff_of(img, TiffLayout::LzwStrips), images::ImageFormat::Tiff}}) {
    auto decoded = images::decode_image(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->format, format);
    const RgbaImage& d = decoded->image;
    EXPECT_EQ(images::image_signature(d.width, d.height, d.pixels), signature);
  }
}

TEST(Decode, JpegGivesOpaqueRgba) {
  RgbaImage img{16, 8, Pixels(16 * 8 * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); i += 4)
    img.pixels[i] = 200, img.pixels[i + 1] = 40, img.pixels[i + 2] = 90, img.pixels[i + 3] = 255;
  auto decoded = images::decode_image(jpeg_of(img));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->format, images::ImageFormat::Jpeg);
  // The size is asserted first because the loop indexes the decoded pixels. JPEG is lossy, so
  // colours may differ by up to 3.
  ASSERT_EQ(decoded->image.pixels.size(), img.pixels.size());
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    ASSERT_NEAR(decoded->image.pixels[i], img.pixels[i], 3) << i;
}

TEST(Decode, RefusesOversizedImagesFromTheHeader) {
  // A tiny real JPEG whose frame header is patched to 60000x60000.
  RgbaImage small = random_image(8, 8, true, 4);
  std::string jpeg = jpeg_of(small);
  // FF C0 starts the baseline frame header. After the two marker bytes come two of length and one
  // of precision, so the height is at offsets 5 and 6 and the width at 7 and 8, high byte first:
  // ea 60 is 60000.
  std::size_t sof = jpeg.find("\xff\xc0", 2);
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = jpeg[sof + 7] = char(0xea);
  jpeg[sof + 6] = jpeg[sof + 8] = char(0x60);

  // A TIFF whose width and length entries are patched to 100000x100000.
  std::string tiff = tiff_of(small, TiffLayout::LzwStrips);
  ASSERT_EQ(tiff.substr(0, 2), "II");
  // Reads n bytes at an offset as a little-endian number, going from the last byte down. This fits
  // only files that start with "II", which is why the byte order is asserted first.
  auto le = [&tiff](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = v << 8 | std::uint8_t(tiff[at + i]);
    return v;
  };
  // The directory's offset is stored at byte 4. The directory starts with a two-byte entry count,
  // followed by entries of 12 bytes each: tag, type, count, and the value in the last four bytes.
  std::uint32_t ifd = le(4, 4);
  for (std::uint32_t k = 0, n = le(ifd, 2); k < n; ++k) {
    std::size_t entry = ifd + 2 + 12 * k;
    // Tags 256 and 257 are the image width and length. The type must be changed to LONG along with
    // the value, because 100000 does not fit into a 16-bit SHORT.
    if (le(entry, 2) == 256 || le(entry, 2) == 257) {
      tiff[entry + 2] = 4, tiff[entry + 3] = 0;  // LONG
      const std::uint32_t v = 100000;
      for (int i = 0; i < 4; ++i)
        tiff[entry + 8 + i] = char(v >> (8 * i));
    }
  }

  // 20000x5001 is 100,020,000 pixels: neither side is extreme, so it is the product that has to be
  // limited. The JPEG and the TIFF still hold data for 8x8 pixels only, so the size must be
  // refused before that data is judged.
  for (const std::string& bytes :
       {png_header_only(100000, 100000), png_header_only(20000, 5001), jpeg, tiff}) {
    auto decoded = images::decode_image(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().ends_with("is too large")) << decoded.error();
  }
}

TEST(Decode, RejectsOtherFormatsAndCorruptData) {
  auto png = images::png_encode_rgba(4, 4, random_image(4, 4, false, 5).pixels);
  std::string corrupt = png->substr(0, png->size() / 2);
  // Covers empty input, formats that are not supported, a PNG cut in half and a PNG signature with
  // no chunk after it. All have to come back as errors, and the clipboard function adds its own
  // prefix to each.
  const std::string cases[] = {"", "GIF89a....", "BM\x10\x00", corrupt,
                               std::string("\x89PNG\r\n\x1a\n", 8) + "garbage"};
  for (const std::string& bytes : cases) {
    EXPECT_FALSE(images::decode_image(bytes).has_value()) << bytes.size();
    auto clip = images::png_bytes_to_clipboard_image(bytes);
    ASSERT_FALSE(clip.has_value());
    EXPECT_TRUE(clip.error().starts_with("decode captured PNG failed: ")) << clip.error();
  }
  EXPECT_EQ(images::decode_image("GIF89a").error(), "unsupported image format");
}

// `img` written by libpng as 8- or 16-bit RGB or RGBA, plain or interlaced.
std::string libpng_of(const RgbaImage& img, int color_type, int bit_depth, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, img.width, img.height, bit_depth, color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // For RGB the alpha byte is simply not copied, so a picture passed with that colour type should
  // be opaque if it is to come back unchanged.
  const int channels = color_type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  const int bytes = bit_depth / 8;
  std::vector<Pixels> rows(img.height, Pixels(std::size_t(img.width) * channels * bytes));
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      for (int c = 0; c < channels; ++c)
        for (int b = 0; b < bytes; ++b)  // 16-bit samples repeat the byte: v * 257
          rows[y][(std::size_t(x) * channels + c) * bytes + b] =
              img.pixels[(std::size_t(y) * img.width + x) * 4 + c];
  // png_set_rows keeps these pointers without copying the pixels, so the row buffers must neither
  // move nor be freed until png_write_png has returned.
  std::vector<png_bytep> pointers;
  for (Pixels& row : rows)
    pointers.push_back(row.data());
  png_set_rows(png, info, pointers.data());
  // Writes the header, all rows and the end chunk in one call. For Adam7 libpng picks the pixels
  // of each pass from the full rows itself.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(Preview, FromEncodedBytesAsFromTheDecodedImage) {
  // Pictures that are scaled are decoded row by row: the same signature and thumbnail as from
  // the whole decoded image, for every layout a PNG may have.
  struct Case {
    const char* name;
    std::string bytes;
  };
  // 600x300, 997x613 and 300x1000 differ in which side is limited and in how evenly they divide.
  // In the interlaced file no row is sure to be complete before the last pass, and 200x100 already
  // fits, so it takes the path without scaling.
  const Case cases[] = {
      {"RGBA", png_of(random_image(600, 300, false, 11))},
      {"opaque, odd ratio (RGB)", png_of(random_image(997, 613, true, 12))},
      {"tall", png_of(random_image(300, 1000, true, 13))},
      {"16-bit RGB", libpng_of(random_image(520, 260, true, 14), PNG_COLOR_TYPE_RGB, 16, false)},
      {"interlaced RGBA",
       libpng_of(random_image(400, 300, false, 15), PNG_COLOR_TYPE_RGBA, 8, true)},
      {"small, unscaled", png_of(random_image(200, 100, false, 16))},
      {"TIFF", tiff_of(random_image(300, 280, false, 17))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = images::decode_image(c.bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // The expected preview comes from decoding everything first and the tested one straight from
    // the bytes. Both the signature and the thumbnail must match, so a change to either path has
    // to be made in both.
    auto expected = images::image_preview(decoded->image);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(images::encoded_image_preview(c.bytes), expected);
  }
  // A PNG cut short or corrupt within its pixel data gives no preview.
  const std::string whole = png_of(random_image(600, 300, false, 18));
  EXPECT_FALSE(images::encoded_image_preview(whole.substr(0, whole.size() / 2)).has_value());
  std::string damaged = whole;
  // XOR with 0x55 is sure to change the byte, whatever its value. The middle of this file lies
  // within the pixel data, so the header is still readable and the error appears only while the
  // rows are being read.
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_FALSE(images::encoded_image_preview(damaged).has_value());
}

TEST(Preview, SignatureOfTheFullImageAndSmallPicture) {
  RgbaImage img = random_image(600, 300, true, 6);
  auto preview = images::image_preview(img);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->signature, images::image_signature(600, 300, img.pixels));
  // The signature describes the full picture, not the thumbnail: 600 * 300 * 4 = 720000 bytes.
  EXPECT_TRUE(preview->signature.starts_with("600x300:720000:"));
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(preview->data_url.starts_with(prefix));
  auto thumb = strict_png_decode(unbase64(preview->data_url.substr(prefix.size())));
  ASSERT_TRUE(thumb.has_value()) << thumb.error();
  EXPECT_EQ(images::Size(thumb->width, thumb->height), images::Size(256, 128));
  // Pins the exact JSON text, key names and key order included. The strings can be pasted in
  // unescaped because neither Base64 nor a signature contains quotes or backslashes.
  nlohmann::ordered_json j = *preview;
  EXPECT_EQ(j.dump(), R"({"dataUrl":")" + preview->data_url + R"(","signature":")" +
                          preview->signature + R"("})");
}

}  // namespace
