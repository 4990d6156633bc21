/*
 * Exercises the placement contract: portable workspace paths, version negotiation, backend
 * capabilities, validation of owner, host and placement records, and strict JSON decoding. The
 * record tests change a valid fixture and compare the error that validationError hands back, where
 * an empty optional means the record was accepted. The decoding tests encode such fixtures, edit
 * the JSON text and decode it again, so they depend on the fixtures' literal values and on the
 * encoder's compact spelling. Errors are compared by field name, which makes those names part of
 * the contract.
 */
#include "KivoProtocol/contracts/execution_placement.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/execution_checkpoint_test_fixtures.h"
#include "KivoProtocol/contracts/testing/execution_placement_test_fixtures.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;
using Outcome = std::optional<Error>;
using testing::validationError;
using Contract = KivoExecutionPlacementContract;

TEST(PortableWorkspacePath, AcceptsPlainRelativePaths) {
  // Several entries sit just beside a refused form: com0 and com10 beside com1, console beside
  // con, .kivo-database beside .Kivo-Data, and 4096 characters beside 4097. The U+0085 literal is
  // split in two because a hex escape takes in every hex digit that follows, and b is one.
  const std::string accepted[] = {
      "docs/notes.txt",
      "console.log",
      "com10",
      "com0",
      "lpt0",
      "console",
      "a/b/c.d",
      ".hidden",
      "a/.gitignore",
      ".kivo-database",
      "caf\xC3\xA9.txt",  // precomposed é
      "a\xC2\x85"
      "b",  // U+0085 is not refused as a control character
      std::string(4096, 'a'),
      "nul_device",
      "auxiliary.c",
  };
  for (const std::string& path : accepted) {
    EXPECT_TRUE(Contract::isPortableWorkspacePath(path)) << path;
  }
}

TEST(PortableWorkspacePath, RefusesNonPortablePaths) {
  // Device names are refused in either case, inside a folder and with an extension, so aux.c fails
  // while auxiliary.c passes. The entry with a zero byte gives its length because the constructor
  // would otherwise stop there and leave a plain "a", which tests nothing.
  const std::string refused[] = {
      "",
      std::string(4097, 'a'),
      "/src/a",
      "src/",
      "src//a",
      "./a",
      "a/./b",
      "a/../b",
      "..",
      "a.",
      "a ",
      "dir./file",
      "a\\b",
      "a:b",
      "C:/x",
      "a/.git/config",
      "A/.GIT",
      ".Kivo-Data/x",
      "NUL",
      "con",
      "CON",
      "aux.c",
      "nul.txt",
      "Com1.log",
      "com7.txt",
      "lpt9.",
      "dir/prn",
      "con\xE2\x80\xA8",   // device name before a final line separator
      "cafe\xCC\x81.txt",  // e + combining acute: not in NFC
      "a\tb",
      "a\nb",
      std::string("a\0b", 3),
      "a\x7F"
      "b",
      "\xC3",  // ill-formed UTF-8
      "\xFF\xFE",
  };
  for (const std::string& path : refused) {
    EXPECT_FALSE(Contract::isPortableWorkspacePath(path)) << path;
  }
}

// Version 1 wins even where both sides also share 2, so the result is not the highest common
// version. An empty list on either side, or 2 as the sole shared version, gives an empty optional.
TEST(PlacementContract, NegotiatesOnlyVersionOne) {
  EXPECT_EQ(Contract::negotiate({1, 2}, {2, 1}), 1);
  EXPECT_EQ(Contract::negotiate({2}, {2}), std::nullopt);
  EXPECT_EQ(Contract::negotiate({}, {1}), std::nullopt);
  EXPECT_EQ(Contract::negotiate({1}, {}), std::nullopt);
}

TEST(PlacementContract, BackendCapabilityTable) {
  using B = KivoExecutionBackend;
  using C = KivoHostCapability;
  const std::set<std::pair<B, C>> supported = {
      {B::inlineWeb, C::webInline}, {B::linuxVM, C::linuxExec},          {B::nativeApple, C::swiftpm},
      {B::nativeApple, C::macApp},  {B::nativeApple, C::xcodeSimulator}, {B::headlessLocal, C::headlessTasks}};
  // The full cross product is checked, so a pair that is missing from the table must be refused by
  // supports, and accepting a new pair there means adding it here.
  for (const B backend : support::json::allCases<B>()) {
    for (const C capability : support::json::allCases<C>()) {
      EXPECT_EQ(supports(backend, capability), supported.count({backend, capability}) == 1)
          << support::json::rawValue(backend) << " " << support::json::rawValue(capability);
    }
  }
}

TEST(PlacementPatterns, IdentifierAndLowercaseDigest) {
  EXPECT_TRUE(matchesPlacementIdentifierPattern("a"));
  EXPECT_TRUE(matchesPlacementIdentifierPattern("A1._:-z"));
  EXPECT_TRUE(matchesPlacementIdentifierPattern(std::string(256, 'x')));
  // Punctuation that is accepted further in is refused as the first character. 257 characters, a
  // slash, a space and a non-ASCII letter fail too.
  for (const std::string& bad : {std::string(257, 'x'), std::string(""), std::string(".a"), std::string("-a"),
                                 std::string("_a"), std::string("a/b"), std::string("a b"), std::string("\xC3\xA9")}) {
    EXPECT_FALSE(matchesPlacementIdentifierPattern(bad)) << bad;
  }
}

TEST(PlacementRecords, OwnerRules) {
  // 2^53 - 1, the top of the range in which a double holds every integer exactly, so a generation
  // survives JSON readers that use doubles.
  constexpr std::int64_t maxSafe = 9'007'199'254'740'991;
  // The four failures all report owner, whichever member was wrong, so the error alone doesn't
  // tell a bad generation from a bad host id.
  const std::pair<KivoExecutionOwner, Outcome> cases[] = {
      {{"h", "p", 0}, std::nullopt},
      {{"h", "p", maxSafe}, std::nullopt},
      {{"h", "p", maxSafe + 1}, Error::invalidField("owner")},
      {{"h", "p", -1}, Error::invalidField("owner")},
      {{"h/x", "p", 0}, Error::invalidField("owner")},
      {{"h", "", 0}, Error::invalidField("owner")},
  };
  for (const auto& [owner, expected] : cases) EXPECT_EQ(validationError(owner), expected) << owner.hostID;
}

TEST(PlacementRecords, HostRules) {
  using B = KivoExecutionBackend;
  using C = KivoHostCapability;
  using P = KivoExecutionProtection;
  struct Case {
    const char* name;
    void (*change)(KivoExecutionHost&);
    Outcome expected;
  };
  // The limit of 16 counts entries, not distinct versions, and repeats are allowed there, unlike
  // in capabilities, backends and protections. Versions run from 1 to 65535, and one bad value
  // spoils the list. An empty list is accepted, though it leaves nothing to negotiate.
  const Case cases[] = {
      {"valid", [](KivoExecutionHost&) {}, std::nullopt},
      {"bad host id", [](KivoExecutionHost& h) { h.hostID = "-h"; }, Error::invalidField("host")},
      {"bad instance id", [](KivoExecutionHost& h) { h.processInstanceID = "a b"; }, Error::invalidField("host")},
      {"16 versions with repeats", [](KivoExecutionHost& h) { h.placementVersions.assign(16, 1); }, std::nullopt},
      {"17 versions", [](KivoExecutionHost& h) { h.placementVersions.assign(17, 1); },
       Error::invalidField("placementVersions")},
      {"version 0",
       [](KivoExecutionHost& h) {
         h.placementVersions = {1, 0};
       },
       Error::invalidField("placementVersions")},
      {"version 65536", [](KivoExecutionHost& h) { h.placementVersions = {65'536}; },
       Error::invalidField("placementVersions")},
      {"version 65535", [](KivoExecutionHost& h) { h.placementVersions = {65'535}; }, std::nullopt},
      {"no versions", [](KivoExecutionHost& h) { h.placementVersions.clear(); }, std::nullopt},
      {"capability twice",
       [](KivoExecutionHost& h) {
         h.capabilities = {C::swiftpm, C::swiftpm};
       },
       Error::invalidField("capabilities")},
      {"all six capabilities",
       [](KivoExecutionHost& h) {
         const auto all = support::json::allCases<C>();
         h.capabilities.assign(all.begin(), all.end());
       },
       std::nullopt},
      {"backend twice",
       [](KivoExecutionHost& h) {
         h.backends = {B::linuxVM, B::linuxVM};
       },
       Error::invalidField("backends")},
      {"two entries for one backend",
       [](KivoExecutionHost& h) {
         h.protectionsByBackend.push_back({B::linuxVM, {}});
       },
       Error::invalidField("protectionsByBackend")},
      {"protection twice",
       [](KivoExecutionHost& h) {
         h.protectionsByBackend[0].protections = {P::networkDenied, P::networkDenied};
       },
       Error::invalidField("protections")},
      {"entry for an unlisted backend",
       [](KivoExecutionHost& h) {
         // The entries are not checked against the host's backends, so protections may be stated
         // for a backend the host doesn't list.
         h.protectionsByBackend.push_back({B::inlineWeb, {}});
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    KivoExecutionHost host = testing::runnerHost();
    c.change(host);
    EXPECT_EQ(validationError(host), c.expected) << c.name;
  }
}

TEST(PlacementRecords, PlacementRulesInOrder) {
  struct Case {
    const char* name;
    void (*change)(KivoExecutionPlacement&);
    Outcome expected;
  };
  using P = KivoExecutionProtection;
  // Related members share one error name: schemaVersion and contractID give contract, taskID and
  // grantID give identity. A fault in the resource policy is named by its exact field,
  // maxProcessCount, while one in the source gives only resource.
  const Case cases[] = {
      {"valid", [](KivoExecutionPlacement&) {}, std::nullopt},
      {"schema version 2", [](KivoExecutionPlacement& p) { p.schemaVersion = 2; }, Error::invalidField("contract")},
      {"contract id in other case", [](KivoExecutionPlacement& p) { p.contractID = "Korvane.execution.placement"; },
       Error::invalidField("contract")},
      {"bad task id", [](KivoExecutionPlacement& p) { p.taskID = "task/1"; }, Error::invalidField("identity")},
      {"bad grant id", [](KivoExecutionPlacement& p) { p.grantID = ""; }, Error::invalidField("identity")},
      {"upper-case environment digest", [](KivoExecutionPlacement& p) { p.environmentSHA256 = std::string(64, 'B'); },
       Error::invalidField("grant/environment")},
      {"negative grant revision", [](KivoExecutionPlacement& p) { p.grantRevision = -1; },
       Error::invalidField("grant/environment")},
      {"protection twice",
       [](KivoExecutionPlacement& p) {
         p.requiredProtections = {P::sourceSnapshot, P::sourceSnapshot};
       },
       Error::invalidField("requiredProtections")},
      {"stale owner generation", [](KivoExecutionPlacement& p) { p.owner.generation = -1; },
       Error::invalidField("owner")},
      {"upper-case source digest", [](KivoExecutionPlacement& p) { p.source.sha256 = std::string(64, 'A'); },
       Error::invalidField("resource")},
      {"absolute source path", [](KivoExecutionPlacement& p) { p.source.relativePath = "/etc/passwd"; },
       Error::invalidField("resource")},
      {"resource cap", [](KivoExecutionPlacement& p) { p.resourcePolicy.maxProcessCount = 0; },
       Error::invalidField("maxProcessCount")},
      {"contract before identity",
       [](KivoExecutionPlacement& p) {
         // The one case with two faults: the answer is contract and not identity, which fixes that
         // the contract check runs first.
         p.schemaVersion = 2;
         p.taskID = "";
       },
       Error::invalidField("contract")},
  };
  for (const Case& c : cases) {
    KivoExecutionPlacement placement = testing::validPlacement();
    c.change(placement);
    EXPECT_EQ(validationError(placement), c.expected) << c.name;
  }
}

TEST(PlacementRecords, MemberwisePlacementCarriesTheContract) {
  // Both values come from the record's defaults. Validation refuses schema version 2 and an id in
  // other case, so changing a default alone would make new placements invalid.
  const KivoExecutionPlacement placement{};
  EXPECT_EQ(placement.contractID, "korvane.execution.placement");
  EXPECT_EQ(placement.schemaVersion, 1);
}

TEST(PlacementDecoding, StrictKeysAndUnwrappedValidation) {
  using testing::decodeAs;
  const KivoExecutionPlacement placement = testing::validPlacement();
  const std::string json = support::json::encode(placement);
  EXPECT_EQ(decodeAs<KivoExecutionPlacement>(json).value, placement);

  std::string extra = json;
  extra.insert(1, R"("note":"x",)");
  EXPECT_EQ(decodeAs<KivoExecutionPlacement>(extra).contractError, Error::unknownKey("note"));

  std::string ownerExtra = json;
  // The opening quote in the search text keeps it from matching ownerHostID. The key goes into the
  // nested owner, and the failure still surfaces as a contract error of the whole decode.
  ownerExtra.insert(ownerExtra.find(R"("hostID")"), R"("pid":1,)");
  EXPECT_EQ(decodeAs<KivoExecutionPlacement>(ownerExtra).contractError, Error::unknownKey("pid"));

  std::string version2 = json;
  // The length 17 covers the key, the colon and the digit. If the fixture or encoder changed and
  // the text were not found, find would return npos and replace would throw out_of_range.
  version2.replace(version2.find(R"("schemaVersion":1)"), 17, R"("schemaVersion":2)");
  EXPECT_EQ(decodeAs<KivoExecutionPlacement>(version2).contractError, Error::invalidField("contract"));

  std::string badOwner = json;
  badOwner.replace(badOwner.find(R"("generation":4)"), 14, R"("generation":-1)");
  EXPECT_EQ(decodeAs<KivoExecutionPlacement>(badOwner).contractError, Error::invalidField("owner"));

  std::string nullTask = json;
  // The 8 characters include the quotes, so the result is a JSON null and not the string "null". A
  // null in a required field is a decoding error with a path, not a contract error.
  nullTask.replace(nullTask.find(R"("task-1")"), 8, "null");
  const auto nullResult = decodeAs<KivoExecutionPlacement>(nullTask);
  ASSERT_TRUE(nullResult.decodingError);
  EXPECT_EQ(nullResult.decodingError->kind(), support::json::DecodingErrorKind::valueNotFound);
  EXPECT_EQ(nullResult.decodingError->codingPath(), "taskID");

  // The resource policy is a checkpoint-family record and reads as one.
  std::string badPolicy = json;
  badPolicy.replace(badPolicy.find(R"("maxProcessCount":8)"), 19, R"("maxProcessCount":0)");
  // Unlike the bad owner above, this failure arrives as decoding text that carries the path
  // resourcePolicy.
  EXPECT_EQ(decodeAs<KivoExecutionPlacement>(badPolicy).decodingText(),
            testing::wrapped("resourcePolicy", "invalid execution checkpoint field maxProcessCount"));

  std::string missing = json;
  // The 18 characters take in the comma, which keeps the rest valid JSON. An absent key gives
  // keyNotFound, where a null gave valueNotFound.
  missing.erase(missing.find(R"("grantRevision":2,)"), 18);
  EXPECT_EQ(decodeAs<KivoExecutionPlacement>(missing).decodingError->kind(),
            support::json::DecodingErrorKind::keyNotFound);
}

TEST(PlacementDecoding, MemberwisePlacementEncodesAllSixteenKeys) {
  const std::string json = support::json::encode(testing::validPlacement());
  // With a start of 0, rfind can match only at the beginning, so this is a prefix test that also
  // fixes the order of the first three keys.
  EXPECT_EQ(json.rfind(R"({"contractID":"korvane.execution.placement","schemaVersion":1,"taskID":"task-1",)", 0), 0u);
  support::json::withParsedDocument(json, {}, [](const support::json::Node& root) { EXPECT_EQ(root.size(), 16u); });
}

TEST(PlacementDecoding, HostRoundTripAndDuplicateRefusal) {
  using testing::decodeAs;
  const KivoExecutionHost host = testing::runnerHost();
  const std::string json = support::json::encode(host);
  EXPECT_EQ(decodeAs<KivoExecutionHost>(json).value, host);
  std::string duplicate = json;
  // The repeat is planted in the text, which shows that decoding applies the same rule as direct
  // validation of a host.
  duplicate.replace(duplicate.find(R"(["linux_exec"])"), 14, R"(["linux_exec","linux_exec"])");
  EXPECT_EQ(decodeAs<KivoExecutionHost>(duplicate).contractError, Error::invalidField("capabilities"));
  std::string badProtections = json;
  badProtections.replace(badProtections.find(R"("network_denied")"), 16, R"("guest_isolation")");
  EXPECT_EQ(decodeAs<KivoExecutionHost>(badProtections).contractError, Error::invalidField("protections"));
  // The digest is well formed, which leaves the path with its ".." segment as the fault under
  // test.
  EXPECT_EQ(
      decodeAs<KivoWorkspaceResource>(R"({"ownerHostID":"h","workspaceID":"w","relativePath":"a/../b","sha256":")" +
                                      std::string(64, 'a') + "\"}")
          .contractError,
      Error::invalidField("resource"));
}

}  // namespace
}  // namespace kivo
