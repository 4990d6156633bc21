/*
 * Pins the route table and its JSON form, since both are read by two programs that must agree on
 * the names. The expected values are spelled out here instead of being taken from the table, so a
 * renamed route fails a test.
 */
#include "KivoProtocol/surfaces/requested_surface.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"
#include "Support/json/error.h"

namespace kivo {
namespace {

using namespace kivo::testing;

// Raw values are matched with their case, so "Chat" names no surface.
TEST(KivoRequestedSurface, RawValuesInOrder) {
  expectRawValues<KivoRequestedSurface>(
      {"chat", "work", "editor", "workpad", "screen", "approvals", "receipts", "settings", "connections"});
  EXPECT_FALSE(support::json::fromRawValue<KivoRequestedSurface>("Chat"));
}

// Walks the enumeration and the table side by side, which ties row i to surface i. For each
// surface the Mac route equals the raw value; the hub route may differ, as "inbox" does for
// approvals, and three surfaces share "workpad".
TEST(KivoSurfaceRouteContracts, TableFollowsTheSurfaces) {
  const auto cases = support::json::allCases<KivoRequestedSurface>();
  const auto& all = KivoSurfaceRouteContracts::all();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(all[i].surface, cases[i]);
    EXPECT_EQ(all[i].macRouteID, support::json::rawValue(cases[i]));
    EXPECT_EQ(all[i].id(), support::json::rawValue(cases[i]));
    EXPECT_EQ(KivoSurfaceRouteContracts::contract(cases[i]), all[i]);
  }
  EXPECT_EQ(KivoSurfaceRouteContracts::contract(KivoRequestedSurface::approvals),
            (KivoSurfaceRouteContract{KivoRequestedSurface::approvals, "approvals", "inbox", true}));
  EXPECT_EQ(KivoSurfaceRouteContracts::contract(KivoRequestedSurface::chat),
            (KivoSurfaceRouteContract{KivoRequestedSurface::chat, "chat", "ask", false}));
  for (auto s : {KivoRequestedSurface::work, KivoRequestedSurface::editor, KivoRequestedSurface::workpad}) {
    EXPECT_EQ(KivoSurfaceRouteContracts::contract(s).kivoHubRouteID, "workpad");
  }
}

// Unknown keys such as "x" are skipped, but a missing flag is an error although the struct has a
// default for it. A surface in the wrong case is reported as corrupted data, not as a missing key.
TEST(KivoSurfaceRouteContractCoding, NeedsAllFourKeysAndIgnoresOthers) {
  const auto& contract = KivoSurfaceRouteContracts::contract(KivoRequestedSurface::screen);
  EXPECT_EQ(support::json::decode<KivoSurfaceRouteContract>(support::json::encode(contract)), contract);
  EXPECT_EQ(
      support::json::decode<KivoSurfaceRouteContract>(
          R"({"surface":"screen","macRouteID":"screen","kivoHubRouteID":"screen","isContextualToolAction":true,"x":1})"),
      contract);
  EXPECT_TRUE(decodeFailsWith<KivoSurfaceRouteContract>(
      R"({"surface":"screen","macRouteID":"screen","kivoHubRouteID":"screen"})",
      support::json::DecodingErrorKind::keyNotFound));
  EXPECT_TRUE(decodeFailsWith<KivoSurfaceRouteContract>(
      R"({"surface":"Screen","macRouteID":"s","kivoHubRouteID":"s","isContextualToolAction":true})",
      support::json::DecodingErrorKind::dataCorrupted));
}

}  // namespace
}  // namespace kivo
