/*
 * Checks the JSON form of trace spans: the enum case lists and texts, the exact bytes of empty and
 * full attribute sets, and the errors for bad input. Two builders supply the data, a minimal root
 * span and a set with every attribute present, and one test joins them into a child span. Encoding
 * uses the wire settings except in one check, which takes the default settings to see the keys in
 * field order.
 */
#include "KivoProtocol/wire/evaluation_trace.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// The initialiser leaves out parentSpanID, which therefore stays absent and makes this a root
// span.
KivoEvaluationTraceEvent rootSpan() {
  return {.schemaVersion = 1,
          .traceID = "trace-1",
          .spanID = "span-1",
          .name = "plan",
          .kind = KivoEvaluationTraceKind::internal,
          .startTimeUnixMs = 1735787045123,
          .durationMs = 250,
          .attributes = {}};
}

// Every attribute is set, so a key lost in either direction breaks the round trip. Several values
// sit at an edge: 0 wakeups and an empty status must still count as present, a negative duration
// passes unchecked, and 9223372036854775807 is the largest std::int64_t.
KivoEvaluationTraceAttributes allAttributes() {
  return {.taskID = "task",
          .runID = "run",
          .receiptID = "receipt",
          .category = "build",
          .route = "local",
          .model = "m",
          .toolClass = "shell",
          .approvalState = KivoEvaluationTraceApprovalState::notRequired,
          .verificationState = KivoEvaluationTraceVerificationState::notRun,
          .retryCount = 2,
          .durationMS = -1,
          .latencyMS = 3,
          .tokens = 4,
          .cpuMS = 5,
          .memoryBytes = 9223372036854775807,
          .wakeups = 0,
          .outcome = "ok",
          .status = "",
          .errorCategory = "none"};
}

TEST(KivoEvaluationTraceValues, CaseListsInDeclarationOrder) {
  EXPECT_EQ(support::json::allCases<KivoEvaluationTraceKind>().size(), 5u);
  EXPECT_EQ(support::json::allCases<KivoEvaluationTraceApprovalState>().size(), 6u);
  EXPECT_EQ(support::json::allCases<KivoEvaluationTraceVerificationState>().size(), 6u);
  // Index 4 is the last of five kinds, and index 5 below the last of six states, so moving the
  // final case fails even when the count is unchanged.
  EXPECT_EQ(support::json::allCases<KivoEvaluationTraceKind>()[4], KivoEvaluationTraceKind::consumer);
  EXPECT_EQ(support::json::rawValue(KivoEvaluationTraceApprovalState::notRequired), "not_required");
  EXPECT_EQ(support::json::rawValue(KivoEvaluationTraceVerificationState::notRun), "not_run");
  EXPECT_EQ(support::json::allCases<KivoEvaluationTraceVerificationState>()[5],
            KivoEvaluationTraceVerificationState::unverified);
}

TEST(KivoEvaluationTraceCoding, RootSpanWithEmptyAttributes) {
  // The absent parent leaves no key behind, while the empty attribute set is still written as {},
  // since a reader treats a missing "attributes" as an error.
  EXPECT_EQ(encodeWire(rootSpan()),
            R"({"attributes":{},"durationMs":250,"kind":"internal","name":"plan","schemaVersion":1,)"
            R"("spanID":"span-1","startTimeUnixMs":1735787045123,"traceID":"trace-1"})");
  EXPECT_EQ(wireRoundTrip(rootSpan()), rootSpan());
  KivoEvaluationTraceEvent child = rootSpan();
  child.parentSpanID = "span-0";
  child.attributes = allAttributes();
  EXPECT_EQ(wireRoundTrip(child), child);
  // Eight keys of a root span plus parentSpanID; the attributes are nested and count as one.
  EXPECT_EQ(wireKeys(child).size(), 9u);
}

TEST(KivoEvaluationTraceCoding, AttributesUseDottedKeys) {
  const std::string json = encodeWire(allAttributes());
  // The order here is that of the sorted dotted keys: approval_state comes first although taskID
  // is the first field.
  EXPECT_EQ(json,
            R"({"korvane.approval_state":"not_required","korvane.category":"build","korvane.cpu_ms":5,)"
            R"("korvane.duration_ms":-1,"korvane.error_category":"none","korvane.latency_ms":3,)"
            R"("korvane.memory_bytes":9223372036854775807,"korvane.model":"m","korvane.outcome":"ok",)"
            R"("korvane.receipt_id":"receipt","korvane.retry_count":2,"korvane.route":"local","korvane.run_id":"run",)"
            R"("korvane.status":"","korvane.task_id":"task","korvane.tokens":4,"korvane.tool_class":"shell",)"
            R"("korvane.verification_state":"not_run","korvane.wakeups":0})");
  EXPECT_EQ(decodeWire<KivoEvaluationTraceAttributes>(json), allAttributes());
  // Unsorted writers keep the field order.
  EXPECT_EQ(support::json::encode(
                KivoEvaluationTraceAttributes{.taskID = "t", .route = std::nullopt, .tokens = 1, .outcome = "o"}),
            R"({"korvane.task_id":"t","korvane.tokens":1,"korvane.outcome":"o"})");

  const auto ignored = decodeWire<KivoEvaluationTraceAttributes>(
      R"({"taskID":"a","task_id":"b","korvane.taskID":"c","korvane.run_id":null,"korvane.model":"m"})");
  // Only the exact dotted key counts, so "taskID", "task_id" and "korvane.taskID" are all ignored.
  // The null run id reads as absent, which leaves the model alone.
  EXPECT_EQ(ignored, KivoEvaluationTraceAttributes{.model = "m"});
  EXPECT_NE(ignored, KivoEvaluationTraceAttributes{});
  EXPECT_EQ(KivoEvaluationTraceAttributes{}, KivoEvaluationTraceAttributes{});
}

TEST(KivoEvaluationTraceCoding, DecodingFailures) {
  // Members shared by most inputs below, without braces; each input adds its own kind and, where
  // wanted, its attributes.
  const std::string head =
      R"("schemaVersion":1,"traceID":"t","spanID":"s","name":"n","startTimeUnixMs":0,"durationMs":0)";
  const auto nullParent =
      decodeWire<KivoEvaluationTraceEvent>("{" + head + R"(,"kind":"client","parentSpanID":null,"attributes":{}})");
  // An explicit null parent reads the same as a missing one.
  EXPECT_FALSE(nullParent.parentSpanID);
  EXPECT_EQ(nullParent.kind, KivoEvaluationTraceKind::client);

  // Each entry holds the input, the expected error kind and the path. Enum texts must match
  // exactly, so "INTERNAL" and the C++ name "notRequired" are corrupted data. For the attributes,
  // no key, null and an array give three different errors. A token count of 1.5 is a type
  // mismatch, while 9223372036854775808, one above the largest std::int64_t, is corrupted data. In
  // a path such as "attributes.korvane.tokens" the last two parts are a single key.
  expectDecodingFailures<KivoEvaluationTraceEvent>({
      {"{" + head + R"(,"kind":"internal"})", DecodingErrorKind::keyNotFound, "attributes"},
      {"{" + head + R"(,"kind":"INTERNAL","attributes":{}})", DecodingErrorKind::dataCorrupted, "kind"},
      {"{" + head + R"(,"kind":"Internal","attributes":{}})", DecodingErrorKind::dataCorrupted, "kind"},
      {"{" + head + R"(,"kind":"server","attributes":[]})", DecodingErrorKind::typeMismatch, "attributes"},
      {"{" + head + R"(,"kind":"server","attributes":null})", DecodingErrorKind::valueNotFound, "attributes"},
      {"{" + head + R"(,"kind":"server","attributes":{"korvane.approval_state":"notRequired"}})",
       DecodingErrorKind::dataCorrupted, "attributes.korvane.approval_state"},
      {"{" + head + R"(,"kind":"server","attributes":{"korvane.verification_state":"notRun"}})",
       DecodingErrorKind::dataCorrupted, "attributes.korvane.verification_state"},
      {"{" + head + R"(,"kind":"server","attributes":{"korvane.tokens":1.5}})", DecodingErrorKind::typeMismatch,
       "attributes.korvane.tokens"},
      {"{" + head + R"(,"kind":"server","attributes":{"korvane.tokens":9223372036854775808}})",
       DecodingErrorKind::dataCorrupted, "attributes.korvane.tokens"},
      {"{" + head + R"(,"kind":"server","attributes":{"korvane.task_id":7}})", DecodingErrorKind::typeMismatch,
       "attributes.korvane.task_id"},
      {R"({"schemaVersion":1,"traceID":"t","spanID":"s","name":"n","kind":"server","startTimeUnixMs":1.5,"durationMs":0,"attributes":{}})",
       DecodingErrorKind::typeMismatch, "startTimeUnixMs"},
      {R"({"schemaVersion":1,"traceID":"t","name":"n","kind":"server","startTimeUnixMs":1,"durationMs":0,"attributes":{}})",
       DecodingErrorKind::keyNotFound, "spanID"},
  });
}

}  // namespace
}  // namespace kivo
