/*
 * Runs saving and loading against real files in a scratch directory, checking the bytes, the
 * permissions and the exact error sentences. Each test makes its own directory, so no file carries
 * over from one to the other.
 */
#include "HostApp/service/saved_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "HostApp/cli/command.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

// Returns the CommandError's sentence, or a marker when nothing was thrown, so a missing error
// shows up as a text mismatch. Other exception types pass through and fail the test.
std::string errorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const CommandError& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(SavedRequest, TheSavedBytesComeBackUnchangedFromAPrivateNewFile) {
  platform::fs::testing::ScratchDir scratch;
  kivo::WorkspaceMutationRequest request;
  request.relativeTarget = "a.txt";
  request.authorizationProof.signature = "c2lnbmF0dXJl";
  const support::Bytes payload = support::Bytes::fromString(support::json::encode(request));
  const std::string path = scratch.path() + "/request.json";

  saveSignedRequest(path, payload);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that stat() reports along with the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const SavedRequest loaded = loadSignedRequest(path);
  EXPECT_EQ(loaded.payload, payload);
  EXPECT_EQ(loaded.request, request);

  // Neither an existing file nor a link is written through.
  EXPECT_EQ(errorOf([&] { saveSignedRequest(path, support::Bytes::fromString("{}")); }),
            "the file \"" + path + "\" already exists");
  // The link points at a name that does not exist. An open that followed it would create that
  // file, which the check for "elsewhere" below would catch.
  std::filesystem::create_symlink(scratch.path() + "/elsewhere", scratch.path() + "/link");
  EXPECT_EQ(errorOf([&] { saveSignedRequest(scratch.path() + "/link", payload); }),
            "the file \"" + scratch.path() + "/link\" already exists");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/elsewhere"));
  EXPECT_EQ(loadSignedRequest(path).payload, payload);

  // A saved request is loaded through a link to it, as any file a person names.
  std::filesystem::create_symlink(path, scratch.path() + "/saved-link");
  EXPECT_EQ(loadSignedRequest(scratch.path() + "/saved-link").payload, payload);
}

TEST(SavedRequest, OnlyAWorkspaceMutationRequestIsLoaded) {
  platform::fs::testing::ScratchDir scratch;
  std::ofstream(scratch.path() + "/other.json") << "{\"planID\":1}";
  EXPECT_EQ(errorOf([&] { loadSignedRequest(scratch.path() + "/missing.json"); }),
            "the file \"" + scratch.path() + "/missing.json\" does not exist");
  EXPECT_EQ(errorOf([&] { loadSignedRequest(scratch.path()); }), "\"" + scratch.path() + "\" is not a regular file");
  // Only the start of the sentence is compared, as rfind() with position 0 matches nowhere else;
  // the decoder's wording after it is left open.
  EXPECT_EQ(errorOf([&] {
              loadSignedRequest(scratch.path() + "/other.json");
            }).rfind("the workspace mutation request \"" + scratch.path() + "/other.json\" ", 0),
            0u);
  // The text has 13 characters, so the value that is missing would start at column 14.
  std::ofstream(scratch.path() + "/cut.json") << "{\"requestID\":";
  EXPECT_EQ(errorOf([&] { loadSignedRequest(scratch.path() + "/cut.json"); }),
            "the workspace mutation request \"" + scratch.path() +
                "/cut.json\" is not valid JSON: it ends early, at line 1, column 14 (expected '[', '{', or a literal)");
}

}  // namespace
}  // namespace korvane
