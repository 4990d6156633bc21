/*
 * Runs the limit reader over small documents, each paired with the limit it should give or with no
 * answer. The rows go from number forms through the choice of object to the scaling rules, and end
 * with input that is not a JSON object. A second test pins the size bound to the byte.
 */
#include "KivoProtocol/surfaces/context_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

using KivoMLXContextMetadata::contextLimit;

// Both arguments are pasted in as raw JSON, so a caller passes digits for a number and a complete
// object for the scaling.
std::string llama(const std::string& limit, const std::string& scaling) {
  return R"({"model_type":"llama","max_position_embeddings":)" + limit + R"(,"rope_scaling":)" + scaling + "}";
}

// Covers up to 8 * 8192 = 65536 tokens: a declared 16384 is accepted and 131072 is not. A declared
// 4096 fails as well, because it lies below the original 8192.
const std::string kScaling =
    R"({"rope_type":"llama3","factor":8,"original_max_position_embeddings":8192,"high_freq_factor":4,"low_freq_factor":1})";

TEST(KivoMLXContextMetadata, ContextLimitOfDocuments) {
  // Rows that vary the scaling change one member of the accepted form, so a refusal points to that
  // member. Two number rows reach different branches: 18446744073709551615 parses as unsigned,
  // while 1e300 is a double far outside the signed range.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {R"({"max_position_embeddings": 4096})", 4096},
      {R"({"max_position_embeddings": 4096.0})", 4096},
      {R"({"max_position_embeddings": 4.096e3})", 4096},
      {R"({"max_position_embeddings": 4096.5})", std::nullopt},
      {R"({"max_position_embeddings": "4096"})", std::nullopt},
      {R"({"max_position_embeddings": true})", std::nullopt},
      {R"({"max_position_embeddings": 0})", std::nullopt},
      {R"({"max_position_embeddings": -1})", std::nullopt},
      {R"({"max_position_embeddings": 18446744073709551615})", std::nullopt},
      {R"({"max_position_embeddings": 1e300})", std::nullopt},
      {R"({"text_config": {"max_position_embeddings": 8192}, "max_position_embeddings": 4096})", 8192},
      {R"({"text_config": {}, "max_position_embeddings": 4096})", std::nullopt},
      {R"({"text_config": 5, "max_position_embeddings": 4096})", 4096},
      {R"({"max_position_embeddings": 4096, "rope_scaling": null})", 4096},
      {R"({"text_config": {"max_position_embeddings": 16384, "rope_scaling": {}}, "rope_scaling": {}})", std::nullopt},
      {R"({"max_position_embeddings": 4096, "rope_scaling": 3})", std::nullopt},
      {llama("16384", kScaling), 16384},
      {llama("131072", kScaling), std::nullopt},
      {llama("4096", kScaling), std::nullopt},
      {llama(
           "16384",
           R"({"type":"llama3","factor":8,"original_max_position_embeddings":8192,"high_freq_factor":4,"low_freq_factor":1})"),
       16384},
      {llama(
           "16384",
           R"({"rope_type":"linear","factor":8,"original_max_position_embeddings":8192,"high_freq_factor":4,"low_freq_factor":1})"),
       std::nullopt},
      {llama(
           "16384",
           R"({"rope_type":3,"type":"llama3","factor":8,"original_max_position_embeddings":8192,"high_freq_factor":4,"low_freq_factor":1})"),
       16384},
      {llama(
           "16384",
           R"({"rope_type":"llama3","factor":0.5,"original_max_position_embeddings":8192,"high_freq_factor":4,"low_freq_factor":1})"),
       std::nullopt},
      {llama("16384",
             R"({"rope_type":"llama3","factor":8,"original_max_position_embeddings":8192,"low_freq_factor":1})"),
       std::nullopt},
      {llama(
           "16384",
           R"({"rope_type":"llama3","factor":8,"original_max_position_embeddings":8192.5,"high_freq_factor":4,"low_freq_factor":1})"),
       std::nullopt},
      {R"({"model_type":"mistral","max_position_embeddings":16384,"rope_scaling":)" + kScaling + "}", std::nullopt},
      {R"({"model_type":"mistral","max_position_embeddings":16384})", 16384},
      {R"({"text_config":{"max_position_embeddings":16384,"rope_scaling":)" + kScaling + R"(},"model_type":"llama"})",
       16384},
      {"[4096]", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
  };
  // The document is printed on failure because the rows have no names.
  for (const auto& [document, expected] : cases) EXPECT_EQ(contextLimit(document), expected) << document;
}

TEST(KivoMLXContextMetadata, RefusesDocumentsOverAMillionBytes) {
  const std::string head = R"({"max_position_embeddings": 4096})";
  // Trailing spaces are valid JSON whitespace, so the document reaches exactly 1,000,000 bytes
  // without changing its meaning.
  std::string document = head + std::string(1'000'000 - head.size(), ' ');
  EXPECT_EQ(contextLimit(document), 4096);
  // One more space keeps the JSON valid, so the refusal can come only from the size check.
  document += ' ';
  EXPECT_EQ(contextLimit(document), std::nullopt);
}

}  // namespace
}  // namespace kivo
