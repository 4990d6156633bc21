// The small records a run's replay record carries in lists: a changed file, a command the run
// executed, and a piece of evidence kept beside the record. Plain keyed JSON, texts compared under
// canonical equivalence; identities are computed and never written.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/receipts/replay_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoReplayChangedFile {
  std::string path;
  std::string operation;  // free text

  const std::string& id() const { return path; }

  friend bool operator==(const KivoReplayChangedFile& a, const KivoReplayChangedFile& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReplayChangedFile, (), (path, operation))
SUPPORT_JSON_DECLARE(KivoReplayChangedFile);

struct KivoReplayCommandSummary {
  std::string command;
  std::optional<std::string> workingDirectory = std::nullopt;
  std::optional<std::int32_t> exitCode = std::nullopt;
  support::Date timestamp;

  // "<seconds since 1970>:<command>", e.g. "1700000000.0:swift build": the same command at the
  // same instant is one identity.
  std::string id() const;

  friend bool operator==(const KivoReplayCommandSummary& a, const KivoReplayCommandSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReplayCommandSummary, (), (command, workingDirectory, exitCode, timestamp))
SUPPORT_JSON_DECLARE(KivoReplayCommandSummary);

struct KivoReplayEvidenceSidecar {
  std::string id;
  std::string kind;  // free text
  std::string label;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> path = std::nullopt;  // nothing checks that it exists
  std::optional<std::string> url = std::nullopt;
  std::optional<KivoReplayVerificationStatus> verificationStatus = std::nullopt;
  std::optional<support::Date> createdAt = std::nullopt;
  std::optional<std::string> source = std::nullopt;

  friend bool operator==(const KivoReplayEvidenceSidecar& a, const KivoReplayEvidenceSidecar& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReplayEvidenceSidecar, (),
                      (id, kind, label, summary, path, url, verificationStatus, createdAt, source))
SUPPORT_JSON_DECLARE(KivoReplayEvidenceSidecar);

}  // namespace kivo
