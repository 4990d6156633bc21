// A decoder's refusal of a document the user gave, in words that name the document and say what
// is missing or malformed, with the decoder's own description after it:
//
//   decodingFailure("the journal \"j.json\"", error)
//     -> the journal "j.json" lacks the required key "schemaVersion" (keyNotFound at schemaVersion: ...)
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvane {

std::string decodingFailure(std::string_view document, const std::exception& error);

}  // namespace korvane
