/*
 * Pins the phase vocabulary, the phase and status mappings, the transition rules and the event's
 * JSON form. Expected values are written out by hand as tables and compared with the functions,
 * and the size checks make a new phase or status fail until its row is added. Later tests take one
 * sample event through the encoders, then break a valid JSON text one key at a time to fix the
 * error kind and path. The last test repeats this with the event nested inside another record.
 */
#include "KivoProtocol/tasks/task_lifecycle.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/wire/kivo_codable.h"
#include "Support/json/codec.h"
#include "Support/uuid/uuid.h"

namespace kivo {
namespace {

using Phase = KivoTaskLifecyclePhase;
using Actor = KivoTaskTransitionActor;
namespace json = support::json;

// A whole second, 2023-11-14T22:13:20Z, so writing it as ISO 8601 text without fractions loses
// nothing and the round trips can compare for equality.
const support::Date kNoon = support::Date::fromTimeIntervalSince1970(1700000000);

TEST(TaskLifecycle, PhasesInCaseOrderWithTheirProperties) {
  struct Row {
    Phase phase;
    const char* raw;
    bool terminal;
    Phase restart;
  };
  // Rows follow the declaration order of the enum, because the loop pairs them with allCases by
  // index. Reordering the phases must therefore be matched here and in the transition table.
  const Row rows[] = {
      {Phase::idle, "idle", false, Phase::idle},
      {Phase::understanding, "understanding", false, Phase::recovering},
      {Phase::planning, "planning", false, Phase::recovering},
      {Phase::awaitingApproval, "awaiting_approval", false, Phase::awaitingApproval},
      {Phase::executing, "executing", false, Phase::recovering},
      {Phase::verifying, "verifying", false, Phase::recovering},
      {Phase::completed, "completed", true, Phase::completed},
      {Phase::blocked, "blocked", false, Phase::blocked},
      {Phase::recovering, "recovering", false, Phase::recovering},
      {Phase::failed, "failed", true, Phase::failed},
      {Phase::cancelled, "cancelled", true, Phase::cancelled},
  };
  const auto phases = json::allCases<Phase>();
  // Stops the test on a mismatch, since the loop below indexes rows by the number of phases and
  // could otherwise read past the end.
  ASSERT_EQ(phases.size(), std::size(rows));
  for (std::size_t i = 0; i < phases.size(); ++i) {
    EXPECT_EQ(phases[i], rows[i].phase);
    EXPECT_EQ(json::rawValue(rows[i].phase), rows[i].raw);
    EXPECT_EQ(isTerminal(rows[i].phase), rows[i].terminal) << rows[i].raw;
    // Recovering, waiting and terminal phases come back unchanged; only the four phases of work in
    // progress turn into recovering.
    EXPECT_EQ(restartRecoveryPhase(rows[i].phase), rows[i].restart) << rows[i].raw;
  }
  // Parsing accepts the raw value awaiting_approval, not the enumerator's own name.
  EXPECT_FALSE(json::fromRawValue<Phase>("awaitingApproval"));
  EXPECT_EQ(json::allCases<Actor>().size(), 8u);
  EXPECT_EQ(json::rawValue(Actor::specialist), "specialist");
}

TEST(TaskLifecycle, StatusMapsBothWays) {
  using Status = KivoAutonomyTaskStatus;
  struct Row {
    Status status;
    Phase phase;
    Status back;  // the phase's compatibility status
  };
  // Fourteen statuses fold into eleven phases, so three do not survive the way back: ready returns
  // as planning, while recommendation and partial both return as blocked.
  const Row rows[] = {
      {Status::queued, Phase::idle, Status::queued},
      {Status::understanding, Phase::understanding, Status::understanding},
      {Status::planning, Phase::planning, Status::planning},
      {Status::ready, Phase::planning, Status::planning},
      {Status::running, Phase::executing, Status::running},
      {Status::recommendation, Phase::blocked, Status::blocked},
      {Status::awaitingApproval, Phase::awaitingApproval, Status::awaitingApproval},
      {Status::verifying, Phase::verifying, Status::verifying},
      {Status::partial, Phase::blocked, Status::blocked},
      {Status::blocked, Phase::blocked, Status::blocked},
      {Status::recovering, Phase::recovering, Status::recovering},
      {Status::completed, Phase::completed, Status::completed},
      {Status::failed, Phase::failed, Status::failed},
      {Status::cancelled, Phase::cancelled, Status::cancelled},
  };
  // Proves that no status is left out of the table, so a newly added one fails here first.
  ASSERT_EQ(json::allCases<Status>().size(), std::size(rows));
  for (const Row& row : rows) {
    EXPECT_EQ(lifecyclePhase(row.status), row.phase) << json::rawValue(row.status);
    EXPECT_EQ(compatibilityStatus(lifecyclePhase(row.status)), row.back) << json::rawValue(row.status);
  }
  // The opposite direction loses nothing: executing becomes running and then executing again. This
  // holds because each phase has a status of its own.
  for (Phase phase : json::allCases<Phase>()) {
    EXPECT_EQ(lifecyclePhase(compatibilityStatus(phase)), phase) << json::rawValue(phase);
  }
}

// Tries all 121 pairs, so an edge added or dropped by accident shows up by name. The idle row has
// a 1 for itself, understanding, planning, failed and cancelled, and a dot in column 3 refuses
// idle to awaiting_approval.
TEST(TaskLifecycle, OneTableOverEveryPairOfPhases) {
  // Rows are the current phase, columns the requested one, both in case order:
  // idle, understanding, planning, awaiting_approval, executing, verifying, completed, blocked,
  // recovering, failed, cancelled.
  const char* const allowed[] = {
      "111......11",  // idle
      ".111...1111",  // understanding
      "..111.11111",  // planning
      "..111.11.11",  // awaiting_approval
      "...11111111",  // executing
      "....1111111",  // verifying
      "......1....",  // completed
      "..11...1111",  // blocked
      "..1.1111111",  // recovering
      ".........1.",  // failed
      "..........1",  // cancelled
  };
  const auto phases = json::allCases<Phase>();
  for (std::size_t from = 0; from < phases.size(); ++from) {
    for (std::size_t to = 0; to < phases.size(); ++to) {
      EXPECT_EQ(allowsTransition(phases[from], phases[to]), allowed[from][to] == '1')
          << json::rawValue(phases[from]) << " -> " << json::rawValue(phases[to]);
    }
  }
}

TEST(TaskLifecycle, RefusedChangesNameTheRawValues) {
  struct Case {
    Phase from, to;
    const char* text;
  };
  // Covers a missing edge from two working phases and two attempts to leave a terminal phase. The
  // last two show that failed, though open to every non-terminal phase, is closed to completed and
  // cancelled.
  const Case cases[] = {
      {Phase::idle, Phase::executing, "invalid task transition idle -> executing"},
      {Phase::awaitingApproval, Phase::recovering, "invalid task transition awaiting_approval -> recovering"},
      {Phase::completed, Phase::failed, "invalid task transition completed -> failed"},
      {Phase::cancelled, Phase::failed, "invalid task transition cancelled -> failed"},
  };
  for (const Case& c : cases) {
    try {
      (void)validatedTransition(c.from, c.to, Actor::user, "", {}, kNoon);
      // Reached only when the call above returns instead of throwing; without it a wrongly allowed
      // change would pass unnoticed.
      ADD_FAILURE() << c.text << " was allowed";
    } catch (const KivoTaskTransitionError& error) {
      EXPECT_EQ(error.description(), c.text);
      EXPECT_EQ(std::string(error.what()), c.text);
      EXPECT_EQ(error, KivoTaskTransitionError(c.from, c.to));
      // No case targets blocked, so this error differs from the caught one in its target alone,
      // which must be enough to make them unequal.
      EXPECT_FALSE(error == KivoTaskTransitionError(c.from, Phase::blocked));
    }
  }
}

TEST(TaskLifecycle, AcceptedChangeYieldsAFreshEventWithTheCallersValues) {
  const std::map<std::string, std::string> diagnostics{{"step", " 3 "}};
  // A terminal phase may repeat itself, so failed to failed is accepted and still produces an
  // event. The spaces around the reason and the diagnostic value check that texts are kept without
  // trimming.
  const KivoTaskTransitionEvent first =
      validatedTransition(Phase::failed, Phase::failed, Actor::recovery, "  again ", diagnostics, kNoon);
  EXPECT_EQ(first.from, Phase::failed);
  EXPECT_EQ(first.to, Phase::failed);
  EXPECT_EQ(first.actor, Actor::recovery);
  EXPECT_EQ(first.reason, "  again ");
  EXPECT_EQ(first.diagnostics, diagnostics);
  EXPECT_EQ(first.timestamp, kNoon);
  // The textual UUID has 32 hex digits and 4 hyphens. This check and the parse check stop the test
  // on failure, so the parsed value is not dereferenced when empty.
  ASSERT_EQ(first.id.size(), 36u);
  ASSERT_TRUE(support::Uuid::parse(first.id));
  EXPECT_EQ(support::Uuid::parse(first.id)->string(), first.id);  // upper case

  const KivoTaskTransitionEvent second =
      validatedTransition(Phase::failed, Phase::failed, Actor::recovery, "  again ", diagnostics, kNoon);
  // Both calls had identical arguments, so only a newly generated identifier can tell the events
  // apart.
  EXPECT_NE(first.id, second.id);
  EXPECT_NO_THROW((void)validatedTransition(Phase::blocked, Phase::cancelled, Actor::user, "", {}, kNoon));
  EXPECT_NO_THROW((void)validatedTransition(Phase::awaitingApproval, Phase::failed, Actor::user, "", {}, kNoon));
}

// One diagnostics key holds the UTF-8 bytes C3 A9, so the round trips also cover non-ASCII text in
// a map key.
KivoTaskTransitionEvent sampleEvent() {
  return {"8C3B1B1E-0D2A-4B6F-9E61-6F1E0B8B9A11",
          Phase::planning,
          Phase::executing,
          Actor::planner,
          "go",
          {{"plan", "p1"}, {"caf\xC3\xA9", "1"}},
          kNoon};
}

TEST(TaskTransitionEvent, RoundTripsUnderEveryCoder) {
  const KivoTaskTransitionEvent event = sampleEvent();
  // Encoder and decoder must agree on key form and date form, otherwise the timestamp written by
  // one could not be read by the other.
  const json::EncoderSettings wire{json::KeyForm::asDeclared, json::DateForm::iso8601, true, false};
  const json::DecoderSettings wireDecoder{json::KeyForm::asDeclared, json::DateForm::iso8601};
  EXPECT_EQ(json::decode<KivoTaskTransitionEvent>(json::encode(event, wire), wireDecoder), event);
  EXPECT_EQ(json::decode<KivoTaskTransitionEvent>(json::encode(event, KivoCodable::makeStateCacheEncoder()),
                                                  KivoCodable::makeStateCacheDecoder()),
            event);
  EXPECT_EQ(json::decode<KivoTaskTransitionEvent>(json::encode(event, KivoCodable::makeEncoder()),
                                                  KivoCodable::makeDecoder()),
            event);
  const std::string written = json::encode(event, wire);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text opens with actor and then diagnostics although id is declared first, so the keys are not
  // in declaration order.
  EXPECT_EQ(written.rfind(R"({"actor":"planner","diagnostics":{)", 0), 0u) << written;
  EXPECT_NE(written.find(R"("timestamp":"2023-11-14T22:13:20Z")"), std::string::npos) << written;
}

TEST(TaskTransitionEvent, EveryKeyIsRequired) {
  // Holds all seven keys plus an unknown one, which must be ignored. The empty diagnostics object
  // counts as present, unlike a missing key or null.
  const std::string whole =
      R"({"id":"a","from":"idle","to":"planning","actor":"user","reason":"r","diagnostics":{},"timestamp":"2024-01-01T00:00:00Z","extra":1})";
  const json::DecoderSettings settings = KivoCodable::makeStateCacheDecoder();
  const KivoTaskTransitionEvent decoded = json::decode<KivoTaskTransitionEvent>(whole, settings);
  EXPECT_TRUE(decoded.diagnostics.empty());

  struct Case {
    std::string json;
    json::DecodingErrorKind kind;
    std::string path;
  };
  // Edits a fresh copy of the valid text, so each case carries a single fault. The searched piece
  // must occur in it: if it does not, replace throws std::out_of_range and the test fails.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Separates four kinds of failure: a key that is absent, a key holding null, a value of the
  // wrong JSON type, and a string that is no raw value of its enum. The number inside diagnostics
  // shows that the path goes down to the map entry.
  const Case cases[] = {
      {replaced(R"("diagnostics":{},)", ""), json::DecodingErrorKind::keyNotFound, "diagnostics"},
      {replaced(R"("diagnostics":{})", R"("diagnostics":null)"), json::DecodingErrorKind::valueNotFound, "diagnostics"},
      {replaced(R"("diagnostics":{})", R"("diagnostics":{"a":1})"), json::DecodingErrorKind::typeMismatch,
       "diagnostics.a"},
      {replaced(R"("actor":"user")", R"("actor":"User")"), json::DecodingErrorKind::dataCorrupted, "actor"},
      {replaced(R"("to":"planning")", R"("to":"done")"), json::DecodingErrorKind::dataCorrupted, "to"},
      {replaced(R"("id":"a",)", ""), json::DecodingErrorKind::keyNotFound, "id"},
      {replaced(R"("reason":"r")", R"("reason":null)"), json::DecodingErrorKind::valueNotFound, "reason"},
  };
  for (const Case& c : cases) {
    try {
      (void)json::decode<KivoTaskTransitionEvent>(c.json, settings);
      ADD_FAILURE() << c.json;
    } catch (const json::DecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.json;
      EXPECT_EQ(error.codingPath(), c.path) << c.json;
    }
  }
}

TEST(TaskTransitionEvent, EqualityComparesTextsCanonically) {
  KivoTaskTransitionEvent a = sampleEvent();
  KivoTaskTransitionEvent b = a;
  // The letter e followed by a combining acute accent, three bytes, against the single precomposed
  // character in two bytes. A plain byte comparison would call the events different.
  b.reason = "e\xCC\x81";
  a.reason = "\xC3\xA9";
  EXPECT_EQ(a, b);
  // One second is enough to make them unequal, so the canonical rule for texts does not loosen the
  // comparison of dates.
  b.timestamp = kNoon.addingTimeInterval(1);
  EXPECT_NE(a, b);
}

// A task summary keeps an event as its optional last transition; a bad event fails the summary.
struct SummaryWithLastTransition {
  std::string id;
  std::optional<KivoTaskTransitionEvent> lastTransition;
};
// This local type defines no equality operator, so the test compares its member instead of whole
// summaries.
BOOST_DESCRIBE_STRUCT(SummaryWithLastTransition, (), (id, lastTransition))

TEST(TaskTransitionEvent, NestedInARecordThatHoldsIt) {
  const json::DecoderSettings settings = KivoCodable::makeStateCacheDecoder();
  SummaryWithLastTransition summary{"task-1", sampleEvent()};
  const std::string written = json::encode(summary, KivoCodable::makeStateCacheEncoder());
  const auto decoded = json::decode<SummaryWithLastTransition>(written, settings);
  EXPECT_EQ(decoded.lastTransition, summary.lastTransition);
  // A missing key gives an empty optional and is not an error.
  EXPECT_FALSE(json::decode<SummaryWithLastTransition>(R"({"id":"t"})", settings).lastTransition);
  try {
    (void)json::decode<SummaryWithLastTransition>(
        R"({"id":"t","lastTransition":{"id":"a","from":"idle","to":"planning","actor":"user","reason":"r","timestamp":"2024-01-01T00:00:00Z"}})",
        settings);
    ADD_FAILURE() << "decoded without diagnostics";
  } catch (const json::DecodingError& error) {
    // The path starts with the outer key. A present but incomplete event must raise the error and
    // not quietly become an empty optional.
    EXPECT_EQ(error.codingPath(), "lastTransition.diagnostics");
  }
}

}  // namespace
}  // namespace kivo
