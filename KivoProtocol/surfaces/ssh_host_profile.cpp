#include "KivoProtocol/surfaces/ssh_host_profile.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(SSHHostProfile::Terminal);
SUPPORT_JSON_DEFINE(SSHHostProfile::Preflight);
SUPPORT_JSON_DEFINE(SSHHostProfile::Status);
SUPPORT_JSON_DEFINE(SSHHostProfile::ModelEndpoint);
SUPPORT_JSON_DEFINE(SSHHostProfile);

}  // namespace kivo
