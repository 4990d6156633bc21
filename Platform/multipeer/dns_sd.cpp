/*
 * Publishes an advertisement as an Avahi service and browses for services of the same type, each
 * through a registration object that keeps the work going until it is destroyed. Both kinds of
 * object own an AvahiLoop: they set up their Avahi objects first, then start its thread, and from
 * then on work in callbacks on that thread. Publication registers again after daemon state changes
 * and name collisions. Browsing follows each instance name from its first record through resolving
 * to its last removal and hands results to the caller's queue. Without KIVO_HAVE_AVAHI the same
 * functions just report that DNS-SD is unavailable.
 */
#include "Platform/multipeer/dns_sd.h"

#include "Platform/multipeer/rendezvous_directory.h"

#if KIVO_HAVE_AVAHI

#include <net/if.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <map>
#include <mutex>
#include <set>

#include "Platform/crypto/secure_random.h"
#include "Platform/fs/random_name.h"

#endif

namespace platform::multipeer {

namespace {

support::DomainError unavailable(const std::string& what) {
  return multipeerError(6, "DNS-SD is unavailable: " + what + ".");
}

}  // namespace

#if KIVO_HAVE_AVAHI

namespace {

std::string serviceName(const std::string& type) { return "_" + type + "._tcp"; }

// A client of the daemon on a poll thread of its own. Avahi objects are touched on that
// thread (in callbacks) or under its lock; stopping the thread comes before freeing anything.
class AvahiLoop {
 public:
  // Creates the poll and the client but leaves the thread idle until run(), so a caller can add a
  // browser or entry group in between without taking the poll lock. After a failure, whatever was
  // already made stays in the members for the destructor to free.
  bool start(AvahiClientCallback callback, void* user, std::string& failure) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
      failure = "no poll thread";
      return false;
    }
    int error = 0;
    // The callback can run before this call returns, while client_ is still null, so callbacks
    // reached from here must use the client they are passed. With no flags set, creation fails if
    // the daemon is not there.
    client_ =
        avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0), callback, user, &error);
    if (!client_) {
      failure = avahi_strerror(error);
      return false;
    }
    return true;
  }
  bool run() { return avahi_threaded_poll_start(poll_) == 0; }
  // Must not be called on the poll thread, which it waits for. A second call does no harm, which
  // matters because the owners' destructors stop the loop and ~AvahiLoop stops it again.
  void stop() {
    if (poll_) avahi_threaded_poll_stop(poll_);
  }
  ~AvahiLoop() {
    stop();
    // The client goes before the poll it is attached to. Freeing it also frees the entry groups,
    // browsers and resolvers made from it, so the owning classes do not free those at destruction.
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
  }
  AvahiClient* client() const { return client_; }

 private:
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
};

class Publication final : public DnsSdRegistration {
 public:
  Publication(std::string type, const Advertisement& advertisement)
      : type_(serviceName(type)),
        port_(advertisement.port),
        strings_(encodeTxt(advertisement.entries, advertisement.peerArchive)) {
    name_ = "korvane-" + fs::randomHexName(8);
  }
  ~Publication() override {
    // After this no callback can run, so none can reach name_, group_ or strings_ through `this`
    // while they are being destroyed.
    loop_.stop();
    // Freeing the client withdraws the entry group with it.
  }
  bool start(std::string& failure) {
    if (!loop_.start(&Publication::clientChanged, this, failure)) return false;
    // The client's first state change comes from inside its creation and may have
    // registered already; a daemon still registering its host name takes it once it runs.
    if (!commitFailure_.empty()) {
      failure = commitFailure_;
      return false;
    }
    // Covers a client that is running but has no group yet. If the daemon is still registering its
    // host name, nothing is committed here, start still succeeds, and clientChanged commits later.
    if (!group_ && avahi_client_get_state(loop_.client()) == AVAHI_CLIENT_S_RUNNING &&
        !commit(loop_.client(), failure)) {
      return false;
    }
    return loop_.run();
  }

 private:
  static void clientChanged(AvahiClient* client, AvahiClientState state, void* user) {
    auto* self = static_cast<Publication*>(user);
    // The daemon restarted or the host name changed: register again once it is running.
    if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
      // Resetting withdraws the service but keeps the group, which then counts as empty, and that
      // is what lets the running branch commit again.
      if (self->group_) avahi_entry_group_reset(self->group_);
    } else if (state == AVAHI_CLIENT_S_RUNNING && (!self->group_ || avahi_entry_group_is_empty(self->group_))) {
      // start reads this text before the thread runs, so the two uses do not overlap and need no
      // lock.
      self->commitFailure_.clear();
      self->commit(client, self->commitFailure_);
    }
  }
  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* user) {
    auto* self = static_cast<Publication*>(user);
    if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
    // Avahi derives a new name from the old one, for example by adding " #2", and the string must
    // be released with avahi_free. If it returns null, the old name is tried again.
    char* alternative = avahi_alternative_service_name(self->name_.c_str());
    if (alternative) {
      self->name_ = alternative;
      avahi_free(alternative);
    }
    // The group has to be emptied before commit adds the service under the new name, since the
    // same group is used again.
    avahi_entry_group_reset(group);
    std::string ignored;
    self->commit(avahi_entry_group_get_client(group), ignored);
  }
  // Used by start and by both callbacks. The client is a parameter because clientChanged can call
  // this while loop_ has not stored its client yet.
  bool commit(AvahiClient* client, std::string& failure) {
    if (!group_) group_ = avahi_entry_group_new(client, &Publication::groupChanged, this);
    if (!group_) {
      failure = avahi_strerror(avahi_client_errno(client));
      return false;
    }
    std::vector<const char*> texts;
    for (const std::string& text : strings_) texts.push_back(text.c_str());
    // The list copies the strings, so the pointer array is needed only for this call.
    AvahiStringList* list = avahi_string_list_new_from_array(texts.data(), static_cast<int>(texts.size()));
    // Unspecified interface and protocol announce on all of them; the two null pointers select the
    // default domain and this machine's host name.
    int error = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     static_cast<AvahiPublishFlags>(0), name_.c_str(), type_.c_str(),
                                                     nullptr, nullptr, port_, list);
    avahi_string_list_free(list);
    // Adding only fills the group; the commit is what announces it, and it is skipped if adding
    // failed.
    if (error == 0) error = avahi_entry_group_commit(group_);
    if (error != 0) failure = avahi_strerror(error);
    return error == 0;
  }

  const std::string type_;
  const std::uint16_t port_;
  const std::vector<std::string> strings_;
  std::string name_;
  std::string commitFailure_;
  AvahiEntryGroup* group_ = nullptr;
  AvahiLoop loop_;  // last: stopped and freed first
};

class Browsing final : public DnsSdRegistration {
 public:
  Browsing(std::string type, dispatch::Queue queue, std::function<void(const ResolvedService&)> found,
           std::function<void(const std::string&)> lost)
      : type_(serviceName(type)), queue_(std::move(queue)), found_(std::move(found)), lost_(std::move(lost)) {}
  ~Browsing() override { loop_.stop(); }
  bool start(std::string& failure) {
    if (!loop_.start(nullptr, nullptr, failure)) return false;
    // Made before the thread runs, so no lock is needed. The client owns the browser and frees it.
    browser_ = avahi_service_browser_new(loop_.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                         static_cast<AvahiLookupFlags>(0), &Browsing::browsed, this);
    if (!browser_) {
      failure = avahi_strerror(avahi_client_errno(loop_.client()));
      return false;
    }
    return loop_.run();
  }

 private:
  // Every record of one instance name (one per interface and protocol).
  struct Instance {
    // A service seen on one interface over both IPv4 and IPv6 has two records here, and the name
    // counts as lost only after both are removed.
    std::set<std::pair<AvahiIfIndex, AvahiProtocol>> records;
    // Non-null while a resolve is pending; resolved() compares against it to recognise the current
    // one.
    AvahiServiceResolver* resolver = nullptr;
    // Set when `found` has been queued for this name, so that `lost` is queued only for names the
    // caller has heard of.
    bool reported = false;
  };

  static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* user) {
    auto* self = static_cast<Browsing*>(user);
    // Events such as "all for now" carry no name and need no action.
    if (!name || !type) return;
    if (event == AVAHI_BROWSER_NEW) {
      Instance& instance = self->instances_[name];
      instance.records.insert({interface, protocol});
      // One resolve per name is enough, however many records it has. If it failed, both conditions
      // hold again and the next new record starts another attempt.
      if (!instance.resolver && !instance.reported) {
        instance.resolver =
            avahi_service_resolver_new(self->loop_.client(), interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &Browsing::resolved, self);
      }
    } else if (event == AVAHI_BROWSER_REMOVE) {
      auto found = self->instances_.find(name);
      if (found == self->instances_.end()) return;
      found->second.records.erase({interface, protocol});
      if (!found->second.records.empty()) return;
      // Cancels a pending resolve, whose callback would otherwise arrive for a name that is gone.
      if (found->second.resolver) avahi_service_resolver_free(found->second.resolver);
      const bool reported = found->second.reported;
      self->instances_.erase(found);
      if (reported) {
        // The task gets its own copies because Avahi's name is valid only during the callback and
        // this object may be gone when the task runs.
        self->queue_.async([lost = self->lost_, gone = std::string(name)] { lost(gone); });
      }
    }
  }

  static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                       const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                       std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* user) {
    auto* self = static_cast<Browsing*>(user);
    auto found = name ? self->instances_.find(name) : self->instances_.end();
    // An answer from a resolver that is not the current one for this name is dropped.
    if (found == self->instances_.end() || found->second.resolver != resolver) {
      avahi_service_resolver_free(resolver);
      return;
    }
    // Cleared before the resolver is freed below, so the instance is not left with a dangling
    // pointer.
    found->second.resolver = nullptr;
    std::optional<ResolvedService> service;
    if (event == AVAHI_RESOLVER_FOUND && address) {
      std::vector<std::string> strings;
      for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        // Built from pointer and length because a TXT string may hold any bytes.
        strings.emplace_back(reinterpret_cast<const char*>(item->text), item->size);
      }
      if (auto advertisement = decodeTxt(strings, port)) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        // On interface 3, fe80::1 ends up as "fe80::1%3"; other addresses stay as printed.
        std::string where = text;
        // A link-local IPv6 address is only reachable through the interface it came on.
        if (address->proto == AVAHI_PROTO_INET6 && where.rfind("fe80:", 0) == 0) {
          where += "%" + std::to_string(interface);
        }
        service = ResolvedService{name, std::move(*advertisement), std::move(where)};
      }
    }
    avahi_service_resolver_free(resolver);
    if (!service) return;
    // From here until the last record goes, further records of this name start no resolve, so
    // `found` is queued once per appearance.
    found->second.reported = true;
    self->queue_.async([report = self->found_, service = std::move(*service)] { report(service); });
  }

  const std::string type_;
  dispatch::Queue queue_;
  std::function<void(const ResolvedService&)> found_;
  std::function<void(const std::string&)> lost_;
  std::map<std::string, Instance> instances_;
  AvahiServiceBrowser* browser_ = nullptr;
  AvahiLoop loop_;  // last: stopped and freed first
};

}  // namespace

// Each call probes afresh. The poll is not run, because creating the client already contacts the
// daemon.
bool dnsSdAvailable() {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (!poll) return false;
  int error = 0;
  AvahiClient* client =
      avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr, nullptr, &error);
  // Without AVAHI_CLIENT_NO_FAIL a client is only made when the daemon answered.
  const bool answers = client != nullptr;
  if (client) avahi_client_free(client);
  avahi_simple_poll_free(poll);
  return answers;
}

support::BasicResult<std::unique_ptr<DnsSdRegistration>, support::DomainError> publishDnsSd(
    const std::string& serviceType, const Advertisement& advertisement) {
  auto publication = std::make_unique<Publication>(serviceType, advertisement);
  std::string failure;
  // Returning here destroys the publication, which stops its loop and frees what start had made.
  if (!publication->start(failure)) return unavailable(failure);
  return std::unique_ptr<DnsSdRegistration>(std::move(publication));
}

support::BasicResult<std::unique_ptr<DnsSdRegistration>, support::DomainError> browseDnsSd(
    const std::string& serviceType, dispatch::Queue queue, std::function<void(const ResolvedService&)> found,
    std::function<void(const std::string& name)> lost) {
  auto browsing = std::make_unique<Browsing>(serviceType, std::move(queue), std::move(found), std::move(lost));
  std::string failure;
  if (!browsing->start(failure)) return unavailable(failure);
  return std::unique_ptr<DnsSdRegistration>(std::move(browsing));
}

#else

bool dnsSdAvailable() { return false; }

support::BasicResult<std::unique_ptr<DnsSdRegistration>, support::DomainError> publishDnsSd(const std::string&,
                                                                                            const Advertisement&) {
  return unavailable("this build has no Avahi client");
}

support::BasicResult<std::unique_ptr<DnsSdRegistration>, support::DomainError> browseDnsSd(
    const std::string&, dispatch::Queue, std::function<void(const ResolvedService&)>,
    std::function<void(const std::string&)>) {
  return unavailable("this build has no Avahi client");
}

#endif

}  // namespace platform::multipeer
