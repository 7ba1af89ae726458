/*
 * Turns the JSON arguments of a command into typed C++ values, or into a text saying which
 * argument was refused and why. A named decoder such as u32 hands a reader from `read` to decode
 * or decode_optional; these go through the header's required or optional, which look the key up
 * with find, run the reader and wrap its detail with invalid_args. Readers know neither key nor
 * command, so the same ones also serve for list elements.
 */
#include "base/args.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace args {

namespace {

// For a wrong JSON type only; a number of the right type but out of range is reported as "invalid
// value" instead.
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// JSON integers only: the parser keeps 700.0 and 7e2 as floating point, which are refused.
template <class T>
Read<T> integer(const Json& value, std::string_view expected) {
  // Unsigned must be tested first, because is_number_integer() is also true for unsigned values.
  // The parser stores 700 as unsigned and -1 as signed, so each is fetched in its own 64-bit type
  // and std::in_range compares without sign conversion: -1 read as u32 gives "invalid value:
  // integer `-1`, expected u32" rather than wrapping to 4294967295.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (std::in_range<T>(u)) return static_cast<T>(u);
  } else if (value.is_number_integer()) {
    auto i = value.get<std::int64_t>();
    if (std::in_range<T>(i)) return static_cast<T>(i);
  } else {
    return std::unexpected(invalid_type(value, expected));
  }
  return std::unexpected("invalid value: " + describe(value) + ", expected " +
                         std::string(expected));
}

// Takes a plain function pointer so that T is deduced from the reader; a std::function parameter
// could not deduce it from `&read::u32`, and every caller would have to spell the type out.
template <class T>
Decoded<T> decode(const Json& args, std::string_view key, std::string_view command,
                  Read<T> (*reader)(const Json&)) {
  return required<T>(args, key, command, Reader<T>(reader));
}

template <class T>
Decoded<std::optional<T>> decode_optional(const Json& args, std::string_view key,
                                          std::string_view command,
                                          Read<T> (*reader)(const Json&)) {
  return optional<T>(args, key, command, Reader<T>(reader));
}

}  // namespace

// Returns a reference, so the result is valid only as long as `payload`; the fallback is static
// for the same reason. With it, a payload such as null or an array reads as one with every key
// missing.
const Json& as_object(const Json& payload) {
  static const Json empty = Json::object();
  return payload.is_object() ? payload : empty;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return out;
}

// The detail names key and command again, inside the usual frame: "invalid args `id` for command
// `x`: command x missing required key id".
std::string missing_key(std::string_view key, std::string_view command) {
  std::string detail = "command ";
  detail.append(command).append(" missing required key ").append(key);
  return invalid_args(key, command, detail);
}

// The pointer refers into `args` and must not outlive it. Treating null as missing here is what
// makes required and optional agree on it.
const Json* find(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      // Fetched as unsigned, since values above the int64 maximum would come out negative
      // otherwise.
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // Handled apart because dump() writes a non-finite number as null.
      if (!std::isfinite(d)) return std::isnan(d) ? "floating point `NaN`" : "floating point `inf`";
      return "floating point `" + value.dump() + "`";
    }
    case Json::value_t::string: {
      // Long texts are cut (at a character boundary) so the message stays short.
      const auto& s = value.get_ref<const std::string&>();
      std::size_t cut = s.size() <= 64 ? s.size() : 64;
      // Steps back while the first byte left out is a UTF-8 continuation byte. If a two-byte
      // character occupies bytes 63 and 64, s[64] is its second half, so the cut moves to 63 and
      // the character is dropped whole.
      while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
      // dump() adds the quotes and escapes; the replace handler matters because the default one
      // throws on invalid UTF-8.
      std::string shown =
          Json(s.substr(0, cut)).dump(-1, ' ', false, Json::error_handler_t::replace);
      return "string " + shown + (cut < s.size() ? "…" : "");
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace read {

Read<std::string> text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::uint32_t> u32(const Json& value) {
  return integer<std::uint32_t>(value, "u32");
}
Read<std::int32_t> i32(const Json& value) {
  return integer<std::int32_t>(value, "i32");
}
Read<std::int64_t> i64(const Json& value) {
  return integer<std::int64_t>(value, "i64");
}
Read<std::uint64_t> u64(const Json& value) {
  return integer<std::uint64_t>(value, "u64");
}

Read<double> number(const Json& value) {
  // Integers pass too and are converted, so 7 gives 7.0; beyond 2^53 the conversion may round.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  double d = value.get<double>();
  if (!std::isfinite(d)) {
    return std::unexpected("invalid value: " + describe(value) + ", expected a finite f64");
  }
  return d;
}

}  // namespace read

namespace detail {
// These three let the header's list template work on arrays while it includes only the forward
// declaration of Json. list calls is_array first, since size() is 1 for a string or number, and
// keeps the index below array_size, which array_at does not check.
bool is_array(const Json& value) {
  return value.is_array();
}
std::size_t array_size(const Json& value) {
  return value.size();
}
const Json& array_at(const Json& value, std::size_t index) {
  return value[index];
}
}  // namespace detail

Decoded<std::string> text(const Json& args, std::string_view key, std::string_view command) {
  return decode(args, key, command, &read::text);
}
Decoded<std::optional<std::string>> optional_text(const Json& args, std::string_view key,
                                                  std::string_view command) {
  return decode_optional(args, key, command, &read::text);
}
Decoded<bool> boolean(const Json& args, std::string_view key, std::string_view command) {
  return decode(args, key, command, &read::boolean);
}
Decoded<std::optional<bool>> optional_boolean(const Json& args, std::string_view key,
                                              std::string_view command) {
  return decode_optional(args, key, command, &read::boolean);
}
Decoded<std::uint32_t> u32(const Json& args, std::string_view key, std::string_view command) {
  return decode(args, key, command, &read::u32);
}
Decoded<std::int32_t> i32(const Json& args, std::string_view key, std::string_view command) {
  return decode(args, key, command, &read::i32);
}
Decoded<std::int64_t> i64(const Json& args, std::string_view key, std::string_view command) {
  return decode(args, key, command, &read::i64);
}
Decoded<std::optional<std::int64_t>> optional_i64(const Json& args, std::string_view key,
                                                  std::string_view command) {
  return decode_optional(args, key, command, &read::i64);
}
Decoded<std::uint64_t> u64(const Json& args, std::string_view key, std::string_view command) {
  return decode(args, key, command, &read::u64);
}
Decoded<double> number(const Json& args, std::string_view key, std::string_view command) {
  return decode(args, key, command, &read::number);
}

namespace {
// The first bad element rejects the whole list, without its index: ["a", 5] gives "invalid type:
// integer `5`, expected a string".
Read<std::vector<std::string>> read_text_list(const Json& value) {
  return read::list<std::string>(value, Reader<std::string>(&read::text));
}
}  // namespace

Decoded<std::vector<std::string>> text_list(const Json& args, std::string_view key,
                                            std::string_view command) {
  return decode(args, key, command, &read_text_list);
}
// An empty array is a given, empty list; only a missing or null key yields no value.
Decoded<std::optional<std::vector<std::string>>> optional_text_list(const Json& args,
                                                                    std::string_view key,
                                                                    std::string_view command) {
  return decode_optional(args, key, command, &read_text_list);
}

}  // namespace args
