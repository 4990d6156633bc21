// The operator's five capability switches as the runner service keeps them. Every key is
// required in JSON: an older stored copy missing one does not decode at all (and then counts as
// absent to the profile migration). The member initializers are the values the policy evaluator
// starts from: nothing enabled, approvals required.
#pragma once

#include <boost/describe/class.hpp>

#include "Support/json/declare.h"

namespace ostrel {

struct OperatorCapabilitySettings {
  bool fileActionsEnabled = false;
  bool shortcutsEnabled = false;
  bool appLaunchEnabled = false;
  bool requireApprovalForAppControl = true;
  bool requireApprovalForFileMutation = true;

  friend bool operator==(const OperatorCapabilitySettings&, const OperatorCapabilitySettings&) = default;
};
BOOST_DESCRIBE_STRUCT(OperatorCapabilitySettings, (),
                      (fileActionsEnabled, shortcutsEnabled, appLaunchEnabled, requireApprovalForAppControl,
                       requireApprovalForFileMutation))
SUPPORT_JSON_DECLARE(OperatorCapabilitySettings);

}  // namespace ostrel
