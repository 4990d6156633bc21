/*
 * Defines the JSON functions that the header declares for `KivoSpecialistAssignment`.
 */
#include "KivoProtocol/tasks/specialist_assignment.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoSpecialistAssignment);

}  // namespace kivo
