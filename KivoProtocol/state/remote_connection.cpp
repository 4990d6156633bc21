#include "KivoProtocol/state/remote_connection.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPlatformRemoteConnectionState);

}  // namespace kivo
