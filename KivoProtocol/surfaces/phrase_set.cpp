#include "KivoProtocol/surfaces/phrase_set.h"

#include <deque>
#include <stdexcept>

namespace kivo::surfaces {

// An Aho-Corasick automaton made complete (every state has a move for every byte class), so the
// scan is one table step per byte.
PhraseSet::PhraseSet(std::vector<std::span<const std::string_view>> tables) {
  if (tables.size() > 64) throw std::invalid_argument("PhraseSet holds at most 64 tables");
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
  output_.assign(1, 0);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (const std::string_view phrase : tables[t]) {
      if (phrase.empty()) throw std::invalid_argument("PhraseSet: empty phrase");
      std::uint32_t state = 0;
      for (const char c : phrase) {
        const std::uint8_t cls = classOf_[static_cast<unsigned char>(c)];
        if (edges[state][cls] == 0) {
          edges[state][cls] = static_cast<std::uint32_t>(edges.size());
          edges.emplace_back(classes_, 0);
          output_.push_back(0);
        }
        state = edges[state][cls];
      }
      output_[state] |= std::uint64_t{1} << t;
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
    output_[state] |= output_[fail[state]];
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
    next_[i] = static_cast<std::uint32_t>((to * classes_) << 1) | (output_[to] != 0 ? 1u : 0u);
  }
}

std::uint64_t PhraseSet::tablesFound(std::string_view text) const {
  std::uint64_t found = 0;
  std::uint32_t row = 0;
  const std::uint32_t* next = next_.data();
  for (const char c : text) {
    const std::uint32_t step = next[row + classOf_[static_cast<unsigned char>(c)]];
    row = step >> 1;
    if (step & 1) found |= output_[row / classes_];
  }
  return found;
}

}  // namespace kivo::surfaces
