// Standard Base64 (RFC 4648 alphabet with "=" padding) decoded strictly: the lenient decoders at
// hand accept what a damaged upload looks like and report nothing.
// Threads: pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace base64 {

// The bytes of `text`, which must have a length that is a multiple of 4, only characters of the
// standard alphabet, "=" only as the last one or two, and no bits beyond the data in the last
// group. The error describes the first fault: "invalid length 13", "invalid character '!' at
// offset 0", "invalid padding at offset 10", "invalid trailing bits at offset 11".
std::expected<std::string, std::string> decode_strict(std::string_view text);

}  // namespace base64
