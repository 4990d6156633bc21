/*
 * Supplies the JSON conversions the header declares; the credential variant has none, being
 * described by jsonUnion instead.
 */
#include "KivoProtocol/surfaces/ssh_host_profile.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(SSHHostProfileTerminal);
SUPPORT_JSON_DEFINE(SSHHostProfilePreflight);
SUPPORT_JSON_DEFINE(SSHHostProfileStatus);
SUPPORT_JSON_DEFINE(SSHHostProfileModelEndpoint);
SUPPORT_JSON_DEFINE(SSHHostProfile);

}  // namespace kivo
