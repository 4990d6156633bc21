// The verified report of one finished operation that an owned host returns for a "receipt"
// read: the operation and task, three SHA-256 digests and a numeric summary whose mean is the
// unreduced fraction sum / count. Decoding is strict and self-validating; the client never
// writes a report.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "KivoProtocol/ownedhost/owned_host_strict.h"
#include "Support/json/declare.h"

namespace kivo {

// Exactly the text of `sum` over exactly `count`; checked by the summary that holds it.
struct KivoOwnedHostReportMean {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::string numerator;
  std::int64_t denominator = 0;

  friend bool operator==(const KivoOwnedHostReportMean&, const KivoOwnedHostReportMean&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOwnedHostReportMean, (), (numerator, denominator))
SUPPORT_JSON_DECLARE(KivoOwnedHostReportMean);

// count 1 to 4,096; minimum and maximum within +/-(2^53 - 1), minimum <= maximum; sum a decimal
// integer text of at most 24 bytes ("0", or an optional "-" then digits not starting with 0).
struct KivoOwnedHostReportSummary {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();
  static constexpr std::int64_t maximumCount = 4096;
  static constexpr std::int64_t largestMagnitude = 9'007'199'254'740'991;
  static constexpr std::size_t sumLimit = 24;

  std::int64_t version = 0;
  std::int64_t count = 0;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::string sum;
  KivoOwnedHostReportMean mean;

  friend bool operator==(const KivoOwnedHostReportSummary&, const KivoOwnedHostReportSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOwnedHostReportSummary, (), (version, count, minimum, maximum, sum, mean))
SUPPORT_JSON_DECLARE(KivoOwnedHostReportSummary);
// Runs after the summary's fields are read; the first broken rule: invalidMessage.
void jsonValidate(const KivoOwnedHostReportSummary& summary);

// Every rule failure is KivoOwnedHostReadError::invalidMessage; missing keys, nulls and wrong
// types are the JSON decoder's own errors.
struct KivoOwnedHostReport {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();
  using Report = KivoOwnedHostReportSummary;
  using Mean = KivoOwnedHostReportMean;

  std::int64_t version = 0;
  std::string operationID;
  std::string taskID;
  std::string sourceSHA256;
  std::string environmentSHA256;
  std::string resultSHA256;
  Report report;

  friend bool operator==(const KivoOwnedHostReport&, const KivoOwnedHostReport&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoOwnedHostReport, (),
                      (version, operationID, taskID, sourceSHA256, environmentSHA256, resultSHA256, report))
SUPPORT_JSON_DECLARE(KivoOwnedHostReport);
void jsonValidate(const KivoOwnedHostReport& report);

}  // namespace kivo
