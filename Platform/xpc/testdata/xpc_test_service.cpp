// Test service: serves OstrelXPCProtocol with a trivial exported object behind the listener's
// code-signing requirement, on the socket a launcher passed (or one it binds itself), until
// SIGTERM. It appends "start <pid>" and "call <method>" lines to $XPC_TEST_LOG, so tests can
// see how often it started and which calls reached its exported object.
#include "Platform/codesign/trust_settings.h"
#include "Platform/xpc/listener.h"
#include "Platform/xpc/ostrel_protocol.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace xpc = platform::xpc;

namespace {

std::mutex logMutex;

void logLine(const std::string& line) {
    const char* path = std::getenv("XPC_TEST_LOG");
    if (path == nullptr) return;
    std::lock_guard lock(logMutex);
    std::ofstream(path, std::ios::app) << line << "\n";
}

class EchoService : public xpc::OstrelXPCProtocol {
public:
    void executeApprovedActionPlan(xpc::Bytes, DataReply reply) override { reply(std::nullopt, "refused"); }
    void executeWorkspaceMutation(xpc::Bytes payload, DataReply reply) override {
        logLine("call executeWorkspaceMutation");
        reply(std::move(payload), std::nullopt);
    }
    void cancelWorkspaceMutation(xpc::Bytes payload, DataReply reply) override { reply(std::move(payload), std::nullopt); }
    void cancelApprovedActionPlan(xpc::Bytes payload, DataReply reply) override { reply(std::move(payload), std::nullopt); }
    void ping(BoolReply reply) override {
        logLine("call ping");
        reply(true);
    }
    void probeCodexRuntime(OptionalDataReply reply) override { reply(std::nullopt); }
};

}  // namespace

int main(int argc, char** argv) {
    std::string service = "com.velmora.korvane.ostrel", runtimeDirectory,
                requirement = R"(anchor apple generic and identifier "com.velmora.korvane")";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string argument = argv[i];
        if (argument == "--service") service = argv[i + 1];
        else if (argument == "--runtime-dir") runtimeDirectory = argv[i + 1];
        else if (argument == "--requirement") requirement = argv[i + 1];
    }
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);

    xpc::Result<xpc::ServiceEndpoint> endpoint = xpc::ServiceEndpoint::forService(service, runtimeDirectory);
    if (!endpoint) return 3;
    xpc::Result<platform::fs::UniqueFd> socket = xpc::Listener::listeningSocketForService(*endpoint);
    if (!socket) return 4;
    platform::codesign::Result<platform::codesign::TrustSettings> trust = platform::codesign::TrustSettings::loadInstalled();
    if (!trust) return 5;
    logLine("start " + std::to_string(::getpid()));

    xpc::Listener listener(std::move(socket.value()), std::move(trust.value()));
    if (!listener.setConnectionCodeSigningRequirement(requirement)) return 6;
    auto exported = std::make_shared<EchoService>();
    listener.setDelegate([exported](xpc::ServiceConnection& connection) {
        connection.setExportedInterface(xpc::ostrelXPCInterface());
        connection.setExportedObject(exported);
        return true;
    });
    listener.resume();
    int received = 0;
    sigwait(&terminate, &received);
    listener.invalidate();
    return 0;
}
