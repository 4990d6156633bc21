// The web operator's download vault (files its browser downloaded, checked, then released or
// blocked) and the state of the optional Chromium lab. The vault's `make` keeps at most the first
// 8 items and never negative counts; decoding takes values as they stand, and one bad item fails
// the whole vault. Plain values compared field by field, texts byte for byte.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoBrowserDownloadVaultStatus, (receiving, "receiving"), (checking, "checking"),
                         (readyForReview, "readyForReview"), (blocked, "blocked"), (released, "released"),
                         (failed, "failed"));

struct KivoBrowserDownloadVaultItemSummary {
  std::string id;
  std::string filename;
  std::optional<std::string> origin;
  std::optional<std::int64_t> byteCount;
  std::optional<std::string> sha256;  // not checked for form
  KivoBrowserDownloadVaultStatus status = KivoBrowserDownloadVaultStatus::receiving;
  std::string detail;
  support::Date receivedAt;

  friend bool operator==(const KivoBrowserDownloadVaultItemSummary&,
                         const KivoBrowserDownloadVaultItemSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserDownloadVaultItemSummary, (),
                      (id, filename, origin, byteCount, sha256, status, detail, receivedAt))
SUPPORT_JSON_DECLARE(KivoBrowserDownloadVaultItemSummary);

struct KivoBrowserDownloadVaultSummary {
  static constexpr std::size_t itemLimit = 8;

  std::vector<KivoBrowserDownloadVaultItemSummary> items;
  std::int64_t pendingReviewCount = 0;  // given by the caller, not derived from items
  std::int64_t blockedCount = 0;

  static KivoBrowserDownloadVaultSummary make(std::vector<KivoBrowserDownloadVaultItemSummary> items,
                                              std::int64_t pendingReviewCount, std::int64_t blockedCount);

  friend bool operator==(const KivoBrowserDownloadVaultSummary&, const KivoBrowserDownloadVaultSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserDownloadVaultSummary, (), (items, pendingReviewCount, blockedCount))
SUPPORT_JSON_DECLARE(KivoBrowserDownloadVaultSummary);

SUPPORT_JSON_STRING_ENUM(KivoChromiumLabStatus, (disabled, "disabled"), (unavailable, "unavailable"),
                         (ready, "ready"), (running, "running"), (passed, "passed"), (failed, "failed"));

struct KivoChromiumLabSummary {
  KivoChromiumLabStatus status = KivoChromiumLabStatus::disabled;
  std::optional<std::string> executableName;
  bool isolatedProfile = false;
  bool devToolsAvailable = false;
  std::string detail;
  std::optional<support::Date> lastProbeAt;

  friend bool operator==(const KivoChromiumLabSummary&, const KivoChromiumLabSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoChromiumLabSummary, (),
                      (status, executableName, isolatedProfile, devToolsAvailable, detail, lastProbeAt))
SUPPORT_JSON_DECLARE(KivoChromiumLabSummary);

}  // namespace kivo
