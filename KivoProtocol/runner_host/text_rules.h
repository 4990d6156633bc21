// How the runner host compares and inspects texts from an invocation: equality and prefixes
// by whole characters under Unicode canonical equivalence (so "é" precomposed equals "e" with
// a combining accent, and a prefix never ends inside a character), iteration by character
// (extended grapheme cluster) or by Unicode scalar, and the two small predicates the
// validations share. Lengths stated in bytes are UTF-8 byte counts: std::string::size().
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::runner_host {

// Canonically equivalent texts.
bool textEqual(std::string_view a, std::string_view b);

// The first characters of `text` are, character by character, those of `prefix`.
bool textHasPrefix(std::string_view text, std::string_view prefix);

// Some element of `list` is textEqual to `value`.
bool textListContains(std::span<const std::string_view> list, std::string_view value);

// Calls `visit` with each Unicode scalar in order (ill-formed bytes as U+FFFD); stops early
// and answers false as soon as `visit` answers false.
bool everyScalar(std::string_view text, const std::function<bool(char32_t)>& visit);

// Exactly 64 characters, each with a hexadecimal digit value (0-9, a-f, A-F and their
// fullwidth forms).
bool isHexDigest(std::string_view text);

// Some scalar is U+0000, U+000A or U+000D.
bool containsLineBreakOrNul(std::string_view text) noexcept;

}  // namespace kivo::runner_host
