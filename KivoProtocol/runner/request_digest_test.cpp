/*
 * Pins the byte form that a workspace mutation proof signs, and the digest over it. One fixed
 * request is compared with a text written by hand and a known digest. The same request, with its
 * optional fields first filled and then partly cleared, is compared with an independent encoding
 * by the generic codec. The remaining tests edit one field at a time to see whether the digest
 * moves, and try requests that cannot be encoded. They all start from fixedRequest(), so changing
 * a value there that reaches the signed bytes also means updating the expected text and digest.
 */
#include "KivoProtocol/runner/request_digest.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <cmath>

#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace kivo::runner {
namespace {

// The parse result is dereferenced directly, so the text must be a well-formed UUID, in either
// letter case.
support::Uuid uuid(std::string_view text) { return *support::Uuid::parse(text); }

// Leaves the source path, the target and source identities, both of their hashes and the source
// snapshot unset, so that the expected text also shows absent optionals being left out.
kivo::WorkspaceMutationRequest fixedRequest() {
  kivo::WorkspaceMutationRequest request;
  request.schemaVersion = 1;
  request.requestID = uuid("11111111-2222-4333-8444-555555555555");
  // Given in lower case; the canonical text has it in upper case.
  request.planID = uuid("0f3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8");
  request.stableStepID = "step/1";
  request.operation = kivo::WorkspaceMutationOperation::create;
  request.canonicalRoot = "/Users/kim/Projects/demo";
  // The octal modes come out in decimal: 0755 as 493 here, and 0644 further down as 420.
  request.rootIdentity = {.device = 16777232,
                          .inode = 2,
                          .fileType = kivo::WorkspaceMutationFileType::directory,
                          .mode = 0755,
                          .size = 4096,
                          .modificationNanoseconds = 1'733'000'000'123'456'789,
                          .changeNanoseconds = 1'733'000'001'000'000'000};
  request.scopeGrantID = uuid("22222222-3333-4444-8555-666666666666");
  // Sets three members and leaves the others absent, so this identity is written with just device,
  // file_type and inode.
  kivo::WorkspaceMutationIdentity parent;
  parent.device = 16777232;
  parent.inode = 3;
  parent.fileType = kivo::WorkspaceMutationFileType::directory;
  request.expectedParentIdentities = {parent};
  request.relativeTarget = "src/main.txt";
  request.expectedTargetSnapshotID = "snap-1";
  request.destinationPolicy = kivo::WorkspaceMutationDestinationPolicy::strictNew;
  request.contentData = support::Bytes::fromString("hello\n");
  // SHA-256 of the content "hello\n". The canonicalizer writes it as plain text and does not
  // compare it with contentData.
  request.contentHash = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  request.mode = 0644;
  request.maxBytes = 1024;
  request.authorizationProof.nonce = uuid("33333333-4444-4555-8666-777777777777");
  // Would show up in the canonical text, and fail the comparison, if the proof were ever included
  // in what it signs.
  request.authorizationProof.signature = "not part of the digest";
  request.cancellationID = uuid("44444444-5555-4666-8777-888888888888");
  // 754,000,120 seconds after the start of 2001 in UTC is 2024-11-22 20:28:40. The .75 is cut off,
  // not rounded up to 41.
  request.deadline = support::Date::fromTimeIntervalSinceReferenceDate(754'000'120.75);
  request.provenance = {.surface = "chat",
                        .authority = "Korvane",
                        .helperID = std::nullopt,
                        .helperVersion = std::nullopt,
                        .callerBundleID = "com.velmora.korvane",
                        .callerTeamID = std::nullopt};
  return request;
}

TEST(RequestDigest, TheCanonicalBytesOfAFixedRequest) {
  // Written out by hand: snake_case keys sorted at every level, absent optionals left out, "/"
  // bare, the deadline cut to whole seconds, data as base64 and UUIDs in upper case.
  constexpr std::string_view expected =
      R"({"cancellation_id":"44444444-5555-4666-8777-888888888888",)"
      R"("canonical_root":"/Users/kim/Projects/demo",)"
      R"("content_data":"aGVsbG8K",)"
      R"("content_hash":"5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03",)"
      R"("deadline":"2024-11-22T20:28:40Z",)"
      R"("destination_policy":"strict_new",)"
      R"("expected_parent_identities":[{"device":16777232,"file_type":"directory","inode":3}],)"
      R"("expected_source_parent_identities":[],)"
      R"("expected_target_snapshot_id":"snap-1",)"
      R"("max_bytes":1024,)"
      R"("mode":420,)"
      R"("operation":"create",)"
      R"("plan_id":"0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8",)"
      R"("provenance":{"authority":"Korvane","caller_bundle_id":"com.velmora.korvane","surface":"chat"},)"
      R"("relative_target":"src/main.txt",)"
      R"("request_id":"11111111-2222-4333-8444-555555555555",)"
      R"("root_identity":{"change_nanoseconds":1733000001000000000,"device":16777232,"file_type":"directory",)"
      R"("inode":2,"mode":493,"modification_nanoseconds":1733000000123456789,"size":4096},)"
      R"("schema_version":1,)"
      R"("scope_grant_id":"22222222-3333-4444-8555-666666666666",)"
      R"("stable_step_id":"step/1"})";
  // If both checks fail, the byte form has changed and digests signed by the host application no
  // longer match. If only the second fails, look at the streamed path or the hashing.
  EXPECT_EQ(WorkspaceMutationCanonicalizer::signingPayload(fixedRequest()), expected);
  EXPECT_EQ(WorkspaceMutationCanonicalizer::requestDigest(fixedRequest()),
            "c99f213038ecc2fc0c8a94a91e5e1db886f0ff140026533795514a6b0b23f2ab");
}

// The request without its proof, encoded by the generic codec with the canonical settings: an
// independent statement of the byte form, to check the hand-ordered writer against.
struct SigningPayload {
  // The order does not affect the output, as the encoder sorts the keys, but it must match the
  // positional initializer in genericCanonicalForm(). The canonical writer picks up a new request
  // member by itself and this copy does not: add it here, in the describe list and in that
  // initializer, or the two forms differ once the member is written.
  std::int64_t schemaVersion = 0;
  support::Uuid requestID;
  support::Uuid planID;
  std::string stableStepID;
  kivo::WorkspaceMutationOperation operation = kivo::WorkspaceMutationOperation::create;
  std::string canonicalRoot;
  kivo::WorkspaceMutationIdentity rootIdentity;
  support::Uuid scopeGrantID;
  std::vector<kivo::WorkspaceMutationIdentity> expectedParentIdentities;
  std::vector<kivo::WorkspaceMutationIdentity> expectedSourceParentIdentities;
  std::string relativeTarget;
  // An empty optional is left out of the JSON, unlike an empty list such as
  // expectedSourceParentIdentities, which is still written as [].
  std::optional<std::string> relativeSource;
  std::optional<kivo::WorkspaceMutationIdentity> expectedTargetIdentity;
  std::optional<kivo::WorkspaceMutationIdentity> expectedSourceIdentity;
  std::optional<std::string> expectedTargetHash;
  std::optional<std::string> expectedSourceHash;
  std::optional<std::string> expectedTargetSnapshotID;
  std::optional<std::string> expectedSourceSnapshotID;
  kivo::WorkspaceMutationDestinationPolicy destinationPolicy = kivo::WorkspaceMutationDestinationPolicy::strictNew;
  std::optional<std::string> contentHash;
  std::optional<support::Bytes> contentData;
  std::optional<std::uint32_t> mode;
  std::int64_t maxBytes = 0;
  support::Uuid cancellationID;
  support::Date deadline;
  kivo::WorkspaceMutationProvenance provenance;
};
// The codec finds the members through this list, so one missing here would be missing from the
// generic form too.
BOOST_DESCRIBE_STRUCT(SigningPayload, (),
                      (schemaVersion, requestID, planID, stableStepID, operation, canonicalRoot, rootIdentity,
                       scopeGrantID, expectedParentIdentities, expectedSourceParentIdentities, relativeTarget,
                       relativeSource, expectedTargetIdentity, expectedSourceIdentity, expectedTargetHash,
                       expectedSourceHash, expectedTargetSnapshotID, expectedSourceSnapshotID, destinationPolicy,
                       contentHash, contentData, mode, maxBytes, cancellationID, deadline, provenance))

std::string genericCanonicalForm(const kivo::WorkspaceMutationRequest& r) {
  // Filled by position, so swapping two neighbours of the same type, such as the target and source
  // hashes, still compiles. The test gives those two different values, "a" and "b", which makes a
  // swap visible.
  const SigningPayload payload{r.schemaVersion,
                               r.requestID,
                               r.planID,
                               r.stableStepID,
                               r.operation,
                               r.canonicalRoot,
                               r.rootIdentity,
                               r.scopeGrantID,
                               r.expectedParentIdentities,
                               r.expectedSourceParentIdentities,
                               r.relativeTarget,
                               r.relativeSource,
                               r.expectedTargetIdentity,
                               r.expectedSourceIdentity,
                               r.expectedTargetHash,
                               r.expectedSourceHash,
                               r.expectedTargetSnapshotID,
                               r.expectedSourceSnapshotID,
                               r.destinationPolicy,
                               r.contentHash,
                               r.contentData,
                               r.mode,
                               r.maxBytes,
                               r.cancellationID,
                               r.deadline,
                               r.provenance};
  // Repeats the settings that the canonicalizer keeps private to its own source file; the two must
  // change together.
  return support::json::encode(payload, {.keys = support::json::KeyForm::snakeCase,
                                         .dates = support::json::DateForm::iso8601,
                                         .sortedKeys = true,
                                         .escapeSlash = false});
}

TEST(RequestDigest, EveryFieldInTheGenericCanonicalForm) {
  kivo::WorkspaceMutationRequest request = fixedRequest();
  EXPECT_EQ(WorkspaceMutationCanonicalizer::signingPayload(request), genericCanonicalForm(request));

  // Covers text where the quotes need escaping, the slash must stay bare and é takes more than one
  // byte.
  request.relativeSource = "src/\"quoted\"/é.txt";
  request.expectedSourceParentIdentities = {request.rootIdentity, request.rootIdentity};
  request.expectedTargetIdentity = request.rootIdentity;
  request.expectedSourceIdentity = request.rootIdentity;
  request.expectedTargetHash = "a";
  request.expectedSourceHash = "b";
  request.expectedSourceSnapshotID = "snap/2";
  request.provenance.helperID = "h";
  request.provenance.helperVersion = "1";
  request.provenance.callerTeamID = "T";
  // With pieces of 49,152 bytes, these 200,001 bytes go out as four full pieces and one of 3,393.
  // Encoding them separately gives the same text as a single pass only because the piece size is a
  // multiple of 3.
  request.contentData = support::Bytes(200'000, 0xAB);  // several pieces of the streamed encoding
  request.contentData->push_back(1);                    // and padding at the end
  const std::string canonical = WorkspaceMutationCanonicalizer::signingPayload(request);
  EXPECT_EQ(canonical, genericCanonicalForm(request));
  // signingPayload() collects the whole text while requestDigest() feeds the hasher piece by
  // piece; this shows that both paths yield the same bytes.
  EXPECT_EQ(WorkspaceMutationCanonicalizer::requestDigest(request),
            support::hex::sha256Hex(std::string_view(canonical)));

  // These are optionals that fixedRequest() sets, so here their keys must disappear, including
  // that of the content, which has its own writing path.
  request.contentData.reset();
  request.mode.reset();
  request.contentHash.reset();
  EXPECT_EQ(WorkspaceMutationCanonicalizer::signingPayload(request), genericCanonicalForm(request));
}

TEST(RequestDigest, WhatChangesTheDigestAndWhatDoesNot) {
  const std::string base = WorkspaceMutationCanonicalizer::requestDigest(fixedRequest());
  struct Case {
    const char* label;
    void (*edit)(kivo::WorkspaceMutationRequest&);
    bool changes;
  };
  // The first two edits must leave the digest alone, the others must move it. An optional set to
  // empty text still writes its key with "", unlike an absent one. The content case keeps the old
  // contentHash, so content_data alone carries the change. The last case adds a mode inside a
  // nested identity.
  const Case cases[] = {
      {"another proof", [](kivo::WorkspaceMutationRequest& r) { r.authorizationProof.epoch = 9; }, false},
      {"sub-second deadline",
       [](kivo::WorkspaceMutationRequest& r) {
         // 120.1 and the fixture's 120.75 lie in the same whole second, so both are written as
         // 20:28:40Z.
         r.deadline = support::Date::fromTimeIntervalSinceReferenceDate(754'000'120.1);
       },
       false},
      {"relative source present", [](kivo::WorkspaceMutationRequest& r) { r.relativeSource = "src/a.txt"; }, true},
      {"empty snapshot id present", [](kivo::WorkspaceMutationRequest& r) { r.expectedSourceSnapshotID = ""; }, true},
      {"scope grant", [](kivo::WorkspaceMutationRequest& r) { r.scopeGrantID = support::Uuid(); }, true},
      {"deadline one second later",
       [](kivo::WorkspaceMutationRequest& r) { r.deadline = r.deadline.addingTimeInterval(1); }, true},
      {"content", [](kivo::WorkspaceMutationRequest& r) { r.contentData = support::Bytes::fromString("hello!"); },
       true},
      {"parent identity mode", [](kivo::WorkspaceMutationRequest& r) { r.expectedParentIdentities[0].mode = 0700; },
       true},
  };
  for (const Case& c : cases) {
    // A fresh request for each case, so that edits do not add up.
    kivo::WorkspaceMutationRequest request = fixedRequest();
    c.edit(request);
    EXPECT_EQ(WorkspaceMutationCanonicalizer::requestDigest(request) != base, c.changes) << c.label;
  }
}

TEST(RequestDigest, AnUnencodableRequestDigestsTheEmptyInput) {
  kivo::WorkspaceMutationRequest request = fixedRequest();
  // stable_step_id sorts after content_data, so the hasher has already been fed when encoding
  // fails here. The digest must drop those bytes; otherwise it would cover a truncated text
  // instead of the empty input.
  request.stableStepID = std::string("\xff\xfe", 2);  // not UTF-8
  EXPECT_EQ(WorkspaceMutationCanonicalizer::signingPayload(request), "");
  EXPECT_EQ(WorkspaceMutationCanonicalizer::requestDigest(request), support::hex::sha256Hex(std::string_view()));
  request = fixedRequest();
  // An infinite date has no ISO-8601 form. deadline also sorts after content_data, so again part
  // of the text has been hashed before the failure.
  request.deadline = support::Date::fromTimeIntervalSinceReferenceDate(INFINITY);
  EXPECT_EQ(WorkspaceMutationCanonicalizer::requestDigest(request), support::hex::sha256Hex(std::string_view()));
}

}  // namespace
}  // namespace kivo::runner
