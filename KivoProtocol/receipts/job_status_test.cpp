/*
 * Checks the job status words, which statuses count as live work, and that the job and task
 * enumerations reject each other's approval word.
 */
#include "KivoProtocol/receipts/job_status.h"

#include <gtest/gtest.h>

#include "KivoProtocol/receipts/task_vocabulary.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::fromRawValue;

TEST(KivoAutonomyJobStatusValues, RawValuesAndLiveWork) {
  expectRawValues<KivoAutonomyJobStatus>({"queued", "planning", "running", "waiting_approval", "verifying", "partial",
                                          "completed", "failed", "cancelled"});
  const auto cases = support::json::allCases<KivoAutonomyJobStatus>();
  // The table order carries the expectation: indexes 0 to 4, queued to verifying, are live, and
  // partial at 5 starts the rest. A status inserted before partial shifts this limit.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(isLiveWork(cases[i]), i < 5) << i;
}

TEST(KivoAutonomyJobStatusValues, ApprovalWordsAreNotShared) {
  EXPECT_FALSE(fromRawValue<KivoAutonomyJobStatus>("awaiting_approval"));
  EXPECT_FALSE(fromRawValue<KivoAutonomyJobStatus>("waitingApproval"));
  EXPECT_FALSE(fromRawValue<KivoAutonomyTaskStatus>("waiting_approval"));
  // Decoding reports the foreign word as corrupted data, not as a type mismatch.
  EXPECT_TRUE(decodeFailsWith<KivoAutonomyJobStatus>("\"awaiting_approval\"", DecodingErrorKind::dataCorrupted));
}

}  // namespace
}  // namespace kivo
