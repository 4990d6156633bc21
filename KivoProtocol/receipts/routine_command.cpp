/*
 * Turns command text into a typed receipt command and back into text. parse() cuts the text into
 * words by decoding UTF-8 one scalar at a time, tests the fixed words and the word count, and puts
 * the identifier and the fingerprint through their own checks before it builds a value. command()
 * writes the single-spaced form that starts with "kivo". The words are views into the caller's
 * text, so whatever a command keeps is copied out of them.
 */
#include "KivoProtocol/receipts/routine_command.h"

#include <vector>

#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoReceiptRoutinePreview);

namespace {

// Length of the well-formed UTF-8 sequence at `at` and its scalar; an ill-formed byte is one
// byte long and reads as U+FFFD, which is not white space.
std::size_t nextScalar(std::string_view text, std::size_t at, char32_t& scalar) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  scalar = U'\uFFFD';
  if (lead < 0x80) {
    scalar = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could begin nothing but overlong forms, and F5 upward would pass U+10FFFF, so these
  // bytes are refused as leads.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 1;
  }
  // Tested before the loop reads ahead, so a sequence cut off by the end of the text is never read
  // past it.
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 1;
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are refused
  // too, and scalar still holds U+FFFD on each early return.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  scalar = value;
  return length;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    char32_t scalar = 0;
    const std::size_t length = nextScalar(text, at, scalar);
    if (support::text::isWhitespaceOrNewline(scalar)) {
      if (start != std::string_view::npos) result.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    // The length is at least 1 even for an ill-formed byte, so the loop always moves forward.
    at += length;
  }
  // A last word with no white space after it is still open here.
  if (start != std::string_view::npos) result.push_back(text.substr(start));
  return result;
}

bool isReceiptIdentifier(std::string_view id) {
  if (id.size() > KivoReceiptRoutineCommand::maxReceiptIDBytes) return false;
  if (id == ".") return false;
  if (id.find("..") != std::string_view::npos) return false;
  for (const char c : id) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) return false;
  }
  // Whatever runs the command must never take the identifier for an option.
  return id.front() != '-';
}

std::optional<std::string> lowerFingerprint(std::string_view word) {
  if (word.size() != KivoReceiptRoutineCommand::fingerprintBytes) return std::nullopt;
  std::string result(word);
  for (char& c : result) {
    if (!support::hex::isHexDigit(c)) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

}  // namespace

std::optional<KivoReceiptRoutineCommand> KivoReceiptRoutineCommand::parse(std::string_view text) {
  std::vector<std::string_view> list = words(text);
  std::size_t first = 0;
  if (!list.empty() && list[0] == "kivo") first = 1;
  // Cannot wrap below zero: first is 1 only when the list holds at least one word.
  const std::size_t count = list.size() - first;
  if (count < 3) return std::nullopt;
  if (list[first] != "receipt") return std::nullopt;
  const std::string_view verb = list[first + 1];
  const std::string_view id = list[first + 2];
  // Words are never empty, so the identifier has at least one byte.
  if (!isReceiptIdentifier(id)) return std::nullopt;
  // The count is exact, so a trailing extra word refuses the command instead of being ignored.
  if (verb == "routine-preview" && count == 3) return preview(std::string(id));
  if (verb == "routine-save" && count == 4) {
    std::optional<std::string> fingerprint = lowerFingerprint(list[first + 3]);
    if (!fingerprint) return std::nullopt;
    return save(std::string(id), std::move(*fingerprint));
  }
  return std::nullopt;
}

std::string KivoReceiptRoutineCommand::command() const {
  if (const auto* p = std::get_if<Preview>(&value_)) return "kivo receipt routine-preview " + p->receiptID;
  const Save& s = std::get<Save>(value_);
  return "kivo receipt routine-save " + s.receiptID + " " + s.fingerprint;
}

}  // namespace kivo
