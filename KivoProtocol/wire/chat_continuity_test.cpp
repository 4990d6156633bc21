/*
 * Tests the continuity request's validity rules, the joining of drafts, and the JSON form of
 * request and result. append and plain build valid requests, and most validity rows change one
 * field of such a request, so a failing row points to a single rule. Validity and decoding are
 * tested apart because a decoded request may still be invalid.
 */
#include "KivoProtocol/wire/chat_continuity.h"

#include <gtest/gtest.h>

#include <limits>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::Uuid;
using support::json::DecodingErrorKind;
using Action = KivoChatContinuityRequest::Action;
using Status = KivoChatContinuityResult::Status;

// Mixed letter case on purpose: the session id must be accepted in either case and must come back
// from coding as the same text.
const std::string kSession = "0a1b2c3d-4E5F-4a6b-8C7D-9e0f1a2b3c4d";
const std::string kMessage = "11111111-2222-4333-8444-555555555555";
// Whole seconds, so the time survives a round trip unchanged.
const Date kPreviewed = Date::fromTimeIntervalSince1970(1735787045);
// 32 + 16 + 16 = 64 digits, mixing lower case, upper case and decimal digits, so the valid rows
// cover all three.
const std::string kRevision = std::string(32, 'a') + std::string(16, 'F') + std::string(16, '7');

// Passing std::nullopt gives an append request without a draft, while calling it with no argument
// gives a valid one.
KivoChatContinuityRequest append(std::optional<std::string> draft = "more text") {
  return {.action = Action::appendDraft,
          .sessionID = kSession,
          .messageID = std::nullopt,
          .draftText = std::move(draft),
          .expectedDraftRevision = kRevision,
          .previewedAt = kPreviewed};
}

// Leaves every append-only field unset, as validity demands for inspect and openConversation.
KivoChatContinuityRequest plain(Action action) { return {.action = action, .sessionID = kSession}; }

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(KivoChatContinuityRequestValidity, StepsInOrder) {
  // Takes the request by value, so an edit made for one row cannot reach another.
  auto with = [](KivoChatContinuityRequest r, auto&& edit) {
    edit(r);
    return r;
  };
  // One character that takes four bytes, used to tell a byte limit from a character limit.
  const std::string fourByte = "\xF0\x9F\x98\x80";
  struct Row {
    const char* name;
    KivoChatContinuityRequest request;
    bool valid;
  };
  // 4096 four-byte characters make exactly 16384 bytes and pass; one more makes 16388 and fails,
  // though the character count is far below the limit. The full-width digit row has 64 characters
  // but 66 bytes, and its last character is not an ASCII digit. The row with neither draft nor
  // revision trouble but a NaN time shows that a preview time must be finite as well as present.
  const Row rows[] = {
      {"append", append(), true},
      {"append 16384 bytes", append(std::string(16384, 'x')), true},
      {"append 16385 bytes", append(std::string(16385, 'x')), false},
      {"append 4096 four-byte characters", append(repeated(fourByte, 4096)), true},
      {"append 4097 four-byte characters", append(repeated(fourByte, 4097)), false},
      {"append blank draft", append(" \t\r\n\u2028\u00A0"), false},
      {"append without draft", append(std::nullopt), false},
      {"append without revision", with(append(), [](auto& r) { r.expectedDraftRevision.reset(); }), false},
      {"revision of 63 digits", with(append(), [](auto& r) { r.expectedDraftRevision->pop_back(); }), false},
      {"revision of 65 digits", with(append(), [](auto& r) { r.expectedDraftRevision->push_back('0'); }), false},
      {"revision with g", with(append(), [](auto& r) { (*r.expectedDraftRevision)[10] = 'g'; }), false},
      {"revision with a full-width digit",
       with(append(), [](auto& r) { r.expectedDraftRevision = std::string(63, '0') + "\xEF\xBC\x91"; }), false},
      {"revision with CR LF", with(append(), [](auto& r) { r.expectedDraftRevision = std::string(63, '0') + "\r\n"; }),
       false},
      {"revision in lower case", with(append(), [](auto& r) { r.expectedDraftRevision = std::string(64, 'e'); }), true},
      {"append without preview time", with(append(), [](auto& r) { r.previewedAt.reset(); }), false},
      {"append with NaN preview time",
       with(append(), [](auto& r) { r.previewedAt = Date::fromTimeIntervalSince1970(std::nan("")); }), false},
      {"append with a message", with(append(), [](auto& r) { r.messageID = kMessage; }), true},
      {"inspect", plain(Action::inspect), true},
      {"open with a message", with(plain(Action::openConversation), [](auto& r) { r.messageID = kMessage; }), true},
      {"inspect with a draft", with(plain(Action::inspect), [](auto& r) { r.draftText = "x"; }), false},
      {"open with a revision",
       with(plain(Action::openConversation), [](auto& r) { r.expectedDraftRevision = kRevision; }), false},
      {"inspect with a preview time", with(plain(Action::inspect), [](auto& r) { r.previewedAt = kPreviewed; }), false},
      {"empty session", with(plain(Action::inspect), [](auto& r) { r.sessionID = ""; }), false},
      {"session without hyphens",
       with(plain(Action::inspect), [](auto& r) { r.sessionID = "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d"; }), false},
      {"message not a UUID", with(append(), [](auto& r) { r.messageID = "m-1"; }), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.request.isValid(), row.valid) << row.name;
}

TEST(KivoChatContinuityMerge, JoinsWithOneBlankLineWithinTheLimit) {
  struct Row {
    std::string draft;
    std::string existing;
    std::optional<std::string> merged;
  };
  // Whitespace is tested but never trimmed: a blank draft is refused, while a blank existing text
  // is kept and still gets the separator. At the limit, 8191 + 2 + 8191 gives 16384 and fits, and
  // 8191 + 2 + 8192 gives 16385 and does not. With nothing existing no separator is counted, so a
  // draft of 16384 bytes fits alone.
  const Row rows[] = {
      {"b", "a", "a\n\nb"},
      {"b", "", "b"},
      {"  b  ", "", "  b  "},
      {" b\n", "  ", "  \n\n b\n"},
      {" \n\t", "a", std::nullopt},
      {"", "a", std::nullopt},
      {std::string(8191, 'b'), std::string(8191, 'a'), std::string(8191, 'a') + "\n\n" + std::string(8191, 'b')},
      {std::string(8192, 'b'), std::string(8191, 'a'), std::nullopt},
      {std::string(16384, 'b'), "", std::string(16384, 'b')},
      {std::string(16385, 'b'), "", std::nullopt},
  };
  for (const Row& row : rows) {
    // Prints sizes instead of the texts, which run to thousands of characters.
    EXPECT_EQ(KivoChatContinuityRequest::mergingDraft(row.draft, row.existing), row.merged)
        << row.draft.size() << " into " << row.existing.size();
  }
}

TEST(KivoChatContinuityCoding, RoundTripsAndMinimalKeys) {
  // Only the two set fields are written; the four unset optional ones leave no key.
  EXPECT_EQ(encodeWire(plain(Action::inspect)), R"({"action":"inspect","sessionID":")" + kSession + R"("})");
  KivoChatContinuityRequest full = append();
  full.messageID = kMessage;
  EXPECT_EQ(wireKeys(full).size(), 6u);
  EXPECT_EQ(wireRoundTrip(full), full);
  KivoChatContinuityRequest fractional = append();
  // The fraction is cut off, not rounded: 0.75 would round up to the next second, yet the time
  // read back equals kPreviewed.
  fractional.previewedAt = kPreviewed.addingTimeInterval(0.75);
  EXPECT_EQ(wireRoundTrip(fractional).previewedAt, kPreviewed);

  const KivoChatContinuityResult result{.operationID = *Uuid::parse(kMessage),
                                        .sessionID = kSession,
                                        .status = Status::rejected,
                                        .message = "Draft changed"};
  // A result without its three optional fields writes just these four keys, listed in alphabetical
  // order.
  EXPECT_EQ(wireKeys(result), (std::vector<std::string>{"message", "operationID", "sessionID", "status"}));
  EXPECT_EQ(wireRoundTrip(result), result);
  // Sets the three optional fields on a copy, so the round trip covers a result with every field
  // present.
  KivoChatContinuityResult staged = result;
  staged.status = Status::staged;
  staged.draftText = "d";
  staged.draftRevision = kRevision;
  staged.previewedAt = kPreviewed;
  EXPECT_EQ(wireRoundTrip(staged), staged);

  // Decoding checks nothing: an invalid request arrives as it was sent.
  const auto decoded = decodeWire<KivoChatContinuityRequest>(
      R"({"action":"inspect","sessionID":"nope","draftText":"  x ","messageID":null})");
  EXPECT_EQ(decoded.sessionID, "nope");
  EXPECT_EQ(decoded.draftText, "  x ");
  EXPECT_FALSE(decoded.messageID);
  // Two rules fail here: the session id is not a UUID, and an inspect request carries a draft.
  EXPECT_FALSE(decoded.isValid());

  // "append" fails because the wire name is "appendDraft", and "Inspect" because case matters. A
  // time with fractional seconds is refused on reading, which agrees with encoding never writing
  // them.
  expectDecodingFailures<KivoChatContinuityRequest>({
      {R"({"action":"append","sessionID":"s"})", DecodingErrorKind::dataCorrupted, "action"},
      {R"({"action":"Inspect","sessionID":"s"})", DecodingErrorKind::dataCorrupted, "action"},
      {R"({"action":"inspect"})", DecodingErrorKind::keyNotFound, "sessionID"},
      {R"({"action":"inspect","sessionID":"s","previewedAt":"2025-01-02T03:04:05.5Z"})",
       DecodingErrorKind::dataCorrupted, "previewedAt"},
  });
  // A malformed id and an unknown status are corrupted data, while a missing message is reported
  // as a missing key, so message has no default on the wire.
  expectDecodingFailures<KivoChatContinuityResult>({
      {R"({"operationID":"x","sessionID":"s","status":"opened","message":"m"})", DecodingErrorKind::dataCorrupted,
       "operationID"},
      {R"({"operationID":"11111111-2222-4333-8444-555555555555","sessionID":"s","status":"Opened","message":"m"})",
       DecodingErrorKind::dataCorrupted, "status"},
      {R"({"operationID":"11111111-2222-4333-8444-555555555555","sessionID":"s","status":"opened"})",
       DecodingErrorKind::keyNotFound, "message"},
  });
}

}  // namespace
}  // namespace kivo
