/*
 * Turns encoded pictures into plain RGBA pixels and pixels back into PNG or BMP, and builds the
 * small previews shown for the clipboard image. Input bytes go through decode_image, which picks a
 * decoder, and every decoder checks the declared size before it allocates pixels. A preview pairs
 * a signature of the full-size pixels with a scaled PNG, made either row by row from a PNG or from
 * a fully decoded image. The clipboard functions first ask the ours callback, then compare change
 * counts, and only then contact the owner. Their two caches are static locals, each behind its own
 * mutex, and no lock is held while the clipboard is read or a picture decoded.
 */
#include "history/images.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <png.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include "base/memory.hpp"
#include "base/try.hpp"
#include "platform/pasteboard.hpp"

namespace images {

// write_png_striped looks only at the SUB bit of the filter mask, so a preset with any other
// filter would lose it there without notice. The build stops instead.
static_assert(kFastPng.filters == PNG_FILTER_SUB);

namespace {

using namespace std::chrono_literals;
namespace pb = platform::pasteboard;

// Both limits are passed per call. A read that tries several image targets can therefore use up
// the data limit more than once.
constexpr auto kTargetsTimeout = 1000ms;
constexpr auto kDataTimeout = 5000ms;
// Encoded clipboard images larger than this are not transferred.
constexpr std::size_t kMaxEncodedBytes = 256u << 20;

// width * height * 4, or nothing when it does not fit in size_t.
std::optional<std::size_t> rgba_length(std::uint64_t width, std::uint64_t height) {
  // Each multiplication is checked by itself, since the pixel count may fit while four times that
  // count does not. For 1920x1080 the answer is 8294400.
  std::size_t pixels = 0, bytes = 0;
  if (__builtin_mul_overflow(width, height, &pixels)) return std::nullopt;
  if (__builtin_mul_overflow(pixels, std::size_t{4}, &bytes)) return std::nullopt;
  return bytes;
}

// Decoders call this with header values before allocating, so a tiny file that declares huge sides
// costs no memory. The sides come from 32-bit fields or positive ints, so the product cannot wrap
// in 64 bits. Later unchecked dereferences of rgba_length lean on this limit.
std::expected<void, std::string> check_decoded_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return std::unexpected("image has no pixels");
  if (width * height > kMaxDecodedPixels) {
    return std::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels is too large");
  }
  return {};
}

// --- PNG decoding (libspng: errors are return values)

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Whatever the colour type and depth in the file, the result is 8-bit RGBA without row padding.
// Each libspng call answers 0 on success, and the first other code ends the decode with its text.
std::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected("out of memory");
  auto fail = [](int rc) { return std::unexpected(std::string(spng_strerror(rc))); };
  // Ancillary chunks are kept small; the pixel size is checked below from the header.
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  // The context refers to these bytes without copying them, so they must stay alive until the
  // decode is over.
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return fail(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return fail(rc);
  TRY(check_decoded_size(ihdr.width, ihdr.height));
  // The library states the buffer size for the chosen output format, and the decode call refuses a
  // smaller buffer.
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return fail(rc);
  RgbaImage image{ihdr.width, ihdr.height, std::vector<std::uint8_t>(size)};
  // The TRNS flag applies a transparency chunk to the alpha channel. Without it such pixels would
  // come out opaque.
  if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS)) {
    return fail(rc);
  }
  return image;
}

// --- TIFF decoding (libtiff, from memory)

struct MemoryFile {
  // A borrowed view, so the caller's bytes must outlive the TIFF handle. The position never passes
  // the end: reads are cut short and seeks beyond it are refused.
  std::string_view bytes;
  toff_t position = 0;
  std::string error{};
};

// Answers a short count near the end: at position 90 of 100 bytes, a request for 32 copies 10, and
// the next one gets 0.
tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->position >= file->bytes.size()) return 0;
  auto n = std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->position);
  std::memcpy(buffer, file->bytes.data() + file->position, n);
  file->position += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) {
  return -1;
}
// The offset type is unsigned, so a backward step arrives as a huge number and the addition wraps
// to the right place: from 100, a step of -20 lands on 80. A target before the start wraps to a
// value far beyond the size and is refused, with the position left unchanged.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
  toff_t target = base + offset;
  if (target > file->bytes.size()) return static_cast<toff_t>(-1);
  file->position = target;
  return target;
}
// Nothing to release: the MemoryFile is a local of decode_tiff.
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes.size();
}
// Answering 0 tells libtiff that no mapping exists, in line with the "m" in the open mode, so the
// data is fetched through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) {
  return 0;
}
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Keeps the first message only, as later ones tend to be consequences of it. The text is cut to
// the buffer size, and the nonzero answer stops libtiff from also calling its global handler.
int tiff_error(TIFF*, void* user, const char* module, const char* format, va_list ap) {
  auto* file = static_cast<MemoryFile*>(user);
  if (file->error.empty()) {
    char buffer[256];
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    file->error = module ? std::string(module) + ": " + buffer : buffer;
  }
  return 1;
}
// Warnings are dropped; the nonzero answer keeps them from the global handler too.
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Two ways lead to the pixels: a direct copy of plain 8-bit RGB(A) rows, and libtiff's general
// RGBA conversion for every other layout.
std::expected<RgbaImage, std::string> decode_tiff(std::string_view bytes) {
  // Declared before the TIFF handle and so destroyed after it. Closing the handle may still call
  // back into this object.
  MemoryFile file{bytes};
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return std::unexpected("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, &file);
  // Limits one allocation inside libtiff to 512 MiB, whatever sizes the tags of the file claim.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), 512 << 20);
  // Opening already reads the header through the callbacks, so the handlers and the limit must be
  // in the options by now.
  std::unique_ptr<TIFF, TiffClose> tif(
      TIFFClientOpenExt("clipboard", "rm", &file, tiff_read, tiff_write, tiff_seek, tiff_close,
                        tiff_size, tiff_map, tiff_unmap, options.get()));
  // Prefers the message that tiff_error recorded; the fallback is for failures libtiff did not
  // report.
  auto failure = [&file](const char* fallback) {
    return std::unexpected(file.error.empty() ? std::string(fallback) : file.error);
  };
  if (!tif) return failure("not a readable TIFF");
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return failure("TIFF without image size");
  }
  TRY(check_decoded_size(width, height));
  RgbaImage image{width, height, std::vector<std::uint8_t>(*rgba_length(width, height))};

  // 8-bit contiguous RGB(A) strips are read as they are stored, so unassociated alpha stays
  // unpremultiplied (the RGBA interface below would premultiply it).
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  // The Defaulted calls fill in the library's default when a tag is absent, for example 1 bit and
  // 1 sample. The photometric tag is read with the plain call, so its presence has to be
  // remembered separately.
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  // The scanline size is compared as well, because TIFFReadScanline writes that many bytes into a
  // row buffer of width * samples. An image 100 pixels wide with 4 samples must report exactly
  // 400.
  if (has_photometric && photometric == PHOTOMETRIC_RGB && bits == 8 &&
      (samples == 3 || samples == 4) && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif.get()) &&
      TIFFScanlineSize64(tif.get()) == std::uint64_t(width) * samples) {
    std::vector<std::uint8_t> row(std::size_t(width) * samples);
    for (std::uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif.get(), row.data(), y, 0) < 0) return failure("TIFF read failed");
      // The cast comes before the multiplication, so the offset is computed in size_t and not in
      // 32 bits.
      std::uint8_t* out = image.pixels.data() + std::size_t(y) * width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* in = row.data() + std::size_t(x) * samples;
        out[4 * x] = in[0];
        out[4 * x + 1] = in[1];
        out[4 * x + 2] = in[2];
        // Three-sample rows carry no alpha, so every pixel is made opaque.
        out[4 * x + 3] = samples == 4 ? in[3] : 255;
      }
    }
    return image;
  }

  // The general path needs a second buffer with one packed 32-bit value per pixel. The top-left
  // orientation makes the first entry the upper left pixel, where the plain call would start at
  // the lower left. The final 0 lets libtiff go on past damaged data.
  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return failure("TIFF read failed");
  }
  // The macros take the channels out by shifting, so the resulting byte order does not depend on
  // the processor.
  for (std::size_t i = 0; i < raster.size(); ++i) {
    std::uint32_t p = raster[i];
    image.pixels[4 * i] = static_cast<std::uint8_t>(TIFFGetR(p));
    image.pixels[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    image.pixels[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
    image.pixels[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  return image;
}

// --- JPEG decoding (TurboJPEG)

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// JPEG has no alpha; TurboJPEG writes 255 into the fourth byte for this pixel format.
std::expected<RgbaImage, std::string> decode_jpeg(std::string_view bytes) {
  std::unique_ptr<void, TjDestroy> tj(tjInitDecompress());
  if (!tj) return std::unexpected("out of memory");
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(tj.get())));
  }
  // Tested while the values are still signed: a negative side cast to 64 bits would become
  // enormous, and the product in check_decoded_size could wrap.
  if (width <= 0 || height <= 0) return std::unexpected("image has no pixels");
  TRY(check_decoded_size(std::uint64_t(width), std::uint64_t(height)));
  RgbaImage image{std::uint32_t(width), std::uint32_t(height),
                  std::vector<std::uint8_t>(*rgba_length(width, height))};
  // A pitch of 0 means rows without padding, width * 4 bytes each. A nonzero result that is not
  // fatal is only a warning, for example about damaged data the library could work around, and the
  // picture is kept.
  if (tjDecompress2(tj.get(), data, bytes.size(), image.pixels.data(), width, 0, height, TJPF_RGBA,
                    0) != 0 &&
      tjGetErrorCode(tj.get()) == TJERR_FATAL) {
    return std::unexpected(std::string(tjGetErrorStr2(tj.get())));
  }
  return image;
}

// --- PNG encoding (libpng)

struct WriteState {
  // Lives in the frame of png_encode_rgba, outside the reach of the longjmp, so the message is
  // still there after write_png has failed. A fixed array is used for it because nothing needs to
  // be destroyed or allocated on the error path.
  std::string* out;
  char message[200]{};
};

// libpng requires that this handler does not return. The message is copied before the jump, since
// it may point into a stack frame that the jump abandons.
void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// The caller is C code and cannot pass on a C++ exception, so a failed append becomes a libpng
// error and takes the same way out as the others.
void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  try {
    state->out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    png_error(png, "out of memory");
  }
}
void on_png_flush(png_structp) {}

// Only trivially destructible locals live here: libpng leaves through longjmp on errors.
bool write_png(png_structp png, png_infop info, WriteState* state, std::uint32_t width,
               std::uint32_t height, const std::uint8_t* rgba, bool rgb, const PngOptions& options,
               const std::atomic<bool>* cancel) {
  // Answers 0 when set up and nonzero when on_png_error jumps back here. It must come before the
  // libpng calls below, which may all raise errors.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, state, on_png_write, on_png_flush);
  png_set_IHDR(png, info, width, height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Negative values mean that libpng's own default stays in force, both here and for the filters.
  if (options.level >= 0) png_set_compression_level(png, options.level);
  if (options.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
  png_write_info(png, info);
  // The rows stay four bytes per pixel; this makes libpng skip the fourth one. It has to follow
  // png_write_info, because the writer takes its colour type from the header written there.
  if (rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);
  const std::size_t stride = std::size_t(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    // The flag is looked at on rows 0, 64, 128 and so on. Raising a libpng error reuses the normal
    // failure path, with "cancelled" as the message.
    if (cancel && (y & 63) == 0 && cancel->load(std::memory_order_relaxed)) {
      png_error(png, "cancelled");
    }
    png_write_row(png, rgba + std::size_t(y) * stride);
  }
  png_write_end(png, nullptr);
  return true;
}

// --- PNG encoding (own writer: SUB-filtered rows, stripes deflated on parallel threads)
//
// Each stripe is a raw deflate stream of its own rows, ended with a sync flush (the last one
// finished), so the concatenation is one valid deflate stream; the zlib checksum is combined
// from the stripes' checksums.

struct Stripe {
  // One worker fills one stripe and touches no other, so no lock is needed; the results are read
  // after the join. The checksum starts at 1, the initial value of Adler-32, and the length is
  // kept because combining checksums needs it.
  std::string data;
  uLong adler = 1;
  std::size_t length = 0;  // uncompressed bytes
  bool failed = false;
};

// PNG and zlib store numbers with the high byte first: 258 becomes 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

// The length counts the data alone, while the CRC covers type and data but not the length. An
// empty chunk such as IEND therefore takes 12 bytes. Data must stay within the 32-bit length
// field, which the 8 MiB pieces of write_png_striped do.
void put_chunk(std::string& out, const char* type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  // One pass over type and data as stored: zlib answers its initial value, not a CRC, when given
  // a null buffer, which an empty chunk's data would be.
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(out.data() + start), out.size() - start);
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Filters and compresses rows first_row up to but not including end_row. It returns nothing:
// failure and cancellation are both reported through stripe.failed.
void deflate_stripe(Stripe& stripe, const std::uint8_t* rgba, std::uint32_t width,
                    std::uint32_t first_row, std::uint32_t end_row, unsigned channels, int filter,
                    int level, bool last, const std::atomic<bool>* cancel) {
  z_stream zs{};
  // Negative window bits ask for raw deflate with a 32 KiB window and no zlib header or trailer.
  // Those may occur only once in the joined stream, so the caller writes them.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    stripe.failed = true;
    return;
  }
  // One extra byte per row holds the filter type: a row of 100 RGB pixels takes 301 bytes.
  const std::size_t row_bytes = std::size_t(width) * channels + 1;
  std::vector<std::uint8_t> line(row_bytes);
  std::vector<std::uint8_t> buffer(1 << 18);
  // Half of the worst case is only a first guess, and appending grows the string when it is not
  // enough.
  stripe.data.reserve(deflateBound(&zs, uLong(row_bytes * (end_row - first_row))) / 2);
  for (std::uint32_t y = first_row; y < end_row && !stripe.failed; ++y) {
    if (cancel && (y & 63) == 0 && cancel->load(std::memory_order_relaxed)) {
      stripe.failed = true;
      break;
    }
    const std::uint8_t* src = rgba + std::size_t(y) * width * 4;
    line[0] = static_cast<std::uint8_t>(filter);
    std::uint8_t* dst = line.data() + 1;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        // Subtracts the same channel of the pixel to the left, taken from the unfiltered source,
        // with 0 before the first pixel. The result wraps modulo 256, which a decoder undoes: 10
        // after 250 is stored as 16. Source pixels are 4 bytes apart and output pixels `channels`
        // bytes apart, so alpha drops out when channels is 3.
        std::uint8_t left = (filter == 1 && x > 0) ? src[4 * (x - 1) + c] : 0;
        dst[channels * x + c] = static_cast<std::uint8_t>(src[4 * x + c] - left);
      }
    }
    // The checksum is taken over the filtered row with its filter byte, because that is the
    // uncompressed content of the zlib stream.
    stripe.adler = adler32_z(stripe.adler, line.data(), row_bytes);
    stripe.length += row_bytes;
    // Only the last row of a stripe flushes. A sync flush ends on a byte boundary without marking
    // the stream as finished, so the next stripe can follow directly; Z_FINISH closes the stream
    // and belongs to the last stripe alone.
    const bool final_row = y + 1 == end_row;
    const int flush = !final_row ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    zs.next_in = line.data();
    zs.avail_in = static_cast<uInt>(row_bytes);
    // Repeats until this row is fully handled. A full output buffer may mean that more output is
    // waiting, so without Z_FINISH the loop ends only when all input is used and room is left
    // over. With Z_FINISH it goes on until the stream reports its end. Z_BUF_ERROR just means no
    // progress was possible and is not treated as a failure.
    for (;;) {
      zs.next_out = buffer.data();
      zs.avail_out = static_cast<uInt>(buffer.size());
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        // The break leaves only the inner loop; the flag is what ends the loop over the rows.
        stripe.failed = true;
        break;
      }
      stripe.data.append(reinterpret_cast<const char*>(buffer.data()),
                         buffer.size() - zs.avail_out);
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) break;
    }
  }
  deflateEnd(&zs);
}

std::expected<std::string, std::string> write_png_striped(std::uint32_t width, std::uint32_t height,
                                                          const std::uint8_t* rgba, bool rgb,
                                                          int level, int filters,
                                                          const std::atomic<bool>* cancel) {
  // PNG allows sides up to 2^31-1. The same limit keeps the raw size computed below within 64
  // bits, even with four channels.
  if (width > 0x7fffffffu || height > 0x7fffffffu) {
    return std::unexpected(std::string("PNG encode failed: image too large"));
  }
  const unsigned channels = rgb ? 3 : 4;
  // Any mask with the SUB bit selects filter type 1 for all rows. A mask of -1 has every bit set
  // and so selects it too.
  const int filter = (filters & PNG_FILTER_SUB) ? 1 : 0;
  // Size of the filtered rows, which decides the number of stripes. An opaque 1920x1080 image has
  // (5760 + 1) * 1080 = 6221880 bytes, enough for 2 stripes if at least two threads are available.
  // The height must not be 0, or the upper bound of the clamp would fall below its lower bound;
  // png_encode_rgba rejects that earlier.
  const std::uint64_t raw = (std::uint64_t(width) * channels + 1) * height;
  // hardware_concurrency may answer 0 when the number is unknown, hence the lower bound of 1.
  unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  // About 2 MB of raw rows per stripe at least: below that the threads cost more than they save.
  unsigned count = static_cast<unsigned>(
      std::clamp<std::uint64_t>(raw / (2u << 20), 1, std::min<std::uint64_t>(threads, height)));
  std::vector<Stripe> stripes(count);
  // The end of one stripe is computed like the start of the next, so no row is lost or done twice:
  // 10 rows in 3 stripes give 0-3, 3-6 and 6-10, ends excluded. The product is formed in 64 bits.
  auto run = [&](unsigned k) {
    deflate_stripe(stripes[k], rgba, width, std::uint32_t(std::uint64_t(height) * k / count),
                   std::uint32_t(std::uint64_t(height) * (k + 1) / count), channels, filter,
                   level < 0 ? Z_DEFAULT_COMPRESSION : level, k + 1 == count, cancel);
  };
  // Declared after the stripes and the lambda, so that leaving the function early joins the
  // threads before the data they use is destroyed.
  std::vector<std::jthread> workers;
  for (unsigned k = 1; k < count; ++k) {
    try {
      workers.emplace_back(run, k);
    } catch (const std::system_error&) {
      // When no thread can be started, the stripe is done here: slower, but with the same output.
      run(k);
    }
  }
  // The calling thread does the first stripe itself, so an image with one stripe starts no thread.
  run(0);
  // The stripes may be read only after this join.
  workers.clear();  // joins

  std::size_t total = 0;
  for (const Stripe& stripe : stripes) {
    if (stripe.failed) {
      return std::unexpected(std::string("PNG encode failed: ") +
                             (cancel && cancel->load() ? "cancelled" : "compression error"));
    }
    total += stripe.data.size();
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(total + 1024);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // Bit depth 8, colour type 2 (RGB) or 6 (RGBA), then compression method, filter method and
  // interlacing, all 0. The filter used for a row is stated in the row itself, not here.
  header += {char(8), char(rgb ? 2 : 6), char(0), char(0), char(0)};
  put_chunk(png, "IHDR", header);

  // The zlib stream: header, the stripes' deflate data, the combined Adler-32.
  std::string zlib;
  zlib.reserve(total + 6);
  // These two bytes announce deflate with a 32 KiB window, matching the 15 window bits of the
  // stripes. Read as one number they must be divisible by 31: 0x7801 is 30721, or 31 * 991.
  zlib += {char(0x78), char(0x01)};
  uLong adler = adler32(0, nullptr, 0);
  for (Stripe& stripe : stripes) {
    zlib += stripe.data;
    // Combining depends on the order and needs the uncompressed length of the part being added, so
    // this runs in stripe order.
    adler = adler32_combine(adler, stripe.adler, z_off_t(stripe.length));
    // Swapping with an empty string gives the memory back at once, whereas clear() could keep it.
    // The compressed data is thus not held twice for long.
    std::string().swap(stripe.data);
  }
  put_u32(zlib, static_cast<std::uint32_t>(adler));
  constexpr std::size_t kChunk = 8u << 20;
  // The zlib stream may be cut at any byte, as a decoder joins consecutive IDAT chunks. A stream
  // of 20 MiB becomes chunks of 8, 8 and 4 MiB.
  for (std::size_t at = 0; at < zlib.size(); at += kChunk) {
    put_chunk(png, "IDAT", std::string_view(zlib).substr(at, kChunk));
  }
  put_chunk(png, "IEND", {});
  return png;
}

// Any alpha below 255 has at least one bit clear, and the AND carries that bit to the end: 255 &
// 254 gives 254. With 0 pixels the answer is true.
bool fully_opaque(const std::uint8_t* rgba, std::size_t pixels) {
  std::uint8_t all = 255;
  for (std::size_t i = 0; i < pixels; ++i)
    all &= rgba[4 * i + 3];
  return all == 255;
}

}  // namespace

// --- decoding

std::expected<DecodedImage, std::string> decode_image(std::string_view bytes) {
  // The leading bytes decide the format, not the name under which the data was offered.
  auto starts = [&bytes](std::string_view magic) { return bytes.starts_with(magic); };
  using namespace std::string_view_literals;
  std::expected<RgbaImage, std::string> image;
  ImageFormat format;
  // The sv suffix matters for the TIFF marks below: they contain a NUL byte, at which a conversion
  // from a plain C string would stop.
  if (starts("\x89PNG\r\n\x1a\n"sv)) {
    format = ImageFormat::Png;
    image = decode_png(bytes);
  } else if (starts("II*\0"sv) || starts("MM\0*"sv)) {
    format = ImageFormat::Tiff;
    image = decode_tiff(bytes);
  } else if (starts("\xff\xd8\xff"sv)) {
    format = ImageFormat::Jpeg;
    image = decode_jpeg(bytes);
  } else {
    return std::unexpected("unsupported image format");
  }
  return DecodedImage{format, TRY(std::move(image))};
}

// Accepts every format decode_image knows, although the error text speaks of a PNG.
std::expected<RgbaImage, std::string> png_bytes_to_clipboard_image(std::string_view bytes) {
  auto decoded = decode_image(bytes);
  if (!decoded) return std::unexpected("decode captured PNG failed: " + decoded.error());
  return std::move(decoded->image);
}

// --- encoding

std::expected<std::string, std::string> png_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba,
                                                        const PngOptions& options,
                                                        const std::atomic<bool>* cancel) {
  // A longer buffer is accepted and its tail ignored. A zero side needs 0 bytes and passes here,
  // which is why it is rejected separately below.
  auto needed = rgba_length(width, height);
  if (!needed || rgba.size() < *needed) {
    return std::unexpected("RGBA pixel buffer was rejected for a size mismatch");
  }
  if (width == 0 || height == 0) {
    return std::unexpected(std::string("PNG encode failed: image has a zero width or height"));
  }
  // The alpha scan runs only when the option asks for it. Storing as RGB loses nothing then, since
  // every alpha value is 255.
  const bool opaque_rgb = options.store_opaque_as_rgb && fully_opaque(rgba.data(), *needed / 4);
  if (options.striped) {
    return write_png_striped(width, height, rgba.data(), opaque_rgb, options.level, options.filters,
                             cancel);
  }
  std::string out;
  // libpng keeps a pointer to this object for errors and output, so it must outlive the write
  // struct.
  WriteState state{&out};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (!png) return std::unexpected(std::string("PNG encode failed: out of memory"));
  png_infop info = png_create_info_struct(png);
  bool ok =
      info && write_png(png, info, &state, width, height, rgba.data(), opaque_rgb, options, cancel);
  // Reached after success and failure alike, because the longjmp ends inside write_png, which then
  // returns normally.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) {
    return std::unexpected(std::string("PNG encode failed: ") +
                           (info ? state.message : "out of memory"));
  }
  return out;
}

std::expected<std::string, std::string> png_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba) {
  return png_encode_rgba(width, height, rgba, kFastPng, nullptr);
}

// Writes 24-bit rows, so alpha is dropped and not blended: a transparent pixel shows whatever
// colour its RGB bytes hold.
std::expected<std::string, std::string> bmp_encode_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba) {
  auto needed = rgba_length(width, height);
  if (!needed || rgba.size() < *needed)
    return std::unexpected("RGBA pixel buffer was rejected for a size mismatch");
  if (width == 0 || height == 0)
    return std::unexpected(std::string("BMP encode failed: image has a zero width or height"));
  constexpr std::uint64_t kHeader = 14 + 40;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) with the
  // low two bits cleared is 16.
  const std::uint64_t stride = (std::uint64_t(width) * 3 + 3) & ~std::uint64_t(3);
  // Computed before the sides are checked, but the next condition refuses sides above 0x7fffffff
  // anyway, and for smaller ones the sum fits in 64 bits.
  const std::uint64_t total = kHeader + stride * height;
  if (width > 0x7fffffffu || height > 0x7fffffffu || total > 0x7fffffffu)
    return std::unexpected(std::string("BMP encode failed: image too large"));
  // The zero fill also supplies the row padding and the header fields not written below, among
  // them compression 0, which means uncompressed.
  std::string out(static_cast<std::size_t>(total), '\0');
  // Stores the low byte first, as BMP requires and whatever the processor's own order is.
  auto put = [&out](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, static_cast<std::uint32_t>(total), 4);
  put(10, static_cast<std::uint32_t>(kHeader), 4);  // where the pixels start
  put(14, 40, 4);                                   // BITMAPINFOHEADER
  put(18, width, 4);
  // A positive height would mean rows from bottom to top. The negative one lets the loop below
  // copy them in source order.
  put(22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)), 4);  // top-down
  put(26, 1, 2);                                                               // planes
  put(28, 24, 2);                                                              // bits per pixel
  put(34, static_cast<std::uint32_t>(stride * height), 4);
  put(38, 2835, 4);  // 72 dpi
  put(42, 2835, 4);
  const std::uint8_t* src = rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    char* row = out.data() + kHeader + y * stride;
    for (std::uint32_t x = 0; x < width; ++x, src += 4) {
      // BMP stores blue first, so the outer two channels change places.
      row[3 * x] = static_cast<char>(src[2]);
      row[3 * x + 1] = static_cast<char>(src[1]);
      row[3 * x + 2] = static_cast<char>(src[0]);
    }
  }
  return out;
}

// --- scaling

Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  // Images are never enlarged, and a max_side of 0 means no limit.
  if (max_side == 0 || (width <= max_side && height <= max_side)) return {width, height};
  // The longer side becomes max_side and the other follows: 1920x1080 with a limit of 512 gives
  // 512x288.
  double scale = double(max_side) / double(std::max(width, height));
  auto side = [scale](std::uint32_t v) {
    // Very thin images would otherwise round to 0: 4000x2 with a limit of 100 gives 100x0.05,
    // which becomes 100x1.
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(double(v) * scale)), 1);
  };
  return {side(width), side(height)};
}

namespace {

// The source pixels one target pixel covers, with the covered fraction of each.
struct Span {
  // weights[k] belongs to source pixel first + k, and the weights of one span add up to about 1.
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Reducing 5 pixels to 2 gives a step of 2.5. Target 0 takes pixels 0, 1 and 2 with weights 0.4,
// 0.4 and 0.2; target 1 takes pixels 2, 3 and 4 with 0.2, 0.4 and 0.4. Pixel 2 is shared between
// them.
std::vector<Span> coverage(std::uint32_t from, std::uint32_t to) {
  std::vector<Span> spans(to);
  const double step = double(from) / double(to);
  for (std::uint32_t t = 0; t < to; ++t) {
    // The end is capped at the source size, so rounding in the multiplication cannot reach past
    // the last pixel.
    double begin = t * step, end = std::min(double(from), (t + 1) * step);
    auto first = static_cast<std::uint32_t>(begin);
    spans[t].first = first;
    for (std::uint32_t s = first; s < from && s < end; ++s) {
      double covered = std::min(end, s + 1.0) - std::max(begin, double(s));
      if (covered > 0) spans[t].weights.push_back(static_cast<float>(covered / step));
    }
  }
  return spans;
}

// Each target row is the weighted sum of the source rows it covers, added in source order, then
// reduced along the row: fed row by row, the result is the same as from the whole image at once.
class AreaResizer {
 public:
  // The weight tables and the whole target image are set up here. Afterwards only the float lines
  // of target rows in progress are added, so the source never has to be in memory at once.
  AreaResizer(std::uint32_t width, std::uint32_t height, Size to)
      : to_(to),
        stride_(std::size_t(width) * 4),
        columns_(coverage(width, to.width)),
        rows_(coverage(height, to.height)),
        out_(std::size_t(to.width) * to.height * 4) {}

  // The next source row (width * 4 bytes), top to bottom.
  void add_row(const std::uint8_t* src) {
    // The row number is just the count of calls, so rows must arrive in order, without gaps, and
    // no more than height of them.
    const std::uint32_t s = next_source_++;
    // Visits the unfinished target rows whose span has begun. When 5 rows shrink to 2, source row
    // 2 completes target row 0 with weight 0.2 and then opens target row 1 with weight 0.2.
    for (std::uint32_t t = next_target_; t < to_.height && rows_[t].first <= s; ++t) {
      const Span& rs = rows_[t];
      const std::size_t k = s - rs.first;
      if (k >= rs.weights.size()) continue;
      accumulate(line_for(t).data(), src, rs.weights[k]);
      if (k + 1 == rs.weights.size()) finish(t);
    }
  }

  // Hands the buffer over, so it is called once and after the last source row. Target rows not
  // finished by then would still be zero.
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  // line += w * src over one row. Blocks of a fixed 16 bytes, which the compiler turns into
  // vector code; each sum is the same as the plain loop's.
  void accumulate(float* __restrict line, const std::uint8_t* __restrict src, float w) const {
    constexpr std::size_t kBlock = 16;
    // The part of the row divisible by 16: 10 pixels are 40 bytes, of which 32 go through the
    // blocks and 8 through the plain loop.
    const std::size_t whole = stride_ / kBlock * kBlock;
    for (std::size_t b = 0; b < whole; b += kBlock)
      for (std::size_t i = b; i < b + kBlock; ++i)
        line[i] += w * float(src[i]);
    for (std::size_t i = whole; i < stride_; ++i)
      line[i] += w * float(src[i]);
  }

  // Target rows in progress: at most two, as a source row covers at most two target rows.
  std::vector<float>& line_for(std::uint32_t t) {
    // Looks for the line of row t, then for a released one, and allocates only if neither exists.
    // While shrinking, the buffers of the first rows thus serve for the whole image.
    for (auto& [row, line] : open_)
      if (row == t) return line;
    for (auto& [row, line] : open_) {
      if (row == kNone) {
        row = t;
        // A released line still holds the sums of its former row and has to start from zero.
        line.assign(stride_, 0.0f);
        return line;
      }
    }
    open_.emplace_back(t, std::vector<float>(stride_, 0.0f));
    return open_.back().second;
  }

  // Horizontal pass over a finished target row.
  void finish(std::uint32_t t) {
    // Always finds an entry, since add_row has fetched the line of this same row just before.
    auto it = std::find_if(open_.begin(), open_.end(), [t](const auto& o) { return o.first == t; });
    const std::vector<float>& line = it->second;
    std::uint8_t* dst = out_.data() + std::size_t(t) * to_.width * 4;
    for (std::uint32_t tx = 0; tx < to_.width; ++tx) {
      const Span& cs = columns_[tx];
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < cs.weights.size(); ++k) {
        const float* px = line.data() + (cs.first + k) * 4;
        for (int c = 0; c < 4; ++c)
          sum[c] += cs.weights[k] * px[c];
      }
      // Adding 0.5 before the truncating cast rounds to nearest: 127.6 becomes 128. The clamp
      // catches sums that rounding errors push past 255.
      for (int c = 0; c < 4; ++c)
        dst[4 * tx + c] = static_cast<std::uint8_t>(std::clamp(sum[c] + 0.5f, 0.0f, 255.0f));
    }
    // Releases the line for reuse but keeps its memory.
    it->first = kNone;
    if (t == next_target_) ++next_target_;
  }

  // Marks a released line. No target row can have this number, as row numbers stay below a 32-bit
  // height.
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  Size to_;
  std::size_t stride_;
  std::vector<Span> columns_, rows_;
  std::vector<std::uint8_t> out_;
  std::vector<std::pair<std::uint32_t, std::vector<float>>> open_;
  std::uint32_t next_source_ = 0, next_target_ = 0;
};

}  // namespace

// Does not check the buffer: the span must hold at least width * height * 4 bytes.
std::vector<std::uint8_t> resize_area(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> rgba, Size to) {
  AreaResizer resizer(width, height, to);
  const std::size_t stride = std::size_t(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y)
    resizer.add_row(rgba.data() + y * stride);
  return resizer.take();
}

// Unlike png_encode_rgba, this wants the exact buffer length and refuses a longer one too.
std::expected<std::string, std::string> downscale_rgba_to_png(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba,
                                                              std::uint32_t max_side) {
  auto needed = rgba_length(width, height);
  if (!needed || rgba.size() != *needed) {
    return std::unexpected("rgba buffer size " + std::to_string(rgba.size()) + " does not match " +
                           std::to_string(width) + "x" + std::to_string(height) + "x4");
  }
  Size size = fitted_size(width, height, max_side);
  // A picture that already fits is encoded from its own pixels, without a pass through the scaler.
  if (size == Size{width, height}) return png_encode_rgba(width, height, rgba);
  if (size.width == 0 || size.height == 0) return std::unexpected("failed to build image buffer");
  auto scaled = resize_area(width, height, rgba, size);
  return png_encode_rgba(size.width, size.height, scaled);
}

// --- signature and text forms

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
  // FNV-1a: XOR first, then multiply modulo 2^64. The running value is both parameter and result,
  // so hashing row after row gives the same as hashing the whole buffer.
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

namespace {

// Used by both preview paths, so they produce identical text. A 2x1 image gives "2x1:8:" followed
// by 16 hex digits, with leading zeros kept; the array has one more place for the NUL.
std::string signature_text(std::uint32_t width, std::uint32_t height, std::size_t length,
                           std::uint64_t hash) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::to_string(width) + "x" + std::to_string(height) + ":" + std::to_string(length) + ":" +
         hex;
}

}  // namespace

// Depends on decoded pixels only, so the same picture gives the same signature whichever lossless
// format carried it.
std::string image_signature(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba) {
  return signature_text(width, height, rgba.size(), fnv1a64(rgba));
}

// The length macro counts a terminating NUL, which the encoder writes too: 5 bytes need 8
// characters plus 1, and the string is cut back to 8 at the end.
std::string base64(std::string_view bytes) {
  // sodium_bin2base64 needs no sodium_init: it only encodes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string png_data_url(std::string_view png) {
  return "data:image/png;base64," + base64(png);
}

// --- the clipboard

namespace {

// The encoded bytes of the first image target the clipboard offers with data.
std::optional<std::string> read_clipboard_image_bytes() {
  auto offered = pb::targets(pb::Selection::Clipboard, kTargetsTimeout);
  if (!offered) return std::nullopt;
  // The order of kImageTargets decides, not the order in which the owner lists its formats.
  for (std::string_view target : kImageTargets) {
    if (std::find(offered->begin(), offered->end(), target) == offered->end()) continue;
    auto data = pb::read_target(pb::Selection::Clipboard, target, kDataTimeout, kMaxEncodedBytes);
    // A target that was offered but fails or comes back empty does not end the search; the next
    // one is tried.
    if (!data || data->data.empty()) continue;
    return std::move(data->data);
  }
  return std::nullopt;
}

}  // namespace

// No image, a failed transfer and undecodable data all give an empty result, so a caller cannot
// tell them apart.
std::optional<RgbaImage> read_clipboard_image_rgba(const OwnClipboardCheck& ours) {
  if (ours()) return std::nullopt;
  auto bytes = read_clipboard_image_bytes();
  if (!bytes) return std::nullopt;
  auto decoded = decode_image(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(decoded->image);
}

// Looks only at the names of the offered formats. No picture data is transferred, so a true answer
// does not promise that decoding will work.
bool has_clipboard_image_format_impl(const OwnClipboardCheck& ours) {
  if (ours()) return false;
  // Asked on every poll tick: while the owner stays the same, so does its offer, and the answer
  // is reused instead of asking the owner again.
  static std::mutex known_mutex;
  static std::optional<std::pair<std::uint64_t, bool>> known;  // change count, answer
  std::optional<std::uint64_t> change;
  if (pb::tracks_changes()) {
    // Taken before the offer is requested. If the clipboard changes in between, the answer is
    // filed under the older count, and the next call sees a newer count and asks again.
    change = pb::synced_change_count();
    std::lock_guard lock(known_mutex);
    if (known && known->first == *change) return known->second;
  }
  auto offered = pb::targets(pb::Selection::Clipboard, kTargetsTimeout);
  // A failed request is not remembered, so the next call tries again even if the count is
  // unchanged.
  if (!offered) return false;
  bool image = std::any_of(offered->begin(), offered->end(), [](const std::string& name) {
    return std::find(std::begin(kImageTargets), std::end(kImageTargets), name) !=
           std::end(kImageTargets);
  });
  if (change) {
    std::lock_guard lock(known_mutex);
    known = {*change, image};
  }
  return image;
}

// The signature is taken from the full-size pixels and not from the scaled ones, so two pictures
// that look alike when small still differ.
std::optional<models::ImagePreview> image_preview(const RgbaImage& image) {
  std::string signature = image_signature(image.width, image.height, image.pixels);
  auto png = downscale_rgba_to_png(image.width, image.height, image.pixels, kPreviewSide);
  if (!png) return std::nullopt;
  return models::ImagePreview{png_data_url(*png), std::move(signature)};
}

namespace {

// The preview of a PNG that needs scaling, decoded one row at a time into the signature and the
// scaler: the full-size pixels are never held. Nothing when the PNG is not of that kind.
std::optional<std::optional<models::ImagePreview>> streamed_png_preview(std::string_view bytes) {
  using namespace std::string_view_literals;
  // The outer optional says whether this path applies, the inner one whether a preview came out.
  // An empty outer value sends the caller to the full decode; a filled outer value with an empty
  // inner one means the PNG is unusable and no second attempt is made.
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return std::nullopt;
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  spng_ihdr ihdr{};
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) ||
      spng_get_ihdr(ctx.get(), &ihdr) || !check_decoded_size(ihdr.width, ihdr.height))
    return std::optional<models::ImagePreview>();
  const Size size = fitted_size(ihdr.width, ihdr.height, kPreviewSide);
  // Interlaced rows arrive by pass; small pictures are sent as they are.
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE || size == Size{ihdr.width, ihdr.height})
    return std::nullopt;
  // With the progressive flag and no buffer this call only prepares the decoder; the pixels come
  // from spng_decode_row.
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                        SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
    return std::optional<models::ImagePreview>();
  std::vector<std::uint8_t> row(std::size_t(ihdr.width) * 4);
  AreaResizer resizer(ihdr.width, ihdr.height, size);
  std::uint64_t hash = kFnvOffsetBasis;
  for (std::uint32_t y = 0; y < ihdr.height; ++y) {
    // libspng reports the last row with SPNG_EOI instead of 0. That code is accepted only on the
    // last row; any other nonzero result gives up the preview.
    int rc = spng_decode_row(ctx.get(), row.data(), row.size());
    if (rc != 0 && !(rc == SPNG_EOI && y + 1 == ihdr.height))
      return std::optional<models::ImagePreview>();
    // Rows are exactly width * 4 bytes, so the chained hash equals the one image_signature
    // computes over the whole image.
    hash = fnv1a64(row, hash);
    resizer.add_row(row.data());
  }
  auto png = png_encode_rgba(size.width, size.height, resizer.take());
  if (!png) return std::optional<models::ImagePreview>();
  // The length in the signature is that of the full RGBA buffer, although no such buffer existed
  // here, so that both paths agree.
  return models::ImagePreview{
      png_data_url(*png),
      signature_text(ihdr.width, ihdr.height, *rgba_length(ihdr.width, ihdr.height), hash)};
}

}  // namespace

std::optional<models::ImagePreview> encoded_image_preview(std::string_view bytes) {
  // Unwraps the outer optional only; the inner one, possibly empty, is the answer.
  if (auto streamed = streamed_png_preview(bytes)) return std::move(*streamed);
  auto decoded = decode_image(bytes);
  if (!decoded) return std::nullopt;
  return image_preview(decoded->image);
}

namespace {

// The last preview made, with what it was made from: the clipboard's change count (while the
// owner stays the same, so does the picture) and the encoded bytes' length and hash.
struct LastPreview {
  // Empty when the platform does not track changes; the entry can then be matched by length and
  // hash only.
  std::optional<std::uint64_t> change;
  std::size_t length = 0;
  std::size_t hash = 0;
  // May be empty: a picture that could not be decoded is remembered as well.
  std::optional<models::ImagePreview> preview;
};

}  // namespace

// Tries two shortcuts before decoding: an unchanged change count avoids the transfer, and
// unchanged bytes avoid the decoding.
std::optional<models::ImagePreview> clipboard_image_preview(const OwnClipboardCheck& ours) {
  if (ours()) return std::nullopt;
  // The page asks again on focus and when a palette opens: a picture is decoded once.
  static std::mutex last_mutex;
  static std::optional<LastPreview> last;
  std::optional<std::uint64_t> change;
  if (pb::tracks_changes()) {
    change = pb::synced_change_count();
    std::lock_guard lock(last_mutex);
    if (last && last->change == change) return last->preview;
  }
  // Declared before the encoded bytes and the preview, so its destructor runs after theirs.
  memory::ReleaseAtEnd release;
  auto bytes = read_clipboard_image_bytes();
  if (!bytes) return std::nullopt;
  const std::size_t hash = std::hash<std::string_view>{}(*bytes);
  {
    std::lock_guard lock(last_mutex);
    // The same picture was copied again. Storing the new count lets the next call return before
    // any transfer.
    if (last && last->length == bytes->size() && last->hash == hash) {
      last->change = change;
      return last->preview;
    }
  }
  // Done without the lock, so two threads may decode the same picture at once; the later one
  // simply replaces the entry.
  auto preview = encoded_image_preview(*bytes);
  std::lock_guard lock(last_mutex);
  last = LastPreview{change, bytes->size(), hash, preview};
  return preview;
}

}  // namespace images
