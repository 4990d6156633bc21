/*
 * Implements two commands around the browser bridge: one answers requests in place of the host
 * application, the other registers the native-messaging helper with Chromium. Serving is a loop
 * over files: a notification says that a request is there, the request file is read, and a
 * response file is written next to it. Installing checks the extension id and the helper's path
 * and then writes both into a JSON manifest. Each handler takes its options and calls finish()
 * before it touches the disk, reports failure by throwing a usage or command error, and returns a
 * Report. The table at the end ties the handlers to their names, help texts and options.
 */
#include "HostApp/bridge/bridge_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/appgroup/bundle.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/defaults/distributed_notification_center.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Support/json/value.h"
#include "Support/json/writer.h"

namespace korvane {
namespace {

namespace bridges = kivo::bridges;
namespace fs = platform::fs;
using support::json::Value;

// A request or reply larger than this is not taken: the browsers send at most 1 MiB, and a
// file in the container is written by whoever can write there.
constexpr std::size_t kMaxExchangeFileBytes = 16u << 20;
// Serves as the manifest's name field and as its file name without ".json". Chromium looks a host
// up by file name, so the two must agree.
constexpr std::string_view kHostName = "com.velmora.korvane.marrowly";
constexpr const char* kMarrowlyInBundle = "/Contents/Helpers/Marrowly.app/Contents/MacOS/marrowly";

// A regular file (not a FIFO) of at most kMaxExchangeFileBytes; nothing otherwise. A link is
// refused in the container and followed for a file the user names.
std::optional<std::string> readBounded(int dirfd, std::string_view path, fs::FinalLink link = fs::FinalLink::refused) {
  // All failures become an empty result, which is why the callers' messages list the possible
  // causes instead of naming one.
  auto bytes = fs::readRegularFile(dirfd, path, kMaxExchangeFileBytes, link);
  if (!bytes) return std::nullopt;
  return std::move(bytes.value());
}

// The whole text has to be a number: "1.5" is taken, while "1.5s" stops before the end and is
// refused, as is an empty text.
double delayOption(const std::string& text) {
  double seconds = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also accepts "inf" and "nan", and a NaN would slip through both range comparisons,
  // so finiteness is tested on its own.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 3600) {
    throw usageError("--delay needs a number of seconds from 0 to 3600, not " + inQuotes(text));
  }
  return seconds;
}

// A minus sign is no part of an unsigned number for from_chars, so "-1" fails to parse, and a
// value too large for 64 bits reports an error. Zero parses but is refused, because the serving
// loop would end before its first answer.
std::uint64_t countOption(const std::string& text) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count == 0) {
    throw usageError("--count needs a positive whole number, not " + inQuotes(text));
  }
  return count;
}

// Outside a bundle an empty identifier is passed on, and the choice of group is left to
// appGroupIdentifier().
std::string ownAppGroup() {
  const auto& bundle = platform::appgroup::mainBundle();
  return std::string(bridges::appGroupIdentifier(bundle ? bundle->bundleIdentifier() : std::optional<std::string>()));
}

// Without --count the loop ends only by an exception or with the process, so the report is
// returned only for a limited run.
Report runServe(Arguments& args) {
  const std::string browser = args.required("browser");
  const std::optional<bridges::BridgeKind> kind = bridges::bridgeKindNamed(browser);
  if (!kind) throw usageError("--browser must be safari or chrome, not " + inQuotes(browser));
  const std::optional<std::string> replyPath = args.option("reply");
  const std::optional<std::string> delayText = args.option("delay");
  const std::optional<std::string> countText = args.option("count");
  args.finish();
  const double delay = delayText ? delayOption(*delayText) : 0;
  const std::optional<std::uint64_t> count = countText ? std::optional(countOption(*countText)) : std::nullopt;

  std::optional<std::string> reply;
  if (replyPath) {
    // Read once, before serving starts, so later changes to the file do not alter the answers. A
    // relative path counts from the current directory.
    reply = readBounded(AT_FDCWD, *replyPath, fs::FinalLink::followed);
    if (!reply) {
      throw CommandError("cannot read " + inQuotes(*replyPath) + " (a regular file of at most " +
                         std::to_string(kMaxExchangeFileBytes) + " bytes)");
    }
  }

  const bridges::BridgeNames& names = bridges::bridgeNames(*kind);
  const std::string group = ownAppGroup();
  const std::optional<std::string> container = platform::appgroup::StandardDirectories::current().groupContainer(group);
  if (!container) throw CommandError("no app-group container for " + group + " (no data directory)");
  const std::string directory = *container + "/" + std::string(names.directoryName);
  // Requests and responses are opened relative to this descriptor, so they stay in this directory
  // even if its path later leads elsewhere.
  auto directoryFd = fs::openPrivateDirectory(directory);
  if (!directoryFd) throw CommandError("the exchange directory " + directory + " " + directoryFd.error().message());

  auto center = platform::defaults::DistributedNotificationCenter::open();
  if (!center)
    throw CommandError(std::string("cannot open the notification directory: ") + std::strerror(center.error().code));
  // Set by the observer through a reference, so it has to exist before the observer is added. The
  // notification's text is ignored; only its arrival counts.
  bool requested = false;
  auto observing =
      center->addObserver(std::string(names.requestNotification), [&](std::string_view) { requested = true; });
  if (!observing)
    throw CommandError(std::string("cannot observe notifications: ") + std::strerror(observing.error().code));

  // Whoever started us may send requests from now on.
  std::fputs("ready\n", stdout);
  // Output into a pipe is buffered, and without the flush a program waiting for this line might
  // never see it. It comes after addObserver() so that no request sent in reply to it is missed.
  std::fflush(stdout);

  std::uint64_t answered = 0;
  std::uint64_t refused = 0;
  // Only written answers count. With --count 2 and one unreadable request, at least three notified
  // rounds are needed.
  while (!count || answered < *count) {
    // Cleared before each delivery, so the flag speaks for this round alone. Several notifications
    // in one delivery lead to a single answer.
    requested = false;
    auto delivered = center->deliver(std::chrono::milliseconds(1000));
    if (!delivered)
      throw CommandError(std::string("watching for requests failed: ") + std::strerror(delivered.error().code));
    if (!requested) continue;
    // The wait comes before the read, so the answer belongs to whatever request file is there once
    // the delay is over.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    const std::optional<std::string> request = readBounded(directoryFd->get(), bridges::kRequestFileName);
    if (!request) {
      ++refused;
      std::fprintf(stderr, "korvane: %s is missing, not a regular file or larger than %zu bytes; not answered\n",
                   (directory + "/" + std::string(bridges::kRequestFileName)).c_str(), kMaxExchangeFileBytes);
      continue;
    }
    // Replacing the file in one step keeps a reader from seeing half a response. Mode 0600 leaves
    // it to the owner alone.
    const fs::Status written =
        fs::writeFileAtomically(directoryFd->get(), bridges::kResponseFileName, reply ? *reply : *request, 0600);
    if (!written) throw CommandError(std::string("cannot write the response: ") + std::strerror(written.error().code));
    ++answered;
  }

  Report report;
  report.add("browser", browser);
  report.add("bridgeDirectory", directory);
  report.add("answered", Value(static_cast<std::int64_t>(answered)));
  // Appears only when something was refused, so its absence means zero.
  if (refused > 0) report.add("notAnswered", Value(static_cast<std::int64_t>(refused)));
  return report;
}

// The id goes unchanged into the origin and the manifest, so this also keeps slashes, quotes and
// wildcards out of both.
bool isExtensionId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// XDG_CONFIG_HOME counts only as an absolute path: "/tmp/cfg" gives "/tmp/cfg/chromium", while an
// empty or relative value falls back to ".config" in the home directory. A missing home is
// therefore an error only in the fallback.
std::string defaultUserDataDirectory() {
  const platform::appgroup::StandardDirectories directories = platform::appgroup::StandardDirectories::current();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/chromium";
  if (directories.home.empty()) throw CommandError("no home directory; give --user-data-dir");
  return directories.home + "/.config/chromium";
}

Report runInstallChromeHost(Arguments& args) {
  const std::string id = args.required("extension-id");
  if (!isExtensionId(id)) throw usageError("--extension-id needs 32 letters from a to p, not " + inQuotes(id));
  const std::optional<std::string> given = args.option("user-data-dir");
  args.finish();
  if (given && given->empty()) throw usageError("--user-data-dir needs a directory");
  // Makes the path independent of the current directory without resolving links: from /a/b,
  // "../c/./d" becomes /a/c/d.
  const std::string userData =
      given ? std::filesystem::absolute(*given).lexically_normal().string() : defaultUserDataDirectory();

  const auto& bundle = platform::appgroup::mainBundle();
  if (!bundle) throw CommandError("korvane does not run from its application bundle, so marrowly cannot be found");
  const std::string host = bundle->path + kMarrowlyInBundle;
  // Tested before anything is written, so a missing helper leaves no manifest behind.
  if (::access(host.c_str(), X_OK) != 0) throw CommandError(host + " is missing or not executable");

  const std::string hostsDirectory = userData + "/NativeMessagingHosts";
  if (const fs::PrivateDirectoryStatus made = fs::createPrivateDirectory(hostsDirectory); !made) {
    throw CommandError("the native messaging hosts directory " + hostsDirectory + " " + made.error().message());
  }
  // The closing slash is part of the form Chromium expects for an allowed origin.
  const std::string origin = "chrome-extension://" + id + "/";
  std::string manifest;
  support::json::EncoderSettings settings;
  // Slashes would otherwise be written as "\/", which means the same in JSON but makes the path
  // and the origin hard to read.
  settings.escapeSlash = false;
  // The writer appends to manifest as the calls below run, so the final line break may only be
  // added after endObject().
  support::json::Writer writer(manifest, settings);
  writer.beginObject();
  writer.key("name");
  writer.string(kHostName);
  writer.key("description");
  writer.string("Korvane browser bridge");
  writer.key("path");
  writer.string(host);
  writer.key("type");
  writer.string("stdio");
  writer.key("allowed_origins");
  writer.beginArray();
  writer.string(origin);
  writer.endArray();
  writer.endObject();
  manifest += "\n";
  const std::string path = hostsDirectory + "/" + std::string(kHostName) + ".json";
  // An earlier manifest under this name is replaced. Mode 0644 lets other users read it, unlike
  // the responses, since it holds only a path and an extension id.
  if (const fs::Status written = fs::writeFileAtomically(path, manifest, 0644); !written) {
    throw CommandError(systemError("cannot write", path, written.error().code));
  }

  Report report;
  report.add("manifest", path);
  report.add("hostPath", host);
  report.add("allowedOrigin", origin);
  return report;
}

}  // namespace

// The option names at the end of each entry must stay in step with what its handler asks Arguments
// for and with the help text above them.
std::vector<CommandSpec> bridgeCommands() {
  return {
      {"bridge serve",
       "Answers the browser bridge's requests as the host application does",
       "korvane bridge serve --browser safari|chrome [--reply FILE] [--delay S] [--count N]\n"
       "  --browser B   whose bridge to answer: safari or chrome\n"
       "  --reply FILE  answer every request with FILE's bytes (default: the request's own bytes)\n"
       "  --delay S     wait S seconds (0 to 3600, fractions allowed) before each answer\n"
       "  --count N     stop after N answers (default: serve until stopped)\n\n"
       "Prints \"ready\" once it observes the requests, then writes response.json for each one.",
       runServe,
       {{"browser"}, {"reply"}, {"delay"}, {"count"}}},
      {"bridge install-chrome-host",
       "Registers marrowly with Chromium as the native-messaging host",
       "korvane bridge install-chrome-host --extension-id ID [--user-data-dir DIR]\n"
       "  --extension-id ID   the extension allowed to connect: 32 letters from a to p\n"
       "  --user-data-dir DIR Chromium's profile directory (default: $XDG_CONFIG_HOME/chromium, else\n"
       "                      ~/.config/chromium); the manifest goes to DIR/NativeMessagingHosts",
       runInstallChromeHost,
       {{"extension-id"}, {"user-data-dir"}}},
  };
}

}  // namespace korvane
