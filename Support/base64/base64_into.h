// Base64 decoding into a buffer the caller keeps, for a reader that decodes one large text after
// another (the remote link's boxes): the bytes replace what the buffer held and its storage
// serves the next call instead of a new allocation each time. Results and refusals are exactly
// those of the returning forms in base64.h.
//
//   support::Bytes box;  // kept between frames
//   if (!support::base64DecodeEscapedSlash(text, box)) refuse();
#pragma once

#include <string_view>

#include "Support/base64/base64.h"

namespace support {

// base64DecodeEscapedSlash(text) into `out`; false, with `out` emptied, for every text it refuses.
bool base64DecodeEscapedSlash(std::string_view text, Bytes& out);

namespace base64_paths {
bool decodeEscapedSlash(Path path, std::string_view text, Bytes& out);
}  // namespace base64_paths

}  // namespace support
