// Build-time packer: turns the built interface folder into a generated C++ file that defines
// embedded_assets() (src/framework/assets.hpp): each file Brotli-packed, plus the script hash
// sources the content security policy needs.
//
//   pack_assets OUT.cpp DIST_DIR file...
//
// The output depends only on the inputs and their order, so rebuilds are reproducible.
// The tests include this file with PACK_ASSETS_NO_MAIN defined to call pack() and render().
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace pack_assets {

struct PackedFile {
  std::string path;  // "/" + the path relative to the folder
  std::vector<unsigned char> packed;
  std::size_t size = 0;  // unpacked bytes
};

struct Packed {
  std::vector<PackedFile> files;
  std::vector<std::string> script_hashes;  // "'sha256-…'" of each .js file, in input order
};

// "'sha256-" + standard base64 (with padding) of the SHA-256 of `bytes` + "'".
inline std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

inline std::expected<std::vector<unsigned char>, std::string> brotli_pack(std::string_view bytes) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) capacity = bytes.size() + 1024;
  std::vector<unsigned char> out(capacity);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             &out_size, out.data()))
    return std::unexpected(std::string("Brotli compression failed"));
  out.resize(out_size);
  return out;
}

// A relative path must stay inside the folder and name each file once.
inline bool is_plain_relative(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.back() == '/') return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Reads and packs every file; the first unreadable or malformed one fails the whole run.
inline std::expected<Packed, std::string> pack(const std::filesystem::path& dist_dir,
                                               std::span<const std::string> relative_paths) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));
  Packed result;
  std::set<std::string> seen;
  for (const std::string& relative : relative_paths) {
    if (!is_plain_relative(relative))
      return std::unexpected("not a plain relative path: \"" + relative + "\"");
    if (!seen.insert(relative).second)
      return std::unexpected("file named twice: \"" + relative + "\"");
    std::filesystem::path file = dist_dir / relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
      return std::unexpected("missing file: " + file.string());
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    std::string bytes(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length >= 0) {
      in.seekg(0);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (length < 0 || !in) return std::unexpected("cannot read file: " + file.string());
    auto packed = brotli_pack(bytes);
    if (!packed) return std::unexpected(packed.error() + ": " + file.string());
    result.files.push_back(PackedFile{"/" + relative, std::move(*packed), bytes.size()});
    if (relative.ends_with(".js")) result.script_hashes.push_back(script_hash_source(bytes));
  }
  return result;
}

// A C++ string literal; octal escapes are used because they never run into the next character.
inline std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The generated source, compiled into the program (clean under -Wall -Wextra -Werror).
inline std::string render(const Packed& packed) {
  std::string out =
      "// Generated by tools/pack_assets.cpp from the built interface. Do not edit.\n"
      "#include \"framework/assets.hpp\"\n\n"
      "namespace {\n\n";
  for (std::size_t i = 0; i < packed.files.size(); ++i) {
    const PackedFile& file = packed.files[i];
    out += "// " + file.path + "\n";
    out += "constexpr unsigned char kPacked" + std::to_string(i) + "[] = {";
    for (std::size_t b = 0; b < file.packed.size(); ++b) {
      if (b % 24 == 0) out += "\n ";
      out += std::to_string(file.packed[b]) + ",";
    }
    out += "\n};\n\n";
  }
  if (!packed.files.empty()) {
    out += "constexpr framework::assets::Entry kEntries[] = {\n";
    for (std::size_t i = 0; i < packed.files.size(); ++i) {
      const PackedFile& file = packed.files[i];
      out += "    {" + cpp_literal(file.path) + ", kPacked" + std::to_string(i) + ", " +
             std::to_string(file.size) + "u},\n";
    }
    out += "};\n\n";
  }
  if (!packed.script_hashes.empty()) {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : packed.script_hashes)
      out += "    " + cpp_literal(hash) + ",\n";
    out += "};\n\n";
  }
  out += "constexpr framework::assets::Table kTable{";
  out += packed.files.empty() ? "{}" : "kEntries";
  out += ", ";
  out += packed.script_hashes.empty() ? "{}" : "kScriptHashes";
  out += "};\n\n}  // namespace\n\n";
  out += "const framework::assets::Table& embedded_assets() { return kTable; }\n";
  return out;
}

// Writes next to the target and renames, so a failed run never leaves half a file behind.
inline std::expected<void, std::string> write_file(const std::filesystem::path& target,
                                                   std::string_view text) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return std::unexpected("cannot write " + temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) return std::unexpected("cannot write " + target.string() + ": " + error.message());
  return {};
}

}  // namespace pack_assets

#ifndef PACK_ASSETS_NO_MAIN
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pack_assets OUT.cpp DIST_DIR file...\n");
    return 2;
  }
  std::vector<std::string> files(argv + 3, argv + argc);
  auto packed = pack_assets::pack(argv[2], files);
  if (!packed) {
    std::fprintf(stderr, "pack_assets: %s\n", packed.error().c_str());
    return 1;
  }
  if (auto written = pack_assets::write_file(argv[1], pack_assets::render(*packed)); !written) {
    std::fprintf(stderr, "pack_assets: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
#endif
