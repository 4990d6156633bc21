// The fixed ASCII labels that make the owned-host read protocol's signatures, key confirmation
// and key derivation its own. The owned host uses exactly these bytes; each label has a fixed
// width and no two are alike, so a signature made for one purpose never verifies for another.
#pragma once

#include <string_view>

namespace kivo {

// The hello transcript the host signs (29 bytes).
inline constexpr std::string_view ownedHostHelloLabel = "kivo.owned-host.read.hello.v1";
// The authentication transcript the client signs (28 bytes).
inline constexpr std::string_view ownedHostAuthLabel = "kivo.owned-host.read.auth.v1";
// The enrollment transcript a client signs for the host, out of band (36 bytes).
inline constexpr std::string_view ownedClientEnrollmentLabel = "kivo.owned-host.client.enrollment.v1";
// The whole plaintext of the host's sealed key confirmation (29 bytes).
inline constexpr std::string_view ownedHostReadyLabel = "kivo.owned-host.read.ready.v1";
// The start of each direction's key-derivation info: prefix (21), direction word (14), suffix (3).
inline constexpr std::string_view ownedHostKeyLabelPrefix = "kivo.owned-host.keys.";
inline constexpr std::string_view ownedHostKeyClientToHost = "client-to-host";
inline constexpr std::string_view ownedHostKeyHostToClient = "host-to-client";
inline constexpr std::string_view ownedHostKeyLabelSuffix = ".v1";
// The client identifier digest's prefix, followed there by one zero byte (34 bytes).
inline constexpr std::string_view ownedClientIdentityLabel = "kivo.owned-host.client.identity.v1";

static_assert(ownedHostHelloLabel.size() == 29);
static_assert(ownedHostAuthLabel.size() == 28);
static_assert(ownedClientEnrollmentLabel.size() == 36);
static_assert(ownedHostReadyLabel.size() == 29);
static_assert(ownedHostKeyLabelPrefix.size() == 21);
static_assert(ownedHostKeyClientToHost.size() == 14 && ownedHostKeyHostToClient.size() == 14);
static_assert(ownedHostKeyLabelSuffix.size() == 3);
static_assert(ownedClientIdentityLabel.size() == 34);

}  // namespace kivo
