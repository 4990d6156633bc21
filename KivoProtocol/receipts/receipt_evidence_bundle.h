// The evidence behind one receipt: git state before and after, commands, verification verdict
// with its checks, CI runs, rollback and privacy notes, stored files, and the bundle that gathers
// them. Plain keyed JSON (no defaults, unknown keys ignored); nothing checks one field against
// another. `reference()` projects the short pointer that run summaries carry.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/receipts/evidence_reference.h"
#include "KivoProtocol/receipts/replay_records.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// Gives each record the same equality operator, defined inside the class as a friend so that
// argument lookup finds it. It is undefined again at the end of this header, so it cannot leak
// into files that include it.
#define KIVO_RECEIPT_CANONICAL_EQUALITY(T) \
  friend bool operator==(const T& a, const T& b) { return support::json::canonicalEqual(a, b); }

// Git state at one moment. The JSON must carry availability, changedFiles and capturedAt, even for
// an unavailable snapshot; the other keys may be missing.
struct KivoReceiptGitEvidenceSnapshot {
  // Starts as unavailable, so a snapshot built in C++ claims nothing until its writer says so. The
  // value does not restrict the other fields: an available snapshot may still carry an
  // unavailableReason.
  KivoReceiptEvidenceAvailability availability = KivoReceiptEvidenceAvailability::unavailable;
  std::optional<std::string> unavailableReason = std::nullopt;
  std::optional<std::string> repoRoot = std::nullopt;
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> commit = std::nullopt;
  std::optional<bool> dirty = std::nullopt;  // absent when not known, never read as false
  std::optional<std::string> statusShort = std::nullopt;
  std::optional<std::string> diffStat = std::nullopt;
  // The files seen by this snapshot alone. They are separate from the bundle's changedFiles and
  // are not added to its count.
  std::vector<KivoReplayChangedFile> changedFiles;
  support::Date capturedAt;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptGitEvidenceSnapshot)
};
// Member order here is the key order in the encoded JSON. A new field has to be added to this list
// as well as to the struct, or reflection will not see it.
BOOST_DESCRIBE_STRUCT(KivoReceiptGitEvidenceSnapshot, (),
                      (availability, unavailableReason, repoRoot, branch, commit, dirty, statusShort, diffStat,
                       changedFiles, capturedAt))
SUPPORT_JSON_DECLARE(KivoReceiptGitEvidenceSnapshot);

// Every field may be absent: `{}` is valid git evidence.
struct KivoReceiptGitEvidence {
  // The two snapshots are independent: either can be present without the other, and a JSON null
  // reads the same as a missing key.
  std::optional<KivoReceiptGitEvidenceSnapshot> before = std::nullopt;
  std::optional<KivoReceiptGitEvidenceSnapshot> after = std::nullopt;
  std::optional<std::string> diffPatchPath = std::nullopt;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptGitEvidence)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptGitEvidence, (), (before, after, diffPatchPath))
SUPPORT_JSON_DECLARE(KivoReceiptGitEvidence);

// One command that was run. Only id, command and isVerificationCommand are required; the rest may
// be unknown.
struct KivoReceiptCommandEvidence {
  std::string id;
  std::string command;
  std::optional<std::string> cwd = std::nullopt;
  // Either time can be absent, and nothing checks that the finish comes after the start.
  std::optional<support::Date> startedAt = std::nullopt;
  std::optional<support::Date> finishedAt = std::nullopt;
  // Absent means no exit code was recorded, which is not the same as 0. The range is that of a
  // signed 32-bit integer: -2147483648 decodes, while 2147483648 is refused as corrupted data
  // instead of wrapping.
  std::optional<std::int32_t> exitCode = std::nullopt;
  std::optional<std::string> outputPath = std::nullopt;
  std::optional<std::string> outputExcerpt = std::nullopt;
  // Has to be stated in the JSON; a missing key is an error and does not count as false.
  bool isVerificationCommand = false;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptCommandEvidence)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptCommandEvidence, (),
                      (id, command, cwd, startedAt, finishedAt, exitCode, outputPath, outputExcerpt,
                       isVerificationCommand))
SUPPORT_JSON_DECLARE(KivoReceiptCommandEvidence);

// One named check inside the verification evidence. Its status uses the same enumeration as the
// overall verdict.
struct KivoReceiptCheckEvidence {
  std::string id;
  std::string name;
  // Unverified until set, so a check that nobody filled in does not pass for a success.
  KivoReceiptEvidenceVerificationStatus status = KivoReceiptEvidenceVerificationStatus::unverified;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> artifactPath = std::nullopt;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptCheckEvidence)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptCheckEvidence, (), (id, name, status, summary, artifactPath))
SUPPORT_JSON_DECLARE(KivoReceiptCheckEvidence);

// The verdict and its parts are stored side by side. The overall status is not computed from
// buildStatus, testStatus or checks, so a writer that changes one has to update the others itself.
struct KivoReceiptVerificationEvidence {
  KivoReceiptEvidenceVerificationStatus status = KivoReceiptEvidenceVerificationStatus::unverified;
  std::optional<std::string> summary = std::nullopt;
  // Absent means no build verdict was given, which differs from a stated unverified. The same
  // holds for testStatus.
  std::optional<KivoReceiptEvidenceVerificationStatus> buildStatus = std::nullopt;
  std::optional<KivoReceiptEvidenceVerificationStatus> testStatus = std::nullopt;
  // Required even when empty: `{"status":"verified"}` alone fails to decode.
  std::vector<KivoReceiptCheckEvidence> checks;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptVerificationEvidence)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptVerificationEvidence, (), (status, summary, buildStatus, testStatus, checks))
SUPPORT_JSON_DECLARE(KivoReceiptVerificationEvidence);

// `status` and `conclusion` are the provider's own words, not an enumeration.
struct KivoReceiptCIMetadata {
  std::string id;
  std::string provider;
  // Belongs to this CI entry; nothing ties it to the bundle's runID.
  std::optional<std::string> runID = std::nullopt;
  std::optional<std::string> url = std::nullopt;
  std::optional<std::string> headSHA = std::nullopt;
  // Both words are optional, and bundle.reference() prefers the conclusion when both are there.
  // New words from a provider decode without a change here.
  std::optional<std::string> status = std::nullopt;
  std::optional<std::string> conclusion = std::nullopt;
  std::optional<support::Date> createdAt = std::nullopt;
  std::optional<support::Date> updatedAt = std::nullopt;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptCIMetadata)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptCIMetadata, (),
                      (id, provider, runID, url, headSHA, status, conclusion, createdAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoReceiptCIMetadata);

// Only available is required. It does not force a method or command to be present, so check those
// before use.
struct KivoReceiptRollbackEvidence {
  bool available = false;
  std::optional<std::string> method = std::nullopt;
  std::optional<std::string> command = std::nullopt;
  std::optional<std::string> notes = std::nullopt;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptRollbackEvidence)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptRollbackEvidence, (), (available, method, command, notes))
SUPPORT_JSON_DECLARE(KivoReceiptRollbackEvidence);

// All three members are required, so a bundle cannot leave out its privacy statement.
struct KivoReceiptPrivacyEvidence {
  // A recorded claim: this type does no redaction itself.
  bool redactionApplied = false;
  std::string posture;  // free text
  bool rawOutputExcludedFromUI = false;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptPrivacyEvidence)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptPrivacyEvidence, (), (redactionApplied, posture, rawOutputExcludedFromUI))
SUPPORT_JSON_DECLARE(KivoReceiptPrivacyEvidence);

// Holds paths, not file contents, and nothing here checks that the files exist. The two plain
// strings and the list of output paths are required.
struct KivoReceiptEvidenceArtifacts {
  std::string bundlePath;
  std::string receiptJSONPath;
  // Git evidence has a diffPatchPath too. The two are set separately and may differ.
  std::optional<std::string> diffPatchPath = std::nullopt;
  // A flat list with no link to command ids; a command's own outputPath gives that link.
  std::vector<std::string> commandOutputPaths;
  std::optional<std::string> buildOutputPath = std::nullopt;
  std::optional<std::string> testOutputPath = std::nullopt;
  std::optional<std::string> exportedBundlePath = std::nullopt;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptEvidenceArtifacts)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptEvidenceArtifacts, (),
                      (bundlePath, receiptJSONPath, diffPatchPath, commandOutputPaths, buildOutputPath, testOutputPath,
                       exportedBundlePath))
SUPPORT_JSON_DECLARE(KivoReceiptEvidenceArtifacts);

// The schema version is carried as its writer stamped it; nothing compares it.
struct KivoReceiptEvidenceBundle {
  // The 0 is only a C++ starting value. The JSON must hold a number here, and one such as 99 is
  // kept and passed on to the reference.
  std::int64_t schemaVersion = 0;
  std::string receiptID;
  std::string runID;
  // Both dates are required and copied to the reference as they are; their order is not checked.
  support::Date createdAt;
  support::Date updatedAt;
  KivoReceiptEvidenceTask task;
  // Unknown is a word that can itself be written and read. An unrecognized word does not fall back
  // to it but fails decoding.
  KivoReceiptRiskLevel riskLevel = KivoReceiptRiskLevel::unknown;
  // Independent of approvalState: no rule here refuses a required approval whose state is unknown.
  bool approvalRequired = false;
  KivoReceiptApprovalState approvalState = KivoReceiptApprovalState::unknown;
  std::optional<std::string> approvalSource = std::nullopt;
  std::optional<std::string> requestID = std::nullopt;
  std::optional<std::vector<std::string>> approvalIDs = std::nullopt;  // absent differs from []
  KivoReceiptEvidenceWorkspace workspace;
  KivoReceiptGitEvidence git;
  // The list that reference() counts. An entry recorded only in a git snapshot does not reach that
  // count.
  std::vector<KivoReplayChangedFile> changedFiles;
  std::vector<KivoReceiptCommandEvidence> commands;
  KivoReceiptVerificationEvidence verification;
  // Order matters, because reference() looks at the first entry alone. The key is required, so a
  // bundle without CI runs writes an empty list.
  std::vector<KivoReceiptCIMetadata> ci;
  // May be set even when ci has entries; it is then used only if the first of them has neither
  // conclusion nor status.
  std::optional<std::string> ciUnavailableReason = std::nullopt;
  std::vector<std::string> reproduceCommands;
  KivoReceiptRollbackEvidence rollback;
  KivoReceiptPrivacyEvidence privacy;
  // Source of the two paths in the reference, which are copied without being checked.
  KivoReceiptEvidenceArtifacts artifacts;
  std::optional<std::string> nextSafeAction = std::nullopt;
  std::vector<std::string> limitations;

  // The short pointer a run summary carries. Counts are of the bundle's own lists (the git
  // snapshots' file lists are not counted); the CI status comes from the first CI entry only,
  // conclusion before status, falling back to `ciUnavailableReason`. Never unreadable.
  KivoReceiptEvidenceReference reference() const;

  KIVO_RECEIPT_CANONICAL_EQUALITY(KivoReceiptEvidenceBundle)
};
BOOST_DESCRIBE_STRUCT(KivoReceiptEvidenceBundle, (),
                      (schemaVersion, receiptID, runID, createdAt, updatedAt, task, riskLevel, approvalRequired,
                       approvalState, approvalSource, requestID, approvalIDs, workspace, git, changedFiles, commands,
                       verification, ci, ciUnavailableReason, reproduceCommands, rollback, privacy, artifacts,
                       nextSafeAction, limitations))
SUPPORT_JSON_DECLARE(KivoReceiptEvidenceBundle);

#undef KIVO_RECEIPT_CANONICAL_EQUALITY

}  // namespace kivo
