// The four widgets' readings of the app-group defaults. Each reads its key afresh at every
// call and never fails: nothing usable stored gives none (the snapshot) or the widget's fixed
// fallback (welcome memories, a welcome task, the inactive focus state). Each loader works its
// suite name out once per process, at its first call.
#pragma once

#include <optional>
#include <vector>

#include "KivoProtocol/widgets/widget_items.h"
#include "KivoProtocol/widgets/widget_snapshot.h"

namespace pellory {

std::optional<kivo::KivoWidgetSnapshot> loadWidgetSnapshot();

// At most five memories in stored order, or the two welcome memories.
std::vector<kivo::MemoryItem> loadMemories();
// Built afresh with new identifiers, dated from `now`.
std::vector<kivo::MemoryItem> welcomeMemories(support::Date now);
inline constexpr std::size_t maximumMemoriesShown = 5;

// Every stored task, or the welcome task.
std::vector<kivo::TaskItem> loadTasks();
std::vector<kivo::TaskItem> welcomeTasks();

// The stored focus state, or the inactive state.
kivo::FocusWidgetData::FocusData loadFocusData();

}  // namespace pellory
