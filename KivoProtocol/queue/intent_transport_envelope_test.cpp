/*
 * Checks a queued intent along its whole path: factories fill an envelope's argument map, the
 * codec writes and reads it, and accessors turn the arguments back into text, requests or actions.
 * An action envelope is tested both alone and as JSON text nested inside a transport envelope's
 * arguments. sampleAction() feeds both kinds of test, while withArguments() builds envelopes by
 * hand so that damaged or missing arguments can reach the accessors' fallbacks. Fixed IDs and a
 * manual clock set to kNow make exact comparison possible.
 */
#include "KivoProtocol/queue/intent_transport_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/json/codec.h"

namespace kivo {
namespace {

using support::Date;
using support::Uuid;

// One ID is spelled in upper case and the other in lower case, which lets the tests show that
// encoding writes capitals whichever way the text was parsed.
const Uuid kIntentID = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const Uuid kCorrelationID = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
// A quarter second is exact in binary, so equality needs no tolerance, and a time cut to whole
// seconds would be noticed.
constexpr Date kNow = Date::fromTimeIntervalSinceReferenceDate(790000000.25);

// Keeps the order in which allCases() yields the values, so a comparison catches a moved case as
// well as a renamed, added or removed one.
template <class E>
std::vector<std::string> rawTexts() {
  std::vector<std::string> texts;
  for (E value : allCases<E>()) texts.emplace_back(support::json::rawValue(value));
  return texts;
}

// Raw values follow no single spelling rule: surfaces use camel case ("kivoHub"), policies use
// underscores ("ask_every_time" for askEveryTime). A raw value therefore cannot be derived from
// its enumerator's name.
TEST(IntentTransportEnumerations, ActionEnumerationsListTheirRawValuesInOrder) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(rawTexts<KivoActionSourceSurface>(),
            (Texts{"work", "kivo", "system", "cli", "kivoHub", "appIntent", "slashMenu", "commandPalette", "menuBar",
                   "deepLink", "unknown"}));
  EXPECT_EQ(rawTexts<KivoActionTargetKind>(), (Texts{"tool", "workflow", "capability", "surface"}));
  EXPECT_EQ(rawTexts<KivoActionRiskTier>(), (Texts{"low", "medium", "high", "sensitive", "destructive"}));
  EXPECT_EQ(rawTexts<KivoActionApprovalPolicy>(),
            (Texts{"auto_if_safe", "allow_for_session", "ask_every_time", "always_allow_exact", "deny"}));
  EXPECT_EQ(rawTexts<KivoActionVerifierStrategy>(),
            (Texts{"none", "tool_output", "app_state", "file_system", "ui_observation", "receipt"}));
  EXPECT_EQ(rawTexts<KivoActionRestrictedModeBehavior>(),
            (Texts{"allow_read_only", "downgrade_to_preview", "block", "require_full_mode"}));
}

// Every text is tried against both enumerations, so a row also proves that the other one refuses
// it. Matching is by exact raw value: "typed_action" is read, the enumerator name "typedAction" is
// not, and "Chat" fails on its capital.
TEST(IntentTransportEnumerations, IntentEnumerationsReadOnlyTheirRawValues) {
  struct Case {
    std::string_view text;
    std::optional<KivoIntentTransportAction> action;
    std::optional<KivoIntentTransportSource> source;
  };
  const Case cases[] = {
      {"command", KivoIntentTransportAction::command, std::nullopt},
      {"chat", KivoIntentTransportAction::chat, std::nullopt},
      {"typed_action", KivoIntentTransportAction::typedAction, std::nullopt},
      {"typedAction", std::nullopt, std::nullopt},
      {"browser_open", KivoIntentTransportAction::browserOpen, std::nullopt},
      {"browserOpen", std::nullopt, std::nullopt},
      {"macShortcut", std::nullopt, KivoIntentTransportSource::macShortcut},
      {"iosWidget", std::nullopt, KivoIntentTransportSource::iosWidget},
      {"siri", std::nullopt, KivoIntentTransportSource::siri},
      {"share_extension", std::nullopt, KivoIntentTransportSource::shareExtension},
      {"shareExtension", std::nullopt, std::nullopt},
      {"unknown", std::nullopt, KivoIntentTransportSource::unknown},
      {"Chat", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(support::json::fromRawValue<KivoIntentTransportAction>(c.text), c.action);
    EXPECT_EQ(support::json::fromRawValue<KivoIntentTransportSource>(c.text), c.source);
  }
}

// Each call produces a new id, so two results never compare equal; a test that compares later must
// hold on to one copy. The creation time carries .75 of a second to reveal where fractions are
// dropped.
KivoActionEnvelope sampleAction() {
  return KivoActionEnvelope::tool(KivoActionSourceSurface::kivoHub, "Open the build log", "build.log.open",
                                  "tool.files", {{"path", "logs/build.txt"}}, "workspace", KivoActionRiskTier::medium,
                                  KivoActionApprovalPolicy::askEveryTime, KivoActionVerifierStrategy::toolOutput,
                                  KivoActionRestrictedModeBehavior::downgradeToPreview, "Review the log",
                                  Date::fromTimeIntervalSinceReferenceDate(789000000.75), kCorrelationID);
}

// A missing version reads as 2, but a stored one is kept even when it is higher, as 7 is here.
// Unknown members such as "extra" are ignored.
TEST(IntentTransportEnvelopeJSON, DecodesTolerantlyAndKeepsStoredVersions) {
  const auto minimal = support::json::decode<KivoIntentTransportEnvelope>(
      R"({"intentID":"6f9619ff-8b86-d011-b42d-00c04fc964ff","action":"chat","source":"siri","extra":1})");
  EXPECT_EQ(minimal.schemaVersion, 2);
  EXPECT_EQ(minimal.intentID, kIntentID);
  EXPECT_TRUE(minimal.arguments.empty());
  EXPECT_FALSE(minimal.queuedAt);
  // Encoding is not a copy of the input: the ID comes out in capitals, the version and an empty
  // arguments object are written although the input had neither, and the absent queuedAt is left
  // out.
  EXPECT_EQ(support::json::encode(minimal),
            R"({"schemaVersion":2,"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"chat","source":"siri",)"
            R"("arguments":{}})");

  // Null counts as missing for the version, the arguments and the queue time. The action gets no
  // such leniency, as the refusal test shows.
  const auto nulls = support::json::decode<KivoIntentTransportEnvelope>(
      R"({"schemaVersion":null,"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"command",)"
      R"("source":"unknown","arguments":null,"queuedAt":null})");
  EXPECT_EQ(nulls.schemaVersion, 2);
  EXPECT_TRUE(nulls.arguments.empty());
  EXPECT_FALSE(nulls.queuedAt);

  // Here queuedAt precedes arguments, unlike the member order of the struct, and is a plain number
  // of seconds since the reference date.
  const auto seven = support::json::decode<KivoIntentTransportEnvelope>(
      R"({"schemaVersion":7,"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"command","source":"siri",)"
      R"("queuedAt":12.5,"arguments":{"command":"/help"}})");
  EXPECT_EQ(seven.schemaVersion, 7);
  EXPECT_EQ(seven.queuedAt, Date::fromTimeIntervalSinceReferenceDate(12.5));
  EXPECT_EQ(support::json::decode<KivoIntentTransportEnvelope>(support::json::encode(seven)), seven);
}

// Each row has a single defect, so its failure has one cause: two enumerator names used as raw
// values, a malformed ID, a missing ID, a null action, a number as an argument value, and text as
// a queue time.
TEST(IntentTransportEnvelopeJSON, RefusesCaseNamesBadIdsAndMissingMembers) {
  const std::string_view refused[] = {
      R"({"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"typedAction","source":"siri"})",
      R"({"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"chat","source":"shareExtension"})",
      R"({"intentID":"not-a-uuid","action":"chat","source":"siri"})",
      R"({"action":"chat","source":"siri"})",
      R"({"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":null,"source":"siri"})",
      R"({"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"chat","source":"siri","arguments":{"a":1}})",
      R"({"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"chat","source":"siri","queuedAt":"now"})",
  };
  for (std::string_view json : refused) {
    SCOPED_TRACE(json);
    EXPECT_THROW(support::json::decode<KivoIntentTransportEnvelope>(json), support::json::DecodingError);
  }
}

// The factories set version 1 and the target kind themselves, whereas make() takes both from its
// caller.
TEST(ActionEnvelope, FactoriesFillTheFixedFieldsAndRoundTrip) {
  const KivoActionEnvelope tool = sampleAction();
  EXPECT_EQ(tool.schemaVersion, 1);
  EXPECT_EQ(tool.targetKind, KivoActionTargetKind::tool);
  EXPECT_EQ(tool.targetID, "tool.files");
  // The default receipt is derived from the correlation ID in capitals: 8 characters of "receipt-"
  // plus 36 of UUID give 44.
  EXPECT_EQ(tool.receiptID, "receipt-E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(tool.receiptID.size(), 44u);
  EXPECT_NE(tool.id, sampleAction().id);

  const KivoActionEnvelope workflow = KivoActionEnvelope::workflow(
      KivoActionSourceSurface::cli, "Ship", "ship", "wf.ship", {}, "repo", KivoActionRiskTier::high,
      KivoActionApprovalPolicy::deny, KivoActionVerifierStrategy::receipt, KivoActionRestrictedModeBehavior::block,
      "Ask first", kNow, kCorrelationID);
  EXPECT_EQ(workflow.targetKind, KivoActionTargetKind::workflow);
  EXPECT_EQ(workflow.targetID, "wf.ship");

  // A supplied receipt ID replaces the derived one, and version 9 is kept as given. The arguments
  // are positional with several neighbouring strings, so a swapped pair would still compile.
  const KivoActionEnvelope given = KivoActionEnvelope::make(
      9, kIntentID, KivoActionSourceSurface::menuBar, "L", "a", KivoActionTargetKind::surface, "s", "",
      KivoActionRiskTier::low, KivoActionApprovalPolicy::autoIfSafe, {}, kNow, kCorrelationID, "mine",
      KivoActionVerifierStrategy::none, KivoActionRestrictedModeBehavior::allowReadOnly, "");
  EXPECT_EQ(given.schemaVersion, 9);
  EXPECT_EQ(given.receiptID, "mine");

  // The action's own JSON keeps the .75 second of createdAt; only the copy nested in a transport
  // envelope loses it.
  EXPECT_EQ(support::json::decode<KivoActionEnvelope>(support::json::encode(tool)), tool);
  const std::string json = support::json::encode(tool);
  // Unlike the transport envelope, an action envelope does not default its version: leaving it out
  // is an error. The members are copied from the intact JSON on every pass, so exactly one is
  // missing at a time.
  for (std::string_view member : {"schemaVersion", "nextSafeStep", "inputPayload", "createdAt"}) {
    SCOPED_TRACE(member);
    const support::json::Value document = support::json::decode<support::json::Value>(json);
    support::json::Value::Object members = *document.asObject();
    std::erase_if(members, [&](const support::json::Value::Member& m) { return m.first == member; });
    EXPECT_THROW(support::json::decode<KivoActionEnvelope>(support::json::encode(support::json::Value(members))),
                 support::json::DecodingError);
  }
}

TEST(IntentFactories, BuildEachKindWithItsArguments) {
  const support::ManualClock clock(kNow);
  // The factory stores the command with its spaces and newline untouched; trimming happens only
  // when commandText() reads it.
  const auto command =
      KivoIntentTransportEnvelope::command("  status\n", KivoIntentTransportSource::siri, kIntentID, clock);
  EXPECT_EQ(command.schemaVersion, 2);
  EXPECT_EQ(command.queuedAt, kNow);
  EXPECT_EQ(command.arguments, (std::map<std::string, std::string>{{"command", "  status\n"}}));

  struct ChatCase {
    std::optional<std::string> session;
    std::optional<std::string> kept;
  };
  // A session is kept only if its whole text is a UUID, so "session-1" and the one with a leading
  // space are dropped without an error. A kept one stays in its original lower case rather than
  // being rewritten in capitals.
  const ChatCase chats[] = {
      {std::nullopt, std::nullopt},
      {"session-1", std::nullopt},
      {" e621e1f8-c36c-495a-93fc-0c247a3e6e5f", std::nullopt},
      {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
  };
  for (const ChatCase& c : chats) {
    const auto chat =
        KivoIntentTransportEnvelope::chat("hi", KivoIntentTransportSource::iosWidget, kIntentID, c.session, clock);
    EXPECT_EQ(chat.chatSessionID(), c.kept);
    // A dropped session leaves no empty entry behind: the map holds the text alone, or the text
    // and the session.
    EXPECT_EQ(chat.arguments.size(), c.kept ? 2u : 1u);
  }

  const KivoActionEnvelope action = sampleAction();
  const auto typed =
      KivoIntentTransportEnvelope::typedAction(action, KivoIntentTransportSource::macShortcut, kIntentID, clock);
  EXPECT_EQ(typed.action, KivoIntentTransportAction::typedAction);
  EXPECT_EQ(typed.arguments.at("canonicalActionID"), "build.log.open");
  EXPECT_EQ(typed.arguments.at("targetID"), "tool.files");
  EXPECT_EQ(typed.arguments.at("targetKind"), "tool");
  EXPECT_EQ(typed.arguments.at("receiptID"), action.receiptID);
  EXPECT_EQ(typed.arguments.at("correlationID"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(typed.arguments.at("label"), "Open the build log");
  // The nested action writes its date as text in whole seconds. 789000000.75 is 9131 days and
  // 81600.75 seconds after the start of 2001, which gives 22:40:00 on 1 January 2026; rounding
  // would have given 22:40:01.
  EXPECT_NE(typed.arguments.at("actionEnvelope").find(R"("createdAt":"2026-01-01T22:40:00Z")"), std::string::npos)
      << typed.arguments.at("actionEnvelope");
  // The action read back matches the original except for the lost fraction, so the expected value
  // is a copy, with the same id, whose time is cut to 789000000.
  KivoActionEnvelope whole = action;
  whole.createdAt = Date::fromTimeIntervalSinceReferenceDate(789000000);
  EXPECT_EQ(typed.actionEnvelope(), whole);

  // The byte 0xFF is never valid UTF-8, so this action cannot be written as JSON. The factory
  // still returns an envelope, without the "actionEnvelope" argument.
  KivoActionEnvelope unencodable = action;
  unencodable.scope = "\xff";
  const auto partial =
      KivoIntentTransportEnvelope::typedAction(unencodable, KivoIntentTransportSource::siri, kIntentID, clock);
  // The six that remain are the action, target, receipt and correlation IDs, the target kind and
  // the label, and the label is enough for transportText().
  EXPECT_EQ(partial.arguments.size(), 6u);
  EXPECT_EQ(partial.transportText(clock), "Open the build log");
}

TEST(IntentFactories, BrowserOpenNamesItsHandoffSource) {
  const support::ManualClock clock(kNow);
  struct Case {
    KivoIntentTransportSource source;
    std::optional<KivoBrowserHandoffSource> given;
    std::string_view written;
  };
  // Without an explicit handoff source, the share extension maps to kivoHubShare, siri to
  // appIntent, and the other sources tested to deepLink. The last row shows that a given value
  // wins over this mapping.
  const Case cases[] = {
      {KivoIntentTransportSource::shareExtension, std::nullopt, "kivoHubShare"},
      {KivoIntentTransportSource::siri, std::nullopt, "appIntent"},
      {KivoIntentTransportSource::iosWidget, std::nullopt, "deepLink"},
      {KivoIntentTransportSource::macShortcut, std::nullopt, "deepLink"},
      {KivoIntentTransportSource::unknown, std::nullopt, "deepLink"},
      {KivoIntentTransportSource::siri, KivoBrowserHandoffSource::kivoHubShare, "kivoHubShare"},
  };
  for (const Case& c : cases) {
    // The request time 0.9 is cut to second 0 in its text, not rounded up to 1. It is separate
    // from queuedAt, which comes from the clock and keeps its fraction.
    const auto open = KivoIntentTransportEnvelope::browserOpen(
        "https://example.com/a", c.source, kIntentID, Date::fromTimeIntervalSinceReferenceDate(0.9), c.given, clock);
    EXPECT_EQ(open.arguments.at("browserSource"), c.written);
    EXPECT_EQ(open.arguments.at("requestedAt"), "2001-01-01T00:00:00Z");
    EXPECT_EQ(open.arguments.at("url"), "https://example.com/a");
    EXPECT_EQ(open.queuedAt, kNow);
  }
}

// Bypasses the factories, so nothing is checked or filled in. With queuedAt empty, an accessor
// that needs a time must find it in the arguments or take it from the clock.
KivoIntentTransportEnvelope withArguments(KivoIntentTransportAction action,
                                          std::map<std::string, std::string> arguments,
                                          KivoIntentTransportSource source = KivoIntentTransportSource::siri) {
  return {2, kIntentID, action, source, std::move(arguments), std::nullopt};
}

TEST(IntentAccessors, ReadArgumentsWithTheirFallbacks) {
  const support::ManualClock clock(kNow);
  using Action = KivoIntentTransportAction;
  // The text accessors go by the argument's key and not by the action: a chat envelope yields
  // command text here, and a command envelope yields chat text below.
  EXPECT_EQ(withArguments(Action::chat, {{"command", " \t/status \n"}}).commandText(), "/status");
  // Blank text trims to an empty string, which differs from the empty optional returned when the
  // key is missing.
  EXPECT_EQ(withArguments(Action::command, {{"command", "  \n"}}).commandText(), "");
  EXPECT_EQ(withArguments(Action::command, {}).commandText(), std::nullopt);
  EXPECT_EQ(withArguments(Action::command, {{"text", " hi "}}).chatText(), "hi");

  // Broken nested JSON yields no action instead of an exception, and transportText() falls back to
  // the label, which it does not trim.
  const auto damaged = withArguments(Action::typedAction, {{"label", " Label "}, {"actionEnvelope", "{broken"}});
  EXPECT_FALSE(damaged.actionEnvelope());
  EXPECT_EQ(damaged.transportText(clock), " Label ");
  EXPECT_EQ(withArguments(Action::typedAction, {}).transportText(clock), std::nullopt);

  // An unreadable date or handoff source does not spoil the request: the time falls back to the
  // clock and the source to the one derived from shareExtension. The request keeps the URL's
  // spaces, while transportText() removes them.
  const auto unreadable =
      withArguments(Action::browserOpen,
                    {{"url", " https://example.com "}, {"requestedAt", "yesterday"}, {"browserSource", "deep_link"}},
                    KivoIntentTransportSource::shareExtension);
  const auto request = unreadable.browserOpenRequest(clock);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->requestID, kIntentID);
  EXPECT_EQ(request->url, " https://example.com ");
  EXPECT_EQ(request->requestedAt, kNow);
  EXPECT_EQ(request->source, KivoBrowserHandoffSource::kivoHubShare);
  EXPECT_EQ(unreadable.transportText(clock), "https://example.com");

  const auto dated = withArguments(
      Action::browserOpen,
      {{"url", "http://x.test"}, {"requestedAt", "2001-01-01T00:01:00Z"}, {"browserSource", "appIntent"}});
  // One minute past the reference date is 60 seconds, so the stored time is used here and not the
  // clock's.
  EXPECT_EQ(dated.browserOpenRequest(clock)->requestedAt, Date::fromTimeIntervalSinceReferenceDate(60));
  EXPECT_EQ(dated.browserOpenRequest(clock)->source, KivoBrowserHandoffSource::appIntent);

  // The URL has no fallback: without it there is no request.
  EXPECT_FALSE(withArguments(Action::browserOpen, {}).browserOpenRequest(clock));
  // An ftp address and a URL with a user name before the host are both turned down, with an empty
  // result and no exception.
  EXPECT_EQ(withArguments(Action::browserOpen, {{"url", "ftp://example.com/file"}}).transportText(clock), std::nullopt);
  EXPECT_EQ(withArguments(Action::browserOpen, {{"url", "https://user@example.com"}}).browserOpenURL(clock),
            std::nullopt);
}

}  // namespace
}  // namespace kivo
