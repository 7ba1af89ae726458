// The strict decoder of command arguments, shared by every command wrapper.
// A required argument that is missing or null, or any argument of the wrong type or range, gives
// "invalid args `<key>` for command `<command>`: <detail>"; an optional one that is missing or
// null is "not given". Integers must be written as JSON integers (no fraction, no exponent).
// Threads: pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/try.hpp"

namespace args {

using Json = nlohmann::json;
template <class T>
using Decoded = std::expected<T, std::string>;  // error: the whole "invalid args …" text

// The payload when it is an object, else an object without keys.
const Json& as_object(const Json& payload);

Decoded<std::string> text(const Json& args, std::string_view key, std::string_view command);
Decoded<std::optional<std::string>> optional_text(const Json& args, std::string_view key,
                                                  std::string_view command);
Decoded<bool> boolean(const Json& args, std::string_view key, std::string_view command);
Decoded<std::optional<bool>> optional_boolean(const Json& args, std::string_view key,
                                              std::string_view command);
Decoded<std::uint32_t> u32(const Json& args, std::string_view key, std::string_view command);
Decoded<std::int32_t> i32(const Json& args, std::string_view key, std::string_view command);
Decoded<std::int64_t> i64(const Json& args, std::string_view key, std::string_view command);
Decoded<std::optional<std::int64_t>> optional_i64(const Json& args, std::string_view key,
                                                  std::string_view command);
Decoded<std::uint64_t> u64(const Json& args, std::string_view key, std::string_view command);
// Any JSON number (finite), as a 64-bit float.
Decoded<double> number(const Json& args, std::string_view key, std::string_view command);
Decoded<std::vector<std::string>> text_list(const Json& args, std::string_view key,
                                            std::string_view command);
Decoded<std::optional<std::vector<std::string>>> optional_text_list(const Json& args,
                                                                    std::string_view key,
                                                                    std::string_view command);

// Readers of one JSON value; the error is the detail only ("invalid type: …, expected …").
// Records (AiSettings, IgnoredAppEntry) are built from these.
template <class T>
using Read = std::expected<T, std::string>;
template <class T>
using Reader = std::function<Read<T>(const Json&)>;
namespace read {
Read<std::string> text(const Json& value);
Read<bool> boolean(const Json& value);
Read<std::uint32_t> u32(const Json& value);
Read<std::int32_t> i32(const Json& value);
Read<std::int64_t> i64(const Json& value);
Read<std::uint64_t> u64(const Json& value);
Read<double> number(const Json& value);
// An array whose every element `element` accepts.
template <class T>
Read<std::vector<T>> list(const Json& value, const Reader<T>& element);
}  // namespace read

// The two failure texts.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key(std::string_view key, std::string_view command);

// The argument under `key`, or nullptr when it is missing or null.
const Json* find(const Json& args, std::string_view key);
// Description of a value for details: "string \"700\"", "integer `-1`", "floating point `7.5`".
std::string describe(const Json& value);

// Any reader applied to a required or an optional argument.
template <class T>
Decoded<T> required(const Json& args, std::string_view key, std::string_view command,
                    const Reader<T>& reader) {
  const Json* value = find(args, key);
  if (!value) return std::unexpected(missing_key(key, command));
  auto read = reader(*value);
  if (!read) return std::unexpected(invalid_args(key, command, read.error()));
  return std::move(*read);
}

template <class T>
Decoded<std::optional<T>> optional(const Json& args, std::string_view key, std::string_view command,
                                   const Reader<T>& reader) {
  const Json* value = find(args, key);
  if (!value) return std::optional<T>();
  auto read = reader(*value);
  if (!read) return std::unexpected(invalid_args(key, command, read.error()));
  return std::optional<T>(std::move(*read));
}

namespace detail {
bool is_array(const Json& value);
std::size_t array_size(const Json& value);
const Json& array_at(const Json& value, std::size_t index);
}  // namespace detail

template <class T>
Read<std::vector<T>> read::list(const Json& value, const Reader<T>& element) {
  if (!detail::is_array(value)) {
    return std::unexpected("invalid type: " + describe(value) + ", expected a sequence");
  }
  std::vector<T> out;
  std::size_t n = detail::array_size(value);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto item = TRY(element(detail::array_at(value, i)));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace args
