/*
 * Bounds what is held about a page's tools, whether it is built in code or read from JSON.
 * Decoding a state fills a temporary and then passes it through the state's `make`, so both routes
 * share one set of limits. A tool's own limits apply only in its `make`, since its JSON coding is
 * the derived one.
 */
#include "KivoProtocol/surfaces/webmcp_state.h"

#include <algorithm>

#include "Support/json/codec.h"
#include "Support/text/graphemes.h"

namespace kivo {
namespace {

// The limit counts characters, not bytes: 300 times "é" passes a limit of 300 and takes 600 bytes.
std::string cut(std::string_view text, std::size_t limit) {
  return std::string(support::text::prefixCharacters(text, limit));
}

}  // namespace

KivoWebMCPToolSummary KivoWebMCPToolSummary::make(std::string_view name, std::string_view title,
                                                  std::string_view description, std::string_view inputSchema,
                                                  std::string_view schemaDigest, std::string_view origin,
                                                  bool readOnlyHint, bool untrustedContentHint) {
  // Filled by position, so the order must follow the struct's fields; two swapped texts would
  // still compile.
  return {cut(name, nameLimit),
          cut(title, titleLimit),
          cut(description, descriptionLimit),
          cut(inputSchema, inputSchemaLimit),
          cut(schemaDigest, schemaDigestLimit),
          cut(origin, originLimit),
          readOnlyHint,
          untrustedContentHint};
}

KivoWebMCPState KivoWebMCPState::make(std::string_view source, KivoWebMCPStatus status, std::string_view origin,
                                      std::int64_t toolCount, std::vector<KivoWebMCPToolSummary> tools,
                                      std::string_view generation, std::optional<std::string> pageURL,
                                      std::string_view detail, std::optional<support::Date> discoveredAt) {
  if (tools.size() > toolLimit) tools.resize(toolLimit);
  // Must follow the resize and precede the move of `tools`. Three tools with a count of 9 give 3;
  // no tools with a count of 50 give 32, so a count can stand without its list.
  const auto cap = static_cast<std::int64_t>(tools.empty() ? toolLimit : tools.size());
  KivoWebMCPState state;
  state.source = cut(source, sourceLimit);
  state.status = status;
  state.origin = cut(origin, originLimit);
  state.toolCount = toolCount < 0 ? 0 : std::min(toolCount, cap);
  state.tools = std::move(tools);
  state.generation = cut(generation, generationLimit);
  state.pageURL = std::move(pageURL);
  state.detail = cut(detail, detailLimit);
  state.discoveredAt = discoveredAt;
  return state;
}

SUPPORT_JSON_DEFINE(KivoWebMCPToolSummary);

void toJSON(support::json::Writer& writer, const KivoWebMCPState& value) {
  support::json::encodeDerived(writer, value);
}

// Every key may be missing or null; what was read then passes the same limits as `make`. A
// missing or null count stays 0 whatever the list holds.
void fromJSON(const support::json::Node& node, KivoWebMCPState& value) {
  KivoWebMCPState read;
  support::json::decodeDerived(node, read);
  // Only the members taken by value are moved; the other texts go as views into `read`, which
  // outlives the call.
  value = KivoWebMCPState::make(read.source, read.status, read.origin, read.toolCount, std::move(read.tools),
                                read.generation, std::move(read.pageURL), read.detail, read.discoveredAt);
}

}  // namespace kivo
