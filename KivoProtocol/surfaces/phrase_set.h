// Several phrase tables searched together in one pass over a text: which tables have a phrase
// that occurs in it (as bytes, anywhere). The same answers as searching for each phrase of each
// table in turn, in time linear in the text however many phrases there are.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kivo::surfaces {

// Which of up to 128 tables were found: table i is bit i % 64 of word i / 64.
struct PhraseTables {
  std::uint64_t words[2] = {0, 0};
  bool has(std::size_t table) const { return (words[table / 64] >> (table % 64)) & 1; }
};

class PhraseSet {
 public:
  // At most 128 tables; phrases are not empty (a table may have none).
  explicit PhraseSet(std::vector<std::span<const std::string_view>> tables);

  // Bit i set when a phrase of table i (of the first 64) occurs in `text`.
  std::uint64_t tablesFound(std::string_view text) const { return allTablesFound(text).words[0]; }
  PhraseTables allTablesFound(std::string_view text) const;

 private:
  // Row of a state (state * classes) plus a byte's class -> the next state's row, shifted left
  // by one, with the low bit set when that state ends a phrase.
  std::vector<std::uint32_t> next_;
  std::vector<PhraseTables> output_;    // state -> tables whose phrases end here
  std::uint8_t classOf_[256] = {};      // byte -> class (0: no phrase holds the byte)
  std::size_t classes_ = 1;
  std::size_t longestPhrase_ = 1;
};

}  // namespace kivo::surfaces
