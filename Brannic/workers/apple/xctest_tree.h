// The check of the JSON test tree Xcode's result tool prints for a UI-test run: it must name
// exactly the owned simulator, every case must have a unique identity and a known result, and
// the walk stays within 16 levels and 2,000 nodes. Cases other than the app-launch capture case
// are counted as passed or failed; the first usable failure message becomes a diagnostic line
// pointing at the approved source or UI tests.
//
//   XCTestTreeSummary summary = parseXCTestTree(bytes, udid, root, "App/Main.swift", "UITests.swift");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brannic {

inline constexpr std::size_t kMaximumXCTestTreeBytes = 512000;
inline constexpr int kMaximumXCTestTreeDepth = 16;  // the root node array is depth 0
inline constexpr int kMaximumXCTestTreeNodes = 2000;

namespace xctest_tree_text {
inline constexpr std::string_view notOwnedSimulator = "XCTest tree does not identify the owned simulator.";
inline constexpr std::string_view depthBudget = "XCTest tree exceeds its depth budget.";
inline constexpr std::string_view observationBudget = "XCTest tree exceeds its observation budget.";
inline constexpr std::string_view ambiguousCase = "XCTest case identity is ambiguous.";
inline constexpr std::string_view unfamiliarResult = "A provided UI case was skipped or has an unfamiliar result.";
}  // namespace xctest_tree_text

struct XCTestTreeSummary {
  std::int64_t passed = 0;  // cases other than the capture case
  std::int64_t failed = 0;
  bool captureCasePassed = false;  // the capture case was found exactly once, passed
  std::optional<std::string> firstFailure;

  friend bool operator==(const XCTestTreeSummary&, const XCTestTreeSummary&) = default;
};

// Throws RunnerHostLinuxError with one of the texts above; a JSON parse error
// (support::json::DecodingError) passes through.
XCTestTreeSummary parseXCTestTree(std::string_view bytes, std::string_view simulatorUDID, std::string_view taskRoot,
                                  std::string_view sourcePath, std::optional<std::string_view> uiTestsPath);

}  // namespace brannic
