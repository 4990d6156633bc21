/*
 * Feeds word lists to the parser and checks either the parsed fields or the exact sentence of the
 * refusal. fiveWords and nineWords build accepted lists, and the refusal table spoils them by
 * position, so the order of words in those two helpers must stay in step with the indexes used
 * further down. refusal turns the thrown error into a string, which lets accepted and refused
 * lists be compared in the same way. The last test calls the two character checks directly.
 */
#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/runner_host/runner_host_linux_error.h"

namespace kivo::runner_host {
namespace {

using Target = RunnerHostAppleInvocation::Target;

// Differs from kToolchain, so a parse that swapped the two digests would fail the field checks.
// Both have 64 digits, and the final "0" of kToolchain puts a decimal digit beside the letters.
const std::string kSource = std::string(64, 'a');
const std::string kToolchain = std::string(63, 'b') + "0";
const std::string kDeveloper = "/Applications/Xcode.app/Contents/Developer";
const std::string kRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
const std::string kDevice = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";

// Indexes for the edits below: 0 target, 1 source path, 2 source digest, 3 developer directory, 4
// toolchain digest.
std::vector<std::string> fiveWords(const std::string& target = "swift") {
  return {target, "Sources/main.swift", kSource, kDeveloper, kToolchain};
}

// Appends the simulator words after the common five: 5 runtime, 6 device type, 7 UI-test path, 8
// UI-test digest.
std::vector<std::string> nineWords() {
  std::vector<std::string> words = fiveWords("ios");
  words.insert(words.end(), {kRuntime, kDevice, "Tests/UITests.swift", std::string(64, 'c')});
  return words;
}

// The sentence the parse refuses `arguments` with, or "" when it accepts them.
std::string refusal(const std::vector<std::string>& arguments) {
  // Only RunnerHostLinuxError is turned into a sentence; an exception of another type leaves the
  // helper and fails the calling test. The empty string can stand for acceptance because neither
  // expected sentence is empty.
  try {
    RunnerHostAppleInvocation::parse(arguments);
    return "";
  } catch (const RunnerHostLinuxError& error) {
    return error.what();
  }
}

const std::string kGeneral(runner_host_apple_text::invalidArguments);
const std::string kSimulator(runner_host_apple_text::invalidSimulatorArguments);

TEST(RunnerHostAppleInvocation, FiveWordsParseWithoutSimulatorFields) {
  for (const auto& [word, target] : {std::pair{"swift", Target::swift}, std::pair{"macos", Target::macos}}) {
    const RunnerHostAppleInvocation task = RunnerHostAppleInvocation::parse(fiveWords(word));
    EXPECT_EQ(task.target, target);
    EXPECT_EQ(task.sourcePath, "Sources/main.swift");
    EXPECT_EQ(task.sourceSHA256, kSource);
    EXPECT_EQ(task.developerDirectory, kDeveloper);
    EXPECT_EQ(task.toolchainSHA256, kToolchain);
    // One engaged optional makes the whole condition true, so this demands that all four are
    // absent.
    EXPECT_FALSE(task.simulatorRuntime || task.simulatorDeviceType || task.uiTestsPath || task.uiTestsSHA256);
  }
}

TEST(RunnerHostAppleInvocation, NineWordsParseForTheSimulator) {
  const RunnerHostAppleInvocation task = RunnerHostAppleInvocation::parse(nineWords());
  EXPECT_EQ(task.target, Target::ios);
  // Comparing an optional with a string is false when the optional is empty, so these checks cover
  // presence as well as value.
  EXPECT_EQ(task.simulatorRuntime, kRuntime);
  EXPECT_EQ(task.simulatorDeviceType, kDevice);
  EXPECT_EQ(task.uiTestsPath, "Tests/UITests.swift");
  EXPECT_EQ(task.uiTestsSHA256, std::string(64, 'c'));
}

TEST(RunnerHostAppleInvocation, RefusalsNameTheGeneralOrTheSimulatorSentence) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> arguments;
    // Held by reference, so a case must name a string that outlives the table, as kGeneral and
    // kSimulator do.
    const std::string& sentence;
  };
  // Takes the list by value and returns the changed copy, so calls can be nested to spoil two
  // words. The index must exist, since operator[] does not check it.
  const auto edited = [](std::vector<std::string> words, std::size_t index, std::string value) {
    words[index] = std::move(value);
    return words;
  };
  // Each refused list breaks a rule of count, spelling or form. The 1,025-byte directory is "/"
  // plus 1,001 "x" plus the 23-byte ending, one over the limit; the 201-byte runtime is the
  // 39-byte prefix plus 162 digits, again one over. Faults in words 5 to 8 alone give the
  // simulator sentence, but the last case also spoils word 2, and then the general sentence must
  // win.
  const std::vector<Case> cases{
      {"ios with five words", [] { return fiveWords("ios"); }, kGeneral},
      {"macos with nine words", [&] { return edited(nineWords(), 0, "macos"); }, kGeneral},
      {"four words",
       [] {
         auto w = fiveWords();
         w.pop_back();
         return w;
       },
       kGeneral},
      {"six words",
       [] {
         auto w = fiveWords();
         w.push_back("x");
         return w;
       },
       kGeneral},
      {"no words", [] { return std::vector<std::string>{}; }, kGeneral},
      {"target Swift", [&] { return edited(fiveWords(), 0, "Swift"); }, kGeneral},
      {"target IOS", [&] { return edited(nineWords(), 0, "IOS"); }, kGeneral},
      {"absolute source", [&] { return edited(fiveWords(), 1, "/etc/passwd"); }, kGeneral},
      {"source climbing out", [&] { return edited(fiveWords(), 1, "../main.swift"); }, kGeneral},
      {"upper-case digest", [&] { return edited(fiveWords(), 2, "A" + std::string(63, 'a')); }, kGeneral},
      {"63-digit digest", [&] { return edited(fiveWords(), 2, std::string(63, 'a')); }, kGeneral},
      {"65-digit digest", [&] { return edited(fiveWords(), 2, std::string(65, 'a')); }, kGeneral},
      {"toolchain digest not hex", [&] { return edited(fiveWords(), 4, std::string(64, 'g')); }, kGeneral},
      {"trailing slash", [&] { return edited(fiveWords(), 3, kDeveloper + "/"); }, kGeneral},
      {"relative directory", [&] { return edited(fiveWords(), 3, "Applications/Xcode.app/Contents/Developer"); },
       kGeneral},
      {"dot component", [&] { return edited(fiveWords(), 3, "/Applications/./Xcode.app/Contents/Developer"); },
       kGeneral},
      {"dot-dot component", [&] { return edited(fiveWords(), 3, "/Applications/x/../Xcode.app/Contents/Developer"); },
       kGeneral},
      {"double slash", [&] { return edited(fiveWords(), 3, "/Applications//Xcode.app/Contents/Developer"); }, kGeneral},
      {"not a developer directory", [&] { return edited(fiveWords(), 3, "/Applications/Xcode.app/Contents"); },
       kGeneral},
      {"1,025 bytes",
       [&] { return edited(fiveWords(), 3, "/" + std::string(1025 - 24, 'x') + ".app/Contents/Developer"); }, kGeneral},
      {"control character", [&] { return edited(fiveWords(), 3, "/Appli\x7f/Xcode.app/Contents/Developer"); },
       kGeneral},
      {"format character", [&] { return edited(fiveWords(), 3, "/Appli\u200bcations/Xcode.app/Contents/Developer"); },
       kGeneral},
      {"runtime with underscore", [&] { return edited(nineWords(), 5, kRuntime + "_1"); }, kSimulator},
      {"watchOS runtime", [&] { return edited(nineWords(), 5, "com.apple.CoreSimulator.SimRuntime.watchOS-11-0"); },
       kSimulator},
      {"201-byte runtime",
       [&] { return edited(nineWords(), 5, std::string(kSimulatorRuntimePrefix) + std::string(201 - 39, '1')); },
       kSimulator},
      {"other device type prefix", [&] { return edited(nineWords(), 6, "com.apple.Device.iPhone"); }, kSimulator},
      {"absolute UI tests", [&] { return edited(nineWords(), 7, "/UITests.swift"); }, kSimulator},
      {"UI-test digest short", [&] { return edited(nineWords(), 8, std::string(10, 'c')); }, kSimulator},
      {"bad source beats bad runtime", [&] { return edited(edited(nineWords(), 5, "x"), 2, "nope"); }, kGeneral},
  };
  // The lists are built only here, while the edited lambda that the cases capture by reference is
  // still in scope. The case name is printed on a mismatch.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.arguments()), c.sentence) << c.name;
}

TEST(RunnerHostAppleInvocation, EdgesOfTheLimitsAreAccepted) {
  auto words = nineWords();
  // The bare prefix is enough: nothing has to follow "iOS-".
  words[5] = std::string(kSimulatorRuntimePrefix);
  // Pads the device type to exactly 200 bytes, the longest identifier accepted: a 38-byte prefix
  // and 162 letters.
  words[6] = std::string(kSimulatorDeviceTypePrefix) + std::string(200 - kSimulatorDeviceTypePrefix.size(), 'a');
  // The "/" and the ".app/Contents/Developer" ending take 24 bytes, so 1,000 "x" bring the path to
  // exactly 1,024. The assertion below stops the test if that sum no longer holds.
  words[3] = "/" + std::string(1024 - 24, 'x') + ".app/Contents/Developer";
  ASSERT_EQ(words[3].size(), 1024u);
  EXPECT_EQ(refusal(words), "");
}

TEST(RunnerHostAppleText, ControlAndIdentifierCharacters) {
  EXPECT_FALSE(containsControlCharacter(""));
  // A letter outside ASCII is no control character, so the check must not refuse every non-ASCII
  // text.
  EXPECT_FALSE(containsControlCharacter("plain é text"));
  EXPECT_TRUE(containsControlCharacter("tab\there"));
  EXPECT_TRUE(containsControlCharacter("soft\u00adhyphen"));  // Cf
  EXPECT_TRUE(containsControlCharacter("next\u0085line"));    // Cc
  // "_" lies between "Z" and "a" in ASCII, so a single range from "A" to "z" would wrongly let it
  // through.
  EXPECT_TRUE(containsNonIdentifierByte("a_b"));
  EXPECT_FALSE(containsNonIdentifierByte("A-z.9"));
}

}  // namespace
}  // namespace kivo::runner_host
