#include "KivoProtocol/surfaces/phrase_set.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace kivo::surfaces {

// An Aho-Corasick automaton made complete (every state has a move for every byte class), so the
// scan is one table step per byte.
PhraseSet::PhraseSet(std::vector<std::span<const std::string_view>> tables) {
  if (tables.size() > 128) throw std::invalid_argument("PhraseSet holds at most 128 tables");
  for (const auto& table : tables) {
    for (const std::string_view phrase : table) {
      for (const char c : phrase) {
        auto& cls = classOf_[static_cast<unsigned char>(c)];
        if (cls == 0) cls = static_cast<std::uint8_t>(classes_++);
      }
    }
  }
  if (classes_ > 255) throw std::invalid_argument("PhraseSet: too many distinct bytes");
  // The trie; 0 in `goto` means no edge (the root is never a child).
  std::vector<std::vector<std::uint32_t>> edges(1, std::vector<std::uint32_t>(classes_, 0));
  output_.assign(1, PhraseTables{});
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (const std::string_view phrase : tables[t]) {
      if (phrase.empty()) throw std::invalid_argument("PhraseSet: empty phrase");
      std::uint32_t state = 0;
      for (const char c : phrase) {
        const std::uint8_t cls = classOf_[static_cast<unsigned char>(c)];
        if (edges[state][cls] == 0) {
          edges[state][cls] = static_cast<std::uint32_t>(edges.size());
          edges.emplace_back(classes_, 0);
          output_.push_back(PhraseTables{});
        }
        state = edges[state][cls];
      }
      output_[state].words[t / 64] |= std::uint64_t{1} << (t % 64);
      longestPhrase_ = std::max(longestPhrase_, phrase.size());
    }
  }
  const std::size_t states = edges.size();
  if (states * classes_ >= (std::size_t{1} << 30)) throw std::invalid_argument("PhraseSet: too many states");
  std::vector<std::uint32_t> target(states * classes_, 0);
  std::vector<std::uint32_t> fail(states, 0);
  std::deque<std::uint32_t> queue;
  // Class 0 (a byte no phrase holds) always returns to the root.
  for (std::size_t cls = 1; cls < classes_; ++cls) {
    const std::uint32_t child = edges[0][cls];
    target[cls] = child;
    if (child != 0) queue.push_back(child);
  }
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    output_[state].words[0] |= output_[fail[state]].words[0];
    output_[state].words[1] |= output_[fail[state]].words[1];
    for (std::size_t cls = 1; cls < classes_; ++cls) {
      const std::uint32_t child = edges[state][cls];
      const std::uint32_t viaFail = target[fail[state] * classes_ + cls];
      if (child != 0) {
        fail[child] = viaFail;
        target[state * classes_ + cls] = child;
        queue.push_back(child);
      } else {
        target[state * classes_ + cls] = viaFail;
      }
    }
  }
  next_.resize(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    const std::uint32_t to = target[i];
    next_[i] = static_cast<std::uint32_t>((to * classes_) << 1) | ((output_[to].words[0] | output_[to].words[1]) != 0 ? 1u : 0u);
  }
}

PhraseTables PhraseSet::allTablesFound(std::string_view text) const {
  const std::uint32_t* next = next_.data();
  const std::uint8_t* classOf = classOf_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  PhraseTables found;
  const auto add = [&](std::uint32_t row) {
    const PhraseTables& here = output_[row / classes_];
    found.words[0] |= here.words[0];
    found.words[1] |= here.words[1];
  };
  // Four stretches of a long text are scanned side by side, each from the root, so the table
  // lookups of one do not wait for another's. A stretch starts longestPhrase_ - 1 bytes before
  // the previous one ends: a phrase that starts there is found by the later stretch, and one
  // that starts earlier ends inside the earlier stretch.
  constexpr std::size_t kLanes = 4;
  const std::size_t overlap = longestPhrase_ - 1;
  if (text.size() >= kLanes * (overlap + 256)) {
    const std::size_t stretch = text.size() / kLanes;
    std::size_t begin[kLanes];
    std::size_t end[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      begin[lane] = lane == 0 ? 0 : lane * stretch - overlap;
      end[lane] = lane + 1 == kLanes ? text.size() : (lane + 1) * stretch;
    }
    std::uint32_t row[kLanes] = {0, 0, 0, 0};
    const std::size_t common = stretch;  // every stretch is at least this long
    for (std::size_t i = 0; i < common; ++i) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::uint32_t step = next[row[lane] + classOf[bytes[begin[lane] + i]]];
        row[lane] = step >> 1;
        if (step & 1) add(row[lane]);
      }
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      for (std::size_t at = begin[lane] + common; at < end[lane]; ++at) {
        const std::uint32_t step = next[row[lane] + classOf[bytes[at]]];
        row[lane] = step >> 1;
        if (step & 1) add(row[lane]);
      }
    }
    return found;
  }
  std::uint32_t row = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::uint32_t step = next[row + classOf[bytes[at]]];
    row = step >> 1;
    if (step & 1) add(row);
  }
  return found;
}

}  // namespace kivo::surfaces
