// kivo-codesign: makes trust anchors and signing certificates, lays out and signs bundles and
// single executables, and verifies or displays signatures. The build signs the system's
// bundles with it (cmake/Signing.cmake); developers use it to look at a signature.
//
//   kivo-codesign make-anchor --name NAME --key OUT.key --certificate OUT.json [--field OID=VALUE]...
//   kivo-codesign issue --issuer-key KEY --issuer-certificate CERT --name NAME [--team TEAM]
//                       [--field OID=VALUE]... [--authority] --key OUT.key --certificate OUT.json
//   kivo-codesign anchors --out FILE [--platform CERT]... [--developer CERT]...
//   kivo-codesign bundle --executable FILE --identifier ID [--name EXECUTABLE_NAME] [--version V]
//                        [--short-version S] [--profile FILE] BUNDLE
//   kivo-codesign profile --team TEAM [--group GROUP]... --out FILE
//   kivo-codesign sign --key KEY --certificate LEAF [--intermediate CERT] [--identifier ID]
//                      [--entitlements FILE] [--requirement TEXT] PATH
//   kivo-codesign verify [--anchors FILE] [--requirement TEXT] [--deep] PATH
//   kivo-codesign display PATH
//
// `--help` and `--version` print on standard output. Exit status: 0 done, 1 the operation failed
// (reason on standard error, also when standard output cannot be written), 64 usage.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/codesign/certificate.h"
#include "Platform/codesign/code_location.h"
#include "Platform/codesign/code_signer.h"
#include "Platform/codesign/entitlements.h"
#include "Platform/codesign/static_code.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/process/hand_start.h"
#include "Platform/process/program_version.h"
#include "Support/base64/base64.h"
#include "Support/json/node.h"
#include "Support/json/writer.h"

namespace cs = platform::codesign;
namespace crypto = platform::crypto;
namespace stdfs = std::filesystem;

namespace {

// Cap for each input that goes through readFile: 4 << 20 is 4,194,304 bytes. The EFBIG message in
// readFile spells the same figure as "4 MiB", so the two change together.
constexpr std::size_t kMaximumInputBytes = 4 << 20;

// The command line itself is wrong. main catches this type ahead of std::exception, adds the short
// usage text and exits with 64; with the handlers in the other order it would end as an ordinary
// failure with status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The command was understood but could not be carried out. main has no handler for this type: it
// lands in the std::exception handler, which prints the message without a usage hint and returns
// 1.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Options of one command: repeated options keep every value; the rest are operands.
struct Options {
  // Keyed by the option name without its dashes. Equal keys stay in insertion order, so all()
  // returns repeated values in the order they were typed.
  std::multimap<std::string, std::string> values;
  std::vector<std::string> flags;
  std::vector<std::string> operands;

  // Nothing comes back only when the option was not given; `--team ""` still counts as given and
  // yields an empty string. Commands that accept an option several times read it through all().
  std::optional<std::string> get(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  // Checked when a command asks, not while parsing, so the order of the calls in a command decides
  // which missing option is reported. `bundle --version 1 B.app` lacks two options and names
  // --executable because bundle() asks for that one first.
  std::string required(const std::string& name) const {
    std::optional<std::string> value = get(name);
    if (!value) throw UsageError("missing --" + name);
    return *value;
  }
  // An option that was not given yields an empty vector, so callers can loop over the result
  // without a check.
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> result;
    auto range = values.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) result.push_back(it->second);
    return result;
  }
  bool has(const std::string& flag) const {
    for (const std::string& f : flags) {
      if (f == flag) return true;
    }
    return false;
  }
};

// The options one command takes: those with a value (any number of times where the command
// reads them all) and the flags.
struct Declared {
  // Both lists hold names without dashes, because parseOptions strips the "--" before it compares.
  std::vector<std::string> values;
  std::vector<std::string> flags;
};

// An empty name matches nothing as long as no table row holds an empty string; parseOptions relies
// on that to refuse words such as "-x".
bool among(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& known : names) {
    if (known == name) return true;
  }
  return false;
}

// An option the command does not take is named as such before anything else is looked at, so
// that it is neither taken for a missing value nor swallows the next word. --help (or -h) is
// answered once every word has been read.
Options parseOptions(int argc, char** argv, int first, const Declared& declared, bool& help) {
  Options options;
  for (int i = first; i < argc; ++i) {
    std::string argument = argv[i];
    // Only words in option position get here. In `--name --help` the second word has already been
    // consumed as the value of --name, so it does not ask for help.
    if (argument == "--help" || argument == "-h") {
      help = true;
      continue;
    }
    // A lone "-" and an empty word are operands too. Operands and options may be mixed in any
    // order, since parsing goes on after the first operand.
    if (argument.size() < 2 || argument.front() != '-') {
      options.operands.push_back(argument);
      continue;
    }
    // "-x" and a bare "--" both give an empty name and are refused below. So is "--name=x", whose
    // name would be "name=x": a value is always the next word.
    std::string name = argument.rfind("--", 0) == 0 ? argument.substr(2) : "";
    if (among(declared.flags, name)) {
      options.flags.push_back(name);
    } else if (among(declared.values, name)) {
      // The next word is taken as the value even when it starts with a dash. Without this test the
      // ++i below would step past the last argument.
      if (i + 1 >= argc) throw UsageError("--" + name + " needs a value");
      options.values.emplace(name, argv[++i]);
    } else {
      throw UsageError(platform::process::refusedArgument(argument));
    }
  }
  return options;
}

// A file named on the command line, followed through links as every tool does.
std::string readFile(const std::string& path) {
  platform::fs::Result<platform::fs::UniqueFd> fd = platform::fs::openAt(AT_FDCWD, path, O_RDONLY);
  if (!fd) throw Failed(path + ": " + std::strerror(fd.error().code));
  platform::fs::Result<std::string> bytes = platform::fs::readAtMost(fd->get(), kMaximumInputBytes);
  // Told apart from other read errors so that the message states the limit instead of the system's
  // general text for EFBIG.
  if (!bytes && bytes.error().code == EFBIG) throw Failed(path + ": larger than 4 MiB");
  if (!bytes) throw Failed(path + ": " + std::strerror(bytes.error().code));
  return *bytes;
}

// The caller chooses the permissions: 0600 for private keys, 0644 for everything else this tool
// writes.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  platform::fs::Status written = platform::fs::writeFileAtomically(path, bytes, mode);
  if (!written) throw Failed(path + ": " + written.error().message());
}

// Turns a library result into its value or a Failed exception, so commands can be written as
// straight lines. The prefix is a path where one file is to blame, otherwise a word such as
// "anchor". The result is taken by value, which is why its content can be moved out.
template <class T>
T orFail(cs::Result<T> result, const std::string& what) {
  if (!result) throw Failed(what + ": " + result.failure().describe());
  return std::move(result.value());
}

// Private keys are JSON documents holding the 32-byte seed, readable by their owner only.
void writeKey(const std::string& path, const crypto::Ed25519PrivateKey& key) {
  crypto::SecretBytes seed = key.rawRepresentation();
  std::string out;
  support::json::EncoderSettings settings;
  settings.sortedKeys = true;
  support::json::Writer writer(out, settings);
  writer.beginObject();
  writer.key("privateKey");
  writer.string(support::base64Encode(std::span<const std::uint8_t>(seed.data(), seed.size())));
  writer.key("schemaVersion");
  writer.int64(1);
  writer.endObject();
  out.push_back('\n');
  writeFile(path, out, 0600);
  // The base64 text gives away the seed as surely as the raw bytes do, so the buffer is
  // overwritten once the file has been written.
  crypto::wipe(out.data(), out.size());
}

// The key stays unset unless the text parses, "privateKey" is a string, it decodes as base64 and
// has exactly ed25519KeySize bytes. A miss at any step ends in the same "not a signing key"
// message; only a file that cannot be read reports its own reason.
crypto::Ed25519PrivateKey readKey(const std::string& path) {
  std::string text = readFile(path);
  std::optional<crypto::Ed25519PrivateKey> key;
  try {
    support::json::withParsedDocument(text, support::json::DecoderSettings{}, [&](const support::json::Node& root) {
      std::optional<support::json::Node> seed = root.member("privateKey");
      if (!seed || seed->type() != support::json::NodeType::string) return;
      std::optional<support::Bytes> bytes = support::base64Decode(seed->stringValue());
      if (bytes && bytes->size() == crypto::ed25519KeySize)
        key = crypto::Ed25519PrivateKey::fromRawRepresentation(*bytes);
      // Outside the size test on purpose: decoded bytes of the wrong length are wiped as well.
      if (bytes) crypto::wipe(bytes->data(), bytes->size());
    });
  } catch (const std::exception&) {}
  // The catch above swallows parse errors so that control still arrives here and the file's text
  // is wiped before the failure is reported.
  crypto::wipe(text.data(), text.size());
  if (!key) throw Failed(path + ": not a signing key");
  return *key;
}

cs::Certificate readCertificate(const std::string& path) { return orFail(cs::decodeCertificate(readFile(path)), path); }

// Shared by makeAnchor and issue. The team applies only to issue: make-anchor does not declare
// --team, so parseOptions refuses it before this runs.
cs::CertificateTemplate templateFrom(const Options& options, bool authority) {
  cs::CertificateTemplate contents;
  contents.subject["CN"] = options.required("name");
  if (std::optional<std::string> team = options.get("team")) contents.subject["OU"] = *team;
  for (const std::string& field : options.all("field")) {
    // Splits at the first '=', so the value may contain more of them: "1.2.3=a=b" sets field 1.2.3
    // to "a=b". An empty value, as in "1.2.3=", is accepted.
    std::size_t equals = field.find('=');
    if (equals == std::string::npos) throw UsageError("--field takes OID=VALUE");
    contents.fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  contents.isAuthority = authority;
  return contents;
}

// An anchor signs itself: the fresh key is both the subject's public key and the signer, and the
// certificate is marked as an authority so that issue() accepts it as an issuer.
int makeAnchor(const Options& options) {
  crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
  cs::Certificate certificate =
      orFail(cs::issueCertificate(templateFrom(options, true), key.publicKey(), key), "anchor");
  writeKey(options.required("key"), key);
  writeFile(options.required("certificate"), cs::encodeCertificate(certificate) + "\n", 0644);
  return 0;
}

int issue(const Options& options) {
  crypto::Ed25519PrivateKey issuerKey = readKey(options.required("issuer-key"));
  cs::Certificate issuer = readCertificate(options.required("issuer-certificate"));
  // The public half is derived from the private key and compared with the one in the certificate,
  // which catches a key and certificate that do not belong together. A matching pair is still
  // refused when the certificate is not an authority. Both cases share one message.
  std::vector<std::uint8_t> issuerPublic = issuerKey.publicKey().rawRepresentation();
  if (support::Bytes(issuerPublic.begin(), issuerPublic.end()) != issuer.publicKey || !issuer.isAuthority) {
    throw Failed("the issuer key does not belong to an authority certificate");
  }
  crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
  // The new key goes into the certificate while the issuer's key signs it. With --authority the
  // result passes the check above and can issue further certificates, which is how an intermediate
  // is made.
  cs::Certificate certificate = orFail(
      cs::issueCertificate(templateFrom(options, options.has("authority")), key.publicKey(), issuerKey), "certificate");
  writeKey(options.required("key"), key);
  writeFile(options.required("certificate"), cs::encodeCertificate(certificate) + "\n", 0644);
  return 0;
}

int anchors(const Options& options) {
  cs::TrustSettings settings;
  // Each option name is paired with the role its certificates receive. All platform anchors are
  // added before the developer ones, whatever their order on the command line; with neither option
  // the file is written without anchors.
  for (const auto& [option, role] : {std::pair<std::string, cs::AnchorRole>{"platform", cs::AnchorRole::platform},
                                     std::pair<std::string, cs::AnchorRole>{"developer", cs::AnchorRole::developer}}) {
    for (const std::string& path : options.all(option)) {
      cs::Status added = settings.add(role, readCertificate(path));
      if (!added) throw Failed(path + ": " + added.failure().describe());
    }
  }
  writeFile(options.required("out"), settings.encode(), 0644);
  return 0;
}

// Only lays the bundle out: Info.json, the executable under Contents/MacOS and, if asked for, the
// profile. Signing is a separate `sign` call on the finished directory, since files written here
// after it would change what was signed.
int bundle(const Options& options) {
  if (options.operands.size() != 1) throw UsageError("bundle takes one bundle path");
  stdfs::path root = options.operands[0];
  std::string executable = options.required("executable");
  cs::BundleInfo info;
  info.identifier = options.required("identifier");
  // Without --name the source's file name is used, so `--executable out/bin/tool` gives "tool".
  // The same value names the copied file below, which keeps Info.json and the directory in
  // agreement.
  info.executable = options.get("name").value_or(stdfs::path(executable).filename().string());
  info.version = options.get("version");
  info.shortVersion = options.get("short-version");
  std::error_code error;
  // Directories that already exist are not an error, so the command can be repeated on the same
  // bundle.
  stdfs::create_directories(root / "Contents" / "MacOS", error);
  if (error) throw Failed(root.string() + ": " + error.message());
  writeFile((root / "Contents" / "Info.json").string(), cs::encodeBundleInfo(info), 0644);
  stdfs::path target = root / "Contents" / "MacOS" / info.executable;
  // Without overwrite_existing a second run would fail on the file left by the first. The
  // executable is copied directly rather than through readFile, so the 4 MiB cap does not apply to
  // it.
  stdfs::copy_file(executable, target, stdfs::copy_options::overwrite_existing, error);
  if (error) throw Failed(target.string() + ": " + error.message());
  ::chmod(target.c_str(), 0755);
  if (std::optional<std::string> profile = options.get("profile")) {
    writeFile((root / "Contents" / "embedded.provisionprofile").string(), readFile(*profile), 0644);
  }
  return 0;
}

// A provisioning profile names the team and the application groups it allows. The app-group
// probes only look for its presence; its content records what it was made for.
int profile(const Options& options) {
  std::string out;
  support::json::EncoderSettings settings;
  // The calls below already emit the keys in sorted order at both levels; a new key belongs at its
  // sorted place.
  settings.sortedKeys = true;
  settings.escapeSlash = false;
  support::json::Writer writer(out, settings);
  writer.beginObject();
  writer.key("entitlements");
  writer.beginObject();
  writer.key("com.apple.security.application-groups");
  writer.beginArray();
  // Without --group the array is written empty, so the key is present in every profile.
  for (const std::string& group : options.all("group")) writer.string(group);
  writer.endArray();
  writer.endObject();
  writer.key("schemaVersion");
  writer.int64(1);
  writer.key("teamIdentifier");
  // A missing --team throws here with the document half built, but nothing has reached the disk:
  // the file is written only after the last key.
  writer.string(options.required("team"));
  writer.endObject();
  out.push_back('\n');
  writeFile(options.required("out"), out, 0644);
  return 0;
}

int sign(const Options& options) {
  if (options.operands.size() != 1) throw UsageError("sign takes one path");
  // The chain starts with the leaf, whose private key signs; an intermediate is appended after it.
  cs::SigningIdentity identity{readKey(options.required("key")), {readCertificate(options.required("certificate"))}};
  if (std::optional<std::string> intermediate = options.get("intermediate")) {
    identity.chain.push_back(readCertificate(*intermediate));
  }
  cs::SigningRequest request;
  request.identifier = options.get("identifier").value_or("");
  request.designatedRequirement = options.get("requirement").value_or("");
  if (std::optional<std::string> path = options.get("entitlements")) {
    // The decoder gives no reason, only an empty result, so the message is fixed. Trouble reading
    // the file is reported earlier by readFile.
    std::optional<cs::Entitlements> entitlements = cs::decodeEntitlements(readFile(*path));
    if (!entitlements) throw Failed(*path + ": not an entitlements object");
    request.entitlements = std::move(*entitlements);
  }
  cs::Status signedOk = cs::signCode(options.operands[0], identity, request);
  if (!signedOk) throw Failed(options.operands[0] + ": " + signedOk.failure().describe());
  return 0;
}

int verify(const Options& options) {
  if (options.operands.size() != 1) throw UsageError("verify takes one path");
  // The conditional evaluates one side only, so with --anchors the installed settings are never
  // loaded. Trust is loaded before the code is opened: if both are bad, the anchors are what the
  // user hears about.
  cs::TrustSettings trust = options.get("anchors")
                                ? orFail(cs::TrustSettings::loadFile(*options.get("anchors")), "anchors")
                                : orFail(cs::TrustSettings::loadInstalled(), "anchors");
  std::optional<cs::Requirement> requirement;
  if (std::optional<std::string> text = options.get("requirement"))
    requirement = orFail(cs::Requirement::parse(*text), "requirement");
  cs::StaticCode code = orFail(cs::StaticCode::createWithPath(options.operands[0]), options.operands[0]);
  cs::ValidityOptions validity;
  validity.deep = options.has("deep");
  // A null requirement means none was given on the command line. The pointer refers to the local
  // optional above, which outlives this call.
  cs::Status valid = code.checkValidity(trust, requirement ? &*requirement : nullptr, validity);
  if (!valid) throw Failed(options.operands[0] + ": " + valid.failure().describe());
  std::cout << options.operands[0] << ": valid\n";
  return 0;
}

// Loads no trust settings and does not call checkValidity, so the output shows what a signature
// states, not whether it holds; that is the job of verify().
int display(const Options& options) {
  if (options.operands.size() != 1) throw UsageError("display takes one path");
  cs::StaticCode code = orFail(cs::StaticCode::createWithPath(options.operands[0]), options.operands[0]);
  // Both steps that can fail come before the first output, so a failed display leaves standard
  // output empty.
  cs::SigningInformation information = orFail(code.signingInformation(), options.operands[0]);
  std::cout << "Executable=" << information.mainExecutablePath << "\n"
            << "Identifier=" << information.identifier << "\n"
            << "TeamIdentifier=" << information.teamIdentifier.value_or("not set") << "\n";
  for (const cs::Certificate& certificate : information.certificates) {
    // A certificate without a common name still gets its line, with "?" in place of the name, so
    // the number of Authority lines equals the number of certificates.
    auto name = certificate.subject.find("CN");
    std::cout << "Authority=" << (name == certificate.subject.end() ? std::string("?") : name->second) << "\n";
  }
  std::cout << "Entitlements=" << cs::encodeEntitlements(information.entitlements) << "\n"
            << "designated => " << information.designatedRequirement << "\n";
  return 0;
}

constexpr int kExitUsage = 64;

// Plain text that parseOptions never consults: what is accepted comes from commands(), so a
// changed option has to be edited in both places.
constexpr const char* kUsage =
    "usage: kivo-codesign make-anchor --name NAME --key OUT.key --certificate OUT.json [--field OID=VALUE]...\n"
    "       kivo-codesign issue --issuer-key KEY --issuer-certificate CERT --name NAME [--team TEAM]\n"
    "                           [--field OID=VALUE]... [--authority] --key OUT.key --certificate OUT.json\n"
    "       kivo-codesign anchors --out FILE [--platform CERT]... [--developer CERT]...\n"
    "       kivo-codesign bundle --executable FILE --identifier ID [--name EXECUTABLE_NAME] [--version V]\n"
    "                            [--short-version S] [--profile FILE] BUNDLE\n"
    "       kivo-codesign profile --team TEAM [--group GROUP]... --out FILE\n"
    "       kivo-codesign sign --key KEY --certificate LEAF [--intermediate CERT] [--identifier ID]\n"
    "                          [--entitlements FILE] [--requirement TEXT] PATH\n"
    "       kivo-codesign verify [--anchors FILE] [--requirement TEXT] [--deep] PATH\n"
    "       kivo-codesign display PATH\n"
    "       kivo-codesign --help | --version\n\n"
    "Makes trust anchors and signing certificates, lays out and signs bundles and executables, and\n"
    "verifies or displays signatures. Exit status: 0 done, 1 the operation failed, 64 usage.\n";

// Goes to standard error in short form, while --help prints the full text on standard output.
// Returns the status instead of exiting, so main can pass it straight on.
int usageError(const std::string& message) {
  std::cerr << "kivo-codesign: " << message << "\n"
            << "usage: kivo-codesign make-anchor|issue|anchors|bundle|profile|sign|verify|display [options]"
               " (see kivo-codesign --help)\n";
  return kExitUsage;
}

// What a command printed reached standard output whole, or the status says it did not.
int finished(int status) {
  // Small output may sit in a buffer until the stream is flushed or closed, so a full disk can
  // show up only here. Such a failure replaces the command's own status with 1. Standard output is
  // closed afterwards, so this has to be the last step.
  std::cout.flush();
  if (!std::cout || std::fclose(stdout) != 0) {
    std::cerr << "kivo-codesign: cannot write standard output\n";
    return 1;
  }
  return status;
}

// One row ties a command word to its function and to the options parseOptions lets through for it.
struct Command {
  const char* name;
  int (*run)(const Options&);
  Declared options;
};

// Built on the first call and kept until exit. An option that a function reads but its row leaves
// out is refused before the function runs; `display` has an empty row and takes only operands and
// --help.
const std::vector<Command>& commands() {
  static const std::vector<Command> all{
      {"make-anchor", makeAnchor, {{"name", "key", "certificate", "field"}, {}}},
      {"issue",
       issue,
       {{"issuer-key", "issuer-certificate", "name", "team", "field", "key", "certificate"}, {"authority"}}},
      {"anchors", anchors, {{"out", "platform", "developer"}, {}}},
      {"bundle", bundle, {{"executable", "identifier", "name", "version", "short-version", "profile"}, {}}},
      {"profile", profile, {{"team", "group", "out"}, {}}},
      {"sign", sign, {{"key", "certificate", "intermediate", "identifier", "entitlements", "requirement"}, {}}},
      {"verify", verify, {{"anchors", "requirement"}, {"deep"}}},
      {"display", display, {}},
  };
  return all;
}

int run(const std::string& command, int argc, char** argv) {
  for (const Command& known : commands()) {
    if (command != known.name) continue;
    bool help = false;
    // Parsing starts at index 2, after the program name and the command word. Since required
    // options are checked only inside the command, `verify -h` prints the help with status 0, but
    // an unknown option next to -h is still a usage error.
    const Options options = parseOptions(argc, argv, 2, known.options, help);
    if (help) {
      std::cout << kUsage;
      return 0;
    }
    return known.run(options);
  }
  // A word that starts with a dash is reported as an argument, others as an unknown command. A
  // lone "-" is too short for the first form and falls to the second.
  if (command.size() > 1 && command.front() == '-') throw UsageError(platform::process::refusedArgument(command));
  throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("no command given");
  // "--version" is the program's only as the first word: `bundle` has a --version option. A
  // command's own --help is answered after its words have been read.
  const std::string first = argv[1];
  const bool version = first == "--version";
  const bool help = first == "--help" || first == "-h" || first == "help";
  // The program's own --version and help stand alone: in `--version x` the "x" is named as the
  // refused word.
  if ((version || help) && argc > 2) return usageError(platform::process::refusedArgument(argv[2]));
  if (version) {
    std::cout << platform::process::versionLine("kivo-codesign") << "\n";
    return finished(0);
  }
  if (help) {
    std::cout << kUsage;
    return finished(0);
  }
  try {
    // finished() runs only when the command returns; after an exception the handlers below decide
    // the status.
    return finished(run(argv[1], argc, argv));
  } catch (const UsageError& error) {
    return usageError(error.what());
  } catch (const std::exception& error) {
    std::cerr << "kivo-codesign: " << error.what() << "\n";
    return 1;
  }
}
