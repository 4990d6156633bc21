// The descriptive parts of an artifact's evidence: where the produced file lies, its shape, who
// produced it from what, and where it was staged. Each validates on its own and reads strictly;
// the staged path is bounded in length only, as nothing here opens it.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "Support/json/declare.h"

namespace kivo {

// A path, a URI or both.
struct KivoArtifactLocalReference {
  static constexpr std::string_view contractName = "localReference";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  std::optional<std::string> path;
  std::optional<std::string> uri;

  void validate() const;
  friend bool operator==(const KivoArtifactLocalReference& a, const KivoArtifactLocalReference& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactLocalReference, (), (path, uri))
SUPPORT_JSON_DECLARE(KivoArtifactLocalReference);

// Counts of the file's parts; every present count is 0 or more.
struct KivoArtifactShapeMetadata {
  static constexpr std::string_view contractName = "shape";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  std::optional<std::int64_t> pageCount;
  std::optional<std::int64_t> rowCount;
  std::optional<std::int64_t> columnCount;
  std::optional<std::int64_t> sheetCount;
  std::optional<std::int64_t> slideCount;

  void validate() const;
  friend bool operator==(const KivoArtifactShapeMetadata& a, const KivoArtifactShapeMetadata& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactShapeMetadata, (), (pageCount, rowCount, columnCount, sheetCount, slideCount))
SUPPORT_JSON_DECLARE(KivoArtifactShapeMetadata);

struct KivoArtifactProvenance {
  static constexpr std::string_view contractName = "provenance";
  static constexpr std::string_view jsonDefaultedFields[] = {"sourceIDs"};
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules(jsonDefaultedFields);

  std::string rendererID;
  std::optional<std::string> rendererVersion;
  std::vector<std::string> sourceIDs;
  std::optional<std::string> workspaceID;
  std::string generatedAt;
  std::optional<std::string> host;

  void validate() const;
  friend bool operator==(const KivoArtifactProvenance& a, const KivoArtifactProvenance& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactProvenance, (),
                      (rendererID, rendererVersion, sourceIDs, workspaceID, generatedAt, host))
SUPPORT_JSON_DECLARE(KivoArtifactProvenance);

struct KivoArtifactStagingMetadata {
  static constexpr std::string_view contractName = "staging";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  std::string rootReference;
  std::string relativePath;
  std::string stagedAt;

  void validate() const;
  friend bool operator==(const KivoArtifactStagingMetadata& a, const KivoArtifactStagingMetadata& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactStagingMetadata, (), (rootReference, relativePath, stagedAt))
SUPPORT_JSON_DECLARE(KivoArtifactStagingMetadata);

}  // namespace kivo
