/*
 * Tests parseXCTestTree on JSON assembled from small string helpers. testCase and failure make
 * nodes, nested wraps them in suites, and tree adds the device list and the outer object. parse
 * then supplies the fixed simulator, root and source path, while refusal turns a thrown sentence
 * into a string. The tests cover counting, the refusal sentences, both budgets at their exact
 * limits and the choice of the failure that is reported.
 */
#include "Brannic/workers/apple/xctest_tree.h"

#include <gtest/gtest.h>

#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Support/json/error.h"

namespace brannic {

using kivo::runner_host::kAppCaptureTestIdentifier;
using kivo::runner_host::RunnerHostLinuxError;

namespace {

const std::string kUDID = "0C5D3B0E-6F1A-4C55-9D1E-2B9F3A7C4E11";
const std::string kRoot = "/tmp/task/native-apple-v1";
const std::string kCapture(kAppCaptureTestIdentifier);

// The children argument is the inside of a JSON array, with nodes already joined by commas. An
// empty string leaves the key out, whereas a single space produces an empty array, which the depth
// test relies on. Arguments are inserted without escaping, so they must not contain quotes or
// backslashes.
std::string testCase(const std::string& identifier, const std::string& result, const std::string& children = "") {
  std::string node = R"({"nodeType":"Test Case","nodeIdentifier":")" + identifier + R"(","result":")" + result + "\"";
  if (!children.empty()) node += ",\"children\":[" + children + "]";
  return node + "}";
}

std::string failure(const std::string& name, const std::string& file, int line) {
  return R"({"nodeType":"Failure Message","name":")" + name + R"(","sourceLocation":{"filePath":")" + file +
         R"(","lineNumber":)" + std::to_string(line) + "}}";
}

// Without a device list the tree names the owned simulator once. To test an empty list, pass "[]",
// since an empty string selects the default.
std::string tree(const std::string& nodes, const std::string& devices = "") {
  const std::string deviceList = devices.empty() ? R"([{"deviceId":")" + kUDID + R"(","deviceName":"x"}])" : devices;
  return R"({"devices":)" + deviceList + R"(,"testNodes":[)" + nodes + "]}";
}

XCTestTreeSummary parse(const std::string& bytes, std::optional<std::string_view> uiTests = "Tests/UI.swift") {
  return parseXCTestTree(bytes, kUDID, kRoot, "App/Main.swift", uiTests);
}

// An empty string means the tree was accepted. JSON decoding errors are not caught here, so
// malformed input has to be tested with EXPECT_THROW on parse.
std::string refusal(const std::string& bytes) {
  try {
    parse(bytes);
    return "";
  } catch (const RunnerHostLinuxError& error) {
    return error.what();
  }
}

// `levels` nested plan nodes around one test case; the innermost array sits at depth `levels`.
std::string nested(int levels, const std::string& inner) {
  std::string node = inner;
  for (int i = 0; i < levels; ++i) node = R"({"nodeType":"Test Suite","children":[)" + node + "]}";
  return node;
}

TEST(XCTestTree, CountsCasesApartFromTheCaptureCase) {
  const std::string nodes =
      R"({"nodeType":"Test Plan","name":"TaskApp","children":[{"nodeType":"UI test bundle","children":[)" +
      testCase("UITests/testA()", "Passed") + "," + testCase("UITests/testB()", "Failed") + "," +
      testCase("UITests/testC()", "Passed") + "," + testCase(kCapture, "Passed") + "]}]}";
  const XCTestTreeSummary summary = parse(tree(nodes));
  // Three cases passed in the tree, but one of them is the capture case, which shows up in its own
  // flag and not in this count.
  EXPECT_EQ(summary.passed, 2);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_TRUE(summary.captureCasePassed);
  EXPECT_FALSE(summary.firstFailure.has_value());

  // A failed capture case clears the flag without raising the failure count.
  const XCTestTreeSummary failedCapture = parse(tree(testCase(kCapture, "Failed")));
  EXPECT_EQ(failedCapture.failed, 0);
  EXPECT_FALSE(failedCapture.captureCasePassed);
  EXPECT_FALSE(parse(tree(testCase("UITests/testA()", "Passed"))).captureCasePassed);
  EXPECT_FALSE(parse(tree(testCase(kCapture, "Skipped"))).captureCasePassed);  // the capture case is judged elsewhere
}

TEST(XCTestTree, Refusals) {
  const std::string other = R"([{"deviceId":"other"}])";
  // Both entries carry the right identifier, so this shows that the number of devices is checked
  // and not just the name.
  const std::string two = R"([{"deviceId":")" + kUDID + R"("},{"deviceId":")" + kUDID + R"("}])";
  std::string big = tree(testCase("UITests/a()", "Passed"));
  // Pads a valid tree to one byte over the limit. The key, colon and quotes around the padding
  // take 9 bytes, so the filler is 512,001 minus the current size minus 9. Inserting before the
  // last brace keeps the JSON well formed, which leaves the size as the reason for the refusal.
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string(kMaximumXCTestTreeBytes + 1 - big.size() - 9, 'p') + "\"");
  ASSERT_EQ(big.size(), kMaximumXCTestTreeBytes + 1);
  const std::vector<std::pair<std::string, std::string>> cases{
      {tree("", two), std::string(xctest_tree_text::notOwnedSimulator)},
      {tree("", other), std::string(xctest_tree_text::notOwnedSimulator)},
      {tree("", "[]"), std::string(xctest_tree_text::notOwnedSimulator)},
      {R"({"devices":[{"deviceId":")" + kUDID + R"("}]})", std::string(xctest_tree_text::notOwnedSimulator)},
      {R"({"devices":[{"deviceId":")" + kUDID + R"("}],"testNodes":[1]})",
       std::string(xctest_tree_text::notOwnedSimulator)},
      {"[]", std::string(xctest_tree_text::notOwnedSimulator)},
      {big, std::string(xctest_tree_text::notOwnedSimulator)},
      {tree(testCase("a", "Passed") + "," + testCase("a", "Failed")), std::string(xctest_tree_text::ambiguousCase)},
      {tree(testCase("", "Passed")), std::string(xctest_tree_text::ambiguousCase)},
      {tree(R"({"nodeType":"Test Case","nodeIdentifier":"a","result":1})"),
       std::string(xctest_tree_text::ambiguousCase)},
      {tree(R"({"nodeType":"Test Case","result":"Passed"})"), std::string(xctest_tree_text::ambiguousCase)},
      {tree(testCase(kCapture, "Passed") + "," + testCase(kCapture, "Passed")),
       std::string(xctest_tree_text::ambiguousCase)},
      {tree(testCase("a", "Skipped")), std::string(xctest_tree_text::unfamiliarResult)},
      {tree(testCase("a", "Expected Failure")), std::string(xctest_tree_text::unfamiliarResult)},
  };
  // Failure output is cut to 200 bytes so that the oversized case does not flood the log.
  for (const auto& [bytes, sentence] : cases) EXPECT_EQ(refusal(bytes), sentence) << bytes.substr(0, 200);
  EXPECT_THROW(parse("{not json"), support::json::DecodingError);
}

TEST(XCTestTree, DepthAndObservationBudgets) {
  // The outer array is depth 0, so 16 suites put the case in an array at depth 16, the deepest one
  // allowed.
  EXPECT_EQ(refusal(tree(nested(16, testCase("a", "Passed")))), "");
  // The space gives that case an empty children array at depth 17, which is refused although it
  // holds no node.
  EXPECT_EQ(refusal(tree(nested(16, testCase("a", "Passed", " ")))), std::string(xctest_tree_text::depthBudget));
  EXPECT_EQ(refusal(tree(nested(17, testCase("a", "Passed")))), std::string(xctest_tree_text::depthBudget));

  const auto flat = [](int count) {
    std::string nodes;
    // Identifiers must differ, or the duplicate check would refuse the tree before the node budget
    // is reached.
    for (int i = 0; i < count; ++i) nodes += (i ? "," : "") + testCase("c" + std::to_string(i), "Passed");
    return tree(nodes);
  };
  EXPECT_EQ(parse(flat(2000)).passed, 2000);
  EXPECT_EQ(refusal(flat(2001)), std::string(xctest_tree_text::observationBudget));
}

TEST(XCTestTree, FirstUsableFailureBecomesTheDiagnostic) {
  const std::string nodes = testCase("UITests/testA()", "Failed",
                                     failure("no line", kRoot + "/UITests.swift", 0) + "," +
                                         failure("XCTAssertTrue failed", kRoot + "/UITests.swift", 14) + "," +
                                         failure("second", kRoot + "/UITests.swift", 20)) +
                            "," + testCase(kCapture, "Passed");
  const XCTestTreeSummary summary = parse(tree(nodes));
  EXPECT_EQ(summary.firstFailure, "Tests/UI.swift:14: error: XCTAssertTrue failed");
  // With no approved UI test path there is nothing to map to, and the full path inside the task
  // directory stays in the diagnostic.
  EXPECT_EQ(parse(tree(nodes), std::nullopt).firstFailure, kRoot + "/UITests.swift:14: error: XCTAssertTrue failed");
  // A failure message without a location is passed over quietly: the tree is still accepted and no
  // diagnostic is set.
  const std::string missingLocation = R"({"nodeType":"Failure Message","name":"x"})";
  EXPECT_FALSE(parse(tree(missingLocation)).firstFailure.has_value());
}

}  // namespace
}  // namespace brannic
