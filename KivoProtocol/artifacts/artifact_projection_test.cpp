/*
 * Exercises the projection entries in two layers: first their JSON form and equality, then the
 * adapter that turns them into artifacts. Most adapter tests start from one valid task entry and
 * one context, change a single thing, and compare either the resulting artifact or the error
 * raised. Refusals come in two sorts, caught by separate helpers: projection errors for bad times
 * and unknown kinds, and contract errors from the artifact's own validation. Expected dates are
 * written as seconds since 1970, while numeric stamps are milliseconds.
 */
#include "KivoProtocol/artifacts/artifact_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"
#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using Adapter = KivoArtifactProjectionAdapter;
using Stamp = KivoArtifactProjectionTimestamp;

// Evidence for "art-1" whose validation has not run, so an artifact without a spec may carry it.
KivoArtifactEvidence pendingEvidence(std::string mimeType = "text/markdown") {
  KivoArtifactEvidence evidence = sampleEvidence();
  evidence.validation = KivoArtifactValidationResult{};
  evidence.validation.summary = "Not checked yet";
  // The tests vary the MIME type to tell one evidence value from another, for example the
  // context's from the entry's.
  evidence.mimeType = std::move(mimeType);
  return evidence;
}

// The identity "art-1" has to match that of the evidence above, or validation refuses the artifact
// once the evidence is attached. The default kind is an alias, so it also passes through the alias
// lookup.
KivoTaskArtifactProjection taskEntry(std::string kind = "markdown") {
  return KivoTaskArtifactProjection("art-1", std::move(kind), "Notes", "/work/notes.md", "release notes",
                                    "2024-05-01T12:00:00Z");
}

// Without a mission identity or an update time, the artifact links the task instead, and its
// update time equals its creation time.
KivoArtifactProjectionContext context() {
  return {.source = KivoArtifactSource::mission, .taskID = "task-1", .receiptID = "rc-1"};
}

// The projection error `run` raises, or nothing.
std::optional<KivoArtifactProjectionError> projectionErrorOf(const std::function<void()>& run) {
  // Only the projection error is caught. Any other exception type leaves the helper and fails the
  // test that called it.
  try {
    run();
  } catch (const KivoArtifactProjectionError& error) {
    return error;
  }
  // An empty result never equals an expected error, so a comparison against one also fails when
  // nothing was raised.
  return std::nullopt;
}

Date utc(double secondsSince1970) { return Date::fromTimeIntervalSince1970(secondsSince1970); }

TEST(KivoArtifactProjectionEntries, TimestampsKeepTheirJSONForm) {
  // The unknown key "extra" must not stop decoding.
  const auto number = support::json::decode<KivoTaskArtifactProjection>(
      R"({"id":"a","kind":"plan","title":"t","path":"p","summary":"s","createdAt":1714564800000,"extra":true})");
  EXPECT_EQ(number.createdAt, Stamp::milliseconds(1714564800000.0));
  // The same digits in quotes stay text and are not turned into a number; an explicit null reads
  // as an absent flag.
  const auto digits = support::json::decode<KivoTaskArtifactProjection>(
      R"({"id":"a","kind":"plan","title":"t","path":"p","summary":"s","createdAt":"1714564800000","isPrimary":null})");
  EXPECT_EQ(digits.createdAt, Stamp::text("1714564800000"));
  EXPECT_FALSE(digits.isPrimary.has_value());
  // Every other field matches, so the form of createdAt alone makes the two entries differ.
  EXPECT_NE(number, digits);
  // The null that was read is not written back: absent optionals are left out of the output.
  EXPECT_EQ(support::json::encode(digits),
            R"({"id":"a","kind":"plan","title":"t","path":"p","summary":"s","createdAt":"1714564800000"})");
  // Both stamps name the same instant, 1714564800 seconds after 1970, and are still unequal
  // because their forms differ.
  EXPECT_NE(Stamp::text("2024-05-01T12:00:00Z"), Stamp::milliseconds(1714564800000.0));
  EXPECT_EQ(Stamp::milliseconds(0.0), Stamp::milliseconds(-0.0));
  EXPECT_NE(Stamp::milliseconds(NAN), Stamp::milliseconds(NAN));
  // One side holds a single accented letter, the other a plain e followed by a combining accent.
  // The bytes differ, yet the texts are canonically equal.
  EXPECT_EQ(Stamp::text("Caf\u00e9"), Stamp::text("Cafe\u0301"));

  // Three distinct failures are told apart, each naming its key: a null where a value is required,
  // a value of the wrong type, and a missing key.
  const Value json = toValue(taskEntry());
  EXPECT_TRUE(failsToDecode<KivoTaskArtifactProjection>(replacing(json, {"createdAt"}, Value()),
                                                        DecodingErrorKind::valueNotFound, "createdAt"));
  // A boolean must not slip through as the number 1.
  EXPECT_TRUE(failsToDecode<KivoTaskArtifactProjection>(replacing(json, {"createdAt"}, Value(true)),
                                                        DecodingErrorKind::typeMismatch, "createdAt"));
  EXPECT_TRUE(
      failsToDecode<KivoTaskArtifactProjection>(without(json, {"summary"}), DecodingErrorKind::keyNotFound, "summary"));
}

TEST(KivoArtifactProjectionEntries, RoundTripUnderBothCoders) {
  KivoTaskArtifactProjection task = taskEntry();
  task.isPrimary = true;
  task.evidence = pendingEvidence();
  // The half millisecond would be lost if either coder went through an integer.
  task.createdAt = Stamp::milliseconds(1500.5);
  const KivoReceiptArtifactProjection receipt{.id = "art-1",
                                              .kind = "receipt",
                                              .label = "Run",
                                              .path = "/r",
                                              .url = "https://x/r",
                                              .retention = "30d",
                                              .evidence = pendingEvidence()};
  // The evidence argument stands before the invocation identity, so the check on
  // sourceInvocationID below confirms that each reached its own field.
  const KivoCapabilityArtifactProjection capability("art-1", "plan", "Plan", "details", "/plan.md",
                                                    "2024-05-01T12:00:00.250Z", pendingEvidence(), "inv-1");
  EXPECT_EQ(support::json::decode<KivoTaskArtifactProjection>(support::json::encode(task)), task);
  EXPECT_EQ(decodeWire<KivoTaskArtifactProjection>(encodeWire(task)), task);
  EXPECT_EQ(support::json::decode<KivoReceiptArtifactProjection>(support::json::encode(receipt)), receipt);
  EXPECT_EQ(decodeWire<KivoReceiptArtifactProjection>(encodeWire(receipt)), receipt);
  EXPECT_EQ(support::json::decode<KivoCapabilityArtifactProjection>(support::json::encode(capability)), capability);
  EXPECT_EQ(decodeWire<KivoCapabilityArtifactProjection>(encodeWire(capability)), capability);
  EXPECT_EQ(capability.sourceInvocationID, "inv-1");
  // With only the three required texts set, no key appears for the optional fields.
  EXPECT_EQ(support::json::encode(KivoReceiptArtifactProjection{.id = "a", .kind = "k", .label = "l"}),
            R"({"id":"a","kind":"k","label":"l"})");
}

TEST(KivoArtifactProjectionAdapter, ResolvesKindNamesExactly) {
  // The table holds raw enum values first, then the five aliases, then near misses in case and
  // spacing that must stay unresolved.
  const std::pair<const char*, std::optional<KivoArtifactKind>> cases[] = {
      {"plan", KivoArtifactKind::plan},
      {"receipt", KivoArtifactKind::receipt},
      {"screenshot_note", KivoArtifactKind::screenshotNote},
      {"markdown", KivoArtifactKind::genericMarkdown},
      {"text", KivoArtifactKind::genericMarkdown},
      {"artifact", KivoArtifactKind::genericMarkdown},
      {"screenshot", KivoArtifactKind::screenshotNote},
      {"screenshot_artifact", KivoArtifactKind::screenshotNote},
      {"Markdown", std::nullopt},
      {" text", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& entry : cases) {
    const auto& name = entry.first;
    const auto& kind = entry.second;
    // Each name is tried twice: directly, and through a whole projection, where an unresolved name
    // has to become an error carrying that same name.
    EXPECT_EQ(Adapter::resolveKind(name), kind) << name;
    if (kind) {
      EXPECT_EQ(Adapter::projectTask(taskEntry(name), context()).kind, *kind) << name;
    } else {
      EXPECT_EQ(projectionErrorOf([&] { (void)Adapter::projectTask(taskEntry(name), context()); }),
                KivoArtifactProjectionError::unsupportedKind(name));
    }
  }
  // These two names do resolve, otherwise an unsupportedKind error would escape here. They fail
  // later, in validation, because a projection never supplies media.
  for (const char* media : {"image", "video"}) {
    EXPECT_EQ(contractErrorOf([&] { (void)Adapter::projectTask(taskEntry(media), context()); }),
              combination("image and video artifacts require media metadata"));
  }
}

TEST(KivoArtifactProjectionAdapter, ConvertsMillisecondsWithinTheExactRange) {
  // The value travels through projectTask rather than date() alone, so the test also covers how
  // the entry's stamp reaches the artifact.
  const auto projected = [](double ms) {
    KivoTaskArtifactProjection entry = taskEntry();
    entry.createdAt = Stamp::milliseconds(ms);
    return Adapter::projectTask(entry, context()).createdAt;
  };
  EXPECT_EQ(projected(0), utc(0));
  // Negative values are instants before 1970: -1000 ms is one second earlier.
  EXPECT_EQ(projected(-1000), utc(-1));
  EXPECT_EQ(projected(1500), utc(1.5));
  // The limit is accepted at both ends. The expected value is divided by 1000 in the same way, so
  // the doubles can match exactly.
  EXPECT_EQ(projected(9'007'199'254'740'991.0), utc(9'007'199'254'740'991.0 / 1000));
  EXPECT_EQ(projected(-9'007'199'254'740'991.0), utc(-9'007'199'254'740'991.0 / 1000));
  // The first two values lie one past the limit on either side. NaN depends on the finite check,
  // since no range comparison is true for it.
  for (double bad : {9'007'199'254'740'992.0, -9'007'199'254'740'992.0, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    const auto error = projectionErrorOf([&] { (void)projected(bad); });
    ASSERT_TRUE(error.has_value()) << bad;
    EXPECT_EQ(error->kind(), KivoArtifactProjectionError::Case::invalidTimestamp);
    // For this mixed set the error text only has to be present; its exact digits are checked below
    // for one value.
    EXPECT_FALSE(error->value().empty());
  }
  EXPECT_EQ(projectionErrorOf([&] { (void)projected(9'007'199'254'740'992.0); }),
            KivoArtifactProjectionError::invalidTimestamp("9007199254740992"));
}

TEST(KivoArtifactProjectionAdapter, ParsesInternetDateTimesOnly) {
  const auto projected = [](std::string text) {
    KivoTaskArtifactProjection entry = taskEntry();
    entry.createdAt = Stamp::text(std::move(text));
    return Adapter::projectTask(entry, context());
  };
  EXPECT_EQ(projected("2024-05-01T12:00:00Z").createdAt, utc(1714564800));
  // The quarter second must survive parsing, which goes through the attempt that requires a
  // fraction.
  EXPECT_EQ(projected("2024-05-01T12:00:00.250Z").createdAt, utc(1714564800.25));
  // 14:00 at two hours ahead of UTC is 12:00 UTC, the same instant as the first case.
  EXPECT_EQ(projected("2024-05-01T14:00:00+02:00").createdAt, utc(1714564800));
  // The refused texts include a bare date, a time without a zone and a leading space. A string of
  // digits is refused too: text never falls back to being read as milliseconds.
  for (const char* bad : {"2024-05-01", "2024-05-01T12:00:00", "1714564800000", " 2024-05-01T12:00:00Z", ""}) {
    EXPECT_EQ(projectionErrorOf([&] { (void)projected(bad); }), KivoArtifactProjectionError::invalidTimestamp(bad))
        << bad;
  }
}

TEST(KivoArtifactProjectionAdapter, TimestampsAreCheckedBeforeTheKind) {
  // Both the kind and the creation time are wrong here, and the time must be the one reported.
  KivoTaskArtifactProjection entry = taskEntry("Markdown");
  entry.createdAt = Stamp::text("yesterday");
  EXPECT_EQ(projectionErrorOf([&] { (void)Adapter::projectTask(entry, context()); }),
            KivoArtifactProjectionError::invalidTimestamp("yesterday"));
  // The creation time is valid this time, so the update time is the first fault met, still ahead
  // of the unknown kind.
  KivoArtifactProjectionContext late = context();
  late.updatedAt = "";
  EXPECT_EQ(projectionErrorOf([&] { (void)Adapter::projectTask(taskEntry("Markdown"), late); }),
            KivoArtifactProjectionError::invalidTimestamp(""));
  // Receipts take their times as arguments but keep the same order: "bad" is reported before
  // "nope".
  EXPECT_EQ(projectionErrorOf([&] {
              (void)Adapter::projectReceipt({.id = "art-1", .kind = "nope", .label = "l"}, "rc", "2024-05-01T12:00:00Z",
                                            "bad", KivoArtifactSource::cli, std::nullopt);
            }),
            KivoArtifactProjectionError::invalidTimestamp("bad"));
}

TEST(KivoArtifactProjectionAdapter, ProjectsATaskEntry) {
  KivoTaskArtifactProjection entry = taskEntry();
  entry.isPrimary = true;
  // The entry and the context carry different MIME types, so the evidence comparison below can
  // show which of the two was used.
  entry.evidence = pendingEvidence("text/plain");
  KivoArtifactProjectionContext ctx = context();
  ctx.updatedAt = "2024-05-02T00:00:00Z";
  ctx.evidence = pendingEvidence();
  const KivoArtifact artifact = Adapter::projectTask(entry, ctx);
  EXPECT_EQ(artifact.id, "art-1");
  EXPECT_EQ(artifact.title, "Notes");
  EXPECT_EQ(artifact.body, "release notes");
  EXPECT_EQ(artifact.source, KivoArtifactSource::mission);
  // The context has no mission identity, so the task's fills the mission link.
  EXPECT_EQ(artifact.linkedMissionID, "task-1");
  EXPECT_EQ(artifact.linkedReceiptID, "rc-1");
  EXPECT_EQ(artifact.tags, (std::vector<std::string>{"task", "primary"}));
  EXPECT_EQ(artifact.exportPath, "/work/notes.md");
  EXPECT_EQ(artifact.version, 1);
  EXPECT_EQ(artifact.privacyPosture, KivoArtifactPrivacyPosture::localOnly);
  // 1714608000 is midnight on 2 May, twelve hours after the creation time of 1714564800.
  EXPECT_EQ(artifact.updatedAt, utc(1714608000));
  EXPECT_EQ(artifact.evidence, ctx.evidence);  // the context's evidence wins
  EXPECT_FALSE(artifact.linkedWorkpadPageID || artifact.media || artifact.spec || artifact.lifecycle);

  // An empty mission identity counts as given: it is linked instead of the task, and the
  // artifact's own validation refuses it.
  ctx.missionID = "";
  EXPECT_EQ(contractErrorOf([&] { (void)Adapter::projectTask(entry, ctx); }), field("linkedMissionID"));
  // The task identity is still set, so this shows the mission winning over it. Clearing the update
  // time and the evidence exercises their fallbacks in the same projection.
  ctx.missionID = "mission-1";
  ctx.updatedAt.reset();
  ctx.evidence.reset();
  // An explicit false must behave like an absent flag and add no tag.
  entry.isPrimary = false;
  const KivoArtifact plain = Adapter::projectTask(entry, ctx);
  EXPECT_EQ(plain.linkedMissionID, "mission-1");
  EXPECT_EQ(plain.tags, (std::vector<std::string>{"task"}));
  EXPECT_EQ(plain.updatedAt, plain.createdAt);
  EXPECT_EQ(plain.evidence, entry.evidence);
  // With neither identity given, the link stays empty.
  ctx.taskID.reset();
  ctx.missionID.reset();
  EXPECT_FALSE(Adapter::projectTask(entry, ctx).linkedMissionID.has_value());
}

TEST(KivoArtifactProjectionAdapter, ProjectsReceiptAndCapabilityEntries) {
  // No path is set, so the url has to become the export path.
  KivoReceiptArtifactProjection receipt{
      .id = "art-1", .kind = "receipt", .label = "Run log", .url = "https://x/r", .evidence = pendingEvidence()};
  const KivoArtifact fromReceipt = Adapter::projectReceipt(receipt, "rc-9", "2024-05-01T12:00:00Z", std::nullopt,
                                                           KivoArtifactSource::cli, std::nullopt);
  EXPECT_EQ(fromReceipt.title, "Run log");
  EXPECT_EQ(fromReceipt.body, "Run log");
  EXPECT_EQ(fromReceipt.linkedReceiptID, "rc-9");
  EXPECT_FALSE(fromReceipt.linkedMissionID.has_value());
  EXPECT_EQ(fromReceipt.tags, (std::vector<std::string>{"receipt"}));
  EXPECT_EQ(fromReceipt.exportPath, "https://x/r");
  EXPECT_EQ(fromReceipt.updatedAt, fromReceipt.createdAt);
  EXPECT_EQ(fromReceipt.evidence, receipt.evidence);
  // The url stays in place, which makes this a test of precedence rather than of a fallback.
  receipt.path = "/local/r";
  const KivoArtifactEvidence argument = pendingEvidence("text/plain");
  const KivoArtifact withPath = Adapter::projectReceipt(receipt, "rc-9", "2024-05-01T12:00:00Z", "2024-05-01T13:00:00Z",
                                                        KivoArtifactSource::cli, argument);
  EXPECT_EQ(withPath.exportPath, "/local/r");
  EXPECT_EQ(withPath.evidence, argument);
  // 13:00 is 3600 seconds after the creation time: 1714564800 + 3600 = 1714568400.
  EXPECT_EQ(withPath.updatedAt, utc(1714568400));
  receipt.path.reset();
  receipt.url.reset();
  EXPECT_FALSE(Adapter::projectReceipt(receipt, "rc", "2024-05-01T12:00:00Z", {}, KivoArtifactSource::cli, {})
                   .exportPath.has_value());

  // Detail and location are both absent, so the body must fall back to the title and the export
  // path must stay empty.
  KivoCapabilityArtifactProjection capability("art-1", "plan", "Plan", std::nullopt, std::nullopt,
                                              "2024-05-01T12:00:00Z", std::nullopt, "inv-entry");
  // Every identity is filled in to show which ones a capability uses: the invocation becomes a
  // tag, while the mission and receipt links stay empty.
  KivoArtifactProjectionContext ctx{.source = KivoArtifactSource::skill,
                                    .taskID = "t",
                                    .missionID = "m",
                                    .receiptID = "r",
                                    .invocationID = "inv-context"};
  const KivoArtifact fromCapability = Adapter::projectCapability(capability, ctx);
  EXPECT_EQ(fromCapability.body, "Plan");
  EXPECT_EQ(fromCapability.tags, (std::vector<std::string>{"capability", "inv-context"}));
  EXPECT_FALSE(fromCapability.linkedMissionID || fromCapability.linkedReceiptID || fromCapability.exportPath);
  EXPECT_EQ(fromCapability.source, KivoArtifactSource::skill);
  // With the context's invocation gone, the entry's own identity takes its place as the second
  // tag.
  ctx.invocationID.reset();
  capability.detail = "";
  capability.location = "/plan.md";
  const KivoArtifact second = Adapter::projectCapability(capability, ctx);
  EXPECT_EQ(second.tags, (std::vector<std::string>{"capability", "inv-entry"}));
  EXPECT_EQ(second.body, "");
  EXPECT_EQ(second.exportPath, "/plan.md");
  // With no invocation identity on either side, only the fixed tag remains.
  capability.sourceInvocationID.reset();
  EXPECT_EQ(Adapter::projectCapability(capability, ctx).tags, (std::vector<std::string>{"capability"}));
}

TEST(KivoArtifactProjectionAdapter, PassesTheArtifactValidationErrorOn) {
  KivoTaskArtifactProjection entry = taskEntry();
  KivoArtifactEvidence other = pendingEvidence();
  // The entry keeps the identity "art-1", so the evidence now belongs to a different artifact.
  other.artifactID = "art-2";
  entry.evidence = other;
  EXPECT_EQ(contractErrorOf([&] { (void)Adapter::projectTask(entry, context()); }),
            combination("artifact evidence identity does not match artifact id"));
  entry.evidence = sampleEvidence();  // passed validation needs a specification, which no projection has
  EXPECT_EQ(contractErrorOf([&] { (void)Adapter::projectTask(entry, context()); }),
            combination("passed evidence requires an artifact spec"));
  // Rebuilding the entry drops the evidence, whose identity would no longer match once the id
  // changes. The id itself is then the only fault left.
  entry = taskEntry();
  entry.id = "";
  EXPECT_EQ(contractErrorOf([&] { (void)Adapter::projectTask(entry, context()); }), field("artifact.identity"));
}

}  // namespace
}  // namespace kivo
