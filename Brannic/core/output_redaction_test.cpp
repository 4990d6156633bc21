#include "Brannic/core/output_redaction.h"

#include <gtest/gtest.h>

namespace brannic {
namespace {

struct RedactionCase {
  const char* input;
  const char* workspace;
  const char* expected;
};

TEST(RunnerHostOutputRedaction, MasksAsATable) {
  const RedactionCase cases[] = {
      {"nothing to see", "/w", "nothing to see"},
      {"built /Users/kim/proj/out.o", "/Users/kim/proj", "built <workspace>/out.o"},
      {"see /Users/kim/other/file", "/Users/kim/proj", "see <user-home>/other/file"},
      {"bare /Users/ prefix", "", "bare /Users/ prefix"},
      {"PASSWORD=hunter2, next", "", "<redacted>, next"},
      {"token : abc;rest", "", "<redacted>;rest"},
      {"api_key=1 api-key=2 apikey=3", "", "<redacted> <redacted> <redacted>"},
      {"private_key=1 private-key=2 privatekey=3", "", "<redacted> <redacted> <redacted>"},
      {"the token is here", "", "the token is here"},
      {"clone https://alice:s3cret@host/repo", "", "clone https://<redacted>@host/repo"},
      {"clone HTTP://alice:s3cret@host/repo", "", "clone HTTP://<redacted>@host/repo"},
      {"clone https://alice@host/repo", "", "clone https://alice@host/repo"},
      {"url https://token:abc@host/x y", "", "url https://<redacted> y"},
  };
  for (const RedactionCase& c : cases) {
    EXPECT_EQ(redactCommandOutput(c.input, std::string_view(c.workspace)), c.expected) << c.input;
  }
  EXPECT_EQ(redactCommandOutput("/w/a /w/b", std::nullopt), "/w/a /w/b");
}

}  // namespace
}  // namespace brannic
