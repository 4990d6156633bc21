/*
 * Counts how often the prepare callback runs to tell hits from misses, since the cache returns the
 * same value either way. Further tests use the returned number to show which entry answered, and
 * read the held count and cost to see that eviction keeps both limits, from four threads as well
 * as one.
 */
#include "KivoProtocol/surfaces/text_preparation_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kivo {
namespace {

TEST(KivoTextPreparationCache, CachesTextsUpToTheByteLimit) {
  KivoTextPreparationCache<std::string> cache(10);
  const std::pair<std::string, int> cases[] = {
      {"0123456789", 1},                // exactly the limit: cached
      {"0123456789a", 2},               // one byte over: prepared each time
      {"\u20ac\u20ac\u20ac\u20ac", 2},  // four characters, twelve bytes
      {"", 1},                          // the empty text is cached too
  };
  for (const auto& entry : cases) {
    const std::string& text = entry.first;
    const int expectedCalls = entry.second;
    int calls = 0;
    // Two lookups per text: a cached one prepares once, an uncached one twice.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(cache.value(text,
                            [&] {
                              ++calls;
                              return "v:" + text;
                            }),
                "v:" + text);
    }
    EXPECT_EQ(calls, expectedCalls) << text;
  }
}

TEST(KivoTextPreparationCache, KeysCompareByteForByte) {
  KivoTextPreparationCache<int> cache(100);
  EXPECT_EQ(cache.value("caf\u00e9", [] { return 1; }), 1);
  EXPECT_EQ(cache.value("cafe\u0301", [] { return 2; }), 2);
  // Returns 1 from the first entry: the composed text has 5 bytes and the decomposed one 6, so
  // they are separate keys.
  EXPECT_EQ(cache.value("caf\u00e9", [] { return 3; }), 1);
}

TEST(KivoTextPreparationCache, CountAndCostLimitsHoldUnderConcurrentUse) {
  KivoTextPreparationCache<std::size_t> cache(1'000'000);
  std::vector<std::thread> threads;
  std::atomic<bool> wrong{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, &wrong, t] {
      for (int i = 0; i < 120; ++i) {
        // For i = 1, t = 0 this is 7,919 times 'b', costing 23,757. Lengths reach 39,999, so the
        // cost limit can bind well before 96 entries.
        const std::string text(static_cast<std::size_t>((i * 7919 + t) % 40'000), static_cast<char>('a' + i % 26));
        if (cache.value(text, [&] { return text.size(); }) != text.size()) wrong = true;
        if (cache.count() > 96 || cache.totalCost() > 2'097'152) wrong = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(wrong);
  EXPECT_LE(cache.count(), 96u);
  EXPECT_LE(cache.totalCost(), 2'097'152u);
  // Many small texts: the count limit keeps 96.
  KivoTextPreparationCache<int> small(100);
  // Texts of one to three bytes cost at most 9 each, so only the count limit evicts here.
  for (int i = 0; i < 200; ++i) small.value(std::to_string(i), [] { return 0; });
  EXPECT_EQ(small.count(), 96u);
}

}  // namespace
}  // namespace kivo
