#include "HostApp/cli/decoding_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "KivoProtocol/runner/execution_journal.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

std::string refusal(const std::string& document) {
  try {
    (void)support::json::decode<kivo::runner::ExecutionJournal>(document);
  } catch (const std::exception& error) {
    return decodingFailure("the journal \"j.json\"", error);
  }
  return "accepted";
}

TEST(DecodingFailure, NamesTheDocumentAndSaysWhatIsWrongBeforeTheDecodersWords) {
  const std::string missing = refusal(R"({"startedAt":1,"status":"x","stepResults":[]})");
  EXPECT_EQ(missing.rfind("the journal \"j.json\" lacks the required key \"planID\" (keyNotFound", 0), 0u) << missing;

  const std::string wrongType =
      refusal(R"({"planID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","startedAt":"soon","status":"x","stepResults":[]})");
  EXPECT_EQ(wrongType.rfind("the journal \"j.json\" has a value of the wrong type at \"startedAt\" (", 0), 0u)
      << wrongType;

  const std::string notJson = refusal("{");
  EXPECT_EQ(notJson.rfind("the journal \"j.json\" is malformed (dataCorrupted", 0), 0u) << notJson;

  EXPECT_EQ(decodingFailure("the file \"x\"", std::runtime_error("too large")),
            "the file \"x\" cannot be read: too large");
}

}  // namespace
}  // namespace korvane
