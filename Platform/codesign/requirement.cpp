/*
 * Turns requirement text into an immutable tree of clauses, evaluates the tree against facts about
 * signed code, and writes it back as text. `Requirement::parse` runs a recursive-descent parser
 * that reads one token ahead and stops at the first error. Evaluation and writing each visit the
 * clause variant and recurse through `Conjunction`. Parser and writer must agree on precedence,
 * parentheses and escapes, because written text has to parse back to the same tree.
 */
#include "Platform/codesign/requirement.h"

#include <cctype>
#include <charconv>
#include <variant>

namespace platform::codesign {

namespace {

// Without `generic` only the platform anchor satisfies the clause; with it the developer anchor
// does too.
struct AnchorClause {
  bool generic = false;
};
struct IdentifierClause {
  std::string value;
};
struct CertificateClause {
  // Lies outside the range 0 to 16 that `parseSlot` accepts as an index, so no written number can
  // be mistaken for it.
  static constexpr int root = -1;
  int slot = 0;              // 0 leaf, 1 its issuer, ..., root = last of the chain
  bool subjectField = true;  // subject.<name> or field.<oid>
  std::string name;
  std::optional<std::string> equals;  // nothing: "exists"
};
struct EntitlementClause {
  std::string key;
  std::optional<std::string> equals;
};
// Holds both operators: `isAnd` false means `or`. The operands are never null, since the parser
// builds this only after both sides succeeded. They are pointers because `Requirement::Node` is
// still incomplete here and contains this type.
struct Conjunction {
  bool isAnd = true;
  std::shared_ptr<const Requirement::Node> left;
  std::shared_ptr<const Requirement::Node> right;
};

}  // namespace

struct Requirement::Node {
  std::variant<AnchorClause, IdentifierClause, CertificateClause, EntitlementClause, Conjunction> clause;
};

namespace {

using NodePtr = std::shared_ptr<const Requirement::Node>;

// The dot belongs to a word, so `subject.CN` and `field.1.2.3` each arrive as one token. The cast
// is needed because isalnum is undefined for negative char values.
bool isWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

}  // namespace

// Accepts at least two dot-separated arcs of 1 to 20 digits. Arcs are never converted to numbers,
// so none can overflow.
bool isObjectIdentifier(std::string_view text) {
  int arcs = 0;
  std::size_t start = 0;
  // The bound includes `text.size()` so that a trailing dot is caught: for "1." the second pass
  // starts at 2, finds an empty arc and refuses. Without a trailing dot, the last arc sets `start`
  // to size + 1 and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view arc = text.substr(start, end - start);
    if (arc.empty() || arc.size() > 20) return false;
    for (char c : arc) {
      if (c < '0' || c > '9') return false;
    }
    ++arcs;
    start = end + 1;
  }
  return arcs >= 2;
}

bool isSubjectAttributeName(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

namespace {

enum class TokenKind { end, word, string, open, close, openBracket, closeBracket, equals };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string text;
  std::size_t offset = 0;
};

// Each parse method expects `current_` to be the first token of its construct and leaves it on the
// first token after it. A null pointer or empty optional returned by one means that `error_` is
// set, so callers just return.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Requirement::Node> parseAll() {
    if (text_.size() > Requirement::maximumTextBytes) return fail(0, "text too long");
    if (!advance()) return *error_;
    NodePtr root = parseOr(0);
    if (error_) return *error_;
    // A complete requirement may be followed by more tokens, as in `anchor apple )`. Without this
    // test the rest would be silently ignored.
    if (current_.kind != TokenKind::end) return fail(current_.offset, "unexpected text after the requirement");
    // Copies only the top node; its operands stay shared with the parsed tree.
    return *root;
  }

 private:
  // Keeps the first failure and returns it on later calls, so the reported offset is where parsing
  // first went wrong.
  Failure fail(std::size_t offset, std::string_view what) {
    if (!error_) {
      error_ =
          Failure{CodeSignError::requirementInvalid, "at offset " + std::to_string(offset) + ": " + std::string(what)};
    }
    return *error_;
  }

  // Reads the next token into current_; false (with error_ set) on a lexical error.
  bool advance() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])) != 0) ++pos_;
    // Starting from an end token that carries the current offset lets an error about missing text
    // point at the end of the input.
    current_ = Token{TokenKind::end, {}, pos_};
    if (pos_ >= text_.size()) return true;
    char c = text_[pos_];
    switch (c) {
      case '(':
        current_.kind = TokenKind::open;
        ++pos_;
        return true;
      case ')':
        current_.kind = TokenKind::close;
        ++pos_;
        return true;
      case '[':
        current_.kind = TokenKind::openBracket;
        ++pos_;
        return true;
      case ']':
        current_.kind = TokenKind::closeBracket;
        ++pos_;
        return true;
      case '=':
        current_.kind = TokenKind::equals;
        ++pos_;
        return true;
      case '"': return lexString();
      default: break;
    }
    if (!isWordCharacter(c)) {
      fail(pos_, "unexpected character");
      return false;
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && isWordCharacter(text_[pos_])) ++pos_;
    current_.kind = TokenKind::word;
    current_.text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  bool lexString() {
    std::size_t start = pos_++;
    std::string value;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') {
        current_.kind = TokenKind::string;
        current_.text = std::move(value);
        return true;
      }
      if (c == '\\') {
        if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\\')) {
          fail(pos_ - 1, "unknown escape in a string");
          return false;
        }
        c = text_[pos_++];
      } else if (static_cast<unsigned char>(c) < 0x20) {
        fail(pos_ - 1, "control character in a string");
        return false;
      }
      value.push_back(c);
    }
    // Points at the opening quote, because the end of the text would not show which string was
    // left open.
    fail(start, "unterminated string");
    return false;
  }

  // Quoted text never counts as a keyword, so "and" in quotes is always a value.
  bool isWord(std::string_view word) const { return current_.kind == TokenKind::word && current_.text == word; }

  // Returns false also when the token matched but the one after it cannot be read, so a true
  // result means that `current_` is usable.
  bool expect(TokenKind kind, std::string_view what) {
    if (current_.kind != kind) {
      fail(current_.offset, std::string("expected ") + std::string(what));
      return false;
    }
    return advance();
  }

  std::optional<std::string> expectString() {
    if (current_.kind != TokenKind::string) {
      fail(current_.offset, "expected a quoted string");
      return std::nullopt;
    }
    // The text must be taken out before `advance` overwrites `current_`.
    std::string value = std::move(current_.text);
    if (!advance()) return std::nullopt;
    return value;
  }

  NodePtr binary(bool isAnd, NodePtr left, NodePtr right) {
    return std::make_shared<Requirement::Node>(
        Requirement::Node{Conjunction{isAnd, std::move(left), std::move(right)}});
  }

  // `or` binds more loosely than `and` because its operands are whole `and` chains: `a or b and c`
  // becomes a or (b and c). Each further operator wraps the tree so far as its left operand, so
  // chains lean left, which `writeNode` and `firstUnmetClause` rely on.
  NodePtr parseOr(int depth) {
    NodePtr left = parseAnd(depth);
    while (!error_ && isWord("or")) {
      if (!advance()) return nullptr;
      NodePtr right = parseAnd(depth);
      if (error_) return nullptr;
      left = binary(false, std::move(left), std::move(right));
    }
    return error_ ? nullptr : left;
  }

  NodePtr parseAnd(int depth) {
    NodePtr left = parsePrimary(depth);
    while (!error_ && isWord("and")) {
      if (!advance()) return nullptr;
      NodePtr right = parsePrimary(depth);
      if (error_) return nullptr;
      left = binary(true, std::move(left), std::move(right));
    }
    return error_ ? nullptr : left;
  }

  NodePtr parsePrimary(int depth) {
    // Only parentheses raise the depth, so this bounds the parser's recursion. A long chain
    // without parentheses is handled by the loops above and does not count.
    if (depth >= Requirement::maximumDepth) {
      fail(current_.offset, "nesting too deep");
      return nullptr;
    }
    if (current_.kind == TokenKind::open) {
      if (!advance()) return nullptr;
      NodePtr inner = parseOr(depth + 1);
      if (error_ || !expect(TokenKind::close, "\")\"")) return nullptr;
      return inner;
    }
    if (isWord("anchor")) return parseAnchor();
    if (isWord("identifier")) return parseIdentifier();
    if (isWord("certificate")) return parseCertificate();
    if (isWord("entitlement")) return parseEntitlement();
    fail(current_.offset, "expected a clause");
    return nullptr;
  }

  NodePtr make(auto clause) { return std::make_shared<Requirement::Node>(Requirement::Node{std::move(clause)}); }

  NodePtr parseAnchor() {
    if (!advance()) return nullptr;
    if (!isWord("apple")) {
      fail(current_.offset, "expected \"apple\" after \"anchor\"");
      return nullptr;
    }
    if (!advance()) return nullptr;
    AnchorClause clause;
    if (isWord("generic")) {
      clause.generic = true;
      if (!advance()) return nullptr;
    }
    return make(clause);
  }

  NodePtr parseIdentifier() {
    if (!advance()) return nullptr;
    // The equals sign is optional and leaves no trace in the tree, so both spellings are written
    // back without it.
    if (current_.kind == TokenKind::equals && !advance()) return nullptr;
    std::optional<std::string> value = expectString();
    if (!value) return nullptr;
    return make(IdentifierClause{std::move(*value)});
  }

  // The outer optional is empty on a syntax error; the inner one is empty for `exists`. Callers
  // must test the outer one first.
  std::optional<std::optional<std::string>> parseMatch() {
    if (isWord("exists")) {
      if (!advance()) return std::nullopt;
      // An empty string optional, not nullopt, is returned here: it fills the outer optional and
      // so reports success.
      return std::optional<std::string>();
    }
    if (current_.kind != TokenKind::equals) {
      fail(current_.offset, "expected \"exists\" or \"=\"");
      return std::nullopt;
    }
    if (!advance()) return std::nullopt;
    std::optional<std::string> value = expectString();
    if (!value) return std::nullopt;
    return std::optional<std::string>(std::move(*value));
  }

  std::optional<int> parseSlot() {
    if (current_.kind != TokenKind::word) {
      fail(current_.offset, "expected \"leaf\", \"root\" or a certificate index");
      return std::nullopt;
    }
    int slot = 0;
    if (current_.text == "leaf") {
      slot = 0;
    } else if (current_.text == "root") {
      slot = CertificateClause::root;
    } else {
      const std::string& digits = current_.text;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
      // The whole word must be a number: "2x" stops early and is refused. "-1" is a valid word
      // that converts cleanly, so the lower bound is what keeps it from selecting the root.
      if (ec != std::errc() || end != digits.data() + digits.size() || slot < 0 || slot > 16) {
        fail(current_.offset, "expected \"leaf\", \"root\" or a certificate index");
        return std::nullopt;
      }
    }
    if (!advance()) return std::nullopt;
    return slot;
  }

  NodePtr parseCertificate() {
    if (!advance()) return nullptr;
    std::optional<int> slot = parseSlot();
    if (!slot || !expect(TokenKind::openBracket, "\"[\"")) return nullptr;
    CertificateClause clause;
    clause.slot = *slot;
    std::size_t fieldOffset = current_.offset;
    // A token that is not a word gives an empty field, which fits neither prefix and ends in the
    // error below.
    std::string field = current_.kind == TokenKind::word ? current_.text : std::string();
    if (field.rfind("subject.", 0) == 0 && isSubjectAttributeName(std::string_view(field).substr(8))) {
      clause.subjectField = true;
      clause.name = field.substr(8);
    } else if (field.rfind("field.", 0) == 0 && isObjectIdentifier(std::string_view(field).substr(6))) {
      clause.subjectField = false;
      clause.name = field.substr(6);
    } else {
      fail(fieldOffset, "expected \"subject.<name>\" or \"field.<oid>\"");
      return nullptr;
    }
    if (!advance() || !expect(TokenKind::closeBracket, "\"]\"")) return nullptr;
    std::optional<std::optional<std::string>> match = parseMatch();
    if (!match) return nullptr;
    clause.equals = std::move(*match);
    return make(std::move(clause));
  }

  NodePtr parseEntitlement() {
    if (!advance() || !expect(TokenKind::openBracket, "\"[\"")) return nullptr;
    std::optional<std::string> key = expectString();
    if (!key || !expect(TokenKind::closeBracket, "\"]\"")) return nullptr;
    std::optional<std::optional<std::string>> match = parseMatch();
    if (!match) return nullptr;
    return make(EntitlementClause{std::move(*key), std::move(*match)});
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Token current_;
  std::optional<Failure> error_;
};

// Returns null when the chain has no such certificate. In a chain of two, slot 1 and root give the
// same one.
const CertificateFacts* certificateAt(const RequirementFacts& facts, int slot) {
  if (facts.chain.empty()) return nullptr;
  // Must come before the cast below, which would turn -1 into a huge index.
  if (slot == CertificateClause::root) return &facts.chain.back();
  if (static_cast<std::size_t>(slot) >= facts.chain.size()) return nullptr;
  return &facts.chain[static_cast<std::size_t>(slot)];
}

// A missing name fails even for `exists`; a present one passes `exists` whatever its value, even
// when that is empty.
bool matchesOptional(const std::map<std::string, std::string, std::less<>>& values, const std::string& name,
                     const std::optional<std::string>& equals) {
  auto found = values.find(name);
  if (found == values.end()) return false;
  return !equals || found->second == *equals;
}

// Facts that are absent make a clause false, and the language has no negation, so missing
// information cannot by itself satisfy a requirement.
bool evaluateNode(const Requirement::Node& node, const RequirementFacts& facts) {
  struct Visitor {
    const RequirementFacts& facts;
    bool operator()(const AnchorClause& clause) const {
      if (!facts.anchor) return false;
      return *facts.anchor == AnchorRole::platform || (clause.generic && *facts.anchor == AnchorRole::developer);
    }
    bool operator()(const IdentifierClause& clause) const { return facts.identifier == clause.value; }
    bool operator()(const CertificateClause& clause) const {
      const CertificateFacts* certificate = certificateAt(facts, clause.slot);
      if (certificate == nullptr) return false;
      return matchesOptional(clause.subjectField ? certificate->subject : certificate->fields, clause.name,
                             clause.equals);
    }
    bool operator()(const EntitlementClause& clause) const {
      auto found = facts.entitlements.find(clause.key);
      if (found == facts.entitlements.end()) return false;
      // `exists` asks only for the key: an entitlement whose value is boolean false still
      // satisfies it.
      return !clause.equals || entitlementMatchesText(found->second, *clause.equals);
    }
    bool operator()(const Conjunction& clause) const {
      bool left = evaluateNode(*clause.left, facts);
      if (clause.isAnd) return left && evaluateNode(*clause.right, facts);
      return left || evaluateNode(*clause.right, facts);
    }
  };
  return std::visit(Visitor{facts}, node.clause);
}

void appendMatch(std::string& out, const std::optional<std::string>& equals) {
  if (equals) {
    out += " = ";
    out += quoteRequirementString(*equals);
  } else {
    out += " exists";
  }
}

// Writes the canonical text with only the parentheses needed to parse back to this tree.
// `insideAnd` tells a node that it is an operand of `and`, where an `or` needs parentheses.
void writeNode(const Requirement::Node& node, std::string& out, bool insideAnd) {
  struct Visitor {
    std::string& out;
    bool insideAnd;
    void operator()(const AnchorClause& clause) const {
      out += clause.generic ? "anchor apple generic" : "anchor apple";
    }
    void operator()(const IdentifierClause& clause) const {
      out += "identifier ";
      out += quoteRequirementString(clause.value);
    }
    void operator()(const CertificateClause& clause) const {
      out += "certificate ";
      if (clause.slot == 0) {
        out += "leaf";
      } else if (clause.slot == CertificateClause::root) {
        out += "root";
      } else {
        out += std::to_string(clause.slot);
      }
      out += clause.subjectField ? "[subject." : "[field.";
      out += clause.name;
      out += "]";
      appendMatch(out, clause.equals);
    }
    void operator()(const EntitlementClause& clause) const {
      out += "entitlement[";
      out += quoteRequirementString(clause.key);
      out += "]";
      appendMatch(out, clause.equals);
    }
    void operator()(const Conjunction& clause) const {
      bool parenthesize = insideAnd && !clause.isAnd;
      if (parenthesize) out += "(";
      writeNode(*clause.left, out, clause.isAnd);
      out += clause.isAnd ? " and " : " or ";
      // The parser builds left-leaning trees, so a right operand of the same kind was
      // parenthesized in the source and must stay so to keep the tree the same.
      const auto* right = std::get_if<Conjunction>(&clause.right->clause);
      // The second case covers `a and (b or c)`, where dropping the parentheses would regroup it
      // as (a and b) or c. In `a or b and c` the right side needs none, because `and` binds
      // tighter.
      bool wrapRight = right != nullptr && (right->isAnd == clause.isAnd || clause.isAnd);
      if (wrapRight) out += "(";
      // Once wrapped here, the operand is told that it is not inside `and`; otherwise an `or`
      // would add a second pair.
      writeNode(*clause.right, out, clause.isAnd && !wrapRight);
      if (wrapRight) out += ")";
      if (parenthesize) out += ")";
    }
  };
  std::visit(Visitor{out, insideAnd}, node.clause);
}

}  // namespace

Result<Requirement> Requirement::parse(std::string_view text) {
  Parser parser(text);
  Result<Node> root = parser.parseAll();
  if (!root) return root.failure();
  // Copies of a requirement can share this tree, because its nodes are const.
  return Requirement(std::make_shared<const Node>(std::move(root.value())));
}

bool Requirement::evaluate(const RequirementFacts& facts) const { return evaluateNode(*root_, facts); }

// Gives nothing when the requirement holds, otherwise the text of the first failing operand of the
// top-level `and` chain.
std::optional<std::string> Requirement::firstUnmetClause(const RequirementFacts& facts) const {
  if (evaluateNode(*root_, facts)) return std::nullopt;
  // The parser leans `and` chains to the left, so the clauses in source order are the
  // leftmost operand followed by each right operand on the way back up.
  std::vector<const Node*> clauses;
  const Node* node = root_.get();
  for (;;) {
    const auto* conjunction = std::get_if<Conjunction>(&node->clause);
    if (conjunction == nullptr || !conjunction->isAnd) break;
    // For `a and b and c` the tree is ((a and b) and c), so the loop collects c, b and then a;
    // reading backwards restores the source order. A parenthesized `and` on the right stays one
    // clause.
    clauses.push_back(conjunction->right.get());
    node = conjunction->left.get();
  }
  clauses.push_back(node);
  for (auto clause = clauses.rbegin(); clause != clauses.rend(); ++clause) {
    if (evaluateNode(**clause, facts)) continue;
    std::string out;
    // An `or` taken from a longer chain keeps its parentheses, as it had in the source; one that
    // is the whole requirement is written bare.
    writeNode(**clause, out, /*insideAnd=*/clauses.size() > 1);
    return out;
  }
  return text();
}

std::string Requirement::text() const {
  std::string out;
  writeNode(*root_, out, false);
  return out;
}

// Produces a literal that `lexString` reads back: a"b becomes "a\"b". The reserved size counts
// just the two quotes, and escapes may make the string grow.
std::string quoteRequirementString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace platform::codesign
