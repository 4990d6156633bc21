// Declares the JSON coding functions of a type without pulling in the codec templates, so a
// record family's header stays light and the family instantiates its codec once in its own .cpp:
//
//   // family.h                                  // family.cpp
//   struct KivoThing { ... };                     #include "Support/json/codec.h"
//   BOOST_DESCRIBE_STRUCT(KivoThing, (), (...))   SUPPORT_JSON_DEFINE(KivoThing)
//   SUPPORT_JSON_DECLARE(KivoThing)
//
// Both macros go in the namespace of the type. Hand-shaped types write these two functions
// themselves instead of using SUPPORT_JSON_DEFINE.
#pragma once

namespace support::json {
class Writer;
class Node;
}  // namespace support::json

#define SUPPORT_JSON_DECLARE(T)                                 \
  void toJSON(::support::json::Writer& writer, const T& value); \
  void fromJSON(const ::support::json::Node& node, T& value)
