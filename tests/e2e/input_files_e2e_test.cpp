// The files a person names on korvane's command line, as a person meets them: each is read
// through a symbolic link as every Linux tool reads it, and a file that is not what the command
// takes is named with what is wrong with it, in plain words, once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

namespace stdfs = std::filesystem;

// Names files on korvane's command line and checks how each is read or refused. The fixture sets
// up operator storage and a files directory; linked() and written() fill it, the first returning a
// link to the document and the second its plain path. Tables are built in full before their loop
// starts, so their documents exist before the first row runs. Documents named through a link must
// be accepted, malformed ones must give one exact message, and guest sources follow stricter rules
// that refuse a link.
constexpr const char* kPlan = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The planID here is the one given to --plan. The text has a fixed form because the stored journal
// is later compared with it byte for byte.
std::string journalDocument() {
  return std::string("{\"planID\":\"") + kPlan +
         "\",\"startedAt\":700000000,\"status\":\"approved\",\"stepResults\":[]}";
}

class InputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.run({"storage", "setup"}).exitStatus, 0);
    // create_directory makes a single level, so the session root has to exist already; this line
    // must come before linked() or written() is used.
    stdfs::create_directory(files());
  }
  std::string ws() const { return session_.workspace(); }
  std::string files() const { return session_.root() + "/files"; }
  // `content` in files/NAME, and the path of a link to it beside the directory.
  std::string linked(const std::string& name, const std::string& content) const {
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // before the link is handed out.
    std::ofstream(files() + "/" + name, std::ios::binary) << content;
    const std::string link = session_.root() + "/link-to-" + name;
    // create_symlink throws when the link already exists, so a name can be used only once in a
    // test.
    stdfs::create_symlink(files() + "/" + name, link);
    return link;
  }
  std::string written(const std::string& name, const std::string& content) const {
    const std::string path = files() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  KorvaneSession session_;
};

TEST_F(InputFiles, EachCommandReadsAFileNamedThroughALink) {
  const std::string saved = session_.root() + "/request.json";
  // --no-send only saves the request. sent.txt must therefore not come from this command but from
  // the "mutation send" row, which reads the request through a link.
  const KorvaneRun prepared = session_.run({"mutate", "create", "--root", ws(), "--path", "sent.txt", "--content",
                                            "sent through a link", "--save-request", saved, "--no-send"});
  ASSERT_EQ(prepared.exitStatus, 0) << prepared.standardError;
  const std::string savedLink = session_.root() + "/link-to-request.json";
  // The link is made by hand because korvane wrote this file, not linked().
  stdfs::create_symlink(saved, savedLink);

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string first;  // the start of the report's first line
  };
  // The linked() calls run while the table is being built, so a failure there stops the test
  // before any row is tried.
  const Case cases[] = {
      {"widgets publish --snapshot",
       {"widgets", "publish", "--snapshot",
        linked("snapshot.json",
               R"({"updatedAt":5,"state":"idle","heartbeatPercent":42,"heartbeatLabel":"ok",)"
               R"("screenWatchEnabled":false,"screenWatchSummary":"","bubbleText":"b","isThinking":false,)"
               R"("isListening":false})")},
       "suite: "},
      {"widgets publish --memories", {"widgets", "publish", "--memories", linked("memories.json", "[]")}, "suite: "},
      {"widgets publish --tasks", {"widgets", "publish", "--tasks", linked("tasks.json", "[]")}, "suite: "},
      {"widgets publish --focus",
       {"widgets", "publish", "--focus", linked("focus.json", R"({"isActive":true,"duration":60})")},
       "suite: "},
      {"journal write --file",
       {"journal", "write", "--plan", kPlan, "--file", linked("journal.json", journalDocument())},
       "planID: "},
      {"mutate --content-file",
       {"mutate", "create", "--root", ws(), "--path", "from-link.txt", "--content-file",
        linked("content.txt", "content through a link")},
       "requestID: "},
      {"mutation send", {"mutation", "send", savedLink}, "requestID: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KorvaneRun run = session_.run(c.words);
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    // Only the start of the first line is compared, since the identifier after "requestID: " is
    // new on each run.
    EXPECT_EQ(firstLine(run.standardOutput).substr(0, c.first.size()), c.first) << run.standardOutput;
  }
  // The exit status alone would not show which bytes were read. The file in the workspace holds
  // the text behind the link, not the path of its target.
  EXPECT_EQ(readFile(ws() + "/from-link.txt"), "content through a link");
  EXPECT_EQ(readFile(ws() + "/sent.txt"), "sent through a link");
  // The journal is stored under its plan identifier with its text unchanged, neither reordered nor
  // reformatted.
  EXPECT_EQ(readFile(session_.operatorStorage() + "/journals/" + kPlan + ".json"), journalDocument());
}

// A document that is not what the command takes: the message names the file and says once what
// is wrong, where a person would look for it.
TEST_F(InputFiles, ABadDocumentIsNamedWithWhatIsWrongWithIt) {
  const std::string truncated =
      written("truncated.json", std::string("{\"planID\":\"") + kPlan + "\",\n\"startedAt\":");
  // One empty object serves three commands, and each must name the first key it requires itself:
  // planID, updatedAt or schemaVersion.
  const std::string emptyObject = written("empty-object.json", "{}");
  // planID is present here, so the check gets one key further than with the empty object and names
  // startedAt. Keys that are also missing after it are not listed.
  const std::string missingKey = written("missing-key.json", std::string("{\"planID\":\"") + kPlan + "\"}");
  const std::string wrongType =
      written("wrong-type.json",
              std::string("{\"planID\":\"") + kPlan + "\",\"startedAt\":\"soon\",\"status\":\"x\",\"stepResults\":[]}");
  // A file of no bytes has its own message and is not reported as JSON that ends early.
  const std::string empty = written("empty.json", "");
  // The text is 15 characters long with its one space, so it ends at column 16, where the closing
  // brace is expected.
  const std::string cutSnapshot = written("cut-snapshot.json", "{\"updatedAt\": 5");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string message;  // the whole of standard error
  };
  const auto journal = [](const std::string& path) {
    return std::vector<std::string>{"journal", "write", "--plan", kPlan, "--file", path};
  };
  const Case cases[] = {
      {"truncated journal", journal(truncated),
       "korvane: the journal \"" + truncated +
           "\" is not valid JSON: it ends early, at line 2, column 13 (expected '[', '{', or a literal)\n"},
      {"empty object as a journal", journal(emptyObject),
       "korvane: the journal \"" + emptyObject + "\" lacks the required key \"planID\"\n"},
      {"journal missing a key", journal(missingKey),
       "korvane: the journal \"" + missingKey + "\" lacks the required key \"startedAt\"\n"},
      {"journal with a value of the wrong type", journal(wrongType),
       "korvane: the journal \"" + wrongType + "\" has a string at \"startedAt\", where a number is required\n"},
      {"empty journal", journal(empty), "korvane: the journal \"" + empty + "\" is empty, not a JSON document\n"},
      {"truncated snapshot",
       {"widgets", "publish", "--snapshot", cutSnapshot},
       "korvane: --snapshot \"" + cutSnapshot +
           "\" is not valid JSON: it ends early, at line 1, column 16 (expected '}')\n"},
      {"empty object as a snapshot",
       {"widgets", "publish", "--snapshot", emptyObject},
       "korvane: --snapshot \"" + emptyObject + "\" lacks the required key \"updatedAt\"\n"},
      {"empty object as a saved request",
       {"mutation", "send", emptyObject},
       "korvane: the workspace mutation request \"" + emptyObject + "\" lacks the required key \"schemaVersion\"\n"},
      {"truncated saved request",
       {"mutation", "send", truncated},
       "korvane: the workspace mutation request \"" + truncated +
           "\" is not valid JSON: it ends early, at line 2, column 13 (expected '[', '{', or a literal)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KorvaneRun run = session_.run(c.words);
    // A document that cannot be used gives 1, while a guest source that is refused in the next
    // test gives 2.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, "");
    // The whole stream is compared, so the reason must appear once, with nothing before or after
    // it.
    EXPECT_EQ(run.standardError, c.message);
  }
}

// The guest's sources are read by the runner host's own rules, which take no link; korvane says
// after the runner host's sentence what it sees at the path.
TEST_F(InputFiles, AMissingOrLinkedLinuxSourceIsSaidToBeSo) {
  // The messages show the workspace with links resolved, while the command is given ws() as it
  // stands. Without canonical the comparison would fail wherever the temporary directory is
  // reached through a link.
  const std::string workspace = stdfs::canonical(ws()).string();
  std::ofstream(files() + "/real.sh") << "echo hi\n";
  // The link leads to a file that exists and is readable, so the link itself is the only reason
  // left for the refusal.
  stdfs::create_symlink(files() + "/real.sh", ws() + "/linked.sh");
  struct Case {
    const char* source;
    std::string message;
  };
  // The first two rows show that a missing directory on the way is described just like a missing
  // file. The last needs a different sentence in both halves, because the name is there but is not
  // followed.
  const Case cases[] = {
      {"absent.sh",
       "korvane: the source \"absent.sh\" cannot be approved: Source path spelling changed or is unavailable. "
       "(\"absent.sh\" does not exist in the workspace \"" +
           workspace + "\")\n"},
      {"missing/dir/absent.sh",
       "korvane: the source \"missing/dir/absent.sh\" cannot be approved: Source path spelling changed or is "
       "unavailable. (\"missing/dir/absent.sh\" does not exist in the workspace \"" +
           workspace + "\")\n"},
      {"linked.sh",
       "korvane: the source \"linked.sh\" cannot be approved: Source path contains a link, changed target, or "
       "unavailable file. (\"linked.sh\" is a symbolic link, which the runner host does not follow)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const KorvaneRun run = session_.run({"runner", "launch", "--workspace", ws(), "--linux-source", c.source});
    // The refusal comes before any report, so standard output stays empty and the status is 2, as
    // for other work that was not done.
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError, c.message);
  }
}

}  // namespace
}  // namespace korvane::testing
