#include "KivoProtocol/runner_host/utf8_replacement.h"

namespace kivo::runner_host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `i`, or 0 when the bytes there are ill-formed; in
// that case `subpart` is the length of the maximal ill-formed subpart (at least 1).
std::size_t sequenceLength(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t& subpart) {
  const std::uint8_t lead = bytes[i];
  subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) return 0;
    const std::uint8_t next = bytes[i + k];
    const std::uint8_t min = k == 1 ? low : 0x80;
    const std::uint8_t max = k == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    subpart = k + 1;
  }
  return length;
}

}  // namespace

std::string decodeUTF8Replacing(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t subpart = 1;
    const std::size_t length = sequenceLength(bytes, i, subpart);
    if (length == 0) {
      text.append(kReplacement);
      i += subpart;
    } else {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
      i += length;
    }
  }
  return text;
}

}  // namespace kivo::runner_host
