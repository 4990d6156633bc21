/*
 * Parses a model configuration, chooses the object that holds the limit, and then decides whether
 * its rope scaling lets that limit stand. The small readers turn a missing or wrongly typed member
 * into an empty optional, so the main function can leave at the first doubt. Elements and string
 * views refer to the parser's memory and must not outlive the call.
 */
#include "KivoProtocol/surfaces/context_limit.h"

#include <simdjson.h>

#include <cmath>

namespace kivo::KivoMLXContextMetadata {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// A JSON null is still returned as an element; callers that treat null as absent pass the result
// through nonNull.
std::optional<element> member(object o, std::string_view key) {
  element value;
  if (o.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

// A JSON number (never a boolean) whose value is an integer in the signed 64-bit range; a zero
// fraction counts.
std::optional<std::int64_t> wholeNumber(const std::optional<element>& value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case element_type::INT64: return int64_t(*value);
    case element_type::UINT64: return std::nullopt;  // above the signed range
    case element_type::DOUBLE: {
      const double d = double(*value);
      if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
      // The bounds are -2^63 and 2^63. The upper one is excluded because the largest signed value
      // is 2^63 - 1, and casting a double beyond the range is undefined behaviour.
      if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::optional<double> positiveNumber(const std::optional<element>& value) {
  if (!value) return std::nullopt;
  double d = 0;
  switch (value->type()) {
    case element_type::INT64: d = static_cast<double>(int64_t(*value)); break;
    case element_type::UINT64: d = static_cast<double>(uint64_t(*value)); break;
    case element_type::DOUBLE: d = double(*value); break;
    default: return std::nullopt;
  }
  if (!std::isfinite(d) || d <= 0) return std::nullopt;
  return d;
}

std::optional<std::string_view> text(const std::optional<element>& value) {
  if (!value || value->type() != element_type::STRING) return std::nullopt;
  return std::string_view(*value);
}

std::optional<element> nonNull(const std::optional<element>& value) {
  if (!value || value->is_null()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> contextLimit(std::string_view document) {
  if (document.size() > kMaximumDocumentBytes) return std::nullopt;
  simdjson::dom::parser parser;
  element rootElement;
  // The last argument lets simdjson copy the input into a padded buffer, which it needs because
  // the view promises no readable bytes past its end.
  if (parser.parse(document.data(), document.size(), true).get(rootElement) != simdjson::SUCCESS) return std::nullopt;
  object root;
  if (rootElement.get_object().get(root) != simdjson::SUCCESS) return std::nullopt;

  std::optional<object> textConfig;
  // A text_config that is no object is ignored, but an empty object is chosen and then yields no
  // limit; the root's limit is not a fallback.
  if (auto candidate = member(root, "text_config"); candidate && candidate->is_object()) {
    textConfig = object(*candidate);
  }
  const object config = textConfig ? *textConfig : root;

  const auto limit = wholeNumber(member(config, "max_position_embeddings"));
  if (!limit || *limit < 1) return std::nullopt;

  const auto rootScaling = nonNull(member(root, "rope_scaling"));
  const auto textScaling = textConfig ? nonNull(member(*textConfig, "rope_scaling")) : std::nullopt;
  // With scaling in both places there is no rule for which one applies, so even equal entries are
  // refused.
  if (rootScaling && textScaling) return std::nullopt;
  if (!rootScaling && !textScaling) return limit;
  const element scalingElement = rootScaling ? *rootScaling : *textScaling;
  if (!scalingElement.is_object()) return std::nullopt;
  const object scaling = object(scalingElement);

  auto modelType = text(member(config, "model_type"));
  if (!modelType) modelType = text(member(root, "model_type"));
  if (!modelType || *modelType != "llama") return std::nullopt;

  // A rope_type that is not text counts as missing and type is tried; a text other than llama3 is
  // final.
  auto scalingType = text(member(scaling, "rope_type"));
  if (!scalingType) scalingType = text(member(scaling, "type"));
  if (!scalingType || *scalingType != "llama3") return std::nullopt;

  const auto factor = positiveNumber(member(scaling, "factor"));
  if (!factor || *factor < 1.0) return std::nullopt;
  const auto base = positiveNumber(member(scaling, "original_max_position_embeddings"));
  if (!base || *base != std::trunc(*base)) return std::nullopt;
  if (!positiveNumber(member(scaling, "high_freq_factor")) || !positiveNumber(member(scaling, "low_freq_factor"))) {
    return std::nullopt;
  }
  const auto declared = static_cast<double>(*limit);
  if (*base > declared) return std::nullopt;
  // Scaling must reach the declared limit: 8 * 8192 = 65536 covers 16384, but not 131072.
  if (*factor * *base >= declared) return limit;
  return std::nullopt;
}

}  // namespace kivo::KivoMLXContextMetadata
