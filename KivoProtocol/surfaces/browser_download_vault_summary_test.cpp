/*
 * Contrasts the two ways a vault summary comes about: make, which trims and clamps, and JSON
 * decoding, which does neither. Numbered sample items feed both tests. The coding test first
 * round-trips values, then alters their JSON and runs a table of small checks on the results.
 */
#include "KivoProtocol/surfaces/browser_download_vault_summary.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// The number goes into the id, the filename and the date, so a wrong selection or order shows up
// in a comparison. The optional fields stay absent.
KivoBrowserDownloadVaultItemSummary item(int n) {
  return {.id = "i" + std::to_string(n),
          .filename = "report-" + std::to_string(n) + ".pdf",
          .origin = std::nullopt,
          .byteCount = std::nullopt,
          .sha256 = std::nullopt,
          .status = KivoBrowserDownloadVaultStatus::readyForReview,
          .detail = "Waiting for review",
          .receivedAt = at(760'000'000 + n)};
}

// Both ends are included, so items(1, 8) gives exactly the eight a vault may hold.
std::vector<KivoBrowserDownloadVaultItemSummary> items(int from, int to) {
  std::vector<KivoBrowserDownloadVaultItemSummary> list;
  for (int n = from; n <= to; ++n) list.push_back(item(n));
  return list;
}

TEST(KivoBrowserDownloadVaultSummary, MakeKeepsTheFirstEightAndNoNegativeCount) {
  struct Case {
    std::vector<KivoBrowserDownloadVaultItemSummary> given;
    std::int64_t pending, blocked;
    std::vector<KivoBrowserDownloadVaultItemSummary> kept;
    std::int64_t keptPending, keptBlocked;
  };
  // Eleven items lose numbers 9 to 11, while exactly eight pass unchanged. Counts of -2 and -9
  // become 0. With no items, 3 and 1 are kept, as the counts are not tied to the list.
  const Case cases[] = {
      {items(1, 11), 0, 0, items(1, 8), 0, 0},
      {items(1, 2), -2, 5, items(1, 2), 0, 5},
      {{}, 3, 1, {}, 3, 1},
      {items(1, 8), 4, -9, items(1, 8), 4, 0},
  };
  for (const Case& c : cases) {
    const auto vault = KivoBrowserDownloadVaultSummary::make(c.given, c.pending, c.blocked);
    EXPECT_EQ(vault.items, c.kept);
    EXPECT_EQ(vault.pendingReviewCount, c.keptPending);
    EXPECT_EQ(vault.blockedCount, c.keptBlocked);
  }
}

TEST(KivoBrowserDownloadVaultCoding, RoundTripsAndDecodingCases) {
  KivoBrowserDownloadVaultItemSummary full = item(1);
  full.origin = "https://files.example/";
  full.byteCount = 1'048'576;
  full.sha256 = std::string(64, 'f');
  full.status = KivoBrowserDownloadVaultStatus::blocked;
  const auto vault = KivoBrowserDownloadVaultSummary::make({full, item(2)}, 1, 1);
  const KivoChromiumLabSummary bareLab{
      KivoChromiumLabStatus::unavailable, std::nullopt, false, false, "No Chromium found", std::nullopt};
  const KivoChromiumLabSummary fullLab{
      KivoChromiumLabStatus::passed, "chromium", true, true, "Probe passed", at(760'000'500)};
  expectRoundTrips(item(1));
  expectRoundTrips(full);
  expectRoundTrips(vault);
  expectRoundTrips(bareLab);
  expectRoundTrips(fullLab);
  // Of eight fields, the absent origin, byteCount and sha256 are not written, leaving five keys.
  EXPECT_EQ(toValue(item(1)).asObject()->size(), 5u);
  // Six fields less the absent executableName and lastProbeAt leave four.
  EXPECT_EQ(toValue(bareLab).asObject()->size(), 4u);

  // The ten items are put in as JSON because make would cut them to eight before decoding could be
  // tested.
  Value::Array ten;
  for (const auto& i : items(1, 10)) ten.push_back(toValue(i));
  const Value vaultJSON = replacing(toValue(vault), {"items"}, Value(ten));
  Value::Array bad = ten;
  // Index 4, the fifth item, loses its date, which gives the error path items[4].receivedAt
  // expected below.
  bad[4] = without(bad[4], {"receivedAt"});
  const Value itemJSON = toValue(full);
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  // The lambdas capture the values above by reference and run in the loop below, while those
  // values still exist.
  const Case cases[] = {
      {"ten items kept", [&] { EXPECT_EQ(fromValue<KivoBrowserDownloadVaultSummary>(vaultJSON).items.size(), 10u); }},
      {"negative counts kept",
       [&] {
         EXPECT_EQ(
             fromValue<KivoBrowserDownloadVaultSummary>(replacing(vaultJSON, {"blockedCount"}, Value(-3))).blockedCount,
             -3);
       }},
      {"one bad item fails the vault at its place",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserDownloadVaultSummary>(
             replacing(vaultJSON, {"items"}, Value(bad)), DecodingErrorKind::keyNotFound, "items[4].receivedAt"));
       }},
      {"camel-case status",
       [&] {
         EXPECT_EQ(
             fromValue<KivoBrowserDownloadVaultItemSummary>(replacing(itemJSON, {"status"}, Value("readyForReview")))
                 .status,
             KivoBrowserDownloadVaultStatus::readyForReview);
       }},
      {"snake-case status",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserDownloadVaultItemSummary>(
             replacing(itemJSON, {"status"}, Value("ready_for_review")), DecodingErrorKind::dataCorrupted, "status"));
       }},
      {"fractional byte count",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoBrowserDownloadVaultItemSummary>(replacing(itemJSON, {"byteCount"}, Value(1.5)),
                                                                        DecodingErrorKind::typeMismatch, "byteCount"));
       }},
      {"byte count past 64 bits",
       [&] {
         // Here 2^63 is one more than the largest signed 64-bit value: a whole number but out of
         // range, hence dataCorrupted, whereas 1.5 above is a typeMismatch.
         EXPECT_TRUE(failsToDecode<KivoBrowserDownloadVaultItemSummary>(
             replacing(itemJSON, {"byteCount"}, Value(std::uint64_t{1} << 63)), DecodingErrorKind::dataCorrupted,
             "byteCount"));
       }},
      {"lab without detail",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoChromiumLabSummary>(without(toValue(fullLab), {"detail"}),
                                                           DecodingErrorKind::keyNotFound, "detail"));
       }},
      {"lab with null executable",
       [&] {
         EXPECT_FALSE(fromValue<KivoChromiumLabSummary>(replacing(toValue(fullLab), {"executableName"}, Value()))
                          .executableName.has_value());
       }},
  };
  for (const Case& c : cases) {
    // Adds the case label to failures raised inside the lambda, which does not know it.
    SCOPED_TRACE(c.what);
    c.check();
  }
  EXPECT_EQ(support::json::allCases<KivoBrowserDownloadVaultStatus>().size(), 6u);
  // Index 3 follows the declaration order disabled, unavailable, ready, running, so reordering the
  // enum breaks this check.
  EXPECT_EQ(support::json::rawValue(support::json::allCases<KivoChromiumLabStatus>()[3]), "running");
}

}  // namespace
}  // namespace kivo
