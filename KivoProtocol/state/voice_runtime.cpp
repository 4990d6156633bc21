/*
 * Defines coding and equality for the voice runtime and narrows a list of backends to the local
 * ones when no preference is stated.
 */
#include "KivoProtocol/state/voice_runtime.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoVoiceRuntime);

std::vector<std::string> KivoVoiceProfile::permittedBackends(const std::vector<std::string>& backends,
                                                             const std::optional<std::string>& preferredBackend) {
  // Only presence is tested: the preferred name is not compared with the list and need not occur
  // in it.
  if (preferredBackend) return backends;
  std::vector<std::string> kept;
  for (const std::string& backend : backends) {
    if (backend == "localFull" || backend == "localLight") kept.push_back(backend);
  }
  return kept;
}

bool operator==(const KivoVoiceRuntime& a, const KivoVoiceRuntime& b) { return support::json::canonicalEqual(a, b); }

}  // namespace kivo
