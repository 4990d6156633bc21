/*
 * Pins down how ExtensionValue crosses into JSON and back. The first two tests go through
 * jsonData, which yields compact text for arrays and dictionaries and nullopt for the rest; the
 * last goes through jsonObject, which applies the same top-level rule when reading. Each test
 * builds its own values and shares no state.
 */
#include "Platform/webext/extension_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::webext {
namespace {

using Value = ExtensionValue;

TEST(ExtensionValueJSON, WritesCompactWithSlashesEscapedAndMembersInOrder) {
  const Value message = Value::dictionary({
      {"url", Value("https://example.com/a")},
      {"count", Value(3)},
      {"ratio", Value(0.5)},
      {"flags", Value::array({Value(true), Value(false), Value()})},
      {"empty", Value::dictionary({})},
      {"text", Value("line\n\"quoted\" \xc3\xa9")},
  });
  // The expected text is split in two because a raw string would keep \xc3\xa9 as typed; the
  // ordinary literal turns them into the two UTF-8 bytes.
  EXPECT_EQ(jsonData(message),
            R"({"url":"https:\/\/example.com\/a","count":3,"ratio":0.5,"flags":[true,false,null],"empty":{},)"
            "\"text\":\"line\\n\\\"quoted\\\" \xc3\xa9\"}");
  EXPECT_EQ(jsonData(Value::array({})), "[]");
}

TEST(ExtensionValueJSON, RefusesWhatJSONCannotCarry) {
  // The first four fail for being scalars at the top level, the others for a leaf, however deeply
  // nested.
  const Value refused[] = {
      Value("top-level text"),
      Value(7),
      Value(),
      Value(true),
      Value(OpaqueObject{"NSDate"}),
      Value::array({Value(OpaqueObject{"NSData"})}),
      Value::dictionary({{"deep", Value::array({Value(std::numeric_limits<double>::quiet_NaN())})}}),
      Value::array({Value(std::numeric_limits<double>::infinity())}),
      Value::array({Value(std::string("\xff\xfe"))}),
  };
  for (const Value& value : refused) EXPECT_EQ(jsonData(value), std::nullopt);
}

TEST(ExtensionValueJSON, ReadsOnlyArraysAndObjects) {
  const auto object = jsonObject(R"({"ok":true,"items":[1,2.5,"a\/b",null]})");
  ASSERT_TRUE(object);
  // Stops the test here if the member is absent, since the next line dereferences the pointer.
  ASSERT_NE(object->find("ok"), nullptr);
  EXPECT_EQ(*object->find("ok"), Value(true));
  EXPECT_EQ(*object->find("items"), Value::array({Value(1), Value(2.5), Value("a/b"), Value()}));
  EXPECT_TRUE(jsonObject("[]"));
  for (const char* text : {"\"text\"", "7", "null", "true", "{\"ok\":", "", "{} {}", "[1,]"}) {
    EXPECT_EQ(jsonObject(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace platform::webext
