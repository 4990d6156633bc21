// One step that undoes an effect of a task. The capsule's continuation check treats every
// operation's `resource` as a path the task depends on. Plain keyed JSON form:
// `expectedSnapshotID` may be missing or null; every other key is required; unknown keys are ignored.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

struct KivoTaskRollbackOperation {
  std::string id;
  std::string kind;      // free text
  std::string resource;  // a path or other resource name
  std::optional<std::string> expectedSnapshotID;
  std::string instructions;
  bool requiresApproval = false;

  friend bool operator==(const KivoTaskRollbackOperation& a, const KivoTaskRollbackOperation& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskRollbackOperation, (),
                      (id, kind, resource, expectedSnapshotID, instructions, requiresApproval))
SUPPORT_JSON_DECLARE(KivoTaskRollbackOperation);

}  // namespace kivo
