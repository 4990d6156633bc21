/*
 * Checks the protocol's encoders and scanners on literal strings, without a machine. The accept
 * and reject cases sit in tables whose entries differ in one detail, such as a missing LF or an
 * extra space, so a failure points at one rule. The last test feeds encoder output back to the
 * scanners, which ties both directions to the same format.
 */
#include "Brannic/workers/linux/linux_console_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace brannic {
namespace {

using Protocol = LinuxConsoleProtocol;
using Outcome = Protocol::ResultLineScan::Outcome;

constexpr std::string_view kToken = "6B29FC40-CA47-1067-B31D-00DD010662DA";
// Has the same length as kToken, so the two can be told apart only by their content.
constexpr std::string_view kOther = "00000000-0000-4000-8000-000000000000";

// Leaves off the line ending, so that each case can choose LF, CR LF or nothing.
std::string resultLine(std::string_view fields) {
  return "KIVO_RESULT_V2 " + std::string(kToken) + " " + std::string(fields);
}

TEST(LinuxConsoleProtocol, RequestLineIsTokenLanguageHashAndBase64Source) {
  const std::string source = "echo hi\n";
  const std::string line =
      Protocol::encodeRequestLine(kToken, LinuxVirtualMachineRequest::Language::sh, std::string(64, 'a'),
                                  std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
  // The 8 source bytes become 12 base64 characters, the last one padding.
  EXPECT_EQ(line, std::string(kToken) + " sh " + std::string(64, 'a') + " ZWNobyBoaQo=\n");
}

TEST(LinuxConsoleProtocol, LargestSourceMakesTheLongestRequestLine) {
  const std::vector<std::uint8_t> source(512'000, 0x41);
  const std::string line =
      Protocol::encodeRequestLine(kToken, LinuxVirtualMachineRequest::Language::python3, std::string(64, 'a'), source);
  // 512,000 bytes make 170,667 groups of three, the last one partial, and 4 characters each give
  // 682,668. The other terms are the token, the language name, the hash, three spaces and the LF.
  EXPECT_EQ(line.size(), 36u + 1 + 7 + 1 + 64 + 1 + 682'668 + 1);
}

TEST(LinuxConsoleProtocol, ReadyMarkerNeedsAnLFOnBothSides) {
  EXPECT_TRUE(Protocol::containsReadyMarker("boot\nKIVO_READY_V2\n"));
  EXPECT_TRUE(Protocol::containsReadyMarker("\nKIVO_READY_V2\nmore"));
  EXPECT_FALSE(Protocol::containsReadyMarker("KIVO_READY_V2\n"));
  EXPECT_FALSE(Protocol::containsReadyMarker("\nKIVO_READY_V2"));
  // The LF in front is present, but a CR follows the marker where the LF should be.
  EXPECT_FALSE(Protocol::containsReadyMarker("\r\nKIVO_READY_V2\r\n"));
  EXPECT_FALSE(Protocol::containsReadyMarker("\nKIVO_READY_V1\n"));
}

TEST(LinuxConsoleProtocol, RejectionNeedsThisTokenOnItsOwnLine) {
  const std::string ours = "\nKIVO_INPUT_REJECTED_V2 " + std::string(kToken) + "\n";
  EXPECT_TRUE(Protocol::containsRejection("x" + ours, kToken));
  EXPECT_FALSE(Protocol::containsRejection(ours, kOther));
  // Dropping the first byte removes the LF in front of the marker, and the next case drops the one
  // that ends the line.
  EXPECT_FALSE(Protocol::containsRejection(ours.substr(1), kToken));
  EXPECT_FALSE(Protocol::containsRejection(ours.substr(0, ours.size() - 1), kToken));
  EXPECT_FALSE(Protocol::containsRejection(ours.substr(0, ours.size() - 1) + "\r\n", kToken));
  // The extra X makes a longer token that merely starts with ours.
  EXPECT_FALSE(Protocol::containsRejection(ours.substr(0, ours.size() - 1) + "X\n", kToken));
}

// The table steps over both ends of the range: 2147483647 and -2147483648 are accepted, and one
// further in either direction is not. The long run of nines is refused at its tenth digit, before
// the sum could overflow 64 bits.
TEST(LinuxConsoleProtocol, ExitStatusIsAStrictInt32) {
  const struct {
    std::string_view text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},
      {"3", 3},
      {"+7", 7},
      {"-1", -1},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"+-1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Protocol::parseExitStatus(c.text), c.value) << c.text;
}

// b3V0 and ZXJy decode to "out" and "err". In the CR LF case followed by "next", the last field
// becomes "ZXJy\r\nnext", which is not base64, so the line is complete but malformed. The status
// 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits.
TEST(LinuxConsoleProtocol, ResultLineAcceptAndRejectCases) {
  const struct {
    std::string console;
    Outcome outcome;
    const char* why;
  } cases[] = {
      {resultLine("0  ") + "\n", Outcome::accepted, "empty outputs end in two spaces"},
      {"boot\n" + resultLine("3 b3V0 ZXJy") + "\n", Outcome::accepted, "after other lines"},
      {resultLine("3 b3V0 ZXJy"), Outcome::none, "no terminating LF yet"},
      {resultLine("3 b3V0 ZXJy") + "\r\n", Outcome::none, "CR LF is not a line end"},
      {resultLine("3 b3V0 ZXJy") + "\r\nnext\n", Outcome::malformed, "CR LF joins the next line"},
      {"noise " + resultLine("3 b3V0 ZXJy") + "\n", Outcome::none, "marker in the middle of a line"},
      {"KIVO_RESULT_V2 " + std::string(kOther) + " 0  \n", Outcome::none, "another token"},
      {resultLine("3 b3V0") + "\n", Outcome::malformed, "four fields"},
      {resultLine("3 b3V0 ZXJy x") + "\n", Outcome::malformed, "six fields"},
      {resultLine("3  b3V0 ZXJy") + "\n", Outcome::malformed, "double space makes an empty field"},
      {resultLine("three b3V0 ZXJy") + "\n", Outcome::malformed, "exit status not numeric"},
      {resultLine("4294967296 b3V0 ZXJy") + "\n", Outcome::malformed, "exit status out of range"},
      {resultLine("3 b3V0= ZXJy") + "\n", Outcome::malformed, "bad base64 padding"},
      {resultLine("3 b3V0 ZX*y") + "\n", Outcome::malformed, "bad base64 character"},
      {resultLine("x") + "\n" + resultLine("0  ") + "\n", Outcome::malformed, "only the first line is read"},
      {"KIVO_RESULT_V2 " + std::string(kOther) + " x\n" + resultLine("0  ") + "\n", Outcome::accepted,
       "a line of another token is skipped"},
  };
  // Compares the outcome only; the decoded values are checked in the next test.
  for (const auto& c : cases) EXPECT_EQ(Protocol::scanResultLine(c.console, kToken).outcome, c.outcome) << c.why;
}

TEST(LinuxConsoleProtocol, AcceptedResultCarriesTheDecodedFields) {
  // The line ends in a space, so its fifth field is empty and stderr decodes to nothing. AAE=
  // carries a zero byte, which must survive.
  auto scan = Protocol::scanResultLine(resultLine("-1 AAE= ") + "\n", kToken);
  ASSERT_EQ(scan.outcome, Outcome::accepted);
  EXPECT_EQ(scan.result.exitCode, -1);
  EXPECT_EQ(scan.result.stdout, (support::Bytes{0x00, 0x01}));
  EXPECT_TRUE(scan.result.stderr.empty());
}

TEST(LinuxConsoleProtocol, GuestLinesRoundTrip) {
  // The LF in this output does not end the result line, because base64 hides it. The 0xff byte
  // shows that the output need not be text.
  const std::vector<std::uint8_t> out{'o', 0xff, '\n'};
  const std::vector<std::uint8_t> err{};
  const std::string line = Protocol::encodeResultLine(kToken, 3, out, err);
  auto scan = Protocol::scanResultLine(line, kToken);
  ASSERT_EQ(scan.outcome, Outcome::accepted);
  EXPECT_EQ(scan.result, (Protocol::GuestResult{3, support::Bytes(out.begin(), out.end()), {}}));
  EXPECT_TRUE(Protocol::containsRejection(Protocol::encodeRejectionLine(kToken), kToken));
}

}  // namespace
}  // namespace brannic
