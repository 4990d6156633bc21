#include "Brannic/core/output_redaction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Brannic/core/testing/regex_output_redaction.h"

namespace brannic {
namespace {

struct RedactionCase {
  const char* input;
  const char* workspace;
  const char* expected;
};

// Each case holds the hand-written matchers to the written-out result and to the regular-
// expression redaction they replaced, with `homes` as the running user's home spellings.
void expectCases(const std::vector<RedactionCase>& cases, const std::vector<std::string>& homes = {}) {
  for (const RedactionCase& c : cases) {
    const std::optional<std::string_view> root = std::string_view(c.workspace);
    const std::string redacted = redactCommandOutput(c.input, root, homes);
    EXPECT_EQ(redacted, c.expected) << c.input;
    EXPECT_EQ(redacted, testing::regexRedactCommandOutput(c.input, root, homes)) << c.input;
  }
}

TEST(RunnerHostOutputRedaction, MasksAsATable) {
  expectCases({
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
  });
  EXPECT_EQ(redactCommandOutput("/w/a /w/b", std::nullopt), "/w/a /w/b");
  EXPECT_EQ(redactCommandOutput("", std::string_view("/w")), "");
}

TEST(RunnerHostOutputRedaction, CredentialAssignmentEdges) {
  expectCases({
      // The word may sit inside another word; white space of any kind, line breaks included,
      // may surround the ":" or "=".
      {"mytoken=1", "", "my<redacted>"},
      {"secret\n=\t\n v next", "", "<redacted> next"},
      {"cookie\xC2\xA0:\xE3\x80\x80v", "", "<redacted>"},
      // A value needs at least one character; ":" and "=" may start it.
      {"password=", "", "password="},
      {"password= ,x", "", "password= ,x"},
      {"password==x", "", "<redacted>"},
      {"token:=:", "", "<redacted>"},
      // Only one "_" or "-" joins "api"/"private" and "key".
      {"api__key=1 api_-key=2", "", "api__key=1 api_-key=2"},
      {"API-KEY=1 Private_Key=2", "", "<redacted> <redacted>"},
      // Full case folding: sharp s is "ss", the long s is "s", the Kelvin sign is "k"; a letter
      // whose folding adds a mark (dotted capital I) matches nothing.
      {"pa\xC3\x9Fword=1", "", "<redacted>"},
      {"PA\xE1\xBA\x9EWD=1", "", "<redacted>"},
      {"\xC5\xBF"
       "ecret=1 to\xE2\x84\xAA"
       "en=2",
       "", "<redacted> <redacted>"},
      {"ap\xC4\xB0_key=1", "", "ap\xC4\xB0_key=1"},
      // The value stops at white space, "," and ";" only.
      {"authorization: Bearer abc", "", "<redacted> abc"},
      {"passwd=a/b@c:d;e", "", "<redacted>;e"},
      // Consumed words are not looked at again; the scan resumes after each match.
      {"token=password=x secret", "", "<redacted> secret"},
  });
}

TEST(RunnerHostOutputRedaction, UrlUserInfoEdges) {
  expectCases({
      // The user part may itself hold ":"; the password part needs at least one character.
      {"https://a:b:c@h", "", "https://<redacted>@h"},
      {"https://a::@h", "", "https://<redacted>@h"},
      {"https://a:@h https://:b@h", "", "https://a:@h https://:b@h"},
      // "/", "@" or white space before the "@" ends the chance.
      {"https://a:b/c@h http://a b:c@h", "", "https://a:b/c@h http://a b:c@h"},
      // Scheme letters fold; the optional "s" by simple folding (the long s counts).
      {"HtTpS://u:p@h http\xC5\xBF://u:p@h", "", "HtTpS://<redacted>@h http\xC5\xBF://<redacted>@h"},
      {"ftp://u:p@h xhttp://u:p@h", "", "ftp://u:p@h xhttp://<redacted>@h"},
      {"https://u:p@@h", "", "https://<redacted>@@h"},
  });
}

TEST(RunnerHostOutputRedaction, UserHomeAndWorkspaceEdges) {
  expectCases({
      {"/Users/a/Users/b", "", "<user-home><user-home>"},
      {"/Users//x /users/x", "", "/Users//x /users/x"},
      {"/Users/kim\tnext", "", "<user-home>\tnext"},
      // The root is literal and case-sensitive, replaced before the home pattern looks.
      {"/Users/kim/proj /USERS/kim/proj", "/Users/kim/proj", "<workspace> /USERS/kim/proj"},
      {"aaa", "aa", "<workspace>a"},
  });
}

TEST(RunnerHostOutputRedaction, LinuxHomesAndTheUsersOwnHome) {
  expectCases({
      {"see /home/alice/notes.txt", "", "see <user-home>/notes.txt"},
      {"/home/alice /home/bob:/x /home/ /home//x", "", "<user-home> <user-home>/x /home/ /home//x"},
      {"/HOME/alice /homes/alice", "", "/HOME/alice /homes/alice"},
      {"/home/kim/proj/a /home/kim/other", "/home/kim/proj", "<workspace>/a <user-home>/other"},
  });
  // A home outside /home and /Users, in each of its spellings; a longer name beside it stays.
  const std::vector<std::string> homes = homeSpellings("/var//lib/kim/");
  EXPECT_EQ(homes, (std::vector<std::string>{"/var//lib/kim", "/var/lib/kim"}));
  expectCases(
      {
          {"cat /var/lib/kim/.profile", "", "cat <user-home>/.profile"},
          {"cd /var//lib/kim; ls /var/lib/kim", "", "cd <user-home>; ls <user-home>"},
          {"'/var/lib/kim' (/var/lib/kim)", "", "'<user-home>' (<user-home>)"},
          {"/var/lib/kimberly /var/lib/kim.old /var/lib/kim-2 /var/lib/kim_x", "",
           "/var/lib/kimberly /var/lib/kim.old /var/lib/kim-2 /var/lib/kim_x"},
          {"/var/lib/kim/ws/a /var/lib/kim/b", "/var/lib/kim/ws", "<workspace>/a <user-home>/b"},
          {"token=/var/lib/kim/t", "", "<redacted>"},
      },
      homes);
  // Characters the regular-expression reference must quote, and a home with white space.
  expectCases({{"x /o+t(h)e[r] $h*me?/y /my home/z", "", "x <user-home>/y <user-home>/z"}},
              {"/o+t(h)e[r] $h*me?", "/my home"});
  // Homes that name nothing to mask.
  for (const char* home : {"", "/", "//", "relative/home", "~/x", "/a\xFF"}) {
    EXPECT_TRUE(homeSpellings(home).empty()) << home;
  }
}

TEST(RunnerHostOutputRedaction, TheRunningUsersHomeComesFromTheEnvironment) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') GTEST_SKIP() << "HOME is not an absolute path here";
  EXPECT_EQ(runningUserHomeSpellings(), homeSpellings(home));
  const std::vector<std::string>& spellings = runningUserHomeSpellings();
  if (spellings.empty()) GTEST_SKIP() << "HOME names the root directory";
  EXPECT_EQ(redactCommandOutput("at " + spellings.front() + "/x", std::nullopt), "at <user-home>/x");
}

TEST(RunnerHostOutputRedaction, IllFormedUtf8BecomesReplacementCharacters) {
  // One U+FFFD per maximal ill-formed subpart, as a UTF-16 conversion yields.
  expectCases({
      {"a\xFF"
       "b",
       "",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"password=\xC3(", "", "<redacted>"},
      {"\xF0\x9F\x98\x80 ok", "", "\xF0\x9F\x98\x80 ok"},
  });
  const std::string withNul("x\0token=1", 9);
  EXPECT_EQ(redactCommandOutput(withNul, std::nullopt), std::string("x\0<redacted>", 12));
}

}  // namespace
}  // namespace brannic
