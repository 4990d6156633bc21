/*
 * Keeps registrations in a mutex-guarded list in the order they were added, which is also the
 * calling order, and has post() work from a copy of the matching entries, so changes made
 * meanwhile can take observers out of that post but never add one.
 */
#include "Platform/defaults/notification_center.h"

#include <algorithm>

namespace platform::defaults {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Built on first use; the language makes this initialization safe when several threads arrive
  // together.
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
  const std::lock_guard lock(mutex_);
  const Token token = nextToken_++;
  registrations_.push_back(Registration{token, std::move(name), std::make_shared<const Observer>(std::move(observer))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  const std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [token](const Registration& entry) { return entry.token == token; });
}

void NotificationCenter::post(std::string_view name) {
  // Observers run without the lock, so they may call back into the center.
  std::vector<std::pair<Token, std::shared_ptr<const Observer>>> targets;
  {
    const std::lock_guard lock(mutex_);
    for (const Registration& entry : registrations_) {
      // Sharing ownership keeps the function alive while it runs, even if it removes its own
      // registration.
      if (entry.name == name) targets.emplace_back(entry.token, entry.observer);
    }
  }
  for (const auto& target : targets) {
    // Skip an observer that an earlier one of this post removed.
    bool stillRegistered = false;
    {
      const std::lock_guard lock(mutex_);
      stillRegistered = std::any_of(registrations_.begin(), registrations_.end(),
                                    [&](const Registration& entry) { return entry.token == target.first; });
    }
    if (stillRegistered) (*target.second)(name);
  }
}

}  // namespace platform::defaults
