#include "KivoTransport/queue/intent_transport_queue_store.h"

#include <unistd.h>

#include <algorithm>
#include <boost/describe/class.hpp>
#include <cmath>
#include <utility>

#include "Platform/appgroup/bundle.h"
#include "Platform/appgroup/test_harness.h"
#include "Platform/log/process_log.h"
#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo::transport {
namespace {

struct QueueSnapshot {
  std::int64_t schemaVersion = 0;
  std::vector<KivoIntentTransportEnvelope> entries{};
};
BOOST_DESCRIBE_STRUCT(QueueSnapshot, (), (schemaVersion, entries))
SUPPORT_JSON_DEFINE(QueueSnapshot);

using platform::defaults::DefaultsValue;

std::string_view trimmed(std::string_view text) { return support::text::trimWhitespaceAndNewlines(text); }

// The command as the host application reads it: trimmed, with one leading "/".
std::string slashForm(std::string_view command) {
  const std::string_view text = trimmed(command);
  if (text.starts_with("/")) return std::string(text);
  return "/" + std::string(text);
}

std::optional<support::Bytes> encodeSnapshot(std::int64_t version,
                                             const std::vector<KivoIntentTransportEnvelope>& entries) {
  try {
    return support::Bytes::fromString(support::json::encode(QueueSnapshot{version, entries}));
  } catch (const support::json::EncodingError&) {
    return std::nullopt;
  }
}

bool hasEntry(const std::vector<KivoIntentTransportEnvelope>& entries, const support::Uuid& intentID) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const KivoIntentTransportEnvelope& entry) { return entry.intentID == intentID; });
}

std::string stringOf(const DefaultsValue::Dictionary& dictionary, std::string_view key) {
  const auto found = dictionary.find(key);
  if (found == dictionary.end() || found->second.string() == nullptr) return {};
  return *found->second.string();
}

}  // namespace

struct KivoIntentTransportQueueStore::Loaded {
  bool present = false;
  std::vector<KivoIntentTransportEnvelope> entries;
};

const std::string& KivoIntentTransportQueueStore::appGroupID() {
  static const std::string id = [] {
    const std::optional<platform::appgroup::Bundle>& bundle = platform::appgroup::mainBundle();
    return kivoIntentQueueAppGroupID(bundle ? bundle->bundleIdentifier() : std::nullopt);
  }();
  return id;
}

bool KivoIntentTransportQueueStore::isRunningUnderXCTest() { return platform::appgroup::isQueueTestHarnessPresent(); }

std::string KivoIntentTransportQueueStore::defaultSuiteName(std::string_view appGroupID, bool underHarness, pid_t pid) {
  if (!underHarness) return std::string(appGroupID);
  return std::string(appGroupID) + ".test." + std::to_string(pid);
}

std::shared_ptr<platform::defaults::UserDefaults> KivoIntentTransportQueueStore::defaultDefaults(
    const platform::defaults::DefaultsLocations& locations) {
  const std::string name = defaultSuiteName(appGroupID(), isRunningUnderXCTest(), ::getpid());
  if (std::unique_ptr<platform::defaults::UserDefaults> suite = platform::defaults::openSuite(name, locations)) {
    return suite;
  }
  // The standard defaults live for the process; the pointer only borrows them.
  return std::shared_ptr<platform::defaults::UserDefaults>(&platform::defaults::standardUserDefaults(),
                                                           [](platform::defaults::UserDefaults*) {});
}

KivoIntentTransportQueueStore& KivoIntentTransportQueueStore::shared() {
  static KivoIntentTransportQueueStore store(defaultDefaults());
  return store;
}

KivoIntentTransportQueueStore::KivoIntentTransportQueueStore(std::shared_ptr<platform::defaults::UserDefaults> defaults)
    : KivoIntentTransportQueueStore(std::move(defaults), Environment{}) {}

KivoIntentTransportQueueStore::KivoIntentTransportQueueStore(std::shared_ptr<platform::defaults::UserDefaults> defaults,
                                                             Environment environment)
    : defaults_(std::move(defaults)), environment_(std::move(environment)) {}

// In-process lock first, file lock second, released in reverse order.
template <class Body>
auto KivoIntentTransportQueueStore::locked(Body&& body) {
  std::lock_guard guard(lock_);
  using Result = decltype(body());
  if constexpr (std::is_void_v<Result>) {
    withQueueFileLock(environment_.lockPlace, body);
  } else {
    std::optional<Result> result;
    withQueueFileLock(environment_.lockPlace, [&] { result.emplace(body()); });
    return std::move(*result);
  }
}

bool KivoIntentTransportQueueStore::holdsCurrentQueue() const {
  if (!held_) return false;
  const std::optional<platform::fs::FileIdentity> document = defaults_->documentIdentity();
  return document && *document == held_->document;
}

KivoIntentTransportQueueStore::Loaded KivoIntentTransportQueueStore::loadSnapshot() {
  defaults_->synchronize();
  if (holdsCurrentQueue()) return {true, held_->entries};
  held_.reset();
  // The document is examined before it is read: should it be replaced in between, the entries
  // read are kept under the identity of the older one, which no longer matches: read again.
  const std::optional<platform::fs::FileIdentity> document = defaults_->documentIdentity();
  const std::optional<support::Bytes> bytes = defaults_->data(queueKey);
  if (!bytes) return {};
  QueueSnapshot snapshot;
  try {
    // A copy: an empty value has no buffer, and the parser must not be handed a null one.
    support::json::decode(std::string(bytes->view()), snapshot);
  } catch (const support::json::DecodingError&) {
    preserveUnreadableQueue(*bytes);
    return {};
  }
  if (snapshot.schemaVersion == snapshotSchemaVersion) {
    if (document) held_ = Held{*document, snapshot.entries};
    return {true, std::move(snapshot.entries)};
  }
  archiveStaleSnapshot(snapshot.schemaVersion, snapshot.entries);
  return {};
}

void KivoIntentTransportQueueStore::preserveUnreadableQueue(const support::Bytes& bytes) {
  const std::string key = std::string(queueKey) + "_archived_corrupt_" + support::Uuid::random().string();
  defaults_->set(key, DefaultsValue(bytes));
  defaults_->synchronize();
  if (defaults_->data(key) == bytes) {
    defaults_->remove(queueKey);
    platform::log::processLog("KivoIntentTransportQueueStore preserved unreadable queue under " + key);
  } else {
    platform::log::processLog("KivoIntentTransportQueueStore could not preserve unreadable queue");
  }
}

void KivoIntentTransportQueueStore::archiveStaleSnapshot(std::int64_t version,
                                                         const std::vector<KivoIntentTransportEnvelope>& entries) {
  const double since1970 = environment_.clock->now().timeIntervalSince1970();
  const std::int64_t seconds = std::isfinite(since1970) ? static_cast<std::int64_t>(std::trunc(since1970)) : 0;
  const std::string base =
      std::string(queueKey) + "_archived_" + std::to_string(version) + "_" + std::to_string(seconds);
  const std::optional<support::Bytes> bytes = encodeSnapshot(version, entries);
  if (!bytes) return;
  // Two stale snapshots archived within one second would share the key; the later one takes
  // the first free numbered key instead, so neither is lost.
  const DefaultsValue::Dictionary existing = defaults_->dictionaryRepresentation();
  std::string key = base;
  for (int suffix = 2; existing.find(key) != existing.end(); ++suffix) key = base + "_" + std::to_string(suffix);
  defaults_->set(key, DefaultsValue(*bytes));
  defaults_->remove(queueKey);
  defaults_->remove(legacyRawCommandKey);
  platform::log::processLog("KivoIntentTransportQueueStore archived " + std::to_string(entries.size()) +
                            " stale commands under " + key);
}

void KivoIntentTransportQueueStore::saveSnapshot(const std::vector<KivoIntentTransportEnvelope>& entries) {
  held_.reset();
  std::optional<support::Bytes> bytes = encodeSnapshot(snapshotSchemaVersion, entries);
  if (!bytes) return;
  if (saveHeld(std::move(*bytes))) held_->entries = entries;
}

// Stores `text` as the snapshot; on success held_ names the document written, its entries
// left for the caller to fill in.
bool KivoIntentTransportQueueStore::saveHeld(support::Bytes text) {
  held_.reset();
  if (text.size() > maximumSnapshotBytes) return false;
  // Room for appended entries, so that appending seldom moves the whole text.
  text.reserve(text.size() + text.size() / 4 + 256);
  std::optional<platform::fs::FileIdentity> written;
  const bool saved = defaults_->set(queueKey, DefaultsValue(std::move(text)), written);
  defaults_->synchronize();
  if (!saved || !written) return false;
  held_ = Held{*written, {}};
  return true;
}

// The snapshot ends with its list of entries: the new entry's text goes before the closing
// "]}" of the text the suite holds, and only that end is encoded again. False, with nothing
// changed, when the held text does not end that way; the caller then reads the queue afresh.
bool KivoIntentTransportQueueStore::appendHeld(KivoIntentTransportEnvelope entry) {
  std::string entryText;
  try {
    entryText = support::json::encode(entry);
  } catch (const support::json::EncodingError&) {
    return true;  // like a snapshot that cannot be encoded: nothing changes
  }
  bool shaped = true;
  const auto append = [&](support::Bytes& text) -> std::optional<std::size_t> {
    if (!text.view().ends_with("]}")) {
      shaped = false;
      return std::nullopt;
    }
    const std::size_t kept = text.size() - 2;
    const bool firstEntry = text.view().substr(0, kept).ends_with('[');
    const std::size_t size = kept + (firstEntry ? 0 : 1) + entryText.size() + 2;
    if (size > maximumSnapshotBytes) return std::nullopt;
    if (text.capacity() < size) text.reserve(size + size / 4);
    text.resize(kept);
    if (!firstEntry) text.push_back(',');
    text.insert(text.end(), entryText.begin(), entryText.end());
    text.push_back(']');
    text.push_back('}');
    return kept;
  };
  std::vector<KivoIntentTransportEnvelope> entries = std::move(held_->entries);
  held_.reset();
  std::optional<platform::fs::FileIdentity> written;
  const bool saved = defaults_->editData(queueKey, append, written);
  if (!shaped) return false;
  if (!saved || !written) return true;
  entries.push_back(std::move(entry));
  held_ = Held{*written, std::move(entries)};
  return true;
}

KivoIntentTransportEnvelope KivoIntentTransportQueueStore::normalizedForQueue(
    const KivoIntentTransportEnvelope& envelope, const support::Clock& clock) {
  using Action = KivoIntentTransportAction;
  constexpr std::int64_t current = KivoIntentTransportEnvelope::currentSchemaVersion;
  if (envelope.schemaVersion != current) {
    KivoIntentTransportEnvelope copy = envelope;
    copy.schemaVersion = current;
    copy.queuedAt = clock.now();
    return copy;
  }
  const auto rebuilt = [&](std::map<std::string, std::string> arguments) {
    return KivoIntentTransportEnvelope{current,         envelope.intentID,    envelope.action,
                                       envelope.source, std::move(arguments), clock.now()};
  };
  const auto& arguments = envelope.arguments;
  switch (envelope.action) {
    case Action::command: {
      const auto command = arguments.find("command");
      if (command != arguments.end() && !trimmed(command->second).empty()) {
        return rebuilt({{"command", slashForm(command->second)}});
      }
      break;
    }
    case Action::chat: {
      const auto text = arguments.find("text");
      if (text != arguments.end() && !trimmed(text->second).empty()) {
        std::map<std::string, std::string> chat{{"text", std::string(trimmed(text->second))}};
        if (std::optional<std::string> session = envelope.chatSessionID())
          chat.emplace("sessionID", std::move(*session));
        return rebuilt(std::move(chat));
      }
      break;
    }
    case Action::typedAction:
      if (const std::optional<KivoActionEnvelope> action = envelope.actionEnvelope()) {
        return KivoIntentTransportEnvelope::typedAction(*action, envelope.source, envelope.intentID, clock);
      }
      break;
    case Action::browserOpen:
      if (const std::optional<KivoBrowserOpenRequest> request = envelope.browserOpenRequest(clock)) {
        if (const std::optional<KivoBrowserURL> url = request->validatedURL()) {
          return rebuilt({{"url", url->absoluteString},
                          {"requestedAt", support::formatISO8601(request->requestedAt)},
                          {"browserSource", std::string(support::json::rawValue(request->source))}});
        }
      }
      break;
  }
  return envelope;
}

void KivoIntentTransportQueueStore::enqueueUnlocked(const KivoIntentTransportEnvelope& envelope) {
  KivoIntentTransportEnvelope entry = normalizedForQueue(envelope, *environment_.clock);
  defaults_->synchronize();
  if (holdsCurrentQueue() && appendHeld(entry)) return;
  std::vector<KivoIntentTransportEnvelope> entries = loadSnapshot().entries;
  entries.push_back(std::move(entry));
  saveSnapshot(entries);
}

void KivoIntentTransportQueueStore::enqueue(const KivoIntentTransportEnvelope& envelope) {
  locked([&] { enqueueUnlocked(envelope); });
}

void KivoIntentTransportQueueStore::enqueueCommand(std::string_view text, KivoIntentTransportSource source,
                                                   support::Uuid intentID) {
  if (trimmed(text).empty()) return;
  enqueue({KivoIntentTransportEnvelope::currentSchemaVersion,
           intentID,
           KivoIntentTransportAction::command,
           source,
           {{"command", slashForm(text)}},
           environment_.clock->now()});
}

support::Uuid KivoIntentTransportQueueStore::enqueueChat(std::string_view text, KivoIntentTransportSource source,
                                                         support::Uuid intentID, std::optional<std::string> sessionID) {
  const std::string_view message = trimmed(text);
  if (message.empty()) return intentID;
  std::map<std::string, std::string> arguments{{"text", std::string(message)}};
  if (sessionID && support::Uuid::parse(*sessionID)) arguments.emplace("sessionID", std::move(*sessionID));
  enqueue({KivoIntentTransportEnvelope::currentSchemaVersion, intentID, KivoIntentTransportAction::chat, source,
           std::move(arguments), environment_.clock->now()});
  return intentID;
}

void KivoIntentTransportQueueStore::enqueueAction(const KivoActionEnvelope& action, KivoIntentTransportSource source,
                                                  support::Uuid intentID) {
  enqueue(KivoIntentTransportEnvelope::typedAction(action, source, intentID, *environment_.clock));
}

void KivoIntentTransportQueueStore::enqueueBrowserOpen(std::string_view url, KivoIntentTransportSource source,
                                                       support::Uuid intentID, support::Date requestedAt,
                                                       std::optional<KivoBrowserHandoffSource> browserSource) {
  const KivoBrowserHandoffSource handoff = browserSource.value_or(defaultBrowserHandoffSource(source));
  const KivoBrowserOpenRequest request{intentID, std::string(url), handoff, requestedAt};
  if (!request.validatedURL()) return;
  enqueue(KivoIntentTransportEnvelope::browserOpen(url, source, intentID, requestedAt, handoff, *environment_.clock));
}

KivoIntentTransportEnvelope KivoIntentTransportQueueStore::legacyCommandEnvelope(std::string_view text,
                                                                                 support::Uuid intentID) const {
  return {KivoIntentTransportEnvelope::currentSchemaVersion,
          intentID,
          KivoIntentTransportAction::command,
          KivoIntentTransportSource::iosWidget,
          {{"command", slashForm(text)}},
          environment_.clock->now()};
}

std::optional<KivoIntentTransportEnvelope> KivoIntentTransportQueueStore::takeLegacyCommand() {
  const std::optional<std::string> legacy = defaults_->string(legacyRawCommandKey);
  if (!legacy) return std::nullopt;
  defaults_->remove(legacyRawCommandKey);
  if (trimmed(*legacy).empty()) return std::nullopt;
  return legacyCommandEnvelope(*legacy, support::Uuid::random());
}

std::optional<KivoIntentTransportEnvelope> KivoIntentTransportQueueStore::dequeue() {
  return locked([&]() -> std::optional<KivoIntentTransportEnvelope> {
    std::vector<KivoIntentTransportEnvelope> entries = loadSnapshot().entries;
    if (entries.empty()) return takeLegacyCommand();
    KivoIntentTransportEnvelope first = std::move(entries.front());
    entries.erase(entries.begin());
    saveSnapshot(entries);
    return first;
  });
}

std::vector<KivoIntentTransportEnvelope> KivoIntentTransportQueueStore::drain() {
  std::vector<KivoIntentTransportEnvelope> taken;
  KivoIntentTransportQueueStore& store = shared();
  while (std::optional<KivoIntentTransportEnvelope> next = store.dequeue()) taken.push_back(std::move(*next));
  return taken;
}

std::vector<KivoIntentTransportEnvelope> KivoIntentTransportQueueStore::migrateLegacyCommand() {
  std::vector<KivoIntentTransportEnvelope> entries = loadSnapshot().entries;
  const std::optional<std::string> legacy = defaults_->string(legacyRawCommandKey);
  if (!legacy) return entries;
  if (trimmed(*legacy).empty()) {
    defaults_->remove(legacyRawCommandKey);
    defaults_->remove(legacyMigrationMarkerKey);
    return entries;
  }
  // A hand-over cut off after the marker was written reuses its id, so the command is queued once.
  std::optional<support::Uuid> id;
  if (const std::optional<DefaultsValue::Dictionary> marker = defaults_->dictionary(legacyMigrationMarkerKey)) {
    if (stringOf(*marker, "raw") == *legacy && marker->find("raw") != marker->end()) {
      id = support::Uuid::parse(stringOf(*marker, "id"));
    }
  }
  if (!id) id = support::Uuid::random();
  defaults_->set(legacyMigrationMarkerKey, DefaultsValue(DefaultsValue::Dictionary{
                                               {"raw", DefaultsValue(*legacy)}, {"id", DefaultsValue(id->string())}}));
  defaults_->synchronize();
  if (!hasEntry(entries, *id)) {
    entries.push_back(legacyCommandEnvelope(*legacy, *id));
    saveSnapshot(entries);
  }
  if (!hasEntry(loadSnapshot().entries, *id)) return {};
  if (defaults_->string(legacyRawCommandKey) == legacy) defaults_->remove(legacyRawCommandKey);
  defaults_->remove(legacyMigrationMarkerKey);
  defaults_->synchronize();
  return entries;
}

std::vector<KivoIntentTransportEnvelope> KivoIntentTransportQueueStore::pendingEnvelopes() {
  return locked([&] { return migrateLegacyCommand(); });
}

std::int64_t KivoIntentTransportQueueStore::pendingCount() {
  return locked([&] {
    auto count = static_cast<std::int64_t>(loadSnapshot().entries.size());
    const std::optional<std::string> legacy = defaults_->string(legacyRawCommandKey);
    if (legacy && !trimmed(*legacy).empty()) ++count;
    return count;
  });
}

bool KivoIntentTransportQueueStore::remove(const support::Uuid& intentID) {
  return locked([&] {
    std::vector<KivoIntentTransportEnvelope> entries = loadSnapshot().entries;
    const std::size_t before = entries.size();
    std::erase_if(entries, [&](const KivoIntentTransportEnvelope& entry) { return entry.intentID == intentID; });
    if (entries.size() == before) return false;
    saveSnapshot(entries);
    return true;
  });
}

bool KivoIntentTransportQueueStore::replaceChatText(const support::Uuid& intentID, std::string_view text) {
  const std::string_view message = trimmed(text);
  if (message.empty()) return false;
  return locked([&] {
    std::vector<KivoIntentTransportEnvelope> entries = loadSnapshot().entries;
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const KivoIntentTransportEnvelope& e) { return e.intentID == intentID; });
    if (entry == entries.end() || entry->action != KivoIntentTransportAction::chat) return false;
    std::map<std::string, std::string> arguments{{"text", std::string(message)}};
    if (std::optional<std::string> session = entry->chatSessionID())
      arguments.emplace("sessionID", std::move(*session));
    *entry = normalizedForQueue(
        {KivoIntentTransportEnvelope::currentSchemaVersion, intentID, KivoIntentTransportAction::chat, entry->source,
         std::move(arguments), environment_.clock->now()},
        *environment_.clock);
    saveSnapshot(entries);
    return true;
  });
}

void KivoIntentTransportQueueStore::purge() {
  locked([&] {
    defaults_->remove(queueKey);
    defaults_->remove(legacyRawCommandKey);
  });
}

bool KivoIntentTransportQueueStore::hasArchivedCommands() {
  return locked([&] {
    const std::string prefix = std::string(queueKey) + "_archived_";
    for (const auto& [key, value] : defaults_->dictionaryRepresentation()) {
      if (key.starts_with(prefix) && value.data() != nullptr) return true;
    }
    return false;
  });
}

}  // namespace kivo::transport
