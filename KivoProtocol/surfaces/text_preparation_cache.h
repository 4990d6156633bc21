// Memoises a value prepared from a text, keyed by the whole text compared byte for byte. Texts of
// more than `maximumTextBytes` UTF-8 bytes are prepared on every call and never stored. At most
// 96 entries and a total cost of 2 MiB (3 per byte of text) are held; the least recently used
// entries leave first. Safe from several threads: preparation runs outside the lock, so two
// threads missing on one text both prepare, and the later store wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kivo {

template <class Value>
class KivoTextPreparationCache {
 public:
  static constexpr std::size_t kCountLimit = 96;
  static constexpr std::size_t kTotalCostLimit = 2'097'152;
  static constexpr std::size_t kCostPerByte = 3;

  explicit KivoTextPreparationCache(std::int64_t maximumTextBytes) : maximumTextBytes_(maximumTextBytes) {}

  template <class Prepare>
  Value value(std::string_view text, Prepare&& prepare) {
    if (maximumTextBytes_ < 0 || text.size() > static_cast<std::uint64_t>(maximumTextBytes_)) return prepare();
    {
      std::lock_guard lock(mutex_);
      if (auto found = index_.find(std::string(text)); found != index_.end()) {
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
      }
    }
    Value prepared = prepare();
    store(std::string(text), prepared);
    return prepared;
  }

  // For tests: how many entries and how much cost are held now.
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return order_.size();
  }
  std::size_t totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
  }

 private:
  using Entries = std::list<std::pair<std::string, Value>>;

  void store(std::string text, const Value& prepared) {
    const std::size_t cost = text.size() * kCostPerByte;
    if (cost > kTotalCostLimit) return;  // could never fit beside anything
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(text); found != index_.end()) {
      totalCost_ -= found->first.size() * kCostPerByte;
      order_.erase(found->second);
      index_.erase(found);
    }
    order_.emplace_front(text, prepared);
    index_.emplace(std::move(text), order_.begin());
    totalCost_ += cost;
    while (order_.size() > kCountLimit || totalCost_ > kTotalCostLimit) {
      auto& oldest = order_.back();
      totalCost_ -= oldest.first.size() * kCostPerByte;
      index_.erase(oldest.first);
      order_.pop_back();
    }
  }

  const std::int64_t maximumTextBytes_;
  mutable std::mutex mutex_;
  Entries order_;  // most recently used first
  std::unordered_map<std::string, typename Entries::iterator> index_;
  std::size_t totalCost_ = 0;
};

}  // namespace kivo
