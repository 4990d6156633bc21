/*
 * Checks the JSON form of terminal requests and updates: which keys are required, which may be
 * left out, and that values pass through without judgement. Accepted documents are compared as
 * records and as text, and refused ones go through the shared failure table.
 */
#include "KivoProtocol/wire/terminal_command.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Uuid;
using support::json::DecodingErrorKind;

// Written with capital hex digits because the encoded text expected below has them.
const Uuid kRun = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

TEST(TerminalCommandCoding, RequestKeysAndValuesAsReceived) {
  const auto bare = decodeWire<TerminalCommandRequest>(R"({"command":"ls -la"})");
  EXPECT_EQ(bare, TerminalCommandRequest{.command = "ls -la"});
  EXPECT_EQ(encodeWire(bare), R"({"command":"ls -la"})");
  const TerminalCommandRequest full{.command = "make", .workingDirectory = "/tmp/x", .timeoutSeconds = 30};
  EXPECT_EQ(wireRoundTrip(full), full);
  // No range is enforced on the timeout: -5 is kept as it is.
  EXPECT_EQ(decodeWire<TerminalCommandRequest>(R"({"command":"c","timeoutSeconds":-5})").timeoutSeconds, -5);
  // A timeout of 0 stays present, whereas the null directory becomes absent; the two must not be
  // confused.
  EXPECT_EQ(decodeWire<TerminalCommandRequest>(R"({"command":"c","timeoutSeconds":0,"workingDirectory":null})"),
            (TerminalCommandRequest{.command = "c", .timeoutSeconds = 0}));
  expectDecodingFailures<TerminalCommandRequest>({
      {R"({"command":"c","timeoutSeconds":"30"})", DecodingErrorKind::typeMismatch, "timeoutSeconds"},
      {R"({"command":"c","timeoutSeconds":1.5})", DecodingErrorKind::typeMismatch, "timeoutSeconds"},
      {R"({"workingDirectory":"/"})", DecodingErrorKind::keyNotFound, "command"},
  });
}

TEST(TerminalCommandCoding, UpdateRequiresItsKeys) {
  // isFinal is left at its default of false, yet it appears in the text below, because it is a
  // plain field and not an optional one.
  const TerminalCommandUpdate minimal{.requestId = kRun, .command = "ls", .status = TerminalCommandStatus::running};
  EXPECT_EQ(
      encodeWire(minimal),
      R"({"command":"ls","isFinal":false,"requestId":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","status":"running"})");
  // Every combination of optional fields goes with every status.
  for (const TerminalCommandStatus status : support::json::allCases<TerminalCommandStatus>()) {
    // Starting from a fresh copy keeps one status's changes from leaking into the next. Each
    // status makes two round trips, first with an output chunk, then with a message and an exit
    // code of -1.
    TerminalCommandUpdate update = minimal;
    update.status = status;
    update.outputChunk = "out\n";
    update.isFinal = true;
    EXPECT_EQ(wireRoundTrip(update), update);
    // Cleared because the same record is reused, so that the second trip carries no output chunk.
    update.outputChunk.reset();
    update.exitCode = -1;
    update.message = "done";
    EXPECT_EQ(wireRoundTrip(update), update);
  }
  EXPECT_EQ(support::json::allCases<TerminalCommandStatus>().size(), 7u);
  const auto nullMessage = decodeWire<TerminalCommandUpdate>(
      R"({"requestId":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","command":"ls","status":"output","message":null,"isFinal":false})");
  EXPECT_FALSE(nullMessage.message);
  // Searching the whole text works because no other key or value in this update contains
  // "message".
  EXPECT_EQ(encodeWire(nullMessage).find("message"), std::string::npos);

  // A ready-made member without braces, so that each row can fail for its own reason and not for a
  // missing id.
  const std::string id = R"("requestId":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")";
  // An update without isFinal is refused, not read as false, even though the struct has that
  // default. The row with requestID fails at requestId, since the key's letter case counts.
  expectDecodingFailures<TerminalCommandUpdate>({
      {"{" + id + R"(,"command":"ls","status":"running"})", DecodingErrorKind::keyNotFound, "isFinal"},
      {"{" + id + R"(,"command":"ls","status":"Running","isFinal":true})", DecodingErrorKind::dataCorrupted, "status"},
      {"{" + id + R"(,"command":"ls","status":"paused","isFinal":true})", DecodingErrorKind::dataCorrupted, "status"},
      {R"({"requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","command":"ls","status":"running","isFinal":true})",
       DecodingErrorKind::keyNotFound, "requestId"},
      {"{" + id + R"(,"command":"ls","status":"running","isFinal":true,"exitCode":"0"})",
       DecodingErrorKind::typeMismatch, "exitCode"},
  });
}

}  // namespace
}  // namespace kivo
