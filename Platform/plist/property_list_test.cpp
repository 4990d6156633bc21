/*
 * Checks that parsePropertyList reads XML and binary input into the same kind of PropertyList
 * value, that writeXMLPropertyList gives text which parses back to an equal value, and that
 * malformed input ends in PropertyListError. The lookups return pointers, which the tests
 * dereference where the entry must exist and compare with null where it must not. No state is
 * shared between the tests.
 */
#include "Platform/plist/property_list.h"

#include <gtest/gtest.h>

namespace platform::plist {
namespace {

TEST(PropertyList, ReadsXMLWithKeysInOrder) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.apple.dt.Xcode</string>
  <key>CFBundleShortVersionString</key><string>16.2</string>
  <key>Count</key><integer>3</integer>
  <key>Flags</key><array><true/><false/><real>1.5</real></array>
</dict></plist>)";
  const PropertyList info = parsePropertyList(xml);
  ASSERT_TRUE(info.isDictionary());
  EXPECT_EQ(info.members().front().first, "CFBundleIdentifier");
  EXPECT_EQ(*info.text("CFBundleIdentifier"), "com.apple.dt.Xcode");
  EXPECT_EQ(*info.text("CFBundleShortVersionString"), "16.2");
  // The key exists, but its value is an integer, and text() answers for strings alone. The next
  // line reads the same entry through find().
  EXPECT_EQ(info.text("Count"), nullptr);
  EXPECT_EQ(*info.find("Count")->asInteger(), 3u);
  EXPECT_EQ(info.find("Flags")->asArray()->size(), 3u);
  EXPECT_EQ(info.find("Absent"), nullptr);
}

// The bytes contain zeros, so the string is built with an explicit length of 126; without it the
// text would end at the first zero.
TEST(PropertyList, ReadsTheBinaryEncoding) {
  // {"CFBundleIdentifier": "com.apple.dt.Xcode", "CFBundleShortVersionString": "16.2"}, binary.
  const std::string binary(
      "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12"
      "\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65\x6e\x74\x69\x66\x69"
      "\x65\x72\x5f\x10\x1a\x43\x46\x42\x75\x6e\x64\x6c\x65\x53\x68\x6f"
      "\x72\x74\x56\x65\x72\x73\x69\x6f\x6e\x53\x74\x72\x69\x6e\x67\x5f"
      "\x10\x12\x63\x6f\x6d\x2e\x61\x70\x70\x6c\x65\x2e\x64\x74\x2e\x58"
      "\x63\x6f\x64\x65\x54\x31\x36\x2e\x32\x08\x0d\x22\x3f\x54\x00\x00"
      "\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x59",
      126);
  const PropertyList info = parsePropertyList(binary);
  EXPECT_EQ(*info.text("CFBundleIdentifier"), "com.apple.dt.Xcode");
  EXPECT_EQ(*info.text("CFBundleShortVersionString"), "16.2");
}

TEST(PropertyList, WrittenXMLReadsBackEqual) {
  // Mixes text, an integer, raw bytes including 0 and 255, and a nested array. 2.25 has an exact
  // binary form, so the comparison after the trip through text can be exact.
  const PropertyList value = PropertyList::dictionary({
      {"Name", PropertyList("MacOSX")},
      {"Version", PropertyList(std::uint64_t{15})},
      {"Data", PropertyList(PropertyList::Data{0, 1, 255})},
      {"Nested", PropertyList(PropertyList::Array{PropertyList(true), PropertyList(2.25)})},
  });
  const std::string xml = writeXMLPropertyList(value);
  EXPECT_NE(xml.find("<key>Name</key>"), std::string::npos);
  EXPECT_EQ(parsePropertyList(xml), value);
}

TEST(PropertyList, RefusesWhatIsNoPropertyList) {
  for (const std::string& bytes : {std::string(), std::string("{\"json\":1}"), std::string("<plist><dict><key>a</key>"),
                                   std::string("bplist00\x01\x02", 10)}) {
    EXPECT_THROW(parsePropertyList(bytes), PropertyListError) << bytes;
  }
  // The closing tags match the opening ones, so the nesting, two arrays beyond the limit, is what
  // gets refused here.
  std::string deep = "<plist>";
  for (int i = 0; i < kMaximumPropertyListDepth + 2; ++i) deep += "<array>";
  for (int i = 0; i < kMaximumPropertyListDepth + 2; ++i) deep += "</array>";
  EXPECT_THROW(parsePropertyList(deep + "</plist>"), PropertyListError);
}

}  // namespace
}  // namespace platform::plist
