// The host's small command language ("status", "task show 42", "inbox snooze 7 --minutes 30",
// optionally led by "kivo") and the policy that recognises its bounded lines: one of a fixed set
// of shapes, arguments that pass strict checks, and no shell control syntax anywhere. The policy
// only answers; nothing here runs a command or hands a line to a shell.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "Support/json/enum.h"

namespace kivo {

// The command words. `continue_` and `operator_` are "continue" and "operator"; `doMagic` is "do".
SUPPORT_JSON_STRING_ENUM(KivoBoundedCommand, (status, "status"), (summary, "summary"), (approvals, "approvals"),
                         (activity, "activity"), (doctor, "doctor"), (support, "support"), (help, "help"),
                         (watcher, "watcher"), (watchers, "watchers"), (task, "task"), (tasks, "tasks"), (job, "job"),
                         (jobs, "jobs"), (workspace, "workspace"), (workpad, "workpad"), (model, "model"),
                         (models, "models"), (approve, "approve"), (deny, "deny"), (continue_, "continue"),
                         (cancel, "cancel"), (receipt, "receipt"), (doMagic, "do"), (magic, "magic"), (proof, "proof"),
                         (operator_, "operator"), (inbox, "inbox"), (system, "system"), (skill, "skill"),
                         (access, "access"), (setup, "setup"), (capabilities, "capabilities"));

// Informational only: the policy does not consult these.
int arity(KivoBoundedCommand command);
bool requiresArgumentValidation(KivoBoundedCommand command);

SUPPORT_JSON_STRING_ENUM(KivoApprovalPolicy, (alwaysAllowExact, "always_allow_exact"),
                         (askEveryStep, "ask_every_step"), (allowExactScope, "allow_exact_scope"));

struct KivoCommandSafetyPolicy {
  std::set<std::string> safeSingleCommands;
  std::set<std::string> safeMagicActions;
  std::map<KivoBoundedCommand, std::set<std::string>> boundedSubcommandAllowlist;
  std::set<std::string> unsafeShellControlSyntax;
  std::int64_t maxArgumentLength = 0;  // in characters (grapheme clusters)

  // The system's one policy, built once on first use (thread-safe) and never changed.
  static const KivoCommandSafetyPolicy& shared();

  // Whether the line is a bounded command of the language. Never fails: anything malformed,
  // unknown or oversized is simply not bounded. Shell control syntax is looked for first, in the
  // whole line; then the "text-checked64" form of workpad, whose last token may exceed the
  // argument length limit; then that limit; then the shape rules of each command word.
  bool isBoundedCommand(std::string_view command) const;

  // True when the text holds a line break (LF, VT, FF, CR, NEL, U+2028, U+2029) or any member of
  // `unsafeShellControlSyntax` as a literal, case-sensitive substring.
  bool containsUnsafeShellControlSyntax(std::string_view text) const;
};

}  // namespace kivo
