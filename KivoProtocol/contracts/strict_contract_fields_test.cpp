/*
 * Runs the field checks over tables that pair a value with its expected outcome. expectCases
 * drives every table and demands the exact invalidField error for a refusal, so a check that threw
 * another contract error would fail the test. The tables sit on the limits, with the longest
 * accepted value next to one just past it. The date-time reader is then tested for the instants it
 * yields.
 */
#include "KivoProtocol/contracts/strict_contract_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KivoProtocol/contracts/strict_contract_error.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;

// The value is an owning string, so a case can hold generated text and embedded NUL bytes.
struct FieldCase {
  std::string value;
  bool passes;
};

// Runs `check` on every case and expects either success or invalidField("f").
void expectCases(const std::function<void(std::string_view, std::string_view)>& check,
                 const std::vector<FieldCase>& cases) {
  // Each check is given the field name "f", so the comparison below also shows that it reports the
  // name its caller passed.
  for (const FieldCase& c : cases) {
    if (c.passes) {
      EXPECT_NO_THROW(check(c.value, "f")) << '"' << c.value << '"';
      // Without this, an accepted value would go on to the try block and be reported as wrongly
      // accepted.
      continue;
    }
    try {
      check(c.value, "f");
      // Reached only when the check returned normally. ADD_FAILURE records the failure and carries
      // on, so the remaining cases still run.
      ADD_FAILURE() << "accepted \"" << c.value << '"';
    } catch (const Error& error) {
      // Equality covers the case and the payload. An exception of another type is not caught here
      // and ends the test.
      EXPECT_EQ(error, Error::invalidField("f")) << '"' << c.value << '"';
    }
  }
}

TEST(StrictContractFields, BoundedTextCountsBytesNotCharacters) {
  // One character in two bytes, which is what tells a byte count from a character count.
  const std::string twoByte = "\xC3\xA9";  // é
  std::string of128, of129;
  // 128 copies make 256 bytes, exactly the limit. One more gives 258 bytes, refused although it is
  // only 129 characters.
  for (int i = 0; i < 128; ++i) of128 += twoByte;
  of129 = of128 + twoByte;
  // The lambda fixes the limit and allowEmpty, since expectCases takes a check with two arguments.
  const auto check = [](std::string_view v, std::string_view f) { validateBoundedText(v, f, 256, false); };
  // A lone space passes: the check looks at length and not at content.
  expectCases(check, {{"a", true},
                      {std::string(256, 'x'), true},
                      {std::string(257, 'x'), false},
                      {of128, true},
                      {of129, false},
                      {"", false},
                      {" ", true}});
  // allowEmpty lifts the lower bound only; the next line shows the upper bound still holding, with
  // 3 bytes against a limit of 2.
  EXPECT_NO_THROW(validateBoundedText("", "f", 256, true));
  EXPECT_THROW(validateBoundedText("abc", "f", 2, true), Error);
}

TEST(StrictContractFields, PathLength) {
  // "a" passes although it is relative, because the shape of a path is left to
  // validateAbsolutePath.
  expectCases(validatePathLength,
              {{"", false}, {"a", true}, {std::string(4096, 'p'), true}, {std::string(4097, 'p'), false}});
}

TEST(StrictContractFields, Identifier) {
  // The characters - _ . / are accepted inside an identifier but refused as its first. The
  // accented letter is refused in either position, since both of its bytes lie outside ASCII.
  expectCases(validateIdentifier, {
                                      {"step-1", true},
                                      {"a/b:c_d.e", true},
                                      {"9", true},
                                      {std::string(256, 'a'), true},
                                      {std::string(257, 'a'), false},
                                      {"", false},
                                      {"-x", false},
                                      {"_x", false},
                                      {".x", false},
                                      {"/x", false},
                                      {"a b", false},
                                      {"a+b", false},
                                      {"\xC3\xA9", false},
                                      {"a\xC3\xA9", false},
                                      {"a\\b", false},
                                  });
}

TEST(StrictContractFields, AbsolutePath) {
  // The slash and 4,095 letters make 4,096 bytes, so one more letter crosses the limit.
  std::string longest = "/" + std::string(4095, 'a');
  // Names such as ".hidden" and "..b" pass because only pieces equal to "." or ".." are refused.
  // The NUL case gives its length, 5, to keep the bytes after the NUL in the string.
  expectCases(validateAbsolutePath, {
                                        {"/a", true},
                                        {"/a/b.c", true},
                                        {"/a/.hidden", true},
                                        {"/a/..b", true},
                                        {longest, true},
                                        {longest + "b", false},
                                        {"/", false},
                                        {"", false},
                                        {"a/b", false},
                                        {"/a/", false},
                                        {"/a//b", false},
                                        {"/a/./b", false},
                                        {"/a/../b", false},
                                        {"/a/.", false},
                                        {"/..", false},
                                        {"/a\\b", false},
                                        {std::string("/a\0/b", 5), false},
                                    });
}

TEST(StrictContractFields, SHA256Hex) {
  const std::string lower(64, 'a');
  // The mixed-case sample is 22 digits plus 42 zeros, 64 in all. The sample ending in an accented
  // letter has 62 digits and two more bytes, so its length is right and it fails on its characters
  // alone.
  expectCases(validateSHA256Hex, {
                                     {lower, true},
                                     {std::string(64, 'F'), true},
                                     {"0123456789abcdefABCDEF" + std::string(42, '0'), true},
                                     {std::string(63, 'a'), false},
                                     {std::string(65, 'a'), false},
                                     {std::string(63, 'a') + "g", false},
                                     {"g" + std::string(63, 'a'), false},
                                     {std::string(62, 'a') + "\xC3\xA9", false},
                                     {"", false},
                                 });
}

TEST(StrictContractFields, Timestamp) {
  // 65 bytes that would otherwise be a valid date-time.
  const std::string tooLong = "2025-01-31T12:00:00." + std::string(39, '0') + "+02:00";
  // Guards the sample: 20 bytes up to the dot, 39 zeros and a 6-byte offset. If it were shorter,
  // the table below would not reach the length limit.
  ASSERT_EQ(tooLong.size(), 65u);
  // One zero fewer gives 64 bytes, the longest length accepted.
  const std::string longest = "2025-01-31T12:00:00." + std::string(38, '0') + "+02:00";
  // Refusals cover form (a space for "T", lower-case letters, no zone, no seconds, a bare dot, a
  // one-digit offset hour, a trailing newline) and range (30 February, month 13, hour 24). 29
  // February passes because 2024 is a leap year.
  expectCases(validateTimestamp, {
                                     {"2025-01-31T12:00:00Z", true},
                                     {"2025-01-31T12:00:00.250+02:00", true},
                                     {"2025-01-31T12:00:00.1234567+02:00", true},
                                     {"2024-02-29T00:00:00-11:30", true},
                                     {longest, true},
                                     {tooLong, false},
                                     {"2025-01-31 12:00:00Z", false},
                                     {"2025-01-31T12:00:00", false},
                                     {"2025-01-31t12:00:00z", false},
                                     {"2025-01-31T12:00:00.Z", false},
                                     {"2025-01-31T12:00Z", false},
                                     {"2025-01-31", false},
                                     {"2025-02-30T00:00:00Z", false},
                                     {"2025-13-01T00:00:00Z", false},
                                     {"2025-01-31T24:00:00Z", false},
                                     {"2025-01-31T12:00:00+2:00", false},
                                     {"2025-01-31T12:00:00Z\n", false},
                                     {"1738324800", false},
                                     {"", false},
                                 });
}

TEST(StrictContractFields, InternetDateTimeReadsBothForms) {
  const auto whole = parseInternetDateTime("2025-01-31T12:00:00Z");
  const auto fractional = parseInternetDateTime("2025-01-31T12:00:00.500Z");
  const auto offset = parseInternetDateTime("2025-01-31T14:00:00+02:00");
  // Stops here if a reading failed, since the lines below dereference the results.
  ASSERT_TRUE(whole && fractional && offset);
  EXPECT_DOUBLE_EQ(fractional->timeIntervalSince(*whole), 0.5);
  // 14:00 at +02:00 is 12:00 in UTC, so both texts must give the same instant.
  EXPECT_EQ(*offset, *whole);
  EXPECT_FALSE(parseInternetDateTime("yesterday"));
}

}  // namespace
}  // namespace kivo
