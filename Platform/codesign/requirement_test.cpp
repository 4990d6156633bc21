/*
 * Runs the requirement language through parsing, evaluation and printing, using facts built by
 * hand instead of a signature on disk. Many cases start from hostApplication(), whose facts
 * satisfy the text of serviceRequirement(), and change one fact so that one clause decides the
 * result. holds() parses and evaluates in one step and records a text that does not parse as a
 * test failure. The last two tests cover the text itself: what printing must give back, and which
 * inputs must be refused with an offset.
 */
#include "Platform/codesign/requirement.h"

#include <gtest/gtest.h>

namespace platform::codesign {
namespace {

// Kept in printed form, because the tests both append it to requirement texts and compare it with
// what firstUnmetClause() returns.
constexpr std::string_view kAppGroupClause =
    R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")";

// The text the service builds for its clients, with and without its own team clause.
std::string serviceRequirement(std::optional<std::string> team, std::vector<std::string> identifiers) {
  // The clause order of anchor, team, identifiers, entitlement matters to the firstUnmetClause()
  // test, which expects the earliest failing clause.
  std::string text = "anchor apple generic";
  // The team goes between the quotes unescaped, so it must hold no quote or backslash.
  if (team) text += " and certificate leaf[subject.OU] = \"" + *team + "\"";
  // Without the parentheses, `A and B or C and D` would read as `(A and B) or (C and D)`, and the
  // first identifier would pass without the entitlement clause. An empty identifier list would
  // leave `()`, which the grammar does not allow.
  text += " and (";
  // Sorts the function's own copy, so the text does not depend on the caller's order.
  std::sort(identifiers.begin(), identifiers.end());
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) text += " or ";
    text += "identifier \"" + identifiers[i] + "\"";
  }
  text += ") and ";
  text += kAppGroupClause;
  return text;
}

// Facts that meet the service requirement for team TEAM123456 under either anchor role. They are
// returned by value, so a test may change its copy without touching another's.
RequirementFacts hostApplication(AnchorRole anchor = AnchorRole::developer) {
  RequirementFacts facts;
  facts.identifier = "com.velmora.korvane";
  facts.anchor = anchor;
  // With two certificates, index 0 is the leaf, while index 1 and `root` both name the second one;
  // index 2 is already past the end.
  facts.chain = {CertificateFacts{{{"CN", "Korvane Developer"}, {"OU", "TEAM123456"}}, {}},
                 CertificateFacts{{{"CN", "Developer Root"}}, {}}};
  // The wanted group stands second, so a match that looked at the first element alone would fail.
  facts.entitlements["com.apple.security.application-groups"] = EntitlementValue(
      EntitlementValue::Array{EntitlementValue("group.other"), EntitlementValue("group.com.velmora.korvane")});
  return facts;
}

// Gives false both for an unmet requirement and for a text that does not parse; the expectation
// inside tells the two apart.
bool holds(std::string_view text, const RequirementFacts& facts) {
  Result<Requirement> requirement = Requirement::parse(text);
  // Without this check a misspelt text would satisfy every EXPECT_FALSE(holds(...)) for the wrong
  // reason.
  EXPECT_TRUE(requirement.ok()) << text << ": " << (requirement ? "" : requirement.failure().describe());
  return requirement && requirement->evaluate(facts);
}

TEST(Requirement, ServiceRequirementAcceptsOnlyTheEntitledHostOfTheSameTeam) {
  const std::string withTeam = serviceRequirement("TEAM123456", {"com.velmora.korvane"});
  // Pins the exact text; a single identifier still stands in parentheses.
  EXPECT_EQ(
      withTeam,
      R"(anchor apple generic and certificate leaf[subject.OU] = "TEAM123456" and (identifier "com.velmora.korvane") and )"
      R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")");
  EXPECT_TRUE(holds(withTeam, hostApplication()));
  // `anchor apple generic` covers both roles, so the platform's own signing passes as well.
  EXPECT_TRUE(holds(withTeam, hostApplication(AnchorRole::platform)));

  RequirementFacts otherTeam = hostApplication();
  otherTeam.chain[0].subject["OU"] = "OTHER12345";
  EXPECT_FALSE(holds(withTeam, otherTeam));
  // Without the team clause any developer team passes the rest.
  EXPECT_TRUE(holds(serviceRequirement(std::nullopt, {"com.velmora.korvane"}), otherTeam));

  // The accepted identifier is a prefix of this one, so the case fails if identifiers are compared
  // by prefix instead of as a whole.
  RequirementFacts otherIdentifier = hostApplication();
  otherIdentifier.identifier = "com.velmora.korvane.other";
  EXPECT_FALSE(holds(withTeam, otherIdentifier));

  RequirementFacts noGroup = hostApplication();
  noGroup.entitlements.clear();
  EXPECT_FALSE(holds(withTeam, noGroup));

  // A plain text value equal to the wanted string satisfies `=` just as an array containing it
  // does.
  RequirementFacts groupAsSingleText = hostApplication();
  groupAsSingleText.entitlements["com.apple.security.application-groups"] =
      EntitlementValue("group.com.velmora.korvane");
  EXPECT_TRUE(holds(withTeam, groupAsSingleText));

  // The certificates stay as they were; the missing anchor role alone must refuse the code.
  RequirementFacts untrusted = hostApplication();
  untrusted.anchor.reset();
  EXPECT_FALSE(holds(withTeam, untrusted));
}

TEST(Requirement, FirstUnmetClauseNamesWhatARefusedProgramLacks) {
  const std::string text = serviceRequirement("TEAM123456", {"com.velmora.korvane.z", "com.velmora.korvane"});
  Result<Requirement> requirement = Requirement::parse(text);
  ASSERT_TRUE(requirement.ok());

  // Two clauses fail here at once, which shows that position decides: the team clause is second
  // and the identifier group third, so the team is reported.
  RequirementFacts otherTeamAndIdentifier = hostApplication();
  otherTeamAndIdentifier.chain[0].subject["OU"] = "OTHER12345";
  otherTeamAndIdentifier.identifier = "com.velmora.other";
  RequirementFacts otherIdentifier = hostApplication();
  otherIdentifier.identifier = "com.velmora.other";
  RequirementFacts noGroup = hostApplication();
  noGroup.entitlements.clear();
  RequirementFacts untrusted = hostApplication();
  untrusted.anchor.reset();

  const struct {
    const char* name;
    RequirementFacts facts;
    // Nothing when the requirement holds. An `or` group counts as one clause and is reported
    // whole, with its parentheses.
    std::optional<std::string> unmet;
  } rows[] = {
      {"holds", hostApplication(), std::nullopt},
      {"anchor first", untrusted, "anchor apple generic"},
      {"team before identifier", otherTeamAndIdentifier, R"(certificate leaf[subject.OU] = "TEAM123456")"},
      {"identifier group whole", otherIdentifier,
       R"((identifier "com.velmora.korvane" or identifier "com.velmora.korvane.z"))"},
      {"entitlement last", noGroup, std::string(kAppGroupClause)},
  };
  for (const auto& row : rows) EXPECT_EQ(requirement->firstUnmetClause(row.facts), row.unmet) << row.name;

  // A requirement that is no conjunction is its own only clause.
  Result<Requirement> single = Requirement::parse(R"(identifier "a" or identifier "b")");
  ASSERT_TRUE(single.ok());
  // The identifier is neither "a" nor "b", and the whole text comes back without added
  // parentheses.
  EXPECT_EQ(single->firstUnmetClause(otherIdentifier), R"(identifier "a" or identifier "b")");
}

TEST(Requirement, SeveralIdentifiersStandSortedAndJoinedByOr) {
  // The identifiers are passed in reverse order, so the expected text below appears only if they
  // were sorted.
  const std::string text = serviceRequirement("TEAM123456", {"com.velmora.korvane.z", "com.velmora.korvane"});
  EXPECT_NE(text.find(R"((identifier "com.velmora.korvane" or identifier "com.velmora.korvane.z"))"),
            std::string::npos);
  RequirementFacts second = hostApplication();
  second.identifier = "com.velmora.korvane.z";
  EXPECT_TRUE(holds(text, second));
  EXPECT_TRUE(holds(text, hostApplication()));
  // Differs from one accepted identifier in its last letter and extends the other, so a loose
  // comparison with either would show.
  second.identifier = "com.velmora.korvane.y";
  EXPECT_FALSE(holds(text, second));
}

TEST(Requirement, ParentRequirementNamesIdentifierAndTeam) {
  const std::string text =
      R"(anchor apple generic and identifier "com.velmora.korvane" and certificate leaf[subject.OU] = "TEAM123456")";
  EXPECT_TRUE(holds(text, hostApplication()));
  RequirementFacts otherTeam = hostApplication();
  // One digit shorter than the required TEAM123456, so a comparison that stops at the shorter text
  // would wrongly pass.
  otherTeam.chain[0].subject["OU"] = "TEAM12345";
  EXPECT_FALSE(holds(text, otherTeam));
}

// The developer-tool forms: the store-signed marker on the leaf, or the Developer ID chain
// whose intermediate and leaf carry their markers and whose leaf names the vendor's unit.
TEST(Requirement, ToolchainFormsParseAndEvaluate) {
  // The outer `and` applies the identifier to both alternatives, and each alternative repeats its
  // own anchor clause.
  const std::string xcode =
      R"(identifier "com.apple.dt.Xcode" and ((anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists) or )"
      R"((anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "59GAB85EFG")))";

  RequirementFacts store;
  store.identifier = "com.apple.dt.Xcode";
  store.anchor = AnchorRole::platform;
  store.chain = {CertificateFacts{{{"CN", "Store"}}, {{"1.2.840.113635.100.6.1.9", ""}}}, CertificateFacts{}};
  EXPECT_TRUE(holds(xcode, store));

  RequirementFacts developerID;
  developerID.identifier = "com.apple.dt.Xcode";
  developerID.anchor = AnchorRole::developer;
  // The leaf and the intermediate at index 1 each carry their own marker. The last certificate
  // stays empty because no clause looks at it; the anchor clause reads facts.anchor.
  developerID.chain = {CertificateFacts{{{"OU", "59GAB85EFG"}}, {{"1.2.840.113635.100.6.1.13", ""}}},
                       CertificateFacts{{}, {{"1.2.840.113635.100.6.2.6", ""}}}, CertificateFacts{}};
  EXPECT_TRUE(holds(xcode, developerID));

  struct Case {
    const char* name;
    // Applied to a fresh copy of facts that pass unchanged, so a refusal comes from this one
    // change.
    void (*mutate)(RequirementFacts&);
  };
  // Swapping the fields keeps both markers in the chain but on the wrong certificates. Erasing the
  // intermediate moves the empty last certificate to index 1, where the marker is then not found.
  const Case breaks[] = {
      {"other identifier", [](RequirementFacts& f) { f.identifier = "com.apple.dt.Xcodex"; }},
      {"other unit", [](RequirementFacts& f) { f.chain[0].subject["OU"] = "59GAB85EFH"; }},
      {"no leaf marker", [](RequirementFacts& f) { f.chain[0].fields.clear(); }},
      {"marker on the wrong certificate", [](RequirementFacts& f) { std::swap(f.chain[0].fields, f.chain[1].fields); }},
      {"leaf signed directly by the anchor", [](RequirementFacts& f) { f.chain.erase(f.chain.begin() + 1); }},
      {"untrusted", [](RequirementFacts& f) { f.anchor.reset(); }},
  };
  for (const Case& c : breaks) {
    RequirementFacts facts = developerID;
    c.mutate(facts);
    EXPECT_FALSE(holds(xcode, facts)) << c.name;
  }

  const std::string tool = R"(anchor apple and identifier "com.apple.dt.xcodebuild")";
  // The chain stays empty, since neither clause of this text looks at a certificate.
  RequirementFacts platformTool;
  platformTool.identifier = "com.apple.dt.xcodebuild";
  platformTool.anchor = AnchorRole::platform;
  EXPECT_TRUE(holds(tool, platformTool));
  platformTool.anchor = AnchorRole::developer;  // "anchor apple" is the platform's own signing only
  EXPECT_FALSE(holds(tool, platformTool));
}

TEST(Requirement, CertificateSlotsAndFieldValues) {
  RequirementFacts facts = hostApplication();
  // Set on the second of two certificates, so `certificate 1` and `certificate root` must both
  // find it.
  facts.chain[1].fields["1.2.3"] = "x";
  EXPECT_TRUE(holds(R"(certificate 1[field.1.2.3] = "x")", facts));
  EXPECT_TRUE(holds(R"(certificate root[field.1.2.3] exists)", facts));
  EXPECT_FALSE(holds(R"(certificate 1[field.1.2.3] = "y")", facts));
  // An index past the end of the chain is an unmet clause, not an error.
  EXPECT_FALSE(holds(R"(certificate 2[subject.CN] exists)", facts));
  EXPECT_TRUE(holds(R"(certificate leaf[subject.CN] = "Korvane Developer")", facts));
  // The `=` after `identifier` is optional and changes nothing.
  EXPECT_TRUE(holds(R"(identifier = "com.velmora.korvane")", facts));
  EXPECT_TRUE(holds(R"(entitlement["com.apple.security.application-groups"] exists)", facts));
}

TEST(Requirement, AndBindsTighterThanOr) {
  RequirementFacts facts = hostApplication();
  // Reads as `("x" and "y") or "com.velmora.korvane"`, and the right side holds. The next text
  // groups the `or` by hand and fails on "x", so the two results together fix the precedence.
  EXPECT_TRUE(holds(R"(identifier "x" and identifier "y" or identifier "com.velmora.korvane")", facts));
  EXPECT_FALSE(holds(R"(identifier "x" and (identifier "y" or identifier "com.velmora.korvane"))", facts));
}

TEST(Requirement, CanonicalTextRoundTrips) {
  const char* texts[] = {
      R"(anchor apple generic and identifier "a" and certificate leaf[subject.OU] = "T")",
      R"(identifier "a" and (identifier "b" or identifier "c"))",
      R"(identifier "a" or identifier "b" and identifier "c")",
      R"(identifier "a" or (identifier "b" or identifier "c"))",
      R"(identifier "a" and (identifier "b" and identifier "c"))",
      R"(identifier "q\"uo\\te" and entitlement["k"] exists and certificate root[field.1.2] exists)",
  };
  for (const char* text : texts) {
    Result<Requirement> parsed = Requirement::parse(text);
    ASSERT_TRUE(parsed.ok()) << text;
    // Each text is expected back unchanged, including its escapes; the second parse shows that
    // printed text is itself valid input.
    EXPECT_EQ(parsed->text(), text);
    Result<Requirement> again = Requirement::parse(parsed->text());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->text(), parsed->text());
  }
  // Extra blanks, the newline, the needless parentheses and the optional `=` must all disappear in
  // print.
  Result<Requirement> spaced = Requirement::parse("  (anchor   apple)\n and identifier=\"a\"");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->text(), R"(anchor apple and identifier "a")");
}

TEST(Requirement, MalformedTextIsAnErrorNeverAnAcceptance) {
  // Forty balanced pairs exceed maximumDepth, which is 32, so the nesting alone is what makes this
  // text invalid.
  const std::string deep = std::string(40, '(') + "anchor apple" + std::string(40, ')');
  // The quoted part alone is 65536 bytes long; keyword, blank and quotes add 13, which puts an
  // otherwise well-formed text over the limit.
  const std::string tooLong = "identifier \"" + std::string(Requirement::maximumTextBytes, 'a') + "\"";
  // The entry with a NUL byte passes its length, 16, because the string would otherwise end at
  // that byte. Index 99 is refused while parsing, unlike index 2 above, which parses and finds no
  // certificate.
  const std::string texts[] = {
      "",
      "   ",
      "anchor",
      "anchor apple generic and",
      "anchor apple generic or or identifier \"a\"",
      "anchor google",
      "identifier a",
      "identifier \"a",
      "identifier \"a\\n\"",
      "identifier \"a\" identifier \"b\"",
      "(identifier \"a\"",
      "identifier \"a\")",
      "certificate leaf[subject.] exists",
      "certificate leaf[field.1] exists",
      "certificate leaf[field.1..2] exists",
      "certificate leaf[field.1.x] exists",
      "certificate leaf[issuer.CN] exists",
      "certificate leaf[subject.OU]",
      "certificate leaf[subject.OU] = TEAM",
      "certificate -1[subject.OU] exists",
      "certificate 99[subject.OU] exists",
      "certificate anchor[subject.OU] exists",
      "entitlement[k] exists",
      "entitlement[\"k\"]",
      "Anchor apple",
      "anchor apple AND identifier \"a\"",
      "!anchor apple",
      "true",
      std::string("identifier \"a\0b\"", 16),
      deep,
      tooLong,
  };
  for (const std::string& text : texts) {
    Result<Requirement> parsed = Requirement::parse(text);
    // Stops the test at an accepted text, because the lines below read the failure.
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), CodeSignError::requirementInvalid) << text;
    EXPECT_NE(parsed.failure().detail.find("at offset"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform::codesign
