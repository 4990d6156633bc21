// Feeds arbitrary bytes to the UI-test result tree walk as Xcode's result tool output: it must
// refuse or summarise within its budgets, never crash and never leak.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "Brannic/workers/apple/xctest_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    brannic::parseXCTestTree(bytes, "UDID-1", "/task/native-apple-v1", "App/Main.swift", "Tests/UI.swift");
  } catch (const std::exception&) {}
  return 0;
}
