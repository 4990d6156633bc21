// Code requirements: the small language in which a program states which signed code it trusts,
// parsed into a tree, written back in one canonical text form and evaluated against the facts
// of one validly signed code. Text that does not parse is an error, never an acceptance.
//
//   Result<Requirement> r = Requirement::parse(
//       R"(anchor apple generic and identifier "com.velmora.korvane")");
//   bool ok = r && r->evaluate(facts);
//
// Grammar (keywords are case-sensitive; `and` binds tighter than `or`):
//   expr      := and-expr { "or" and-expr }
//   and-expr  := primary { "and" primary }
//   primary   := "(" expr ")"
//              | "anchor" "apple" [ "generic" ]
//              | "identifier" [ "=" ] string
//              | "certificate" slot "[" field "]" match
//              | "entitlement" "[" string "]" match
//   slot      := "leaf" | "root" | decimal index (0 is the leaf, 1 its issuer, ...)
//   field     := "subject." name | "field." oid
//   match     := "exists" | "=" string
//   string    := double-quoted text; \" and \\ are the only escapes
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/codesign/codesign_error.h"
#include "Platform/codesign/entitlements.h"

namespace platform::codesign {

// The kind of trust anchor a certificate chain ends in. `platform` stands for the platform
// vendor's own signing ("anchor apple"); `developer` for the developer programme, which
// together with `platform` makes up "anchor apple generic".
enum class AnchorRole { platform, developer };

// What a requirement may look at in one certificate of a chain.
struct CertificateFacts {
  std::map<std::string, std::string, std::less<>> subject;  // "CN", "OU", "O", ...
  std::map<std::string, std::string, std::less<>> fields;   // extension OID -> value
};

// The verified facts of one signed code. The caller fills them only from a signature that
// verified; the evaluator trusts them as given.
struct RequirementFacts {
  std::string identifier;
  std::optional<AnchorRole> anchor;     // nothing when the chain ends in no configured anchor
  std::vector<CertificateFacts> chain;  // leaf first, the anchor last
  Entitlements entitlements;
};

class Requirement {
 public:
  // Longest text and deepest nesting accepted; requirement texts come from signatures on disk.
  static constexpr std::size_t maximumTextBytes = 65536;
  static constexpr int maximumDepth = 32;

  // The requirement, or requirementInvalid with the byte offset and what was expected.
  static Result<Requirement> parse(std::string_view text);

  // True only when every clause holds for `facts`.
  bool evaluate(const RequirementFacts& facts) const;

  // For telling a refused program why: the canonical text of the first clause of the
  // top-level `and` chain that does not hold for `facts` (the whole requirement when it is
  // not a conjunction), or nothing when the requirement holds.
  std::optional<std::string> firstUnmetClause(const RequirementFacts& facts) const;

  // Canonical text: single blanks, strings always quoted, parentheses only where `or`
  // stands inside `and`. parse(text()) gives an equal requirement.
  std::string text() const;

  struct Node;

 private:
  explicit Requirement(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

// The requirement text of a string literal: the text in double quotes with `"` and `\` escaped.
std::string quoteRequirementString(std::string_view text);

// Names a certificate may carry: subject attributes are 1-32 ASCII letters ("OU"); extension
// fields are dotted decimal object identifiers of at least two arcs ("1.2.840.113635.100.6.1.9").
bool isSubjectAttributeName(std::string_view name);
bool isObjectIdentifier(std::string_view oid);

}  // namespace platform::codesign
