// How the host application judged one user request before a model turn: the objective, the path
// chosen, how demanding it is, what the answer rests on, what is missing and which tools could
// serve. It decides whether tools are offered to the model for the turn. Texts compare byte for
// byte, lists element by element.
#pragma once

#include <boost/describe/class.hpp>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

struct KivoTaskAssessment {
  SUPPORT_JSON_NESTED_STRING_ENUM(Path, (answer, "answer"), (clarify, "clarify"), (plan, "plan"), (observe, "observe"),
                                  (wait, "wait"), (answerFromState, "answer_from_state"), (boundedWork, "bounded_work"),
                                  (goal, "goal"));
  SUPPORT_JSON_NESTED_STRING_ENUM(Complexity, (simple, "simple"), (moderate, "moderate"), (deep, "deep"));
  SUPPORT_JSON_NESTED_STRING_ENUM(Evidence, (none, "none"), (currentState, "current_state"),
                                  (observedAndVerified, "observed_and_verified"), (goalGrounding, "goal_grounding"));

  static constexpr const char* kSchema = "korvane.task_assessment.v1";

  std::string schema = kSchema;  // as read when decoded, never compared
  std::string revision;
  std::string objective;
  std::string sourceSurface;
  Path path = Path::answer;
  Complexity complexity = Complexity::simple;
  Evidence evidence = Evidence::none;
  std::vector<std::string> missingContext;
  std::vector<std::string> candidateToolIDs;
  bool finalAnswerOnly = false;

  // Tools are offered only on a path that works or observes, and never for a final answer only.
  bool offersTools() const;

  friend bool operator==(const KivoTaskAssessment&, const KivoTaskAssessment&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoTaskAssessment, (),
                      (schema, revision, objective, sourceSurface, path, complexity, evidence, missingContext,
                       candidateToolIDs, finalAnswerOnly))
SUPPORT_JSON_DECLARE(KivoTaskAssessment);

}  // namespace kivo
