// Throughput of the JSON codec on a realistic ~100 KB wire envelope (nested records, lists,
// dates, base64, UUIDs, optionals, enums), against three baselines on the same bytes: the bare
// simdjson parse; the owning-types floor (that parse, every value visited once and the same
// records built by hand with the same date, identifier and base64 conversions); and nlohmann's
// parse into its own owning document. Prints the ratios at the end.
// The same for the message the host sends most: a state envelope carrying the whole companion
// snapshot, every optional field and list filled, decoded as the peer transport does (as a
// WireEnvelope, kind first, then the envelope of that kind).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/describe/class.hpp>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "KivoProtocol/wire/envelope.h"
#include "KivoProtocol/wire/wire_envelope.h"
#include "Support/json/codec.h"
#include "bench/support/timings.h"

namespace bench {

// makeMessage picks a status by casting a number modulo 5 to this enumeration, so a case added
// here stays out of the benchmark message until that 5 is raised. The quoted texts are what goes
// on the wire, and by_hand::status maps them back.
SUPPORT_JSON_STRING_ENUM(TaskStatus, (queued, "queued"), (running, "running"),
                         (waitingApproval, "waiting_approval"), (done, "done"), (failed, "failed"));

// The innermost record of the message: a snapshot holds tasks, a task holds steps, a step holds
// these. A field added to one of the four records needs a value in makeMessage and a branch in the
// matching by_hand function, or the floor no longer does the same work as the codec.
struct Evidence {
  support::Uuid id;
  std::string kind;
  std::string summary;
  std::optional<std::string> path;
  support::Bytes digest;
  support::Date capturedAt;

  // The defaulted comparison covers each field, including any added later. BM_OwningFloor relies
  // on it to prove that the hand-written decoder rebuilds exactly the records the text was made
  // from.
  friend bool operator==(const Evidence&, const Evidence&) = default;
};
// The described names serve as the JSON keys, and by_hand::evidence compares against the same
// spellings, so a rename has to be made in both places.
BOOST_DESCRIBE_STRUCT(Evidence, (), (id, kind, summary, path, digest, capturedAt))

struct Step {
  std::string stepID;
  std::string title;
  TaskStatus status = TaskStatus::queued;
  std::int64_t attempt = 0;
  double progress = 0;
  std::optional<support::Date> startedAt;
  std::vector<Evidence> evidence;

  friend bool operator==(const Step&, const Step&) = default;
};
BOOST_DESCRIBE_STRUCT(Step, (), (stepID, title, status, attempt, progress, startedAt, evidence))

struct Task {
  support::Uuid id;
  std::string title;
  std::string detail;
  TaskStatus status = TaskStatus::queued;
  support::Date createdAt;
  support::Date updatedAt;
  std::optional<support::Uuid> parentID;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  std::vector<Step> steps;
  std::uint64_t revision = 0;
  bool pinned = false;

  friend bool operator==(const Task&, const Task&) = default;
};
// The fields chosen here cover the shapes a decoder meets: identifiers, dates, an enumeration, an
// optional, a list of strings, a string map, nested records, an unsigned number and a flag.
BOOST_DESCRIBE_STRUCT(Task, (),
                      (id, title, detail, status, createdAt, updatedAt, parentID, tags, labels, steps, revision,
                       pinned))

struct Snapshot {
  std::int64_t schemaVersion = 1;
  std::string behavior;
  double energy = 0;
  support::Date heartbeat;
  std::vector<Task> tasks;
  std::optional<support::Bytes> thumbnail;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(Snapshot, (), (schemaVersion, behavior, energy, heartbeat, tasks, thumbnail))

using Message = kivo::Envelope<Snapshot>;

// Builds 64 tasks of three steps with one piece of evidence each, so 192 steps and 192 evidence
// records. Only the identifiers are random, and their text has a fixed length, so the message
// keeps its size from run to run while its bytes differ.
Message makeMessage() {
  Message m;
  m.id = support::Uuid::random();
  m.correlationId = support::Uuid::random();
  // A whole second, and the offsets added to it below are whole seconds too. No fraction can be
  // lost when a date becomes text, which the equality check in BM_OwningFloor depends on.
  m.ts = support::Date::fromTimeIntervalSince1970(1735787045);
  m.version = kivo::ProtocolVersion::current;
  m.kind = kivo::EnvelopeKind::state;
  Snapshot& s = m.payload;
  s.behavior = "focused";
  s.energy = 0.8125;
  s.heartbeat = m.ts;
  // 3000 bytes divide evenly by three, so the base64 form is 4000 characters without padding. The
  // 32-byte digests below give 44 characters ending in one padding sign, so both endings are
  // decoded.
  s.thumbnail = support::Bytes(std::vector<std::uint8_t>(3000, 0xA5));
  for (int t = 0; t < 64; ++t) {
    Task task;
    task.id = support::Uuid::random();
    task.title = "Refactor module " + std::to_string(t) + " of the workspace";
    // The quotation marks must be escaped in JSON, so encoding and decoding also go through their
    // escape handling and not just through plain runs of characters.
    task.detail = "Update the build/test pipeline for src/module_" + std::to_string(t) + " and re-run \"checks\".";
    task.status = static_cast<TaskStatus>(t % 5);
    task.createdAt = m.ts.addingTimeInterval(-3600.0 * t);
    task.updatedAt = m.ts.addingTimeInterval(-60.0 * t);
    // Tasks 0, 3, 6 and so on up to 63 get a parent, 22 of the 64, so the optional is measured
    // both present and absent.
    if (t % 3 == 0) task.parentID = support::Uuid::random();
    task.tags = {"code", "review", "t" + std::to_string(t)};
    task.labels = {{"owner", "kivo"}, {"priority", std::to_string(t % 4)}};
    task.revision = 1000 + static_cast<std::uint64_t>(t);
    task.pinned = t % 7 == 0;
    for (int k = 0; k < 3; ++k) {
      Step step;
      step.stepID = "step-" + std::to_string(t) + "-" + std::to_string(k);
      step.title = "Run the checks for part " + std::to_string(k);
      // Shifting by the step number gives the three steps of a task different statuses: task 4
      // gets cases 4, 0 and 1.
      step.status = static_cast<TaskStatus>((t + k) % 5);
      step.attempt = k;
      // Yields 0, one third and two thirds. The last two have no short decimal form, so they make
      // number coding work at full precision, and they must read back to the identical double for
      // the equality check to hold.
      step.progress = k / 3.0;
      // The first step of each task has no start date, which leaves that optional absent in 64 of
      // the 192 steps.
      if (k > 0) step.startedAt = m.ts.addingTimeInterval(-30.0 * k);
      Evidence e;
      e.id = support::Uuid::random();
      e.kind = "log";
      e.summary = "exit 0 after 12 tests";
      e.path = "/tmp/run/" + step.stepID + ".log";
      e.digest = support::Bytes(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(k)));
      e.capturedAt = m.ts;
      step.evidence.push_back(e);
      task.steps.push_back(step);
    }
    s.tasks.push_back(task);
  }
  return m;
}

// Built once, on first use, and shared from then on. A second call to makeMessage would draw new
// identifiers, so the text and the records it is compared with have to come from this one object.
const Message& message() {
  static const Message m = makeMessage();
  return m;
}

// The wire form of message(), encoded once. The decoding and parsing benchmarks of this envelope
// read these same bytes, which is what makes their times comparable.
const std::string& messageText() {
  static const std::string text = kivo::encodeWire(message());
  return text;
}

// Appends into one string kept across iterations. Clearing it keeps its storage in practice, so
// after the first pass the time is that of encoding and not of growing the buffer.
void BM_Encode(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    support::json::encodeAppend(out, message(), kivo::wireEncoderSettings);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * messageText().size()));
}
BENCHMARK(BM_Encode);

// The decoded message is destroyed at the end of each pass, inside the timing, so the figure
// includes freeing the records. BM_OwningFloor does the same, which keeps the two comparable.
void BM_Decode(benchmark::State& state) {
  const std::string& text = messageText();
  for (auto _ : state) {
    Message m = kivo::decodeWire<Message>(text);
    benchmark::DoNotOptimize(m.payload.tasks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode);

// The baseline: the same parse the decoder starts with (DOM, reused parser), nothing more.
void BM_BareParse(benchmark::State& state) {
  const std::string& text = messageText();
  // The parser lives outside the loop so that its buffers are reused. Each parse overwrites the
  // document of the one before, so an element is valid only until the next call.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    // A plain pointer and length do not promise the padding simdjson needs, so by default it
    // copies the text into a padded buffer of its own. That copy is part of the measured time here
    // and in the owning floor.
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) state.SkipWithError("parse");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareParse);

// The owning-types floor: what any decoder into these records must do at least. The same parse,
// then each value visited once and the records built by hand, keys matched by plain comparisons,
// without the codec's checks for missing, repeated or null members.
namespace by_hand {

// The single exit for a value of the wrong type or one that does not convert. Throwing lets the
// small readers below return plain values without an error path in each caller.
[[noreturn]] void fail() { throw std::runtime_error("unexpected value"); }

// The view points into the parser's document and lasts only until the next parse. Callers that
// keep the text assign it to a std::string, which makes the copy an owning record has to pay for.
std::string_view text(simdjson::dom::element e) {
  std::string_view s;
  if (e.get(s) != simdjson::SUCCESS) fail();
  return s;
}
// Refuses a number written with a fraction or too large for a signed 64-bit integer; simdjson does
// not round it.
std::int64_t integer(simdjson::dom::element e) {
  std::int64_t v = 0;
  if (e.get(v) != simdjson::SUCCESS) fail();
  return v;
}
// simdjson also hands out an integer as a double, so a progress of zero is accepted whether it is
// written as 0 or as 0.0.
double number(simdjson::dom::element e) {
  double v = 0;
  if (e.get(v) != simdjson::SUCCESS) fail();
  return v;
}
support::Uuid uuid(simdjson::dom::element e) {
  const auto id = support::Uuid::parse(text(e));
  if (!id) fail();
  return *id;
}
// Called without the fractional seconds option that BM_ParseDateMilliseconds passes, since the
// dates in this message are whole seconds.
support::Date date(simdjson::dom::element e) {
  const auto d = support::parseISO8601(text(e));
  if (!d) fail();
  return *d;
}
support::Bytes bytes(simdjson::dom::element e) {
  auto b = support::base64Decode(text(e));
  if (!b) fail();
  // The local is left non-const so that the decoded buffer can be moved out of the optional. A
  // copy here would add an allocation per digest that the floor should not contain.
  return std::move(*b);
}
TaskStatus status(simdjson::dom::element e) {
  const auto v = support::json::fromRawValue<TaskStatus>(text(e));
  if (!v) fail();
  return *v;
}
simdjson::dom::object object(simdjson::dom::element e) {
  simdjson::dom::object o;
  if (e.get(o) != simdjson::SUCCESS) fail();
  return o;
}
simdjson::dom::array array(simdjson::dom::element e) {
  simdjson::dom::array a;
  if (e.get(a) != simdjson::SUCCESS) fail();
  return a;
}

// Walks the fields in the order they are written, so key order does not matter. An unknown key is
// passed over and a missing one leaves the default, which is acceptable because BM_OwningFloor
// checks the result against the source once.
Evidence evidence(simdjson::dom::element e) {
  Evidence out;
  for (const auto field : object(e)) {
    const std::string_view k = field.key;
    if (k == "id") {
      out.id = uuid(field.value);
    } else if (k == "kind") {
      out.kind = text(field.value);
    } else if (k == "summary") {
      out.summary = text(field.value);
    } else if (k == "path") {
      out.path = text(field.value);
    } else if (k == "digest") {
      out.digest = bytes(field.value);
    } else if (k == "capturedAt") {
      out.capturedAt = date(field.value);
    }
  }
  return out;
}

Step step(simdjson::dom::element e) {
  Step out;
  for (const auto field : object(e)) {
    const std::string_view k = field.key;
    if (k == "stepID") {
      out.stepID = text(field.value);
    } else if (k == "title") {
      out.title = text(field.value);
    } else if (k == "status") {
      out.status = status(field.value);
    } else if (k == "attempt") {
      out.attempt = integer(field.value);
    } else if (k == "progress") {
      out.progress = number(field.value);
    } else if (k == "startedAt") {
      // Reached only when the key is present. A null would go to date and throw, so an absent
      // start date has to be left out of the text and not written as null.
      out.startedAt = date(field.value);
    } else if (k == "evidence") {
      const simdjson::dom::array list = array(field.value);
      // The DOM array knows its element count after the parse, so the exact room can be reserved
      // and no record is moved by a growing vector. The count saturates at 16,777,215, far above
      // the 64 elements of the longest list here.
      out.evidence.reserve(list.size());
      for (const simdjson::dom::element item : list) out.evidence.push_back(evidence(item));
    }
  }
  return out;
}

Task task(simdjson::dom::element e) {
  Task out;
  for (const auto field : object(e)) {
    const std::string_view k = field.key;
    if (k == "id") {
      out.id = uuid(field.value);
    } else if (k == "title") {
      out.title = text(field.value);
    } else if (k == "detail") {
      out.detail = text(field.value);
    } else if (k == "status") {
      out.status = status(field.value);
    } else if (k == "createdAt") {
      out.createdAt = date(field.value);
    } else if (k == "updatedAt") {
      out.updatedAt = date(field.value);
    } else if (k == "parentID") {
      out.parentID = uuid(field.value);
    } else if (k == "tags") {
      const simdjson::dom::array list = array(field.value);
      out.tags.reserve(list.size());
      for (const simdjson::dom::element item : list) out.tags.emplace_back(text(item));
    } else if (k == "labels") {
      // Inserts without replacing, so if a key were repeated the first value would stay. The key
      // view is copied into an owned string as the entry is built.
      for (const auto label : object(field.value)) out.labels.emplace(label.key, text(label.value));
    } else if (k == "steps") {
      const simdjson::dom::array list = array(field.value);
      out.steps.reserve(list.size());
      for (const simdjson::dom::element item : list) out.steps.push_back(step(item));
    } else if (k == "revision") {
      // Read as signed and then cast, which is enough because makeMessage gives revisions from
      // 1000 to 1063. A revision above the signed range would make integer throw.
      out.revision = static_cast<std::uint64_t>(integer(field.value));
    } else if (k == "pinned") {
      bool v = false;
      if (field.value.get(v) != simdjson::SUCCESS) fail();
      out.pinned = v;
    }
  }
  return out;
}

Snapshot snapshot(simdjson::dom::element e) {
  Snapshot out;
  for (const auto field : object(e)) {
    const std::string_view k = field.key;
    if (k == "schemaVersion") {
      out.schemaVersion = integer(field.value);
    } else if (k == "behavior") {
      out.behavior = text(field.value);
    } else if (k == "energy") {
      out.energy = number(field.value);
    } else if (k == "heartbeat") {
      out.heartbeat = date(field.value);
    } else if (k == "tasks") {
      const simdjson::dom::array list = array(field.value);
      out.tasks.reserve(list.size());
      for (const simdjson::dom::element item : list) out.tasks.push_back(task(item));
    } else if (k == "thumbnail") {
      out.thumbnail = bytes(field.value);
    }
  }
  return out;
}

// The payload is read as a Snapshot whatever the kind says, since this message type has just one
// payload type. Kind and payload can therefore arrive in either order.
Message message(simdjson::dom::element e) {
  Message out;
  for (const auto field : object(e)) {
    const std::string_view k = field.key;
    if (k == "id") {
      out.id = uuid(field.value);
    } else if (k == "correlationId") {
      out.correlationId = uuid(field.value);
    } else if (k == "ts") {
      out.ts = date(field.value);
    } else if (k == "version") {
      for (const auto part : object(field.value)) {
        const std::string_view p = part.key;
        if (p == "major") {
          out.version.major = integer(part.value);
        } else if (p == "minor") {
          out.version.minor = integer(part.value);
        } else if (p == "patch") {
          out.version.patch = integer(part.value);
        }
      }
    } else if (k == "kind") {
      // Unlike an unknown key, an unknown kind is an error, as there is no case to store for it.
      const auto kind = support::json::fromRawValue<kivo::EnvelopeKind>(text(field.value));
      if (!kind) fail();
      out.kind = *kind;
    } else if (k == "payload") {
      out.payload = snapshot(field.value);
    }
  }
  return out;
}

}  // namespace by_hand

void BM_OwningFloor(benchmark::State& state) {
  const std::string& text = messageText();
  simdjson::dom::parser parser;
  {
    simdjson::dom::element root;
    // Runs once before the timing: the hand-built records must equal the message the text was
    // encoded from, otherwise the floor would be the time of a decoder that drops or alters
    // something. The parse result is tested first because the element has no value if it failed.
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS || by_hand::message(root) != message()) {
      state.SkipWithError("the hand-built records differ from the codec's");
      return;
    }
  }
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) state.SkipWithError("parse");
    Message m = by_hand::message(root);
    benchmark::DoNotOptimize(m.payload.tasks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OwningFloor);

// nlohmann's parse into its own owning document (no records built: a lower bound on its decode).
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = messageText();
  for (auto _ : state) {
    // The document is built and destroyed in each pass, and unlike the simdjson runs no parser
    // storage is carried over.
    nlohmann::json document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

// The three string forms the decoder reads most, on their own: a date, an identifier, and the
// base64 of the envelope's thumbnail and digests.
void BM_ParseDate(benchmark::State& state) {
  // Three dates in three different years: the message time, 40 hours earlier (the last day of
  // 2024) and 400 days earlier (November 2023). The parser is thus not timed on a single repeated
  // date.
  const std::string texts[] = {support::formatISO8601(message().ts),
                               support::formatISO8601(message().ts.addingTimeInterval(-3600.0 * 40)),
                               support::formatISO8601(message().ts.addingTimeInterval(-86400.0 * 400))};
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(support::parseISO8601(text));
  }
  // Each pass parses three texts, so the item rate is per date and can be read beside the rates of
  // the other string forms.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(texts)));
}
BENCHMARK(BM_ParseDate);

void BM_ParseDateMilliseconds(benchmark::State& state) {
  // An eighth of a second is exact in binary and in three decimals, so the text carries a nonzero
  // fraction without any rounding.
  const std::string text = support::formatISO8601Milliseconds(message().ts.addingTimeInterval(0.125));
  for (auto _ : state) {
    benchmark::DoNotOptimize(support::parseISO8601(text, support::FractionalSeconds::optional));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseDateMilliseconds);

void BM_ParseUuid(benchmark::State& state) {
  // Two texts come from Uuid's own formatting and the third is a fixed lowercase one, so lowercase
  // digits are parsed whatever form string() writes.
  const std::string texts[] = {message().id.string(), message().payload.tasks[0].id.string(),
                               "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"};
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(support::Uuid::parse(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(texts)));
}
BENCHMARK(BM_ParseUuid);

void BM_Base64Decode(benchmark::State& state) {
  // Dereferencing the thumbnail relies on makeMessage having set it. The long text is 4000
  // characters and the digest 44, so both the bulk speed and the fixed cost of a short call count.
  const std::string text = support::base64Encode(*message().payload.thumbnail);
  const std::string digest = support::base64Encode(message().payload.tasks[0].steps[0].evidence[0].digest);
  for (auto _ : state) {
    benchmark::DoNotOptimize(support::base64Decode(text));
    benchmark::DoNotOptimize(support::base64Decode(digest));
  }
  // The rate counts base64 characters read, 4044 a pass, not the smaller number of bytes they
  // decode to.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (text.size() + digest.size())));
}
BENCHMARK(BM_Base64Decode);

// ---- The companion snapshot in a state envelope -------------------------------------------------

template <class T>
struct IsOptional : std::false_type {};
// These traits answer false in general and true for the one template they specialise on. fill uses
// them to choose its branch, and to know which members can be emptied again.
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
// Matches only maps keyed by std::string with the default ordering, because fill invents the keys
// as text.
template <class V>
struct IsStringMap<std::map<std::string, V>> : std::true_type {};

// Whether a value reads back from its own wire form into a value that then codes stably. Records
// that check their contents (identifiers, hashes, previews) refuse what the filler below invents.
template <class T>
bool survivesCoding(const T& value) {
  // Compares texts after a second round trip, not the first value with the original. A record that
  // recomputes a field while being read may change once and still pass, provided its form no
  // longer moves afterwards.
  try {
    const T once =
        support::json::decode<T>(support::json::encode(value, kivo::wireEncoderSettings), kivo::wireDecoderSettings);
    const std::string text = support::json::encode(once, kivo::wireEncoderSettings);
    return support::json::encode(support::json::decode<T>(text, kivo::wireDecoderSettings),
                                 kivo::wireEncoderSettings) == text;
  } catch (...) {
    // An exception from encoding or decoding is the expected way for a record to refuse invented
    // contents, so it becomes a plain no and fill carries on.
    return false;
  }
}

// Sets every field of a described record, every optional present and every list three elements
// long, with values varied by `salt` so that lists hold distinct elements and enumerations vary.
// A nested value that its own record refuses to code is left at its default; nesting stops at
// a fixed depth, which recursive records would otherwise never reach.
template <class T>
void fill(T& value, int salt, int depth = 0) {
  const support::Date ts = support::Date::fromTimeIntervalSince1970(1735787045);
  // bool has to be tested before the integral branch, since it is an integral type too and would
  // otherwise get 40 plus the salt, which is true for each salt used here. A type that matches no
  // branch at all keeps its default.
  if constexpr (std::is_same_v<T, bool>) {
    value = salt % 2 == 0;
  } else if constexpr (std::is_integral_v<T>) {
    value = static_cast<T>(40 + salt);
  } else if constexpr (std::is_floating_point_v<T>) {
    value = 0.25 + salt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    value = "value " + std::to_string(salt) + " of the companion/host";
  } else if constexpr (std::is_same_v<T, support::Date>) {
    value = ts.addingTimeInterval(-60.0 * salt);
  } else if constexpr (std::is_same_v<T, support::Uuid>) {
    value = support::Uuid::random();
  } else if constexpr (std::is_same_v<T, support::Bytes>) {
    // 48 bytes make 64 base64 characters without padding, and the salt as the repeated byte keeps
    // neighbouring values distinct.
    value = support::Bytes(std::vector<std::uint8_t>(48, static_cast<std::uint8_t>(salt)));
  } else if constexpr (support::json::StringEnum<T>) {
    constexpr auto cases = support::json::allCases<T>();
    // The remainder keeps the index inside the list for an enumeration of any size: with three
    // cases, salt 1 picks the last and salt 2 the first. The salt starts at 1 and only grows, so
    // the cast never sees a negative number.
    value = cases[static_cast<std::size_t>(salt + 1) % cases.size()];
  } else if constexpr (IsOptional<T>::value) {
    // At depth 8 the optional is left as it is, normally empty. The depth is checked at the
    // containers alone because a record can hold its own type only through one of them.
    if (depth < 8) fill(value.emplace(), salt, depth + 1);
  } else if constexpr (IsVector<T>::value) {
    if (depth >= 8) return;
    value.resize(3);
    for (int i = 0; i < 3; ++i) fill(value[static_cast<std::size_t>(i)], salt + i, depth + 1);
  } else if constexpr (IsStringMap<T>::value) {
    if (depth >= 8) return;
    for (int i = 0; i < 2; ++i) fill(value["key-" + std::to_string(i)], salt + i, depth + 1);
  } else if constexpr (std::is_same_v<T, support::json::Value>) {
    // In the raw literal both backslashes reach the JSON parser, so the first item is the text a,
    // backslash, slash, b. The free-form value thereby covers escapes, a nested list, a number and
    // a null.
    value = support::json::parse(R"({"lane":"assist","level":2,"items":["a\\/b","c"],"at":null})");
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    // Counts the members as they are visited and is added to the salt, so neighbouring fields of
    // one type differ: in a record filled with salt 1 the first gets 1 and the second 2.
    int field = 0;
    boost::mp11::mp_for_each<
        boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>>(
        [&](auto D) {
          using M = std::remove_cvref_t<decltype(value.*D.pointer)>;
          fill(value.*D.pointer, salt + field++, depth + 1);
          if constexpr (IsOptional<M>::value || IsVector<M>::value || IsStringMap<M>::value) {
            // The member was filled completely before this test, so nested containers have already
            // been checked. Only the innermost one that refuses is emptied and the rest of the
            // snapshot stays large. Scalars are not tested, as they have no empty state to fall
            // back to.
            if (!survivesCoding(value.*D.pointer)) value.*D.pointer = M{};
          }
        });
  }
}

kivo::KivoState makeSnapshot() {
  kivo::KivoState state;
  fill(state, 1);
  return state;
}

// Built on first use and then shared, because the random identifiers would make each build
// different. If the initialiser throws, the static stays unset and the next call tries again.
const std::string& stateText() {
  static const std::string text = [] {
    const auto envelope = kivo::WireEnvelope::state(makeSnapshot(), support::Uuid::random(), std::nullopt,
                                                    support::Date::fromTimeIntervalSince1970(1735787045));
    // Some records derive a field on reading (a count from its list): take the snapshot as it
    // reads back, and make sure that form is stable, or the benchmark would measure a failure.
    const std::string json = kivo::encodeWire(kivo::decodeWire<kivo::WireEnvelope>(kivo::encodeWire(envelope)));
    if (kivo::encodeWire(kivo::decodeWire<kivo::WireEnvelope>(json)) != json) {
      throw std::runtime_error("the filled snapshot does not round-trip");
    }
    return json;
  }();
  return text;
}

// Encodes the envelope decoded from stateText, which was checked to encode back to the same text.
// The bytes written in each pass therefore match the size used for the rate.
void BM_EncodeState(benchmark::State& state) {
  const kivo::WireEnvelope envelope = kivo::decodeWire<kivo::WireEnvelope>(stateText());
  std::string out;
  for (auto _ : state) {
    out.clear();
    support::json::encodeAppend(out, envelope, kivo::wireEncoderSettings);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stateText().size()));
}
BENCHMARK(BM_EncodeState);

void BM_DecodeState(benchmark::State& state) {
  const std::string& text = stateText();
  for (auto _ : state) {
    // Decodes into the general WireEnvelope, so the time includes choosing the payload type by
    // kind, and also freeing the result at the end of the pass.
    kivo::WireEnvelope envelope = kivo::decodeWire<kivo::WireEnvelope>(text);
    benchmark::DoNotOptimize(&envelope);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stateText().size()));
}
BENCHMARK(BM_DecodeState);

void BM_BareParseState(benchmark::State& state) {
  const std::string& text = stateText();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) state.SkipWithError("parse");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareParseState);

// What owning records cost on their own: the decoded envelope copied (every string and list
// allocated and filled again) and the copy freed, from a value already in memory.
void BM_CopyState(benchmark::State& state) {
  const kivo::WireEnvelope source = kivo::decodeWire<kivo::WireEnvelope>(stateText());
  for (auto _ : state) {
    // The source is const and stays alive, so this is a real copy and not a move. Taking its
    // address below keeps the compiler from dropping it.
    kivo::WireEnvelope envelope = source;
    benchmark::DoNotOptimize(&envelope);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stateText().size()));
}
BENCHMARK(BM_CopyState);

// nlohmann's parse of the same state envelope into its own owning document.
void BM_NlohmannParseState(benchmark::State& state) {
  const std::string& text = stateText();
  for (auto _ : state) {
    nlohmann::json document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseState);

}  // namespace bench

// The callback looks timings up by the benchmark functions' names written as strings, so renaming
// a function without changing them here silently loses its figures.
int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv, [](const bench::Timings& timings) {
    const double mb = static_cast<double>(bench::messageText().size()) / 1e6;
    // Times are in nanoseconds per iteration.
    // Megabytes per second of a benchmark that ran; 0 for one that was filtered out.
    const auto rate = [&](const char* name) {
      const double nanoseconds = timings.time(name).value_or(0);
      // Turns nanoseconds into seconds before dividing: 0.1 MB in 50,000 ns gives 2000 MB/s. The
      // test for a positive time also prevents a division by zero.
      return nanoseconds > 0 ? mb / (nanoseconds * 1e-9) : 0.0;
    };
    const double encode = rate("BM_Encode"), decode = rate("BM_Decode"), bare = rate("BM_BareParse");
    std::printf("message %zu bytes\nencode %.1f MB/s, decode %.1f MB/s, bare parse %.1f MB/s\n",
                bench::messageText().size(), encode, decode, bare);
    // A quotient of speeds, so below 1 means that decoding is slower than the bare parse; 0.25
    // means it takes four times as long.
    if (bare > 0 && decode > 0) std::printf("decode/bare-parse ratio: %.2f\n", decode / bare);
    // Both clocks: on a shared machine real time also counts the time other programs held the core.
    for (const bench::Clock clock : {bench::Clock::real, bench::Clock::cpu}) {
      timings.printRatio("envelope", "BM_Decode", "BM_BareParse", "decode/bare-parse", clock);
      timings.printRatio("envelope", "BM_Decode", "BM_OwningFloor", "decode/owning-floor", clock);
      timings.printRatio("envelope", "BM_NlohmannParse", "BM_Decode", "nlohmann-parse/decode", clock);
      timings.printRatio("envelope", "BM_NlohmannParse", "BM_OwningFloor", "nlohmann-parse/owning-floor", clock);
    }
    // If the filter left out the state benchmarks, this is the first use of stateText and the
    // snapshot is built here.
    const double stateMB = static_cast<double>(bench::stateText().size()) / 1e6;
    // A second helper because the rate depends on the message size, and this envelope has its own.
    const auto stateRate = [&](const char* name) {
      const double nanoseconds = timings.time(name).value_or(0);
      return nanoseconds > 0 ? stateMB / (nanoseconds * 1e-9) : 0.0;
    };
    const double stateEncode = stateRate("BM_EncodeState"), stateDecode = stateRate("BM_DecodeState"),
                 stateBare = stateRate("BM_BareParseState");
    std::printf("state envelope %zu bytes\nencode %.1f MB/s, decode %.1f MB/s, bare parse %.1f MB/s\n",
                bench::stateText().size(), stateEncode, stateDecode, stateBare);
    if (stateBare > 0 && stateDecode > 0) {
      std::printf("state decode/bare-parse ratio: %.2f\n", stateDecode / stateBare);
    }
    for (const bench::Clock clock : {bench::Clock::real, bench::Clock::cpu}) {
      timings.printRatio("state envelope", "BM_BareParseState", "BM_DecodeState", "bare-parse/decode", clock);
      timings.printRatio("state envelope", "BM_NlohmannParseState", "BM_DecodeState", "nlohmann-parse/decode", clock);
      // The floor of any decode into owning records: the parse, plus allocating and filling what
      // the records own (and freeing the last result), which the copy does and nothing else.
      using Pick = std::optional<double> (bench::Timings::*)(const std::string&, bench::Clock) const;
      // Runs the same report once with minimum and once with median times. The member pointer
      // makes all three times in a ratio come from the same statistic and clock, since mixing them
      // would make the sum meaningless.
      for (const auto& [which, pick] : {std::pair<const char*, Pick>{"min", &bench::Timings::min},
                                        std::pair<const char*, Pick>{"median", &bench::Timings::median}}) {
        const auto decodeTime = (timings.*pick)("BM_DecodeState", clock);
        // An optional time that hides the outer variable of the same name, which is a speed in
        // MB/s. A larger value here means slower.
        const auto bare = (timings.*pick)("BM_BareParseState", clock);
        const auto copy = (timings.*pick)("BM_CopyState", clock);
        // A benchmark that did not run gives an empty optional, and the line is then left out.
        // With 200 for the parse, 300 for the copy and 1000 for decoding, it prints 0.50, decoding
        // at twice the floor, and 0.40, the parse's share of that floor.
        if (decodeTime && bare && copy && *decodeTime > 0) {
          std::printf("state envelope: owning floor (bare parse + copy)/decode %s %s time ratio %.2f, bare-parse/floor %.2f\n",
                      which, clock == bench::Clock::real ? "real" : "CPU", (*bare + *copy) / *decodeTime,
                      *bare / (*bare + *copy));
        }
      }
    }
  });
}
