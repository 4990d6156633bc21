/*
 * Drives the capture checks with real files in a scratch export directory and with manifests
 * assembled from JSON text. The fixture writes a file, reads it back through readCaptureFile or
 * readCapturePNG, and compares the refusal sentence with the expected constant, so a refusal for
 * the wrong reason also fails. The manifest tests touch no files. Tests of a change during the
 * read install the after-read hook, which is state of the thread and not of the fixture, so the
 * destructor has to clear it.
 */
#include "Brannic/workers/apple/app_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/png/png_image.h"
#include "Support/json/error.h"

namespace brannic {

using kivo::runner_host::kAppCaptureTestIdentifier;
using kivo::runner_host::RunnerHostLinuxError;

namespace {

namespace stdfs = std::filesystem;
const std::string kUDID = "0C5D3B0E-6F1A-4C55-9D1E-2B9F3A7C4E11";

// Turns a refusal into its sentence and success into an empty string, so both compare with
// EXPECT_EQ. Other exception types are not caught and fail the test.
template <class Call>
std::string refusal(Call call) {
  try {
    call();
    return "";
  } catch (const RunnerHostLinuxError& error) {
    return error.what();
  }
}

// Four zero bytes per pixel, with the width widened to size_t before multiplying. A 3000 by 4000
// image is 48,000,000 raw bytes, so it fits the 16,000,000-byte file budget only because the
// encoder compresses it.
std::vector<std::uint8_t> png(std::uint32_t width, std::uint32_t height) {
  return platform::png::encodePNG(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0));
}

class AppCaptureTest : public ::testing::Test {
 protected:
  AppCaptureTest() : dir_(scratch_.path() + "/export") { stdfs::create_directory(dir_); }
  // The hooks capture the fixture by reference, so one left installed would reach a destroyed
  // object on the next read from this thread.
  ~AppCaptureTest() override { app_capture_testing::setAfterReadHook({}); }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // test reads it.
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ + "/" + name) << text; }
  // Drops the bytes and keeps the refusal. The default budget of 100 is larger than the small
  // files written here, so an overBudget answer under it comes from the kind of file and not from
  // its length.
  std::string read(const std::string& name, std::size_t budget = 100) const {
    return refusal([&] { readCaptureFile(dir_, name, budget); });
  }

  platform::fs::testing::ScratchDir scratch_;
  std::string dir_;
};

TEST(AppCapturePlainFileName, Rules) {
  // Only the exact names "." and ".." are refused, so "..png" passes, and the bytes of a non-ASCII
  // letter do not count as control characters.
  for (const char* name : {"a.png", "Screenshot 1.png", "\u00e9.png", "..png"})
    EXPECT_TRUE(isPlainFileName(name)) << name;
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b.png"),
                                  std::string("a\\b.png"), std::string("a\tb.png"), std::string(256, 'a')}) {
    EXPECT_FALSE(isPlainFileName(name)) << name;
  }
  // 255 bytes is the last accepted length; the 256-byte name above is the first refused.
  EXPECT_TRUE(isPlainFileName(std::string(255, 'a')));
}

TEST_F(AppCaptureTest, ReadsARegularFileWithinItsBudget) {
  write("manifest.json", std::string("[1]"));
  // The budget is inclusive: three bytes pass with a budget of 3 and are refused with 2.
  EXPECT_EQ(readCaptureFile(dir_, "manifest.json", 3), (std::vector<std::uint8_t>{'[', '1', ']'}));
  EXPECT_EQ(read("manifest.json", 2), std::string(app_capture_text::overBudget));
}

TEST_F(AppCaptureTest, RefusesEverythingButOnePlainFile) {
  write("file.png", std::string("data"));
  write("empty.png", std::string());
  stdfs::create_symlink(dir_ + "/file.png", dir_ + "/link.png");
  stdfs::create_directory(dir_ + "/folder.png");
  write("twice.png", std::string("data"));
  // A second hard link makes an otherwise ordinary four-byte file unacceptable, because it could
  // be changed through a name outside the checks.
  stdfs::create_hard_link(dir_ + "/twice.png", dir_ + "/second-name.png");
  ASSERT_EQ(mkfifo((dir_ + "/pipe.png").c_str(), 0600), 0);
  stdfs::create_directory_symlink(dir_, scratch_.path() + "/linked-export");

  EXPECT_EQ(read("link.png"), std::string(app_capture_text::linkOrUnavailable));
  EXPECT_EQ(read("folder.png"), std::string(app_capture_text::overBudget));
  EXPECT_EQ(read("twice.png"), std::string(app_capture_text::overBudget));
  EXPECT_EQ(read("empty.png"), std::string(app_capture_text::overBudget));
  EXPECT_EQ(read("pipe.png"), std::string(app_capture_text::overBudget));  // returns at once: nobody writes
  EXPECT_EQ(read("missing.png"), std::string(app_capture_text::scopeChanged));
  // The expected answer is the same whether the file system folds case or not: the spelling must
  // match exactly.
  EXPECT_EQ(read("FILE.png"), std::string(app_capture_text::scopeChanged));
  EXPECT_EQ(read("../export/file.png"), std::string(app_capture_text::scopeChanged));
  // Zero and 16,000,001 lie just outside the permitted budget range and are refused as a bad
  // scope, whatever the file holds.
  EXPECT_EQ(read("file.png", 0), std::string(app_capture_text::scopeChanged));
  EXPECT_EQ(read("file.png", kMaximumCaptureFileBytes + 1), std::string(app_capture_text::scopeChanged));
  EXPECT_EQ(refusal([&] { readCaptureFile(scratch_.path() + "/linked-export", "file.png", 100); }),
            std::string(app_capture_text::scopeChanged));
  EXPECT_EQ(refusal([&] { readCaptureFile(scratch_.path() + "/absent", "file.png", 100); }),
            std::string(app_capture_text::scopeChanged));
  // A "." component is tolerated, so the directory check refuses links without demanding a
  // normalized spelling.
  EXPECT_EQ(readCaptureFile(scratch_.path() + "/./export", "file.png", 100).size(), 4u);
}

TEST_F(AppCaptureTest, AFileReplacedOrChangedDuringTheReadIsRefused) {
  write("file.png", std::string("data"));
  // The replacement has the same name and the same four bytes, so comparing content or size could
  // not reveal it.
  app_capture_testing::setAfterReadHook([&] {
    write("replacement", std::string("data"));
    stdfs::rename(dir_ + "/replacement", dir_ + "/file.png");
  });
  EXPECT_EQ(read("file.png"), std::string(app_capture_text::changed));

  write("grown.png", std::string("data"));
  // The file grows from four to eight bytes, still within the budget of 100, so the refusal must
  // come from the change itself.
  app_capture_testing::setAfterReadHook([&] { std::ofstream(dir_ + "/grown.png", std::ios::app) << "more"; });
  EXPECT_EQ(read("grown.png"), std::string(app_capture_text::changed));

  write("moved.png", std::string("data"));
  // Afterwards the old path still leads to the same file, but through a link, so checking the file
  // alone would miss the swap.
  app_capture_testing::setAfterReadHook([&] {
    stdfs::rename(dir_, dir_ + "-aside");
    stdfs::create_directory_symlink(dir_ + "-aside", dir_);
  });
  EXPECT_EQ(read("moved.png"), std::string(app_capture_text::changed));
}

// Text is spliced in without escaping, so callers pass complete JSON values. An empty string gives
// an empty attachment list.
std::string manifest(const std::string& attachments, const std::string& test = std::string(kAppCaptureTestIdentifier)) {
  return R"([{"testIdentifier":")" + test + R"(","attachments":[)" + attachments + "]}]";
}

// The failure flag is inserted bare, as a JSON literal. The timestamp is a field the parser has to
// tolerate.
std::string attachment(const std::string& name, const std::string& device = kUDID, const char* failure = "false") {
  return R"({"exportedFileName":")" + name + R"(","deviceId":")" + device + R"(","isAssociatedWithFailure":)" +
         failure + R"(,"timestamp":1.5})";
}

TEST(AppCaptureManifest, AcceptsOnePNGAmongOtherAttachments) {
  // One PNG plus fifteen logs is exactly the limit of 16. The logs name another device and a
  // failure, yet do no harm because those rules apply to the PNG.
  std::string many = attachment("capture.png");
  for (int i = 0; i < 15; ++i) many += "," + attachment("log" + std::to_string(i) + ".txt", "other", "true");
  EXPECT_EQ(parseCaptureManifest(manifest(many), kUDID), "capture.png");
  // The suffix match is case-sensitive: "b.PNG" is not counted as a second image, and "only.PNG"
  // below is refused as no image.
  EXPECT_EQ(parseCaptureManifest(manifest(attachment("a.png") + "," + attachment("b.PNG")), kUDID), "a.png");
}

TEST(AppCaptureManifest, Refusals) {
  std::string seventeen = attachment("capture.png");
  for (int i = 0; i < 16; ++i) seventeen += "," + attachment("log.txt");
  const std::string unfamiliar(app_capture_text::unfamiliarTest);
  const std::string notOne(app_capture_text::notOnePNG);
  // The second case cuts the brackets off two manifests to join them: "[X]" becomes "[X" and then
  // ",X]", a list of two tests. The padded case is valid JSON whose 130,000 spaces exceed the
  // 128,000-byte limit, so size alone refuses it. A missing failure flag is refused just like a
  // true one.
  const std::vector<std::pair<std::string, std::string>> cases{
      {manifest(attachment("a.png"), "Other/test()"), unfamiliar},
      {"[" + manifest(attachment("a.png")).substr(1, manifest(attachment("a.png")).size() - 2) + "," +
           manifest(attachment("a.png")).substr(1),
       unfamiliar},
      {manifest(seventeen), unfamiliar},
      {"[]", unfamiliar},
      {R"({"testIdentifier":"x"})", unfamiliar},
      {R"([{"testIdentifier":")" + std::string(kAppCaptureTestIdentifier) + R"("}])", unfamiliar},
      {manifest("1"), unfamiliar},
      {manifest(std::string(130000, ' ') + attachment("a.png")), unfamiliar},
      {manifest(attachment("a.png") + "," + attachment("b.png")), notOne},
      {manifest(attachment("a.png", kUDID, "true")), notOne},
      {manifest(R"({"exportedFileName":"a.png","deviceId":")" + kUDID + R"("})"), notOne},
      {manifest(attachment("a.png", "another")), notOne},
      {manifest(attachment("only.PNG")), notOne},
      {manifest(attachment("dir/a.png")), notOne},
      {manifest(""), notOne},
  };
  for (const auto& entry : cases) {
    const auto& bytes = entry.first;
    const auto& sentence = entry.second;
    EXPECT_EQ(refusal([&] { parseCaptureManifest(bytes, kUDID); }), sentence) << bytes.substr(0, 300);
  }
  EXPECT_THROW(parseCaptureManifest("[", kUDID), support::json::DecodingError);
}

TEST_F(AppCaptureTest, PNGMustBeOneBoundedDecodableImage) {
  // 3000 times 4000 is exactly 12,000,000 pixels, the largest count accepted.
  write("exact.png", png(3000, 4000));
  EXPECT_EQ(readCapturePNG(dir_, "exact.png").size(), stdfs::file_size(dir_ + "/exact.png"));
  // Each side is within 4,096, but the product is 16,777,216 pixels. The next image reverses this:
  // few pixels, one side too long.
  write("square.png", png(4096, 4096));
  write("wide.png", png(4097, 1));
  write("animated.png", platform::png::withAnimationControl(png(2, 2), 2));
  write("photo.png", std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1});
  for (const char* name : {"square.png", "wide.png", "animated.png", "photo.png"}) {
    EXPECT_EQ(refusal([&] { readCapturePNG(dir_, name); }), std::string(app_capture_text::notBoundedPNG)) << name;
  }
  EXPECT_EQ(refusal([&] { readCapturePNG(dir_, "absent.png"); }), std::string(app_capture_text::scopeChanged));
}

}  // namespace
}  // namespace brannic
