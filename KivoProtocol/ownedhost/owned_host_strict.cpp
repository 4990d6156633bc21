/*
 * Turns a refused JSON key into an invalidMessage error that leaves out the key's name.
 */
#include "KivoProtocol/ownedhost/owned_host_strict.h"

#include "KivoProtocol/ownedhost/owned_host_read_error.h"

namespace kivo {

void refuseUnknownOwnedHostKey(std::string_view) {
  throw KivoOwnedHostReadError(KivoOwnedHostReadError::invalidMessage);
}

}  // namespace kivo
