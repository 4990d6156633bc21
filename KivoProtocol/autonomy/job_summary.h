// How the autonomy state shows a job to companions: its goal, status and progress, its task rows,
// where to resume and its cancellation. Counters and progress are carried as the host application
// sent them, never recomputed from the rows.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/autonomy/run_cancellation_summary.h"
#include "KivoProtocol/receipts/job_status.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// One task row inside a job. Its key is "taskId"; "taskID" is an unknown key here.
struct KivoAutonomyJobTaskSummary {
  std::string id;
  std::string title;
  KivoAutonomyTaskStatus status{};
  std::optional<std::string> taskId = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> recommendation = std::nullopt;
  std::optional<std::string> replayRunID = std::nullopt;
  std::optional<KivoRunCancellationSummary> cancellation = std::nullopt;

  friend bool operator==(const KivoAutonomyJobTaskSummary& a, const KivoAutonomyJobTaskSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyJobTaskSummary, (),
                      (id, title, status, taskId, summary, recommendation, replayRunID, cancellation))
SUPPORT_JSON_DECLARE(KivoAutonomyJobTaskSummary);

struct KivoAutonomyJobSummary {
  std::string id;
  std::string title;
  std::string goal;
  KivoAutonomyJobStatus status{};
  double progress = 0;
  std::int64_t completedTasks = 0;
  std::int64_t totalTasks = 0;
  std::vector<KivoAutonomyJobTaskSummary> tasks;
  std::optional<std::string> resumeTaskID = std::nullopt;
  std::optional<std::string> resumeTaskTitle = std::nullopt;
  std::optional<std::string> resumeSummary = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> result = std::nullopt;
  std::optional<KivoRunCancellationSummary> cancellation = std::nullopt;
  support::Date createdAt;
  support::Date updatedAt;

  friend bool operator==(const KivoAutonomyJobSummary& a, const KivoAutonomyJobSummary& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyJobSummary, (),
                      (id, title, goal, status, progress, completedTasks, totalTasks, tasks, resumeTaskID,
                       resumeTaskTitle, resumeSummary, summary, result, cancellation, createdAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyJobSummary);

}  // namespace kivo
