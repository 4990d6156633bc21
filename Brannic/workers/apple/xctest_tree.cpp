/*
 * Reduces the JSON test tree of a UI-test run to pass and fail counts, a verdict on the capture
 * case and one diagnostic line. parseXCTestTree checks the size, the device and the shape of the
 * top-level nodes, then hands the nodes to a TreeWalk. The walk goes depth first and keeps its
 * counters and seen identities across levels, so its limits and the uniqueness rule hold for the
 * whole tree. Its summary is complete after the walk has returned. Refusals are thrown, so a
 * caller gets no partial counts.
 */
#include "Brannic/workers/apple/xctest_tree.h"

#include <limits>
#include <set>

#include "Brannic/workers/apple/compiler_diagnostics.h"
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Support/json/value.h"

namespace brannic {

using kivo::runner_host::kAppCaptureTestIdentifier;
using kivo::runner_host::RunnerHostLinuxError;

namespace {

using support::json::Value;

// Being noreturn, it lets callers use a pointer right after the check that refuses null.
[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

const std::string* text(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member ? member->asString() : nullptr;
}

// A number that fits only the unsigned type is clamped to the largest signed value instead of
// wrapping to a negative one, so noteFailure still sees a line of at least 1.
std::optional<std::int64_t> integer(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const std::int64_t* signedValue = value->asInt64()) return *signedValue;
  if (value->asUInt64() != nullptr) return std::numeric_limits<std::int64_t>::max();
  return std::nullopt;
}

// An empty array qualifies: a tree with no test nodes is accepted and gives zero counts. One
// element that is not an object disqualifies the whole array.
bool isArrayOfObjects(const Value* value) {
  if (value == nullptr || value->asArray() == nullptr) return false;
  for (const Value& element : *value->asArray()) {
    if (element.asObject() == nullptr) return false;
  }
  return true;
}

// One walk's shared state: the counters and the identities seen across every level.
class TreeWalk {
 public:
  TreeWalk(std::string_view taskRoot, std::string_view sourcePath, std::optional<std::string_view> uiTestsPath)
      : taskRoot_(taskRoot), sourcePath_(sourcePath), uiTestsPath_(uiTestsPath) {}

  void walk(const Value::Array& nodes, int depth) {
    // Checked before the loop, so an array one level too deep is refused even when it is empty.
    // The limit also bounds the recursion.
    if (depth > kMaximumXCTestTreeDepth) refuse(xctest_tree_text::depthBudget);
    for (const Value& node : nodes) {
      // Nodes of whatever type count towards the budget, not just test cases; the 2,001st is
      // refused before it is examined.
      if (++observed_ > kMaximumXCTestTreeNodes) refuse(xctest_tree_text::observationBudget);
      const std::string* type = text(node, "nodeType");
      if (type && *type == "Test Case") countCase(node);
      // The search goes on until a failure has been stored, so a message that noteFailure cannot
      // use does not block a later one.
      if (type && *type == "Failure Message" && !summary_.firstFailure) noteFailure(node);
      const Value* children = node.find("children");
      if (isArrayOfObjects(children)) walk(*children->asArray(), depth + 1);
    }
  }

  XCTestTreeSummary summary() {
    // A repeated identifier is refused in countCase, so the count is 0 or 1; 0 means the capture
    // case was absent or did not pass.
    summary_.captureCasePassed = captureCount_ == 1;
    return summary_;
  }

 private:
  void countCase(const Value& node) {
    const std::string* identifier = text(node, "nodeIdentifier");
    // The insertion doubles as the duplicate test. It comes before the result is read, so a
    // repeated identity is refused whatever its results are.
    if (identifier == nullptr || identifier->empty() || !seen_.insert(*identifier).second) {
      refuse(xctest_tree_text::ambiguousCase);
    }
    const std::string* result = text(node, "result");
    if (result == nullptr) refuse(xctest_tree_text::ambiguousCase);
    // The capture case is taken out before the other results are judged. A failed or skipped one
    // therefore adds nothing to the counts and is not refused.
    if (*identifier == kAppCaptureTestIdentifier) {
      if (*result == "Passed") ++captureCount_;
    } else if (*result == "Passed") {
      ++summary_.passed;
    } else if (*result == "Failed") {
      ++summary_.failed;
    } else {
      refuse(xctest_tree_text::unfamiliarResult);
    }
  }

  void noteFailure(const Value& node) {
    const std::string* name = text(node, "name");
    const Value* location = node.find("sourceLocation");
    if (name == nullptr || location == nullptr || location->asObject() == nullptr) return;
    const std::string* filePath = text(*location, "filePath");
    const std::optional<std::int64_t> line = integer(location->find("lineNumber"));
    if (filePath == nullptr || !line || *line < 1) return;
    const std::string diagnostic = *filePath + ":" + std::to_string(*line) + ": error: " + *name;
    summary_.firstFailure = parseCompilerDiagnostics(diagnostic, "", taskRoot_, sourcePath_, uiTestsPath_);
  }

  // Views of the caller's strings, which must outlive the walk.
  std::string_view taskRoot_;
  std::string_view sourcePath_;
  std::optional<std::string_view> uiTestsPath_;
  int observed_ = 0;
  int captureCount_ = 0;
  std::set<std::string, std::less<>> seen_;
  XCTestTreeSummary summary_;
};

}  // namespace

XCTestTreeSummary parseXCTestTree(std::string_view bytes, std::string_view simulatorUDID, std::string_view taskRoot,
                                  std::string_view sourcePath, std::optional<std::string_view> uiTestsPath) {
  // Checked before parsing, so oversized input costs no parse. Exactly 512,000 bytes is still
  // accepted.
  if (bytes.size() > kMaximumXCTestTreeBytes) refuse(xctest_tree_text::notOwnedSimulator);
  const Value tree = support::json::parse(bytes);
  const Value* devices = tree.asObject() ? tree.find("devices") : nullptr;
  const Value* nodes = tree.asObject() ? tree.find("testNodes") : nullptr;
  // The order of the conditions matters: the size test guards front(), and the null test guards
  // the dereference. Two entries are refused even if both name the owned simulator.
  const bool ownDevice = devices && devices->asArray() && devices->asArray()->size() == 1 &&
                         devices->asArray()->front().asObject() && text(devices->asArray()->front(), "deviceId") &&
                         *text(devices->asArray()->front(), "deviceId") == simulatorUDID;
  if (!ownDevice || !isArrayOfObjects(nodes)) refuse(xctest_tree_text::notOwnedSimulator);
  TreeWalk walk(taskRoot, sourcePath, uiTestsPath);
  walk.walk(*nodes->asArray(), 0);
  return walk.summary();
}

}  // namespace brannic
