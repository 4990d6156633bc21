// The WebMCP tools a web page offers the agent, and whether the page offers WebMCP at all. The
// `make` functions cut every text taken from the page to a character limit (whole user-perceived
// characters) and bound the tool list to 32. The state is the one lenient browser record: each of
// its keys may be missing or null and takes a default (together: a page without WebMCP), and its
// decoding applies the same limits; a tool decodes strictly and is not cut.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/rules.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoWebMCPStatus, (unsupported, "unsupported"), (available, "available"),
                         (discovered, "discovered"), (stale, "stale"), (blocked, "blocked"), (error, "error"));

struct KivoWebMCPToolSummary {
  static constexpr std::size_t nameLimit = 128;
  static constexpr std::size_t titleLimit = 180;
  static constexpr std::size_t descriptionLimit = 600;
  static constexpr std::size_t inputSchemaLimit = 8000;
  static constexpr std::size_t schemaDigestLimit = 64;
  static constexpr std::size_t originLimit = 300;

  std::string name;
  std::string title;
  std::string description;
  std::string inputSchema;  // JSON text
  std::string schemaDigest;
  std::string origin;
  bool readOnlyHint = false;
  bool untrustedContentHint = false;

  static KivoWebMCPToolSummary make(std::string_view name, std::string_view title, std::string_view description,
                                    std::string_view inputSchema, std::string_view schemaDigest,
                                    std::string_view origin, bool readOnlyHint, bool untrustedContentHint);

  friend bool operator==(const KivoWebMCPToolSummary&, const KivoWebMCPToolSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoWebMCPToolSummary, (),
                      (name, title, description, inputSchema, schemaDigest, origin, readOnlyHint, untrustedContentHint))
SUPPORT_JSON_DECLARE(KivoWebMCPToolSummary);

struct KivoWebMCPState {
  static constexpr std::size_t sourceLimit = 32;
  static constexpr std::size_t originLimit = 300;
  static constexpr std::size_t toolLimit = 32;
  static constexpr std::size_t generationLimit = 64;
  static constexpr std::size_t detailLimit = 300;

  // The defaults are what decoding gives a missing or null key.
  std::string source = "webmcp";
  KivoWebMCPStatus status = KivoWebMCPStatus::unsupported;
  std::string origin;
  std::int64_t toolCount = 0;
  std::vector<KivoWebMCPToolSummary> tools;
  std::string generation;
  std::optional<std::string> pageURL;
  std::string detail = "WebMCP is not available on this page.";
  std::optional<support::Date> discoveredAt;

  // Texts cut to their limits, the first 32 tools kept, and the count clamped to [0, number of
  // tools kept], or to [0, 32] when none is kept. `pageURL` is kept whole.
  static KivoWebMCPState make(std::string_view source, KivoWebMCPStatus status, std::string_view origin,
                              std::int64_t toolCount, std::vector<KivoWebMCPToolSummary> tools,
                              std::string_view generation, std::optional<std::string> pageURL, std::string_view detail,
                              std::optional<support::Date> discoveredAt);

  // The page's tools may be used: status available or discovered.
  bool isUsable() const { return status == KivoWebMCPStatus::available || status == KivoWebMCPStatus::discovered; }

  friend bool operator==(const KivoWebMCPState&, const KivoWebMCPState&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoWebMCPState, (),
                      (source, status, origin, toolCount, tools, generation, pageURL, detail, discoveredAt))
constexpr support::json::ReadingRules jsonReadingRules(const KivoWebMCPState*) {
  return {.explicitNull = support::json::ExplicitNull::useDefault, .missingKey = support::json::MissingKey::useDefault};
}
SUPPORT_JSON_DECLARE(KivoWebMCPState);

}  // namespace kivo
