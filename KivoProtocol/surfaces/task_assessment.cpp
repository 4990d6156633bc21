/*
 * Defines the assessment's JSON coding and derives offersTools from two fields, with
 * finalAnswerOnly overriding path.
 */
#include "KivoProtocol/surfaces/task_assessment.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoTaskAssessment);

bool KivoTaskAssessment::offersTools() const {
  if (finalAnswerOnly) return false;
  // A path added later offers no tools until it is listed here.
  return path == Path::plan || path == Path::observe || path == Path::boundedWork || path == Path::goal;
}

}  // namespace kivo
