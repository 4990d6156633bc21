// Discovery over DNS-SD through the Avahi daemon: an advertiser registers "_<type>._tcp" with
// its TXT strings (discovery entries and peer ID archive) and the port of its listener; a
// browser resolves each instance to a numeric address and port and reads its TXT strings with
// the same strict reader as the rendezvous directory. Only used when the daemon answers; a
// build or a machine without it reports itself unavailable and discovery uses the directory.
//
//   if (dnsSdAvailable()) auto published = publishDnsSd("kivo", advertisement);   // withdrawn when dropped
//   auto browsing = browseDnsSd("kivo", queue, onFound, onLost);
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/dispatch/queue.h"
#include "Platform/multipeer/advertisement.h"
#include "Support/error/domain_error.h"
#include "Support/result/basic_result.h"

namespace platform::multipeer {

// One instance found and resolved.
struct ResolvedService {
  std::string name;  // the instance name, unique on the network
  Advertisement advertisement;
  std::string address;  // numeric, with an interface scope for IPv6 link-local
};

class DnsSdRegistration {
 public:
  virtual ~DnsSdRegistration() = default;
};

// Whether the Avahi daemon answers now over the system bus.
bool dnsSdAvailable();

// Registers the advertisement under a fresh random instance name (a new one on a name
// collision). A failure is a start failure (unavailable).
support::BasicResult<std::unique_ptr<DnsSdRegistration>, support::DomainError> publishDnsSd(
    const std::string& serviceType, const Advertisement& advertisement);

// Calls `found` once an instance resolves and `lost` once its last record went away, both on
// `queue`. Instances whose TXT strings do not read as an advertisement are ignored.
support::BasicResult<std::unique_ptr<DnsSdRegistration>, support::DomainError> browseDnsSd(
    const std::string& serviceType, dispatch::Queue queue, std::function<void(const ResolvedService&)> found,
    std::function<void(const std::string& name)> lost);

}  // namespace platform::multipeer
