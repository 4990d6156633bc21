/*
 * Checks the JSON form of a rollback step with and without its one optional key. Both variants
 * must round-trip, and edits to the encoded object show that null is accepted for the snapshot but
 * refused elsewhere.
 */
#include "KivoProtocol/tasks/task_rollback_operation.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;

TEST(TaskRollbackOperation, JSONForm) {
  const KivoTaskRollbackOperation bare{"rb-1", "restore", "src/a.txt", std::nullopt, "git checkout", true};
  KivoTaskRollbackOperation withSnapshot = bare;
  withSnapshot.expectedSnapshotID = "snap-1";
  expectRoundTrips(bare);
  expectRoundTrips(withSnapshot);

  const support::json::Value object = jsonObjectOf(bare);
  EXPECT_FALSE(hasKey(object, "expectedSnapshotID"));
  EXPECT_EQ(
      decodeStateCache<KivoTaskRollbackOperation>(withMember(object, "expectedSnapshotID", support::json::Value())),
      bare);
  EXPECT_TRUE(failsToDecodeAt<KivoTaskRollbackOperation>(withoutKey(object, "requiresApproval"), Kind::keyNotFound,
                                                         "requiresApproval"));
  // Null in a required key is reported as valueNotFound, whereas the removed key above gives
  // keyNotFound; callers can tell the two apart.
  EXPECT_TRUE(failsToDecodeAt<KivoTaskRollbackOperation>(withMember(object, "resource", support::json::Value()),
                                                         Kind::valueNotFound, "resource"));
  EXPECT_NE(bare, withSnapshot);
}

}  // namespace
}  // namespace kivo
