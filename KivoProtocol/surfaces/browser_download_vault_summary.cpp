/*
 * Builds bounded vault summaries and defines the JSON coding for the vault, its items and the lab
 * summary.
 */
#include "KivoProtocol/surfaces/browser_download_vault_summary.h"

#include <algorithm>

#include "Support/json/codec.h"

namespace kivo {

KivoBrowserDownloadVaultSummary KivoBrowserDownloadVaultSummary::make(
    std::vector<KivoBrowserDownloadVaultItemSummary> items, std::int64_t pendingReviewCount,
    std::int64_t blockedCount) {
  // The size is tested first, since resize would fill a shorter list up to 8 with default items.
  if (items.size() > itemLimit) items.resize(itemLimit);
  return {std::move(items), std::max<std::int64_t>(pendingReviewCount, 0), std::max<std::int64_t>(blockedCount, 0)};
}

SUPPORT_JSON_DEFINE(KivoBrowserDownloadVaultItemSummary);
SUPPORT_JSON_DEFINE(KivoBrowserDownloadVaultSummary);
SUPPORT_JSON_DEFINE(KivoChromiumLabSummary);

}  // namespace kivo
