/*
 * Defines the JSON conversions for the three invocation records, with the nested records before
 * their containers.
 */
#include "KivoProtocol/runner_host/runner_host_invocation.h"

#include "Support/json/codec.h"

namespace kivo::runner_host {

SUPPORT_JSON_DEFINE(RunnerHostExecutionEnvironment);
SUPPORT_JSON_DEFINE(RunnerHostCommandDescriptor);
SUPPORT_JSON_DEFINE(RunnerHostInvocation);

}  // namespace kivo::runner_host
