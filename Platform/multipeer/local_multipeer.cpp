// The platform's fabric: discovery over the rendezvous directory. Each object posts its
// delegate calls to a serial queue of its own.
#include <map>
#include <mutex>

#include "Platform/dispatch/queue.h"
#include "Platform/multipeer/multipeer.h"
#include "Platform/multipeer/rendezvous_watcher.h"
#include "Platform/net/tcp_listener.h"

namespace platform::multipeer {

namespace {

template <class Delegate>
class Poster {
public:
    explicit Poster(std::string label) : queue_(dispatch::makeSerialQueue(std::move(label))) {}
    void setDelegate(std::weak_ptr<Delegate> delegate) {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    template <class Self, class Call>
    void post(const std::weak_ptr<Self>& self, Call call) {
        std::weak_ptr<Delegate> delegate;
        {
            std::lock_guard lock(mutex_);
            delegate = delegate_;
        }
        queue_.async([self, delegate, call] {
            auto object = self.lock();
            auto target = delegate.lock();
            if (object && target) call(*object, *target);
        });
    }
    const dispatch::Queue& queue() const { return queue_; }

private:
    dispatch::Queue queue_;
    std::mutex mutex_;
    std::weak_ptr<Delegate> delegate_;
};

class LocalSession : public MCSession, public std::enable_shared_from_this<LocalSession> {
public:
    explicit LocalSession(MCPeerID peer) : peer_(std::move(peer)), poster_("multipeer.session") {}
    const MCPeerID& myPeerID() const override { return peer_; }
    void setDelegate(std::weak_ptr<MCSessionDelegate> delegate) override { poster_.setDelegate(std::move(delegate)); }
    std::vector<MCPeerID> connectedPeers() const override { return {}; }
    std::optional<support::DomainError> sendData(const support::Bytes&, const std::vector<MCPeerID>& peers) override {
        if (peers.empty()) return std::nullopt;
        return multipeerError(static_cast<long>(MCErrorCode::notConnected),
                              "Peers (" + peers.front().displayName() + ") not connected");
    }
    support::BasicResult<std::shared_ptr<stream::OutputStream>, support::DomainError> startStream(
        const std::string&, const MCPeerID& peer) override {
        return multipeerError(static_cast<long>(MCErrorCode::notConnected), "Peers (" + peer.displayName() + ") not connected");
    }
    void disconnect() override {}
    void report(const MCPeerID& peer, MCSessionState state) {
        poster_.post(weak_from_this(), [peer, state](LocalSession& self, MCSessionDelegate& delegate) {
            delegate.peerDidChangeState(self, peer, state);
        });
    }

private:
    const MCPeerID peer_;
    Poster<MCSessionDelegate> poster_;
};

class LocalAdvertiser : public MCNearbyServiceAdvertiser, public std::enable_shared_from_this<LocalAdvertiser> {
public:
    LocalAdvertiser(MCPeerID peer, DiscoveryInfo info, std::string type)
        : peer_(std::move(peer)), info_(std::move(info)), type_(std::move(type)), poster_("multipeer.advertiser") {}
    ~LocalAdvertiser() override { stopAdvertisingPeer(); }
    const MCPeerID& myPeerID() const override { return peer_; }
    void setDelegate(std::weak_ptr<MCNearbyServiceAdvertiserDelegate> delegate) override {
        poster_.setDelegate(std::move(delegate));
    }
    void startAdvertisingPeer() override {
        std::lock_guard lock(mutex_);
        if (published_) return;
        auto failed = [&](support::DomainError error) {
            poster_.post(weak_from_this(), [error](LocalAdvertiser& self, MCNearbyServiceAdvertiserDelegate& delegate) {
                delegate.didNotStartAdvertising(self, error);
            });
        };
        if (!validDiscoveryInfo(info_)) return failed(multipeerError(2, "The discovery info is not valid."));
        auto archive = peer_.archive();
        if (!archive) return failed(archive.failure());
        auto directory = RendezvousDirectory::open(type_);
        if (!directory) return failed(directory.failure());
        auto listener = net::TcpListener::make(0, {}, "127.0.0.1");
        if (!listener) return failed(multipeerError(6, "Discovery is unavailable: no listener."));
        // Links are not carried yet: whoever connects is closed at once.
        (*listener)->setNewConnectionHandler([](std::shared_ptr<net::TcpConnection> connection) { connection->cancel(); });
        (*listener)->start(poster_.queue());
        auto published = directory->publish(Advertisement{info_, archive.value(), (*listener)->port()});
        if (!published) {
            (*listener)->cancel();
            return failed(published.failure());
        }
        listener_ = listener.value();
        published_ = std::move(published.value());
    }
    void stopAdvertisingPeer() override {
        std::lock_guard lock(mutex_);
        published_.reset();
        if (listener_) listener_->cancel();
        listener_.reset();
    }

private:
    const MCPeerID peer_;
    const DiscoveryInfo info_;
    const std::string type_;
    Poster<MCNearbyServiceAdvertiserDelegate> poster_;
    std::mutex mutex_;
    std::shared_ptr<net::TcpListener> listener_;
    std::unique_ptr<PublishedAdvertisement> published_;
};

class LocalBrowser : public MCNearbyServiceBrowser, public std::enable_shared_from_this<LocalBrowser> {
public:
    LocalBrowser(MCPeerID peer, std::string type) : peer_(std::move(peer)), type_(std::move(type)), poster_("multipeer.browser") {}
    ~LocalBrowser() override { stopBrowsingForPeers(); }
    const MCPeerID& myPeerID() const override { return peer_; }
    void setDelegate(std::weak_ptr<MCNearbyServiceBrowserDelegate> delegate) override { poster_.setDelegate(std::move(delegate)); }
    void startBrowsingForPeers() override {
        std::lock_guard lock(mutex_);
        if (watcher_) return;
        auto directory = RendezvousDirectory::open(type_);
        std::optional<support::DomainError> error;
        if (!directory) {
            error = directory.failure();
        } else {
            std::weak_ptr<LocalBrowser> weak = weak_from_this();
            auto watcher = RendezvousWatcher::start(
                std::move(directory.value()), poster_.queue(),
                [weak](const FoundAdvertisement& found) {
                    if (auto self = weak.lock()) self->found(found);
                },
                [weak](const std::string& name) {
                    if (auto self = weak.lock()) self->lost(name);
                });
            if (watcher) watcher_ = watcher.value();
            else error = watcher.failure();
        }
        if (error) {
            poster_.post(weak_from_this(), [e = *error](LocalBrowser& self, MCNearbyServiceBrowserDelegate& delegate) {
                delegate.didNotStartBrowsing(self, e);
            });
        }
    }
    void stopBrowsingForPeers() override {
        std::shared_ptr<RendezvousWatcher> watcher;
        {
            std::lock_guard lock(mutex_);
            watcher = std::move(watcher_);
            watcher_.reset();
        }
        if (watcher) watcher->cancel();
    }
    void invitePeer(const MCPeerID& peer, std::shared_ptr<MCSession> session, std::optional<support::Bytes>,
                    std::chrono::milliseconds) override {
        auto local = std::dynamic_pointer_cast<LocalSession>(session);
        if (!local) return;
        local->report(peer, MCSessionState::connecting);
        local->report(peer, MCSessionState::notConnected);
    }

private:
    // On the poster's queue (the watcher's handlers run there).
    void found(const FoundAdvertisement& found) {
        auto peer = MCPeerID::unarchive(found.advertisement.peerArchive);
        if (!peer || peer.value() == peer_) return;
        peers_.insert_or_assign(found.name, peer.value());
        MCPeerID who = peer.value();
        DiscoveryInfo info = found.advertisement.entries;
        poster_.post(weak_from_this(), [who, info](LocalBrowser& self, MCNearbyServiceBrowserDelegate& delegate) {
            delegate.foundPeer(self, who, info);
        });
    }
    void lost(const std::string& name) {
        auto it = peers_.find(name);
        if (it == peers_.end()) return;
        MCPeerID who = it->second;
        peers_.erase(it);
        poster_.post(weak_from_this(), [who](LocalBrowser& self, MCNearbyServiceBrowserDelegate& delegate) {
            delegate.lostPeer(self, who);
        });
    }

    const MCPeerID peer_;
    const std::string type_;
    Poster<MCNearbyServiceBrowserDelegate> poster_;
    std::mutex mutex_;
    std::shared_ptr<RendezvousWatcher> watcher_;
    std::map<std::string, MCPeerID> peers_;
};

class LocalFabric : public MultipeerFabric {
public:
    std::shared_ptr<MCSession> makeSession(const MCPeerID& peer) override { return std::make_shared<LocalSession>(peer); }
    std::shared_ptr<MCNearbyServiceAdvertiser> makeAdvertiser(const MCPeerID& peer, DiscoveryInfo info,
                                                               std::string serviceType) override {
        return std::make_shared<LocalAdvertiser>(peer, std::move(info), std::move(serviceType));
    }
    std::shared_ptr<MCNearbyServiceBrowser> makeBrowser(const MCPeerID& peer, std::string serviceType) override {
        return std::make_shared<LocalBrowser>(peer, std::move(serviceType));
    }
};

}  // namespace

std::shared_ptr<MultipeerFabric> makeLocalFabric() { return std::make_shared<LocalFabric>(); }

}  // namespace platform::multipeer
