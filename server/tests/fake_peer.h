// A peer server played by a test: it listens on loopback, takes the
// replication login of the kyvd that chose it (greeting as server `id`,
// with an RSA key of its own), answers the replication request with C_OK,
// and then pushes frames and reads answers on the encrypted link.
#pragma once

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/wire.h"
#include "server/tests/test_client.h"

class FakePeer {
 public:
  FakePeer() = default;
  ~FakePeer() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    kyv_rsa_free(key_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Opens the listening socket on a free port of loopback; false on failure.
  bool Listen() {
    key_ = kyv_rsa_generate(KYV_RSA_BITS);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (key_ == nullptr || listen_fd_ < 0) return false;
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    return true;
  }

  int port() const { return port_; }

  // Accepts the server's connection and plays the answering side up to the
  // end of the history (an empty one). false with the step in *why.
  bool Accept(uint32_t id, std::string* why, int timeout_ms = 10000) {
    link_.Close();
    if (TestClient::PollFor(listen_fd_, POLLIN, timeout_ms) <= 0) return Fail(why, "no connection from the server");
    int fd;
    do fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(why, "accept");
    link_.Adopt(fd);
    std::string hello(1, static_cast<char>(C_HELLO));
    for (uint32_t w : {static_cast<uint32_t>(KYV_SERVER_VERSION), id, 1u, 0u, static_cast<uint32_t>(::time(nullptr))})
      kyv_put_u32(hello, w);
    std::string answer, modulus = kyv_rsa_modulus(key_);
    if (!link_.Send(hello) || !link_.Read(KYV_LOGIN_ANSWER, &answer)) return Fail(why, "login answer");
    if (kyv_get_u32(answer.data()) != static_cast<uint32_t>(KYV_PROTO_SECURE)) return Fail(why, "protocol word");
    std::string offer(1, static_cast<char>(C_PUBLICKEY));
    kyv_put_u32(offer, static_cast<uint32_t>(modulus.size()));
    if (!link_.Send(std::string(1, C_OK)) || link_.ReadU32() == 0xFFFFFFFFu || !link_.Send(offer + modulus))
      return Fail(why, "public key");
    const uint32_t n = link_.ReadU32();
    std::string block, plain, err;
    if (n == 0 || n > 4096 || !link_.Read(n, &block)) return Fail(why, "login block");
    if (kyv_rsa_decrypt(key_, block.data(), block.size(), &plain, &err) != static_cast<int>(KYV_LOGIN_BLOCK_LEN))
      return Fail(why, "login block does not decrypt: " + err);
    authdata_ = plain.substr(0, KYV_AUTHDATA_LEN);
    std::string hsk(1, static_cast<char>(C_HSK));
    kyv_put_u32(hsk, 0);
    if (!link_.Send(hsk)) return Fail(why, "C_HSK");
    link_.Encrypt(reinterpret_cast<const uint8_t*>(plain.data() + KYV_AUTHDATA_LEN));
    std::string request;
    if (link_.ReadByte() != C_SYNCREQUEST) return Fail(why, "no replication request");
    const uint32_t size = link_.ReadU32();
    if (size > 65536 || (size > 0 && !link_.Read(size, &request))) return Fail(why, "replication request body");
    if (!link_.Send(std::string(1, C_OK))) return Fail(why, "end of the history");
    return true;
  }

  // The 32 bytes of authentication data the server logged in with.
  const std::string& authdata() const { return authdata_; }
  // The encrypted link, once accepted.
  TestClient& link() { return link_; }

 private:
  static bool Fail(std::string* why, const std::string& step) {
    if (why) *why = step;
    return false;
  }

  int listen_fd_ = -1;
  int port_ = 0;
  kyv_rsa_key* key_ = nullptr;
  std::string authdata_;
  TestClient link_;
};
