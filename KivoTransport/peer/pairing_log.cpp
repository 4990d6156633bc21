/*
 * Keeps the logger in a function-local static, so concurrent first calls still construct it once.
 */
#include "KivoTransport/peer/pairing_log.h"

namespace kivo::transport {

const platform::log::Logger& pairingLog() {
  static const platform::log::Logger logger(transportLogSubsystem, pairingLogCategory);
  return logger;
}

}  // namespace kivo::transport
