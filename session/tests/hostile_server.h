// A server played by a test, made from the protocol's own pieces: it takes
// the client's secure login as the message server does (greeting, RSA key
// block, RC4 both ways), answers what a session asks (status and other
// sends confirmed, requests answered empty, keep-alives), and pushes what
// the test gives it: any bytes after the login, as fast as the client takes
// them. The client cannot tell it from a real server, which is the point:
// the protocol does not authenticate the server.
//
// Each connection has a reader thread, which drains and answers the
// client's frames at once, and a writer, which sends the answers first and
// the pushed bytes in between; so a client that holds back reading never
// finds its own confirmations blocked.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/frame_reader.h"
#include "protocol/wire.h"
#include "server/tests/test_client.h"

namespace kyvsession {

// A C_RIPM frame with one record: server id 7, the number, the sender (or
// owner) id, the type code, a time, time-alive 0, then the text.
inline std::string RipmFrame(uint32_t number, uint32_t id, uint32_t typeCode, const std::string& text)
{
    std::string f(1, static_cast<char>(C_RIPM));
    kyv_put_u32(f, static_cast<uint32_t>(KYV_RECORD_HEADER + text.size()));
    for (uint32_t w : {7u, number, id, typeCode, 1700000000u, 0u}) kyv_put_u32(f, w);
    return f + text;
}

class THostileServer {
public:
    // What the test pushes once a connection's status is confirmed: called
    // on that connection's writer thread with the number of the connection
    // (0 for the first) and a sender that blocks while the client does not
    // read; it answers false once the connection is gone.
    using TPush = std::function<void(int connection, const std::function<bool(std::string)>& send)>;

    // With closeAfterPush, a connection's sending side is shut once the
    // push returned (the client reads the end of the stream there).
    explicit THostileServer(TPush push, bool closeAfterPush = false)
        : push_(std::move(push)), close_after_push_(closeAfterPush)
    {
        key_ = kyv_rsa_generate(KYV_RSA_BITS);
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (key_ == nullptr || listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_fd_, 8) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("hostile server: cannot listen");
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~THostileServer()
    {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::unique_ptr<TConn>> conns;
        {
            std::lock_guard<std::mutex> g(mutex_);
            conns.swap(conns_);
        }
        for (auto& c : conns) c->Stop();
        ::close(listen_fd_);
        kyv_rsa_free(key_);
    }
    THostileServer(const THostileServer&) = delete;
    THostileServer& operator=(const THostileServer&) = delete;

    int Port() const { return port_; }
    // Connections whose login went through, and those whose status message
    // was confirmed (the client is online on them).
    int Logins() const { return logins_.load(); }
    int Onlines() const { return onlines_.load(); }
    // Frames of the client, by command byte, over all connections.
    int Received(int cmd) const { return received_[cmd & 0xFF].load(); }
    // The first failure of a connection's script, empty when none.
    std::string Failure() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return failure_;
    }
    // Ends every connection that is open (the client sees the server go).
    void DropConnections()
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& c : conns_) c->Shutdown();
    }

private:
    struct TConn {
        TestClient link;
        std::thread reader, writer;
        std::mutex lock;  // answers, closed
        std::condition_variable wake;
        std::deque<std::string> answers;
        std::atomic<bool> closed{false};
        std::atomic<bool> served{false};  // the writer has returned: the connection can go
        std::mutex send_lock;  // one Send at a time on the link
        std::mutex fd_lock;    // the link's socket against its closing
        void Shutdown()
        {
            std::lock_guard<std::mutex> g(fd_lock);
            if (link.fd() >= 0) ::shutdown(link.fd(), SHUT_RDWR);
        }
        // The socket goes once the connection is served: a server that
        // takes many connections (a fuzz run) would otherwise keep every
        // one it ever had open.
        void CloseLink()
        {
            std::lock_guard<std::mutex> g(fd_lock);
            link.Close();
        }
        void Stop()
        {
            closed = true;
            Shutdown();
            wake.notify_all();
            if (reader.joinable()) reader.join();
            if (writer.joinable()) writer.join();
        }
    };

    void Fail(const std::string& why)
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (failure_.empty()) failure_ = why;
    }

    // Joins and frees the connections that have been served: a server that
    // takes many connections (a fuzz run) would otherwise keep a finished
    // thread, and its stack, for every one it ever had.
    void Reap()
    {
        std::vector<std::unique_ptr<TConn>> done;
        {
            std::lock_guard<std::mutex> g(mutex_);
            for (auto it = conns_.begin(); it != conns_.end();) {
                if ((*it)->served) {
                    done.push_back(std::move(*it));
                    it = conns_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : done) c->Stop();
    }

    void AcceptLoop()
    {
        int n = 0;
        while (!stop_) {
            Reap();
            if (TestClient::PollFor(listen_fd_, POLLIN, 50) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto conn = std::make_unique<TConn>();
            conn->link.Adopt(fd);
            TConn* c = conn.get();
            const int number = n++;
            {
                std::lock_guard<std::mutex> g(mutex_);
                conns_.push_back(std::move(conn));
            }
            c->writer = std::thread([this, c, number] { Serve(c, number); });
        }
    }

    // The login as the message server takes it; false with the step.
    bool Login(TConn* c)
    {
        TestClient& l = c->link;
        std::string hello(1, static_cast<char>(C_HELLO));
        for (uint32_t w : {static_cast<uint32_t>(KYV_SERVER_VERSION), 7u, 4242u, 1u, static_cast<uint32_t>(::time(nullptr))})
            kyv_put_u32(hello, w);
        std::string answer, block, plain, err;
        if (!l.Send(hello) || !l.Read(KYV_LOGIN_ANSWER, &answer, 30000)) return false;
        if (kyv_get_u32(answer.data()) == static_cast<uint32_t>(KYV_PROTO_PLAIN)) {
            // Unencrypted: the authentication data in clear, taken as it is.
            std::string auth;
            return l.Send(std::string(1, static_cast<char>(C_OK))) && l.Read(KYV_AUTHDATA_LEN, &auth, 30000) &&
                   l.Send(std::string(1, static_cast<char>(C_OK)));
        }
        if (kyv_get_u32(answer.data()) != static_cast<uint32_t>(KYV_PROTO_SECURE)) return false;
        const std::string modulus = kyv_rsa_modulus(key_);
        std::string offer(1, static_cast<char>(C_PUBLICKEY));
        kyv_put_u32(offer, static_cast<uint32_t>(modulus.size()));
        if (!l.Send(std::string(1, static_cast<char>(C_OK)))) return false;
        l.ReadU32(30000);  // the offered session handle
        if (!l.Send(offer + modulus)) return false;
        const uint32_t n = l.ReadU32(30000);
        if (n == 0 || n > 4096 || !l.Read(n, &block, 30000)) return false;
        if (kyv_rsa_decrypt(key_, block.data(), block.size(), &plain, &err) != static_cast<int>(KYV_LOGIN_BLOCK_LEN))
            return false;
        std::string hsk(1, static_cast<char>(C_HSK));
        kyv_put_u32(hsk, 0);
        if (!l.Send(hsk)) return false;
        l.Encrypt(reinterpret_cast<const uint8_t*>(plain.data() + KYV_AUTHDATA_LEN));
        return true;
    }

    bool Send(TConn* c, std::string bytes)
    {
        if (c->closed) return false;
        std::lock_guard<std::mutex> g(c->send_lock);
        if (!c->link.Send(std::move(bytes))) {
            c->closed = true;
            return false;
        }
        return true;
    }
    void Answer(TConn* c, std::string bytes)
    {
        {
            std::lock_guard<std::mutex> g(c->lock);
            c->answers.push_back(std::move(bytes));
        }
        c->wake.notify_all();
    }
    // Sends the answers waiting; false once the connection is gone.
    bool FlushAnswers(TConn* c)
    {
        std::deque<std::string> out;
        {
            std::lock_guard<std::mutex> g(c->lock);
            out.swap(c->answers);
        }
        for (auto& a : out)
            if (!Send(c, std::move(a))) return false;
        return !c->closed;
    }

    // The connection's writer: login, then answers and pushes.
    void Serve(TConn* c, int number)
    {
        ServeLink(c, number);
        c->served = true;
    }
    void ServeLink(TConn* c, int number)
    {
        if (!Login(c)) {
            c->closed = true;
            c->CloseLink();
            return;
        }
        ++logins_;
        std::atomic<bool> online{false};
        c->reader = std::thread([this, c, &online] { Read(c, online); });
        while (!c->closed && !stop_ && !online) {
            std::unique_lock<std::mutex> g(c->lock);
            c->wake.wait_for(g, std::chrono::milliseconds(20));
            g.unlock();
            if (!FlushAnswers(c)) break;
        }
        if (!c->closed && !stop_ && push_) {
            push_(number, [this, c](std::string bytes) { return FlushAnswers(c) && Send(c, std::move(bytes)); });
            if (close_after_push_) {
                FlushAnswers(c);
                ::shutdown(c->link.fd(), SHUT_WR);
            }
        }
        while (!c->closed && !stop_) {
            std::unique_lock<std::mutex> g(c->lock);
            c->wake.wait_for(g, std::chrono::milliseconds(20));
            g.unlock();
            if (!FlushAnswers(c)) break;
        }
        c->closed = true;
        c->Shutdown();
        if (c->reader.joinable()) c->reader.join();
        c->CloseLink();
    }

    // The connection's reader: every frame of the client is answered as a
    // quiet server would.
    void Read(TConn* c, std::atomic<bool>& online)
    {
        KyvFrameReader frames(KYV_FROM_CLIENT);
        std::string in;
        while (!c->closed && !stop_) {
            in.clear();
            const int r = c->link.ReadSome(&in, 50);
            if (r == 0) break;
            if (r < 0) continue;
            frames.Feed(in.data(), in.size());
            kyv_frame f;
            int got;
            while ((got = frames.Next(f)) == 1) {
                ++received_[f.cmd & 0xFF];
                switch (f.cmd) {
                case C_SIPM: {
                    // Confirmed with the server's time; a status message
                    // (type code 1) puts the client online.
                    // The body: ref1, ref2, id, type code, time, time-alive, text.
                    const uint32_t ref1 = f.body.size() >= 4 ? kyv_get_u32(f.body.data()) : 0;
                    const uint32_t ref2 = f.body.size() >= 8 ? kyv_get_u32(f.body.data() + 4) : 0;
                    const uint32_t type = f.body.size() >= 16 ? kyv_get_u32(f.body.data() + 12) : 0;
                    std::string cipm(1, static_cast<char>(C_CIPM));
                    for (uint32_t w : {ref1, ref2, 1700000000u, 0u, 7u, ++number_}) kyv_put_u32(cipm, w);
                    Answer(c, cipm);
                    if (type == 1 && !online.exchange(true)) ++onlines_;
                    break;
                }
                case C_FETCHPM:
                case C_SUBSCRIBEPM:
                case C_UNSUBSCRIBEPM:
                case C_SUBSCRIBEPM3:
                case C_GETCATALOGUE:
                case C_GETCATALOGUE2: {
                    std::string cipm(1, static_cast<char>(C_CIPM));
                    const uint32_t ref1 = f.body.size() >= 4 ? kyv_get_u32(f.body.data()) : 0;
                    const uint32_t ref2 = f.body.size() >= 8 ? kyv_get_u32(f.body.data() + 4) : 0;
                    for (uint32_t w : {ref1, ref2, 0u, 0u, 7u, 0u}) kyv_put_u32(cipm, w);
                    Answer(c, cipm);
                    break;
                }
                case C_OK:
                    // A keep-alive, or the acknowledgement of an answer
                    // block, which this server never sends.
                    Answer(c, std::string(1, static_cast<char>(C_OK)));
                    break;
                case C_GETINFOT:
                case C_GETINFON:
                case C_GETPM:
                case C_GETPM4:
                case C_GETHISTORY:
                case C_GETHISTORYN:
                case C_DELHISTORY:
                    // Nothing stored here: the answer ends at once.
                    Answer(c, std::string(1, static_cast<char>(C_OK)));
                    break;
                case C_END:
                    c->closed = true;
                    break;
                default:
                    break;
                }
            }
            if (got < 0) {
                Fail("the client sent a frame the server cannot read: " + std::to_string(got));
                break;
            }
        }
        c->closed = true;
        c->wake.notify_all();
    }

    TPush push_;
    bool close_after_push_ = false;
    kyv_rsa_key* key_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TConn>> conns_;
    std::string failure_;
    std::atomic<int> logins_{0}, onlines_{0};
    std::atomic<uint32_t> number_{0};
    std::atomic<int> received_[256] = {};
};

}  // namespace kyvsession
