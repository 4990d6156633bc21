/*
 * Checks widget files and stores them in the app-group defaults suite under the keys the widgets
 * read. Data passes from a bounded read through the record's decoder and encoder into a list of
 * publications, and the suite is written after that list is complete. A file that cannot be read
 * or decoded ends the command with a CommandError naming the file and the reason, so one bad file
 * keeps the good ones from being stored too.
 */
#include "HostApp/widgets/widget_commands.h"

#include <fcntl.h>

#include <exception>
#include <functional>

#include "HostApp/cli/decoding_failure.h"
#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "KivoProtocol/widgets/widget_items.h"
#include "KivoProtocol/widgets/widget_snapshot.h"
#include "Platform/defaults/defaults_locations.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Support/json/codec.h"

namespace korvane {
namespace {

// A widget value is a few records; anything larger is not one the widgets would show.
constexpr std::size_t kMaximumWidgetFileBytes = 1024 * 1024;

// Failures are sorted from the specific to the general: a failed open reports the system's error,
// something other than a regular file gets its own sentence, and what remains is reported with the
// size limit. Links are followed at the last path component, and a relative path starts from the
// current directory.
std::string readWidgetFile(const std::string& path) {
  auto bytes =
      platform::fs::readRegularFile(AT_FDCWD, path, kMaximumWidgetFileBytes, platform::fs::FinalLink::followed);
  if (!bytes && bytes.error().call == "openat") {
    throw CommandError(systemError("cannot open", path, bytes.error().code));
  }
  if (!bytes && platform::fs::isNotRegularFile(bytes.error()))
    throw CommandError(inQuotes(path) + " is not a regular file");
  if (!bytes) {
    throw CommandError("cannot read " + inQuotes(path) + " (at most " + std::to_string(kMaximumWidgetFileBytes) +
                       " bytes)");
  }
  return std::move(bytes.value());
}

// One value ready to be stored. It holds the finished encoding and not the path, so the storing
// step has no file left to read or decode.
struct Publication {
  std::string option;
  std::string_view key;
  std::string encoding;
};

// The record's encoding of the file's content, or a refusal naming the file and what is wrong.
template <class Value>
std::string reencoded(const std::string& option, const std::string& path, const char* what,
                      std::optional<Value> (*decode)(std::string_view), std::string (*encode)(const Value&)) {
  const std::string content = readWidgetFile(path);
  // Stores what the encoder makes of the decoded value and not the file's own text, so spacing,
  // unknown fields and number spelling do not reach the widgets: 5.0 is stored as 5.
  if (const std::optional<Value> value = decode(content)) return encode(*value);
  // The widgets' decoder only says no; the codec it runs says why.
  const std::string shown = "--" + option + " " + inQuotes(path);
  // Decodes a second time just for the exception, which is turned into a message that can name a
  // key or a position in the text.
  try {
    (void)support::json::decode<Value>(content);
  } catch (const std::exception& error) {
    throw CommandError(decodingFailure(shown, error, content));
  }
  // Reached when the codec accepts the content but the widgets' decoder does not; the message can
  // then say no more than what kind of record was expected.
  throw CommandError(shown + " is not " + what);
}

}  // namespace

// Works in two passes, first decoding each given file and then storing. Moving a store into the
// first pass would leave earlier keys changed when a later file is refused.
Report publishWidgetFiles(const WidgetFiles& files, platform::defaults::UserDefaults& suite) {
  std::vector<Publication> publications;
  if (files.snapshot) {
    publications.push_back(
        {"snapshot", kivo::widgetSnapshotKey,
         reencoded<kivo::KivoWidgetSnapshot>("snapshot", *files.snapshot, "a widget snapshot",
                                             kivo::decodeWidgetSnapshot, kivo::encodeWidgetSnapshot)});
  }
  if (files.memories) {
    publications.push_back(
        {"memories", kivo::memoryWidgetKey,
         reencoded<std::vector<kivo::MemoryItem>>("memories", *files.memories, "a list of memories",
                                                  kivo::decodeMemoryItems, kivo::encodeMemoryItems)});
  }
  if (files.tasks) {
    publications.push_back({"tasks", kivo::tasksWidgetKey,
                            reencoded<std::vector<kivo::TaskItem>>("tasks", *files.tasks, "a list of tasks",
                                                                   kivo::decodeTaskItems, kivo::encodeTaskItems)});
  }
  if (files.focus) {
    publications.push_back({"focus", kivo::focusWidgetKey,
                            reencoded<kivo::FocusWidgetData::FocusData>("focus", *files.focus, "a focus state",
                                                                        kivo::decodeFocusData, kivo::encodeFocusData)});
  }
  // Repeats the check made by widgetsPublish for callers that come here directly, such as the
  // tests, so an empty request is an error and not an empty report.
  if (publications.empty()) throw usageError("name at least one of --snapshot, --memories, --tasks, --focus");

  Report report;
  report.add("suite", std::string(kivo::kAppGroupIdentifier));
  for (const Publication& p : publications) {
    // The encoding is stored as bytes, not as a string; reading the key back as a string yields
    // nothing.
    const support::Bytes data(p.encoding.begin(), p.encoding.end());
    if (!suite.set(p.key, platform::defaults::DefaultsValue(data))) {
      throw CommandError("cannot store " + std::string(p.key) + " in " + inQuotes(suite.documentPath()));
    }
    // Reports the size of the encoding, which can differ from the file's: an empty list written as
    // "[ ]" takes three bytes in the file and two in the suite.
    report.add(std::string(p.key), support::json::Value(static_cast<std::int64_t>(data.size())));
  }
  return report;
}

namespace {

// Takes the four options before finishing the arguments, as finish has to come after whatever the
// command accepts.
Report widgetsPublish(Arguments& args) {
  WidgetFiles files;
  files.snapshot = args.option("snapshot");
  files.memories = args.option("memories");
  files.tasks = args.option("tasks");
  files.focus = args.option("focus");
  args.finish();
  // Comes before the suite is opened, so a command line without files is answered as a usage error
  // whatever the state of the suite.
  if (!files.snapshot && !files.memories && !files.tasks && !files.focus) {
    throw usageError("name at least one of --snapshot, --memories, --tasks, --focus");
  }
  auto suite = platform::defaults::openSuite(kivo::kAppGroupIdentifier);
  if (!suite) throw CommandError(std::string("cannot open the defaults suite ") + inQuotes(kivo::kAppGroupIdentifier));
  return publishWidgetFiles(files, *suite);
}

}  // namespace

// The option names at the end of the entry must match those widgetsPublish asks for; a new widget
// file needs both, besides a field in WidgetFiles and a block in publishWidgetFiles.
std::vector<CommandSpec> widgetCommands() {
  return {
      CommandSpec{"widgets publish",
                  "Stores widget values where the widgets read them",
                  "korvane widgets publish [--snapshot F] [--memories F] [--tasks F] [--focus F]\n"
                  "  --snapshot F  the desktop widget's snapshot (JSON object, kivo_widget_snapshot_v1)\n"
                  "  --memories F  the Memory widget's list (JSON array, kivo_memory_widget)\n"
                  "  --tasks F     the Tasks widget's list (JSON array, kivo_tasks_widget)\n"
                  "  --focus F     the Focus widget's state (JSON object, kivo_focus_widget)\n"
                  "Each file must read as its key's stored form, else nothing is stored. Each key then\n"
                  "holds the record's own encoding as data in the suite group.com.velmora.korvane.\n"
                  "The report gives the bytes stored under each key.",
                  widgetsPublish,
                  {{"snapshot"}, {"memories"}, {"tasks"}, {"focus"}}},
  };
}

}  // namespace korvane
