// Tagged unions: a std::variant of payload types plus one constexpr table that names the
// discriminator key and each alternative's tag. A payload is written either beside the
// discriminator in the same object (its record's fields flattened) or nested under a key of its
// own. The table is found by argument-dependent lookup on a pointer to the variant:
//
//   using AnyActionStep = std::variant<OpenApplicationStep, ReadFileStep>;
//   constexpr auto jsonUnion(const AnyActionStep*) {
//     return support::json::unionTable("AnyActionStep", "kind",
//         {{"open_application", "payload"}, {"read_file", "payload"}},
//         {.unknownCaseMessage = "Unsupported action step kind: "});
//   }
//
// Cases are matched by position, so two alternatives may carry the same payload type. Reading:
// the discriminator is required (keyNotFound/valueNotFound/typeMismatch at its key); an unknown
// tag is dataCorrupted at the discriminator; keys of other cases are ignored.
//
// The one-key form has no discriminator: the object's single key is the case's tag and holds the
// payload as a nested object ({"password": {"reference": "r"}}; a payload-free std::monostate
// case is {"randomize": {}}):
//
//   constexpr auto jsonUnion(const AuthMethod*) {
//     return support::json::oneKeyUnionTable("AuthMethod", {{"keychainKey"}, {"password"}});
//   }
//
// Reading ignores keys that name no case; none or more than one case key is a typeMismatch at the
// union itself, described as "Invalid number of keys found, expected one.".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace support::json {

struct UnionCase {
  std::string_view tag;
  std::string_view payloadKey = {};  // empty: the payload record's fields sit beside the discriminator
};

struct UnionOptions {
  // Read when the discriminator is missing or null (a present, unknown tag still fails at once).
  std::string_view fallbackDiscriminator = {};
  // When set, an unknown tag fails with this text followed directly by the tag as received;
  // otherwise with "Cannot initialize <name> from invalid String value <tag>".
  std::string_view unknownCaseMessage = {};
};

template <std::size_t N>
struct UnionTable {
  std::string_view name;
  std::string_view discriminator;
  std::array<UnionCase, N> cases;
  UnionOptions options;
};

template <std::size_t N>
constexpr UnionTable<N> unionTable(std::string_view name, std::string_view discriminator, const UnionCase (&cases)[N],
                                   UnionOptions options = {}) {
  UnionTable<N> t{name, discriminator, {}, options};
  for (std::size_t i = 0; i < N; ++i) t.cases[i] = cases[i];
  return t;
}

// A table of the one-key form (an empty discriminator marks it).
template <std::size_t N>
constexpr UnionTable<N> oneKeyUnionTable(std::string_view name, const UnionCase (&cases)[N]) {
  UnionTable<N> t{name, {}, {}, {}};
  for (std::size_t i = 0; i < N; ++i) t.cases[i] = cases[i];
  return t;
}

inline constexpr std::string_view oneKeyUnionCountMessage = "Invalid number of keys found, expected one.";

}  // namespace support::json
