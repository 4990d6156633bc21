// Reads a free-text execution status ("completed", "in_progress", "Failed: 2 errors") as five
// yes/no answers. Each answer rests on whole-word tokens: a word inside another word never
// counts, and a negating word vetoes the answer. The same word split serves the routing rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The pieces of `utf8` between characters that are neither letters nor numbers (judged by
// each character's leading scalar, its combining marks staying with it); empty pieces dropped.
std::vector<std::string_view> letterOrNumberWords(std::string_view utf8);

namespace KivoExecutionStatusSemantics {

bool isCompleted(std::string_view status);
bool isActive(std::string_view status);
bool isFailed(std::string_view status);
bool isCancelled(std::string_view status);
bool isPartial(std::string_view status);

}  // namespace KivoExecutionStatusSemantics

}  // namespace kivo
