// How far the verification of a presented result can be trusted, as a short title and one
// paragraph, computed from the run summary linked to the result (or its absence). The texts are
// fixed sentences; the run's own verification notes, trimmed, are the only free text that can
// replace the detail. Never fails; no JSON form.
#pragma once

#include <optional>
#include <string>

#include "KivoProtocol/receipts/replay_run_summary.h"

namespace kivo {

struct KivoReceiptVerificationReview {
  explicit KivoReceiptVerificationReview(const std::optional<KivoReplayRunSummary>& run);

  const std::string& title() const { return title_; }
  const std::string& detail() const { return detail_; }

  friend bool operator==(const KivoReceiptVerificationReview&, const KivoReceiptVerificationReview&) = default;

 private:
  std::string title_;
  std::string detail_;
};

}  // namespace kivo
