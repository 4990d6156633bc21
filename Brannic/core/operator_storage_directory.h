// Where the runner host finds the shared files (the journals among them): the operator storage
// directory by the service's own rule (KivoProtocol/operator_storage/operator_storage_directory.h), decided
// with the runner host's verified signing facts. The runner host only compares an invocation's
// journal directory with `journals` in it.
//
//   std::string journals = operatorStorageDirectory(*identity.signingFacts()) + "/journals";
#pragma once

#include <memory>
#include <string>

#include "KivoProtocol/operator_storage/app_group_probes.h"
#include "Platform/appgroup/signing_facts.h"

namespace brannic {

// The app-group probes are the ones the runner service uses, so both programs decide alike.
using kivo::operator_storage::entitlementValueContainsGroup;
using kivo::operator_storage::kApplicationGroupsEntitlement;

// The directory of this process (its environment and bundle, `facts` of its signature),
// created (0700, with its parents) at once when missing; a failed creation is not reported.
std::string operatorStorageDirectory(std::shared_ptr<const platform::appgroup::SigningFacts> facts);

}  // namespace brannic
