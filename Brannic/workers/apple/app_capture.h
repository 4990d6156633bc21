// The checks that make the app-launch capture of an iOS task safe to believe: the export's
// manifest must name exactly one PNG of the capture case from the owned simulator, not tied to
// a failure; a capture file is read from its export directory without following links, within
// a byte budget, proving neither file nor directory changed meanwhile; and the PNG must be one
// bounded image that decodes completely. A refusal leaves nothing behind.
//
//   std::string name = parseCaptureManifest(readCaptureFile(dir, "manifest.json", 128000), udid);
//   std::vector<std::uint8_t> png = readCapturePNG(dir, name);
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brannic {

inline constexpr std::size_t kMaximumCaptureFileBytes = 16000000;
inline constexpr std::size_t kMaximumCaptureManifestBytes = 128000;
inline constexpr std::size_t kMaximumCaptureAttachments = 16;
inline constexpr std::uint32_t kMaximumCaptureSide = 4096;
inline constexpr std::uint64_t kMaximumCapturePixels = 12000000;
inline constexpr std::size_t kCaptureReadChunkBytes = 16384;

namespace app_capture_text {
inline constexpr std::string_view scopeChanged = "App capture scope or path spelling changed.";
inline constexpr std::string_view directoryUnavailable = "App capture directory is unavailable.";
inline constexpr std::string_view linkOrUnavailable = "App capture contains a link or unavailable file.";
inline constexpr std::string_view overBudget = "App capture exceeds its regular-file budget.";
inline constexpr std::string_view readFailed = "App capture read failed.";
inline constexpr std::string_view changed = "App capture changed during inspection.";
inline constexpr std::string_view unfamiliarTest = "App capture export has an unfamiliar test identity.";
inline constexpr std::string_view notOnePNG =
    "App capture must be one retained PNG from the owned simulator and generated capture case.";
inline constexpr std::string_view notBoundedPNG = "App capture is not a bounded decodable PNG.";
}  // namespace app_capture_text

// 1 to 255 bytes, not "." or "..", no "/" or "\", no control character.
bool isPlainFileName(std::string_view name);

// The bytes of `name` in `directory`; `maximumBytes` must lie in 1..16,000,000. Throws
// RunnerHostLinuxError with the capture texts; a listing error (std::system_error) passes through.
std::vector<std::uint8_t> readCaptureFile(const std::string& directory, const std::string& name,
                                          std::size_t maximumBytes);

// The exported PNG's file name. Throws RunnerHostLinuxError; a JSON parse error
// (support::json::DecodingError) passes through.
std::string parseCaptureManifest(std::string_view bytes, std::string_view simulatorUDID);

// Refuses (notBoundedPNG) bytes that are not exactly one PNG image of 1 to 4,096 pixels a side
// and at most 12,000,000 pixels that decodes completely.
void checkCapturePNG(std::span<const std::uint8_t> bytes);

// The PNG's bytes, read as by readCaptureFile with the 16,000,000-byte budget, then checked.
std::vector<std::uint8_t> readCapturePNG(const std::string& directory, const std::string& name);

namespace app_capture_testing {
// Runs between the read and the final identity checks of the next readCaptureFile calls on this
// thread, so tests can change the file at the moment that matters; empty to stop.
void setAfterReadHook(std::function<void()> hook);
}  // namespace app_capture_testing

}  // namespace brannic
