/*
 * Runs the widget command line: it parses the words, asks the configurations for entries, and
 * writes each entry's view to disk as text, SVG and PNG. Problems travel as exceptions from the
 * parser and the renderer up to runWidgetHost, which turns them into an exit status and texts.
 * Nothing below widgetHostMain prints, so the host can be driven with plain vectors and its result
 * inspected. Rendering sets the process-wide widget clock before any provider is asked, so
 * providers and views read the same time source.
 */
#include "Platform/widgets/widget_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/process/hand_start.h"
#include "Platform/process/program_version.h"
#include "Platform/widgets/picture.h"
#include "Platform/widgets/view_dump.h"

namespace platform::widgets {
namespace {

// Each command's synopsis, after "usage: " and the program's name.
constexpr const char* kListSynopsis = "list";
constexpr const char* kRenderSynopsis =
    "render --out DIR [--kind K] [--family F] [--mode placeholder|snapshot|timeline]\n"
    "              [--now ISO] [--time-zone Z] [--locale L]";

std::string usage(const std::string& program) {
  return "usage: " + program + " " + kListSynopsis + "\n       " + program + " " + kRenderSynopsis + "\n       " +
         program + " --help | --version\n";
}

std::string listHelp(const std::string& program) {
  return "usage: " + program + " " + kListSynopsis +
         "\n\nPrints each widget of the bundle, in bundle order: its kind, display name, description and\n"
         "families, separated by tabs.\n";
}

std::string renderHelp(const std::string& program) {
  return "usage: " + program + " " + kRenderSynopsis +
         "\n\nAsks each widget's provider for its entries and writes each entry's view into DIR as\n"
         "KIND.FAMILY.txt (the view's text dump), .svg and .png (at twice the family's size), the\n"
         "entries after the first numbered KIND.FAMILY.1, .2, ...; prints one line per entry.\n\n"
         "  --kind K       only the widget of kind K\n"
         "  --family F     only the family F (systemSmall or systemMedium)\n"
         "  --mode M       the entries of the timeline (default), the snapshot or the placeholder\n"
         "  --now ISO      the widgets' clock, an ISO-8601 date such as 2026-01-01T12:00:00Z\n"
         "  --time-zone Z  the time zone the views show (default UTC)\n"
         "  --locale L     the locale the views show (default en_US)\n";
}

// Derives from runtime_error, so its handler in runWidgetHost has to stand before the general one;
// otherwise usage errors would exit with 1 instead of 64.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command's --help, met among its words.
struct HelpRequest {};

bool isHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// The options render takes, each with a value.
bool isRenderOption(const std::string& name) {
  // parseRender ends in a plain else that takes the remaining name as --locale, so an option added
  // here also needs its own branch there.
  for (const char* known : {"--out", "--kind", "--family", "--mode", "--now", "--time-zone", "--locale"}) {
    if (name == known) return true;
  }
  return false;
}

struct RenderOptions {
  std::string out;
  std::optional<std::string> kind;
  std::optional<WidgetFamily> family;
  std::string mode = "timeline";
  std::optional<support::Date> now;
  std::string timeZone = "UTC";
  std::string locale = "en_US";
};

// Every word is read before --help is answered, as the scripts read theirs: a word render does
// not take is named wherever it stands, and an option it does not take before any value is
// looked for (it has none to miss).
void readRenderWords(const std::vector<std::string>& args) {
  bool help = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (isHelp(word)) {
      help = true;
      continue;
    }
    // Catches stray words and single-dash options alike; -h has already been taken as help above.
    if (word.rfind("--", 0) != 0) throw UsageError(process::refusedArgument(word));
    const auto eq = word.find('=');
    // Only the part before the first '=' is checked and named, so "--bogus=3" is refused as
    // "--bogus". Without '=', substr up to npos gives the whole word.
    if (!isRenderOption(word.substr(0, eq))) throw UsageError(process::refusedArgument(word.substr(0, eq)));
    if (eq != std::string::npos) continue;
    if (i + 1 >= args.size()) throw UsageError(word + " needs a value");
    // Skipping the value means that in "--out --help" the second word is a directory name and not
    // a request for help.
    ++i;  // its value, whatever it reads
  }
  // Thrown only after the loop, so a bad word anywhere wins over --help.
  if (help) throw HelpRequest{};
}

RenderOptions parseRender(const std::vector<std::string>& args) {
  // Must run first: afterwards each remaining name is known, has a value and is not a help word,
  // which the loop below relies on when it reads args[++i] unchecked.
  readRenderWords(args);
  RenderOptions options;
  bool haveOut = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Splits at the first '=', so "--kind=a=b" gives the value "a=b". A repeated option overwrites
    // the earlier one.
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      value = args[++i];  // there, as readRenderWords found
    }
    if (name == "--out") {
      options.out = *value;
      haveOut = true;
    } else if (name == "--kind") {
      options.kind = *value;
    } else if (name == "--family") {
      options.family = parseFamily(*value);
      if (!options.family) throw UsageError("unknown family \"" + *value + "\" (systemSmall or systemMedium)");
    } else if (name == "--mode") {
      if (*value != "placeholder" && *value != "snapshot" && *value != "timeline") {
        throw UsageError("unknown mode \"" + *value + "\" (placeholder, snapshot or timeline)");
      }
      options.mode = *value;
    } else if (name == "--now") {
      options.now = support::parseISO8601(*value, support::FractionalSeconds::optional);
      if (!options.now) throw UsageError("--now takes an ISO-8601 date such as 2026-01-01T12:00:00Z");
    } else if (name == "--time-zone") {
      options.timeZone = *value;
    } else {
      options.locale = *value;
    }
  }
  // "--out=" parses as an empty directory and is refused here too; otherwise the files would be
  // aimed at the root directory.
  if (!haveOut || options.out.empty()) throw UsageError("render needs --out DIR");
  return options;
}

// Writes `bytes` to `path` whole (0644), replacing what was there.
void writeFile(const std::string& path, const std::string& bytes) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
  // applies only to a newly created file and is narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  // The error code comes from the status and not from errno, which the close that comes first may
  // change.
  if (const fs::Status written = fs::writeAll(fd, bytes); !written) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(written.error().code));
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::string listing(const std::vector<WidgetConfiguration>& widgets) {
  std::string out;
  for (const WidgetConfiguration& w : widgets) {
    out += w.kind + "\t" + w.displayName + "\t" + w.description + "\t";
    for (std::size_t i = 0; i < w.supportedFamilies.size(); ++i) {
      out += (i ? ", " : "") + std::string(familyName(w.supportedFamilies[i]));
    }
    out += "\n";
  }
  return out;
}

// Walks widgets, then families, then entries, writing files as it goes and gathering one line for
// each entry. The lines are returned only at the end, so if a later write throws they are lost
// while the files already written stay.
std::string render(const std::vector<WidgetConfiguration>& widgets, const RenderOptions& options) {
  bool matched = false;
  std::string out;
  // Has to precede the provider calls, which may read widgetNow(). With no --now this releases any
  // instant fixed earlier; a fixed one stays in force after render returns.
  fixWidgetClock(options.now);
  for (const WidgetConfiguration& w : widgets) {
    if (options.kind && *options.kind != w.kind) continue;
    // Set before the family filter, so a known kind that does not support the requested family
    // yields empty output and status 0, not a usage error.
    matched = true;
    for (const WidgetFamily family : w.supportedFamilies) {
      if (options.family && *options.family != family) continue;
      const TimelineProviderContext context{family, false, familySize(family)};
      HostedTimeline timeline;
      if (options.mode == "placeholder") {
        timeline.entries.push_back(w.placeholder(context));
        timeline.policy = TimelineReloadPolicy::never();
      } else if (options.mode == "snapshot") {
        timeline.entries.push_back(w.snapshot(context));
        timeline.policy = TimelineReloadPolicy::never();
      } else {
        timeline = w.timeline(context);
      }
      const std::string name = w.kind + "." + std::string(familyName(family));
      for (std::size_t i = 0; i < timeline.entries.size(); ++i) {
        const HostedEntry& entry = timeline.entries[i];
        const WidgetEnvironment environment{family, widgetNow(), options.locale, options.timeZone};
        const View view = entry.content(environment);
        // The first entry has no number: three entries of kind K in systemSmall give
        // K.systemSmall, K.systemSmall.1 and K.systemSmall.2.
        const std::string base = options.out + "/" + name + (i == 0 ? "" : "." + std::to_string(i));
        writeFile(base + ".txt", dumpView(view, environment));
        const std::string svg = renderSVG(view, familySize(family), environment);
        writeFile(base + ".svg", svg);
        // The PNG is drawn from the SVG text just written, so the two pictures share one source.
        // At scale 2 a 364x170 family becomes 728x340 pixels.
        writeFile(base + ".png", renderPNG(svg, familySize(family), 2));
        out += name + " entry " + support::formatISO8601(entry.date);
        // The other modes carry a placeholder policy of never, which is left out of the line.
        if (options.mode == "timeline") {
          switch (timeline.policy.kind) {
            case TimelineReloadPolicy::Kind::after:
              out += " reload " + support::formatISO8601(timeline.policy.date);
              break;
            case TimelineReloadPolicy::Kind::atEnd: out += " reload atEnd"; break;
            case TimelineReloadPolicy::Kind::never: out += " reload never"; break;
          }
        }
        out += "\n";
      }
    }
  }
  // Reached without --kind only when the bundle has no widgets; value_or then supplies an empty
  // name.
  if (!matched) throw UsageError("no widget of kind \"" + options.kind.value_or("") + "\"");
  return out;
}

}  // namespace

HostOutput runWidgetHost(const std::vector<WidgetConfiguration>& widgets, const std::string& programName,
                         const std::vector<std::string>& arguments) {
  const std::string command = arguments.empty() ? "" : arguments[0];
  try {
    if (arguments.empty()) throw UsageError("no command given");
    // Help counts only as the sole word here. "help render" falls through to the unknown command
    // error.
    if (arguments.size() == 1 && (isHelp(command) || command == "help")) return {0, usage(programName), ""};
    if (arguments.size() == 1 && command == "--version") return {0, process::versionLine(programName) + "\n", ""};
    if (command == "list") {
      if (arguments.size() == 2 && isHelp(arguments[1])) return {0, listHelp(programName), ""};
      // A leading help word is skipped to name the word after it. Index 2 exists then, because
      // exactly two words with help returned above.
      if (arguments.size() > 1) throw UsageError(process::refusedArgument(arguments[isHelp(arguments[1]) ? 2 : 1]));
      return {0, listing(widgets), ""};
    }
    if (command == "render") return {0, render(widgets, parseRender(arguments)), ""};
    if (command.size() > 1 && command.front() == '-') {
      // --help or --version with more words: the first word after it is the one not taken.
      const bool own = isHelp(command) || command == "--version";
      // arguments[1] exists when own is true, since a lone help or version word has already
      // returned. A single "-" is too short for this branch and is reported as an unknown command.
      throw UsageError(process::refusedArgument(own ? arguments[1] : command));
    }
    throw UsageError("unknown command \"" + command + "\"");
  } catch (const HelpRequest&) {
    // Only readRenderWords throws HelpRequest, so the answer is always render's help.
    return {0, renderHelp(programName), ""};
  } catch (const UsageError& error) {
    return {64, "", programName + ": " + error.what() + "\n" + usage(programName)};
  } catch (const std::runtime_error& error) {
    return {1, "", programName + ": " + error.what() + "\n"};
  }
}

int widgetHostMain(const std::vector<WidgetConfiguration>& widgets, int argc, char** argv) {
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "widgets";
  // Keeps the part after the last slash, so "/usr/bin/widgets" shows as "widgets" in messages.
  if (const auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
  // With argc at 0 both iterators equal argv, which gives an empty list and the "no command given"
  // error.
  const HostOutput out =
      runWidgetHost(widgets, program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  std::fputs(out.standardOutput.c_str(), stdout);
  std::fputs(out.standardError.c_str(), stderr);
  std::fflush(nullptr);
  return out.exitStatus;
}

}  // namespace platform::widgets
