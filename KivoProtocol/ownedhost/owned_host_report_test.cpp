/*
 * Tests the report rules through the public JSON decoder, so field reading and validation run
 * together as they do for a real report. A valid report is kept as JSON fragments; each row
 * changes some of them and names the expected outcome. Where two fields must agree, a row changes
 * both, so that the rule it is named for is the one that decides.
 */
#include "KivoProtocol/ownedhost/owned_host_report.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/ownedhost/testing/owned_host_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using kivo::testing::outcomeOf;
using kivo::testing::readError;
using E = KivoOwnedHostReadError;

// A report as JSON text, every value given as its JSON form so a test can break any of them.
struct ReportJSON {
  std::string version = "1";
  std::string operationID = "\"op-1\"";
  std::string taskID = "\"task-1\"";
  std::string sourceSHA256 = "\"" + std::string(64, 'a') + "\"";
  std::string environmentSHA256 = "\"" + std::string(64, 'b') + "\"";
  std::string resultSHA256 = "\"" + std::string(64, 'c') + "\"";
  // The three extra members each add an unknown key at one level: the report, its summary or the
  // mean.
  std::string outerExtra;
  std::string summaryVersion = "1";
  // The defaults agree with each other: count 4 is repeated as the denominator and sum 10 as the
  // numerator.
  std::string count = "4";
  std::string minimum = "-3";
  std::string maximum = "9";
  std::string sum = "\"10\"";
  std::string summaryExtra;
  std::string numerator = "\"10\"";
  std::string denominator = "4";
  std::string meanExtra;

  std::string json() const {
    // Puts the comma before the member, so an empty extra leaves the JSON well formed.
    auto extra = [](const std::string& e) { return e.empty() ? std::string() : "," + e; };
    return "{\"version\":" + version + ",\"operationID\":" + operationID + ",\"taskID\":" + taskID +
           ",\"sourceSHA256\":" + sourceSHA256 + ",\"environmentSHA256\":" + environmentSHA256 +
           ",\"resultSHA256\":" + resultSHA256 + ",\"report\":{\"version\":" + summaryVersion + ",\"count\":" + count +
           ",\"minimum\":" + minimum + ",\"maximum\":" + maximum + ",\"sum\":" + sum +
           ",\"mean\":{\"numerator\":" + numerator + ",\"denominator\":" + denominator + extra(meanExtra) + "}" +
           extra(summaryExtra) + "}" + extra(outerExtra) + "}";
  }
};

std::string str(const std::string& text) { return "\"" + text + "\""; }

template <class Change>
ReportJSON with(Change change) {
  // Each call changes its own copy of the valid report, so rows do not affect one another.
  ReportJSON r;
  change(r);
  return r;
}

// One sum for both places it must appear.
ReportJSON withSum(const std::string& sumJSON) {
  // Changing the sum alone would break the match with the numerator, and a bad result would then
  // prove nothing about the sum's format.
  return with([&](ReportJSON& r) {
    r.sum = sumJSON;
    r.numerator = sumJSON;
  });
}

TEST(KivoOwnedHostReportTest, DecodesAValidReport) {
  const auto report = support::json::decode<KivoOwnedHostReport>(ReportJSON{}.json());
  EXPECT_EQ(report.operationID, "op-1");
  EXPECT_EQ(report.taskID, "task-1");
  EXPECT_EQ(report.resultSHA256, std::string(64, 'c'));
  EXPECT_EQ(report.report.count, 4);
  EXPECT_EQ(report.report.sum, "10");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(report.report.mean, (KivoOwnedHostReport::Mean{"10", 4}));
}

// Most limits come in pairs, the last accepted value and the first refused one. 2^53 fits in 64
// bits, so the report's own rule refuses it, whereas 9223372036854775808 is 2^63, one more than
// the field can hold, and fails in the decoder. The row with sum 1000 passes although four values
// of at most 9 cannot reach it: the sum is not compared with the bounds.
TEST(KivoOwnedHostReportTest, RulesOfEveryLevel) {
  const std::string ok = "ok";
  const std::string bad = readError(E::invalidMessage);
  const struct {
    const char* name;
    ReportJSON report;
    std::string expected;  // "json" for any decoder error
  } cases[] = {
      {"count 0", with([](ReportJSON& r) {
         // The denominator follows the count, which leaves the range rule as the one that refuses
         // 0.
         r.count = "0";
         r.denominator = "0";
       }),
       bad},
      {"count 4097", with([](ReportJSON& r) {
         r.count = "4097";
         r.denominator = "4097";
       }),
       bad},
      {"count 1", with([](ReportJSON& r) {
         r.count = "1";
         r.denominator = "1";
       }),
       ok},
      {"count 4096", with([](ReportJSON& r) {
         // An unchanged denominator of 4 would be refused here although 4096 is itself allowed.
         r.count = "4096";
         r.denominator = "4096";
       }),
       ok},
      {"maximum 2^53-1", with([](ReportJSON& r) { r.maximum = "9007199254740991"; }), ok},
      {"maximum 2^53", with([](ReportJSON& r) { r.maximum = "9007199254740992"; }), bad},
      {"minimum -(2^53-1)", with([](ReportJSON& r) { r.minimum = "-9007199254740991"; }), ok},
      {"minimum -2^53", with([](ReportJSON& r) { r.minimum = "-9007199254740992"; }), bad},
      {"minimum equals maximum", with([](ReportJSON& r) { r.minimum = "9"; }), ok},
      {"maximum below minimum", with([](ReportJSON& r) {
         // Both values are well inside the magnitude limits, so their order alone is wrong.
         r.minimum = "9";
         r.maximum = "8";
       }),
       bad},
      {"sum zero", withSum(str("0")), ok},
      {"sum negative", withSum(str("-12")), ok},
      {"sum of 24 characters", withSum(str("-" + std::string(1, '1') + std::string(22, '0'))), ok},
      {"sum of 25 characters", withSum(str("1" + std::string(24, '0'))), bad},
      {"sum minus zero", withSum(str("-0")), bad},
      {"sum leading zero", withSum(str("010")), bad},
      {"sum plus sign", withSum(str("+10")), bad},
      {"sum empty", withSum(str("")), bad},
      {"sum decimal point", withSum(str("10.0")), bad},
      {"sum leading space", withSum(str(" 10")), bad},
      {"mean reduced", with([](ReportJSON& r) {
         // 5/2 equals 10/4 in value but is refused, because the mean has to repeat the sum and
         // count unreduced.
         r.numerator = str("5");
         r.denominator = "2";
       }),
       bad},
      {"numerator with decimal point", with([](ReportJSON& r) { r.numerator = str("10.0"); }), bad},
      {"denominator other than count", with([](ReportJSON& r) { r.denominator = "5"; }), bad},
      {"sum outside count times the bounds", withSum(str("1000")), ok},
      {"digest upper case", with([](ReportJSON& r) { r.sourceSHA256 = str(std::string(64, 'A')); }), bad},
      {"digest 63", with([](ReportJSON& r) { r.environmentSHA256 = str(std::string(63, 'a')); }), bad},
      {"digest 65", with([](ReportJSON& r) { r.resultSHA256 = str(std::string(65, 'a')); }), bad},
      {"operationID with space", with([](ReportJSON& r) { r.operationID = str("op 1"); }), bad},
      {"operationID 257", with([](ReportJSON& r) { r.operationID = str(std::string(257, 'a')); }), bad},
      {"taskID leading dot", with([](ReportJSON& r) { r.taskID = str(".t"); }), bad},
      {"extra key outside", with([](ReportJSON& r) { r.outerExtra = "\"note\":1"; }), bad},
      {"extra key in report", with([](ReportJSON& r) { r.summaryExtra = "\"note\":1"; }), bad},
      {"extra key in mean", with([](ReportJSON& r) { r.meanExtra = "\"note\":1"; }), bad},
      {"extra key beside a wrong type", with([](ReportJSON& r) {
         // The wrong type sits in the summary and the unknown key in the outer object; the unknown
         // key still decides the error.
         r.count = "\"4\"";
         r.outerExtra = "\"n\":1";
       }),
       bad},
      {"version 2", with([](ReportJSON& r) { r.version = "2"; }), bad},
      {"report version 2", with([](ReportJSON& r) { r.summaryVersion = "2"; }), bad},
      {"count as text", with([](ReportJSON& r) { r.count = "\"4\""; }), "json"},
      {"null sum", with([](ReportJSON& r) { r.sum = "null"; }), "json"},
      {"beyond 64 bits", with([](ReportJSON& r) { r.maximum = "9223372036854775808"; }), "json"},
  };
  for (const auto& c : cases) {
    // Kept in a variable so that a failing row can print the exact document it decoded.
    const std::string json = c.report.json();
    const std::string outcome = outcomeOf([&] { (void)support::json::decode<KivoOwnedHostReport>(json); });
    if (c.expected == "json") {
      // Accepts any decoder error, since these rows fail before the report's own rules apply.
      EXPECT_TRUE(kivo::testing::isJSONError(outcome)) << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.expected) << c.name << ": " << json;
    }
  }
}

TEST(KivoOwnedHostReportTest, EqualityCoversEveryFieldTheMeanIncluded) {
  const auto a = support::json::decode<KivoOwnedHostReport>(ReportJSON{}.json());
  EXPECT_EQ(a, support::json::decode<KivoOwnedHostReport>(ReportJSON{}.json()));
  auto b = a;
  // Decoding would refuse a numerator of 11 beside a sum of 10, but assigning to a member runs no
  // validation. The two reports therefore differ in the mean alone, at the deepest level.
  b.report.mean.numerator = "11";
  EXPECT_NE(a, b);
  // Restores the copy first, so the digest is the one difference in the second comparison.
  b = a;
  b.resultSHA256 = std::string(64, 'd');
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kivo
