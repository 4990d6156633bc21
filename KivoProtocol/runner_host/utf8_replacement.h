// Bytes decoded as UTF-8 text with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation, and what the
// platform's lossy decoding does). Well-formed input comes back unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kivo::runner_host {

std::string decodeUTF8Replacing(std::span<const std::uint8_t> bytes);

}  // namespace kivo::runner_host
