// The enumerations that classify an artifact record: what it is, where it came from and who may
// read it. Each reads only its exact raw value (case-sensitive, untrimmed) and writes it back.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoArtifactKind, (plan, "plan"), (diffReview, "diff_review"),
                         (releaseNotes, "release_notes"), (qaChecklist, "qa_checklist"),
                         (architectureNote, "architecture_note"), (bugReport, "bug_report"),
                         (dailyBrief, "daily_brief"), (standupSummary, "standup_summary"),
                         (receipt, "receipt"), (screenshotNote, "screenshot_note"),
                         (workpadPage, "workpad_page"), (codexRun, "codex_run"),
                         (genericMarkdown, "generic_markdown"), (image, "image"), (video, "video"));

SUPPORT_JSON_STRING_ENUM(KivoArtifactSource, (mission, "mission"), (skill, "skill"), (watcher, "watcher"),
                         (manual, "manual"), (codex, "codex"), (cli, "cli"), (kivohub, "kivohub"));

SUPPORT_JSON_STRING_ENUM(KivoArtifactPrivacyPosture, (localOnly, "local_only"), (kivoReadable, "kivo_readable"),
                         (shareable, "shareable"));

}  // namespace kivo
