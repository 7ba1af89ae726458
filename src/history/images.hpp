// Clipboard images: decoding PNG/TIFF/JPEG to RGBA, PNG encoding, area-averaging downscale,
// the image signature, and the clipboard image preview and presence test.
// Threads: the codecs are pure and run on any thread (encoding uses threads of its own); the
// clipboard readers block on the clipboard service up to their time-outs.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/models.hpp"

namespace images {

// 8-bit red, green, blue, alpha per pixel, rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class ImageFormat { Png, Tiff, Jpeg };

struct DecodedImage {
  ImageFormat format;
  RgbaImage image;
};

// Decoded images may hold at most this many pixels (400 MB of RGBA). Larger declared sizes are
// refused from the header, before any pixel memory is allocated.
inline constexpr std::uint64_t kMaxDecodedPixels = 100'000'000;

// Decodes PNG, TIFF or JPEG bytes (recognised by their signature) to 8-bit RGBA. Other formats,
// corrupt data and images over kMaxDecodedPixels fail with a description.
std::expected<DecodedImage, std::string> decode_image(std::string_view bytes);

// decode_image for images the program writes to the clipboard; the error is
// "decode captured PNG failed: " + the description.
std::expected<RgbaImage, std::string> png_bytes_to_clipboard_image(std::string_view bytes);

// PNG bytes of the first width*height*4 bytes of `rgba` (more are ignored). A shorter buffer
// fails with "RGBA pixel buffer was rejected for a size mismatch"; a zero side with
// "PNG encode failed: …". Fully opaque images are stored as RGB.
std::expected<std::string, std::string> png_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba);

// An uncompressed 24-bit BMP (rows top-down) of the first width*height*4 bytes of `rgba`, alpha
// dropped: quick to make and to decode, for pictures shown once and thrown away. A shorter buffer
// or a zero side fails like png_encode_rgba; so does a picture beyond BMP's 2 GiB.
std::expected<std::string, std::string> bmp_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba);

// Encoder settings. `striped`: the program's own writer, which deflates horizontal stripes of
// the image on several threads (SUB filter only); else libpng, where a negative level or filter
// set means libpng's default.
struct PngOptions {
  int level = -1;
  int filters = -1;  // PNG_FILTER_* bits
  bool store_opaque_as_rgb = false;
  bool striped = false;
};
// What png_encode_rgba uses: zlib level 3 with the SUB filter, RGB for opaque images, stripes
// deflated in parallel (several times faster than libpng's defaults on screenshots, at about the
// same size).
inline constexpr PngOptions kFastPng{3, 0x10 /* PNG_FILTER_SUB */, true, true};
inline constexpr PngOptions kLibpngDefaults{};
// png_encode_rgba with explicit settings; a set `cancel` flag stops the encode with an error.
std::expected<std::string, std::string> png_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba,
                                                        const PngOptions& options,
                                                        const std::atomic<bool>* cancel = nullptr);

// The size downscale_rgba_to_png produces: unchanged when max_side is 0 or both sides fit,
// else the longer side scaled to max_side, each side rounded half away from zero, at least 1.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};
Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Area-averaged reduction of an RGBA image to `to` (no larger than the source on either side).
std::vector<std::uint8_t> resize_area(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> rgba, Size to);

// PNG bytes of the image scaled to fitted_size. `rgba` must hold exactly width*height*4 bytes,
// else "rgba buffer size <len> does not match <w>x<h>x4".
std::expected<std::string, std::string> downscale_rgba_to_png(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba,
                                                              std::uint32_t max_side);

// 64-bit FNV-1a; `hash` continues a hash of the bytes before these.
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnvOffsetBasis);
// "<w>x<h>:<len>:<fnv1a64 as 16 lower-case hex digits>".
std::string image_signature(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba);

// Padded standard Base64.
std::string base64(std::string_view bytes);
// "data:image/png;base64," + base64(png).
std::string png_data_url(std::string_view png);

// The longer side of a preview.
inline constexpr std::uint32_t kPreviewSide = 256;

// The clipboard targets of images, in order of preference.
inline constexpr std::string_view kImageTargets[] = {"image/png", "image/tiff", "image/jpeg"};

// True while this program's own windows hold the clipboard (they hold only text). Asking the X
// server for our own selection on the main thread would wait on ourselves, so the readers below
// then answer "no image" at once.
using OwnClipboardCheck = std::function<bool()>;

// The first clipboard image (PNG, then TIFF, then JPEG) as RGBA, or nothing when there is no
// image or it cannot be decoded.
std::optional<RgbaImage> read_clipboard_image_rgba(const OwnClipboardCheck& ours);
// Whether the clipboard offers one of the image targets (no data is transferred).
bool has_clipboard_image_format_impl(const OwnClipboardCheck& ours);
// A preview of at most kPreviewSide px with the full image's signature, or nothing. A picture is
// decoded once: asked again while the clipboard holds the same one, the first answer is given.
std::optional<models::ImagePreview> clipboard_image_preview(const OwnClipboardCheck& ours);
std::optional<models::ImagePreview> image_preview(const RgbaImage& image);
// The preview of encoded image bytes (PNG, TIFF or JPEG): image_preview of the decoded image. A PNG
// that needs scaling is decoded row by row, without holding its full-size pixels.
std::optional<models::ImagePreview> encoded_image_preview(std::string_view bytes);

}  // namespace images
