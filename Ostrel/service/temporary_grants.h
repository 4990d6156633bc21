// The shape of a temporary authorization grant: a request's one-off permission to use named tools
// on a set of apps or web domains until an expiry, each tool consumable once. The store is held in
// memory only, behind its own lock; the runner service declares it but issues no grants.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace ostrel {

// An app (by bundle identifier) or a web domain a grant covers. Equal when kind and text are.
struct KivoAuthorizationTargetScope {
  enum class Kind { app, domain };
  Kind kind = Kind::app;
  std::string value;

  static KivoAuthorizationTargetScope app(std::string bundleID) { return {Kind::app, std::move(bundleID)}; }
  static KivoAuthorizationTargetScope domain(std::string host) { return {Kind::domain, std::move(host)}; }

  friend bool operator==(const KivoAuthorizationTargetScope&, const KivoAuthorizationTargetScope&) = default;
  friend auto operator<=>(const KivoAuthorizationTargetScope&, const KivoAuthorizationTargetScope&) = default;
};

class KivoAuthorizationTemporaryGrantStore {
 public:
  KivoAuthorizationTemporaryGrantStore() = default;
  KivoAuthorizationTemporaryGrantStore(const KivoAuthorizationTemporaryGrantStore&) = delete;
  KivoAuthorizationTemporaryGrantStore& operator=(const KivoAuthorizationTemporaryGrantStore&) = delete;

  std::size_t grantCount() const {
    std::lock_guard lock(lock_);
    return grants_.size();
  }

 private:
  struct Grant {
    std::set<KivoAuthorizationTargetScope> scopes;
    std::set<std::string> toolNames;
    support::Uuid requestID;
    support::Date expiresAt;
    std::set<std::string> consumedToolNames;  // the only part that changes
  };

  mutable std::mutex lock_;
  std::map<support::Uuid, Grant> grants_;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::KivoAuthorizationTargetScope> {
  std::size_t operator()(const ostrel::KivoAuthorizationTargetScope& scope) const noexcept;
};
