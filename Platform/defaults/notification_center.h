// The process's notification center: observers register for a notification name and are
// called, on the posting thread and in the order they were added, each time that name is
// posted. Notifications carry only their name.
//
//   auto token = NotificationCenter::defaultCenter().addObserver(
//       "KivoAuthorizationProfileStore.didChange", [](std::string_view) { reload(); });
//   NotificationCenter::defaultCenter().post("KivoAuthorizationProfileStore.didChange");
//   NotificationCenter::defaultCenter().removeObserver(token);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::defaults {

class NotificationCenter {
 public:
  using Observer = std::function<void(std::string_view name)>;
  using Token = std::uint64_t;  // never 0

  static NotificationCenter& defaultCenter();

  Token addObserver(std::string name, Observer observer);
  // Unknown or already removed tokens are ignored. An observer removed while another
  // thread is delivering to it may still receive that one delivery.
  void removeObserver(Token token);
  // Observers may add and remove observers (themselves included) while being called; one
  // added during a post is first called by the next post.
  void post(std::string_view name);

 private:
  struct Registration {
    Token token;
    std::string name;
    std::shared_ptr<const Observer> observer;
  };

  std::mutex mutex_;
  std::vector<Registration> registrations_;
  Token nextToken_ = 1;
};

}  // namespace platform::defaults
