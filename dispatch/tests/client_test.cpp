// The server client library against a scripted server on loopback: the
// login in every mode with the shared login vector, the kept session key,
// frames split at every byte, sizes over the caps, commands and answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "dispatch/kyvclient.h"
#include "dispatch/log.h"
#include "dispatch/tests/peer.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/tests/login_vector.h"
#include "protocol/wire.h"

namespace {

namespace lv = kyv_login_vector;

// Generates the key on the first call and returns the same pointer afterwards, so the modulus
// offered to the client and the key that decrypts its block belong together. Callers must not free
// it.
kyv_rsa_key* ServerKey() {
  static kyv_rsa_key* key = kyv_rsa_generate(1024);
  return key;
}

// A socket connected to the peer, without greeting or login.
void ConnectRaw(server_conn* c, int port) {
  c->sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // ASSERT_EQ returns only from this helper, and gtest demands a void function for it. After a
  // failure the calling test goes on with connected still unset, so the calls that follow report
  // errors of their own.
  ASSERT_EQ(::connect(c->sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  c->connected = 1;
}

// Each byte becomes two hex digits and a blank, so 05 00 gives "05 00 " with the blank at the end.
// The four-byte buffer holds exactly that plus the terminating zero. PasswordNeverDumped searches
// the log for this layout, so it must stay the layout the log's dumps use.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x ", p[i]);
    s += b;
  }
  return s;
}

// The RSA half of a secure login on the peer's side: offers the modulus,
// reads one block, returns its 48 decrypted bytes ("" when it did not
// decrypt).
std::string OfferKeyAndReadBlock(ScriptPeer::Side& s, bool offer) {
  // False from the second round on: after C_INVALIDSK the client already has the modulus and sends
  // its next block without being offered one again.
  if (offer) {
    std::string mod = kyv_rsa_modulus(ServerKey());
    s.Byte(C_PUBLICKEY);
    s.U32(static_cast<uint32_t>(mod.size()));
    s.Write(mod);
  }
  // The length comes from the other end and is checked before the read. An empty result also tells
  // a script that the client has hung up, which is how the loop in RefusedSessionKeys ends after
  // the twelfth refusal.
  uint32_t len = s.ReadU32();
  if (len == 0 || len > 4096) return "";
  std::string block = s.Read(len), plain, err;
  if (kyv_rsa_decrypt(ServerKey(), block.data(), block.size(), &plain, &err) < 0) return "";
  return plain;
}

class ClientTest : public ::testing::Test {
 protected:
  // The debug level is global to the process, so it is set before each test as well as after it;
  // otherwise the level 100 of PasswordNeverDumped could reach other tests.
  void SetUp() override { log_debug_level = 0; }
  void TearDown() override {
    if (conn_.sock >= 0) ::close(conn_.sock);
    // Undoes the 200 ms that the silent-server step sets. Left in place, the short limit would
    // make later tests give up on a slow machine.
    kyv_idle_ms = kKyvIdleMs;
    log_debug_level = 0;
  }
  server_conn conn_;
  ScriptPeer peer_;
};

// Every login mode carries the shared login vector's authentication data:
// the server side derives the stored digest of user 5 from what arrived.
TEST_F(ClientTest, LoginVectorInEveryMode) {
  // One script serves all three modes by branching on the protocol word the client greeted with.
  // The plain mode sends the 32 authentication bytes as they are; the other two put them into an
  // RSA block together with a session key drawn by the client.
  struct Row {
    const char* name;
    uint32_t proto;
    bool traffic_encrypted;
  };
  const Row rows[] = {
      {"plain", KYV_PROTO_PLAIN, false},
      {"login only encrypted", KYV_PROTO_LOGINONLY, false},
      {"all traffic encrypted", KYV_PROTO_SECURE, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string auth_seen, key_seen;
    uint32_t proto_seen = 0, uid_seen = 0, hsk_offered = 0;
    int after_login = -1;
    // The script runs alongside the client and writes into captured locals. They may be read only
    // after Join, which is why every check on them stands below it.
    peer_.Run([&](ScriptPeer::Side& s) {
      proto_seen = s.Greet(&uid_seen);
      if (proto_seen == KYV_PROTO_PLAIN) {
        auth_seen = s.Read(32);
        s.Byte(C_OK);
      } else {
        // The client opens with the handle of its kept key. With nothing kept that is -1, which
        // arrives as 0xFFFFFFFF and leads to the full login.
        hsk_offered = s.ReadU32();
        std::string block = OfferKeyAndReadBlock(s, true);
        // A full block is 32 bytes of authentication data followed by the 16-byte session key.
        // Anything else ends the script, and the checks on auth_seen then fail instead of reading
        // past the end.
        if (block.size() != 48) return;
        auth_seen = block.substr(0, 32);
        key_seen = block.substr(32);
        s.Byte(C_HSK);
        s.U32(77);
        // Encryption starts only after C_HSK and the handle have gone out in the clear. Turned on
        // earlier, it would garble both for the client, which switches at the same point. In the
        // login-only mode the traffic stays plain.
        if (proto_seen == KYV_PROTO_SECURE) s.Encrypt(reinterpret_cast<const uint8_t*>(key_seen.data()));
      }
      after_login = s.ReadByte();  // the keep-alive, decrypted when encrypted
      s.Byte(C_OK);
    });
    server_conn c;
    c.uid = static_cast<int32_t>(lv::uid);
    c.proto = r.proto;
    kyv_kept_login kept;
    ASSERT_EQ(kyv_connect(&c, "127.0.0.1", peer_.port(), lv::authdata, &kept), 0);
    EXPECT_EQ(c.rc4_on, r.traffic_encrypted ? 1 : 0);
    EXPECT_EQ(kyv_keepalive(&c), 1);
    // Dropped before Join: a script still waiting for a byte then sees the connection end and
    // returns, so a failed step above cannot hang the test.
    kyv_drop(&c);
    peer_.Join();
    EXPECT_EQ(proto_seen, r.proto);
    EXPECT_EQ(uid_seen, lv::uid);
    ASSERT_EQ(auth_seen.size(), 32u);
    EXPECT_EQ(memcmp(auth_seen.data(), lv::authdata, 32), 0);
    uint8_t digest[16];
    kyv_passwd_digest(uid_seen, reinterpret_cast<const uint8_t*>(auth_seen.data()), digest);
    EXPECT_EQ(memcmp(digest, lv::digest, 16), 0);
    EXPECT_EQ(after_login, C_OK);
    if (r.proto != KYV_PROTO_PLAIN) {
      // In both RSA modes the handle 77 and the key from the block must end up in kept, since the
      // next login offers them.
      EXPECT_EQ(hsk_offered, 0xFFFFFFFFu);
      EXPECT_EQ(kept.hsk, 77);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(kept.session_key), 16), key_seen);
    }
  }
}

// The kept key and handle: reused when the server still knows them, replaced
// by C_NEWSK, and given up for a full login when the server asks for one.
TEST_F(ClientTest, KeptSessionKey) {
  const uint8_t old_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t new_key[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                               0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
  enum Answer { kKeep, kNewKey, kFullLogin, kEnd };
  struct Row {
    const char* name;
    Answer answer;
    int result;
    int32_t hsk_after;
  };
  // The last column is the handle kept afterwards: 5 is the one offered, 9 comes with C_NEWSK and
  // 31 with C_HSK. When the server ends the session the login fails, yet handle and key stay as
  // they were.
  const Row rows[] = {
      {"server keeps the key", kKeep, 0, 5},
      {"server hands out a new key", kNewKey, 0, 9},
      {"server asks for a full login", kFullLogin, 0, 31},
      {"server ends the session", kEnd, KYV_RN_END, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string auth_seen, full_key;
    uint32_t hsk_offered = 0;
    int after_login = -1;
    peer_.Run([&](ScriptPeer::Side& s) {
      s.Greet();
      hsk_offered = s.ReadU32();
      if (r.answer == kFullLogin) {
        // The server answers the offered handle with C_PUBLICKEY instead of C_OK. The client then
        // draws a fresh key, so old_key plays no further part in this branch.
        std::string block = OfferKeyAndReadBlock(s, true);
        if (block.size() != 48) return;
        auth_seen = block.substr(0, 32);
        full_key = block.substr(32);
        s.Byte(C_HSK);
        s.U32(31);
        s.Encrypt(reinterpret_cast<const uint8_t*>(full_key.data()));
      } else {
        // C_OK at this point means only that the handle is known. The client now proves itself
        // with the 32 authentication bytes under RC4 with the kept key, and no RSA takes place.
        s.Byte(C_OK);
        std::string sealed = s.Read(32);
        kyv_rc4 st;
        kyv_rc4_init(&st, old_key, 16);
        kyv_rc4_crypt(&st, reinterpret_cast<uint8_t*>(sealed.data()), sealed.size());
        auth_seen = sealed;
        if (r.answer == kEnd) {
          s.Byte(C_END);
          s.U32(13);
          return;
        }
        if (r.answer == kKeep) {
          s.Byte(C_OK);
          // Encrypt is given just the key, so the traffic starts at the beginning of the key
          // stream and does not run on from the 32 bytes already sealed with it.
          s.Encrypt(old_key);
        } else {
          // The body is 20 bytes, the new key and then its handle, sealed with the old key. The
          // state is initialised again first, because opening the authentication data has moved it
          // on by 32 bytes. The C_NEWSK byte itself goes out in the clear.
          std::string body(reinterpret_cast<const char*>(new_key), 16);
          kyv_put_u32(body, 9);
          kyv_rc4_init(&st, old_key, 16);
          kyv_rc4_crypt(&st, reinterpret_cast<uint8_t*>(body.data()), body.size());
          s.Byte(C_NEWSK);
          s.Write(body);
          // Only what follows the body uses the new key; the client needs the old one to open the
          // body and learn the new one.
          s.Encrypt(new_key);
        }
      }
      after_login = s.ReadByte();
      s.Byte(C_OK);
    });
    server_conn c;
    c.uid = static_cast<int32_t>(lv::uid);
    c.proto = KYV_PROTO_SECURE;
    kyv_kept_login kept;
    memcpy(kept.session_key, old_key, 16);
    kept.hsk = 5;
    int rc = kyv_connect(&c, "127.0.0.1", peer_.port(), lv::authdata, &kept);
    EXPECT_EQ(rc, r.result);
    if (rc == 0) {
      EXPECT_EQ(kyv_keepalive(&c), 1);
    }
    kyv_drop(&c);
    peer_.Join();
    EXPECT_EQ(hsk_offered, 5u);
    ASSERT_EQ(auth_seen.size(), 32u);
    EXPECT_EQ(memcmp(auth_seen.data(), lv::authdata, 32), 0);
    EXPECT_EQ(kept.hsk, r.hsk_after);
    if (r.result == 0) {
      EXPECT_EQ(after_login, C_OK);
    }
    // The old key is expected for the ended session too: C_END must not disturb what is kept.
    const uint8_t* expect_key = r.answer == kNewKey ? new_key : old_key;
    if (r.answer == kFullLogin) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(kept.session_key), 16), full_key);
    } else {
      EXPECT_EQ(memcmp(kept.session_key, expect_key, 16), 0);
    }
  }
}

// C_INVALIDSK: each refusal gets a new 48-byte block with a fresh key; the
// key kept is the last one drawn; the twelfth refusal ends the login.
TEST_F(ClientTest, RefusedSessionKeys) {
  struct Row {
    const char* name;
    int refusals;
    int result;
  };
  // The limit lies between the last two rows. With eleven refusals the twelfth block is accepted;
  // with twelve the client stops and sends no thirteenth.
  const Row rows[] = {{"one refusal", 1, 0}, {"eleven refusals", 11, 0}, {"twelve refusals", 12, KYV_RN_LOGON}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> blocks;
    peer_.Run([&](ScriptPeer::Side& s) {
      s.Greet();
      s.ReadU32();
      // The loop has no bound of its own. It ends when a block is accepted or when the client
      // hangs up, so the number of blocks collected shows how often the client really tried.
      for (int i = 0;; ++i) {
        std::string block = OfferKeyAndReadBlock(s, i == 0);
        if (block.empty()) return;
        blocks.push_back(block);
        if (i < r.refusals) {
          s.Byte(C_INVALIDSK);
          continue;
        }
        s.Byte(C_HSK);
        s.U32(3);
        return;
      }
    });
    server_conn c;
    c.uid = static_cast<int32_t>(lv::uid);
    c.proto = KYV_PROTO_LOGINONLY;
    kyv_kept_login kept;
    EXPECT_EQ(kyv_connect(&c, "127.0.0.1", peer_.port(), lv::authdata, &kept), r.result);
    kyv_drop(&c);
    peer_.Join();
    // One block more than there were refusals, but at most twelve: 1 gives 2, 11 gives 12, and 12
    // gives 12 instead of 13.
    ASSERT_EQ(static_cast<int>(blocks.size()), std::min(r.refusals + 1, 12));
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(blocks[i].size(), 48u);
      EXPECT_EQ(memcmp(blocks[i].data(), lv::authdata, 32), 0);
      // The first 32 bytes are equal in every block, so only the key part can show that a new key
      // was drawn.
      if (i > 0) {
        EXPECT_NE(blocks[i].substr(32), blocks[i - 1].substr(32));
      }
    }
    if (r.result == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(kept.session_key), 16), blocks.back().substr(32));
      EXPECT_EQ(kept.hsk, 3);
    } else {
      // A failed login must leave no handle behind; -1 makes the next login a full one.
      EXPECT_EQ(kept.hsk, -1);
    }
  }
}

// A pushed record split at every byte boundary, plain, compressed and under
// RC4 that runs on across frames, arrives whole.
TEST_F(ClientTest, FramesSplitAtEveryByte) {
  kyv_record rec;
  rec.w[0] = 7;
  rec.w[1] = 1001;
  rec.w[2] = 5;
  rec.w[3] = 0x0108;
  rec.w[4] = 1700000000;
  rec.w[5] = 60;
  rec.data = "record body with some text, long enough to split well";
  // Six header words of four bytes, 24 in all, and then the text. The held record must equal
  // exactly this, without the command byte and length that precede it on the wire.
  std::string payload;
  for (int i = 0; i < 6; ++i) kyv_put_u32(payload, rec.w[i]);
  payload += rec.data;
  const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  struct Row {
    const char* name;
    bool compress;
    bool encrypted;
  };
  const Row rows[] = {{"plain", false, false}, {"compressed", true, false}, {"encrypted", false, true},
                      {"compressed and encrypted", true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The frame is the command byte, a length word and the body, so the length starts at offset 1.
    // The check of its flag bit makes sure that the compressed rows really send a compressed body.
    std::string frame = kyv_counted_frame(C_RIPM, payload, r.compress);
    ASSERT_EQ((kyv_get_u32(frame.data() + 1) & KYV_COMPRESSED) != 0, r.compress);
    peer_.Run([&](ScriptPeer::Side& s) {
      // Encryption is set up once, before the loop, as it is on the client's side. One byte lost
      // or read twice would therefore garble all later frames, not just its own.
      if (r.encrypted) s.Encrypt(key);
      // The cut runs from 1 to one less than the frame size, so neither part is ever empty.
      for (size_t cut = 1; cut < frame.size(); ++cut) {
        s.Write(frame.substr(0, cut));
        // The pause lets the first part arrive on its own. TCP may still join the parts, which
        // changes nothing in the expected result.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.Write(frame.substr(cut));
      }
    });
    server_conn c;
    ConnectRaw(&c, peer_.port());
    if (r.encrypted) {
      // Without a login the cipher has to be set by hand. Each direction has its own state,
      // because the two key streams advance independently.
      kyv_rc4_init(&c.rc4_send, key, 16);
      kyv_rc4_init(&c.rc4_recv, key, 16);
      c.rc4_on = 1;
    }
    for (size_t cut = 1; cut < frame.size(); ++cut) {
      SCOPED_TRACE(cut);
      int cmd = 0;
      ASSERT_EQ(net_recv(&c, &cmd, 1), 0);
      ASSERT_EQ(cmd, C_RIPM);
      ASSERT_EQ(kyv_globalcommand(&c, cmd), 0);
      ASSERT_EQ(c.held_record, payload);
      // Has to be emptied each round: a record that arrives while another is held is refused with
      // KYV_RN_BADCMD.
      c.held_record.clear();
    }
    kyv_drop(&c);
    peer_.Join();
  }
}

// Sizes announced by the server beyond what the daemon accepts are refused
// before anything is allocated or read; the boundaries themselves pass.
TEST_F(ClientTest, AnnouncedSizesOverTheCaps) {
  // A run of one letter deflates to very little, so the announced size passes the cap and the
  // excess shows only while inflating. The second text is one byte shorter and must pass.
  std::string bomb_plain(KYV_MAX_BODY + 1, 'a');
  std::string bomb;
  ASSERT_EQ(kyv_deflate(bomb_plain.data(), bomb_plain.size(), bomb), 0);
  std::string fits_plain(KYV_MAX_BODY, 'b');
  std::string fits;
  ASSERT_EQ(kyv_deflate(fits_plain.data(), fits_plain.size(), fits), 0);
  auto u32 = [](uint32_t v) {
    std::string s;
    kyv_put_u32(s, v);
    return s;
  };
  struct Row {
    const char* name;
    std::string bytes;   // what the server sends
    int result;          // of kyv_globalcommand on its first byte
    size_t held;         // size of the record kept
  };
  // The rows with oversized records send only the length, so the refusal has to come from the
  // announced size alone. In the compressed row the flag bit must be taken off before the
  // comparison. C_QUEUE has a cap of its own: 64 bytes are read and dropped, 65 are refused.
  const Row rows[] = {
      {"record at the body cap is read", std::string(1, C_RIPM) + u32(KYV_MAX_BODY) + std::string(KYV_MAX_BODY, 'x'), 0,
       KYV_MAX_BODY},
      {"record one byte over the body cap", std::string(1, C_RIPM) + u32(KYV_MAX_BODY + 1), KYV_RN_PROTO, 0},
      {"compressed size over the body cap", std::string(1, C_RIPM) + u32(KYV_COMPRESSED | (KYV_MAX_BODY + 1)),
       KYV_RN_PROTO, 0},
      {"compressed body inflating to the cap", std::string(1, C_RIPM) +
           u32(KYV_COMPRESSED | static_cast<uint32_t>(fits.size())) + fits, 0, KYV_MAX_BODY},
      {"compressed body inflating past the cap", std::string(1, C_RIPM) +
           u32(KYV_COMPRESSED | static_cast<uint32_t>(bomb.size())) + bomb, KYV_RN_INTERNAL, 0},
      {"C_QUEUE of 64 bytes is dropped", std::string(1, C_QUEUE) + u32(64) + std::string(64, 'q'), 0, 0},
      {"C_QUEUE of 65 bytes", std::string(1, C_QUEUE) + u32(65) + std::string(65, 'q'), KYV_RN_PROTO, 0},
      {"unknown command", std::string(1, '\x63'), KYV_RN_BADCMD, 0},
      {"C_CIPM is read and dropped", std::string(1, C_CIPM) + std::string(24, 'c'), 0, 0},
      {"C_ERROR answered", std::string(1, C_ERROR) + u32(7) + u32(0) + u32(0), KYV_RN_ERROR, 0},
      {"C_END", std::string(1, C_END) + u32(11), KYV_RN_END, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string answer;
    peer_.Run([&](ScriptPeer::Side& s) {
      s.Write(r.bytes + "\x01");  // a marker behind the frame: C_OK
      // Only a C_ERROR from the server is answered. The answer is five bytes, the command and the
      // first of the three words received, here 7.
      if (r.result == KYV_RN_ERROR) answer = s.Read(5);
    });
    server_conn c;
    ConnectRaw(&c, peer_.port());
    int cmd = 0;
    ASSERT_EQ(net_recv(&c, &cmd, 1), 0);
    EXPECT_EQ(kyv_globalcommand(&c, cmd), r.result);
    EXPECT_EQ(c.held_record.size(), r.held);
    // After a refusal the rest of the input is left unread, so the marker can be expected only
    // where the result is 0.
    if (r.result == 0) {
      // The frame was read exactly: the marker comes next.
      int next = 0;
      ASSERT_EQ(net_recv(&c, &next, 1), 0);
      EXPECT_EQ(next, C_OK);
    }
    kyv_drop(&c);
    peer_.Join();
    if (r.result == KYV_RN_ERROR) {
      EXPECT_EQ(answer, std::string(1, C_ERROR) + u32(7));
    }
  }
}

// A second pushed record while one is held cannot be kept apart: -2.
TEST_F(ClientTest, SecondHeldRecordAndOversizedKeyAndIdle) {
  // Oversized public key in the login.
  peer_.Run([&](ScriptPeer::Side& s) {
    s.Greet();
    s.ReadU32();
    s.Byte(C_PUBLICKEY);
    // The size is sent without any key behind it. The client must refuse on the number itself;
    // waiting for the body would end in a different code.
    s.U32(KYV_MAX_PUBLICKEY + 1);
  });
  server_conn c;
  c.proto = KYV_PROTO_SECURE;
  EXPECT_EQ(kyv_connect(&c, "127.0.0.1", peer_.port(), lv::authdata, nullptr), KYV_RN_PROTO);
  // A failed kyv_connect closes its own socket, so no kyv_drop is needed here.
  EXPECT_EQ(c.sock, -1);
  peer_.Join();

  // Second held record.
  peer_.Run([&](ScriptPeer::Side& s) { s.Write(std::string(1, C_RIPM) + std::string("\x18\0\0\0", 4) + std::string(24, 'r')); });
  // The length 0x18 is 24, a record of just the six header words, with the low byte first. It is
  // well formed, so only the record already held can be the reason for refusing it.
  server_conn d;
  ConnectRaw(&d, peer_.port());
  d.held_record = "earlier";
  int cmd = 0;
  ASSERT_EQ(net_recv(&d, &cmd, 1), 0);
  EXPECT_EQ(kyv_globalcommand(&d, cmd), KYV_RN_BADCMD);
  EXPECT_EQ(d.held_record, "earlier");
  kyv_drop(&d);
  peer_.Join();

  // A silent server: the receive gives up with the idle code.
  kyv_idle_ms = 200;
  // The script must stay alive until the client has given up. If it returned at once the
  // connection would close and the receive would report KYV_RN_LOST instead of the idle code.
  std::atomic<bool> done{false};
  peer_.Run([&](ScriptPeer::Side&) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  server_conn e;
  ConnectRaw(&e, peer_.port());
  uint8_t b;
  EXPECT_EQ(net_recv(&e, &b, 1), KYV_RN_IDLE);
  // Must come before Join, which would otherwise wait for ever on the script's loop.
  done = true;
  kyv_drop(&e);
  peer_.Join();

  // A peer that closed: connection lost.
  peer_.Run([&](ScriptPeer::Side&) {});
  server_conn f;
  ConnectRaw(&f, peer_.port());
  // Joined before the receive, so that the peer has closed by then and the result does not depend
  // on timing.
  peer_.Join();
  EXPECT_EQ(net_recv(&f, &b, 1), KYV_RN_LOST);
  kyv_drop(&f);

  // Too many ids for one C_SUBSCRIBEPM3: refused before anything is sent.
  server_conn g;
  std::vector<int32_t> ids(kKyvSubscribe3Max + 1, 1);
  EXPECT_EQ(kyv_subscribepm3(&g, 1, ids.data(), static_cast<int>(ids.size())), KYV_RN_INTERNAL);
  // An empty list succeeds even on a connection that was never opened, since there is nothing to
  // send.
  EXPECT_EQ(kyv_subscribepm3(&g, 1, ids.data(), 0), 0);
}

// The commands' frames as the server reads them, and their answers.
TEST_F(ClientTest, CommandsAndAnswers) {
  // The script is one fixed conversation, and the client calls below must come in the same order.
  // It fills seen with ten entries: status, message, subscription, info request, two
  // acknowledgements, admin records, error answer, C_CHUID and C_END.
  std::vector<std::string> seen;
  std::vector<std::string> blocks;
  peer_.Run([&](ScriptPeer::Side& s) {
    // send_status, answered by a pushed record first: it becomes pending.
    s.ReadByte();
    // For counted frames the command and length are taken off and only the body is stored.
    // Requests of fixed size are stored whole, so their words start at offset 1.
    uint32_t len = s.ReadU32();
    seen.push_back(s.Read(len));
    // Only the command byte is sent, not the record behind it. send_status takes it for its answer
    // and leaves it in pending_cmd; the test clears it there because no body will follow.
    s.Byte(C_RIPM);
    // kyv_sipm, confirmed.
    s.ReadByte();
    len = s.ReadU32();
    seen.push_back(s.Read(len));
    std::string cipm;
    // The last three words, 3, 7 and 42, are the ones the caller must find in its confirmation
    // afterwards.
    for (uint32_t w : {0u, 0u, 0u, 3u, 7u, 42u}) kyv_put_u32(cipm, w);
    s.Byte(C_CIPM);
    s.Write(cipm);
    // kyv_subscribepm: fixed 16 bytes.
    seen.push_back(s.Read(17));
    s.Byte(C_CIPM);
    s.Write(std::string(24, '\0'));
    // kyv_getinfomsgt: two blocks with a stray confirmation between, then the end.
    seen.push_back(s.Read(9));
    // The client has to acknowledge each block with C_OK before it gets the next one. The 24 bytes
    // of the stray confirmation must be read whole, or they would be taken for commands. A C_OK
    // from the server ends the list.
    s.Write(kyv_counted_frame(C_GETINFOT, "first block", false));
    seen.push_back(std::to_string(s.ReadByte()));
    s.Byte(C_CIPM);
    s.Write(std::string(24, '\0'));
    s.Write(kyv_counted_frame(C_GETINFOT, std::string(20000, 'z'), true));
    seen.push_back(std::to_string(s.ReadByte()));
    s.Byte(C_OK);
    // send_adminmsg: refused by the server.
    s.ReadByte();
    len = s.ReadU32();
    seen.push_back(s.Read(len));
    s.Byte(C_ERROR);
    s.U32(15);
    s.U32(1);
    s.U32(2);
    seen.push_back(s.Read(5));
    // send_command: C_CHUID accepted.
    seen.push_back(s.Read(5));
    s.Byte(C_OK);
    // kyv_close.
    seen.push_back(s.Read(5));
  });
  server_conn c;
  ConnectRaw(&c, peer_.port());
  EXPECT_EQ(send_status(&c, 1005, 1, "online", 6), 0);
  EXPECT_EQ(c.pending_cmd, C_RIPM);
  c.pending_cmd = 0;
  kyv_cipm conf;
  // The confirmation works both ways: its first two words go out as the first two of the message,
  // and the server's answer comes back in it.
  conf.w[0] = 11;
  conf.w[1] = 12;
  EXPECT_EQ(kyv_sipmac(&c, 1006, 4, 100, "hi", 2, &conf), 0);
  EXPECT_EQ(conf.w[3], 3);
  EXPECT_EQ(conf.w[4], 7);
  EXPECT_EQ(conf.w[5], 42);
  EXPECT_EQ(kyv_subscribepm(&c, 1005, 0x0508), 0);
  // The callback is a lambda without captures, so it can reach blocks only through a static
  // pointer.
  static std::vector<std::string>* sink = &blocks;
  // A static is initialised once per process. When the test is repeated in one run this assignment
  // is needed, or the pointer would still lead to the vector of the first round.
  sink = &blocks;
  EXPECT_EQ(kyv_getinfomsgt(&c, 5, 1700000000,
                            [](server_conn*, int, const uint8_t* b, size_t n) {
                              sink->emplace_back(reinterpret_cast<const char*>(b), n);
                              return 0;
                            }),
            0);
  std::string records(12, 'R');
  // Returns 0 although nothing is sent. The script shows it: the next body it reads is the one of
  // 12 bytes.
  EXPECT_EQ(send_adminmsg(&c, records.data(), 11), 0);  // too short: not sent
  EXPECT_EQ(send_adminmsg(&c, records.data(), 12), KYV_RN_ERROR);
  EXPECT_EQ(send_command(&c, 1007), 0);
  kyv_close(&c, 21);
  EXPECT_EQ(c.sock, -1);
  peer_.Join();

  ASSERT_EQ(seen.size(), 10u);
  auto w = [](const std::string& s, int i) { return kyv_get_u32(s.data() + 4 * i); };
  // send_status: 24 header words, 40 years of life, the text.
  ASSERT_EQ(seen[0].size(), 30u);
  // The body is 24 bytes of header and six letters, hence 30. The receiver stands in the third
  // word, and the lifetime in the sixth.
  EXPECT_EQ(w(seen[0], 2), 1005u);
  EXPECT_EQ(w(seen[0], 3), 1u);
  EXPECT_EQ(w(seen[0], 5), kKyvStatusAlive);
  EXPECT_EQ(seen[0].substr(24), "online");
  ASSERT_EQ(seen[1].size(), 26u);
  EXPECT_EQ(w(seen[1], 0), 11u);
  EXPECT_EQ(w(seen[1], 1), 12u);
  EXPECT_EQ(w(seen[1], 2), 1006u);
  EXPECT_EQ(w(seen[1], 5), 100u);
  EXPECT_EQ(static_cast<uint8_t>(seen[2][0]), C_SUBSCRIBEPM);
  // The whole request was stored, so the third word is at 1 + 2 * 4 = 9 and the fourth at 13.
  EXPECT_EQ(kyv_get_u32(seen[2].data() + 9), 0x0508u);
  EXPECT_EQ(kyv_get_u32(seen[2].data() + 13), 1005u);
  EXPECT_EQ(static_cast<uint8_t>(seen[3][0]), C_GETINFOT);
  EXPECT_EQ(kyv_get_u32(seen[3].data() + 1), 5u);
  EXPECT_EQ(kyv_get_u32(seen[3].data() + 5), 1700000000u);
  EXPECT_EQ(seen[4], std::to_string(C_OK));
  EXPECT_EQ(seen[5], std::to_string(C_OK));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "first block");
  EXPECT_EQ(blocks[1], std::string(20000, 'z'));
  EXPECT_EQ(seen[6], records);
  EXPECT_EQ(static_cast<uint8_t>(seen[7][0]), C_ERROR);
  EXPECT_EQ(kyv_get_u32(seen[7].data() + 1), 15u);
  EXPECT_EQ(static_cast<uint8_t>(seen[8][0]), C_CHUID);
  EXPECT_EQ(kyv_get_u32(seen[8].data() + 1), 1007u);
  EXPECT_EQ(static_cast<uint8_t>(seen[9][0]), C_END);
  EXPECT_EQ(kyv_get_u32(seen[9].data() + 1), 21u);
}

// At the highest debug level the authentication data never reaches a dump.
TEST_F(ClientTest, PasswordNeverDumped) {
  // The process id in the name keeps test runs going on at the same time out of each other's log.
  std::string dir = ::testing::TempDir() + "kyvrn_dump_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/log";
  ASSERT_EQ(log_open(path.c_str(), 0600), 0);
  log_debug_level = 100;
  peer_.Run([&](ScriptPeer::Side& s) {
    s.Greet();
    s.Read(32);
    s.Byte(C_OK);
    s.ReadByte();
    s.Byte(C_OK);
  });
  server_conn c;
  c.proto = KYV_PROTO_PLAIN;
  ASSERT_EQ(kyv_connect(&c, "127.0.0.1", peer_.port(), lv::authdata, nullptr), 0);
  EXPECT_EQ(kyv_keepalive(&c), 1);
  kyv_drop(&c);
  peer_.Join();
  // Closed before the file is read, so that everything logged is in it.
  log_close();
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string log = ss.str();
  // Without this check the two searches below would also pass on an empty log.
  EXPECT_NE(log.find("sending 12 bytes"), std::string::npos) << log;  // dumps are on
  // Two short runs are looked for, bytes 0 to 3 and 8 to 11, since a line break inside a longer
  // run could hide a match.
  EXPECT_EQ(log.find(Hex(lv::authdata, 4)), std::string::npos) << log;
  EXPECT_EQ(log.find(Hex(lv::authdata + 8, 4)), std::string::npos) << log;
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(ClientNames, ResultTextsAndCommandNames) {
  struct Row {
    int code;
    const char* text;
  };
  // 105 and 205 give the same text with either sign, and a code without a text of its own becomes
  // "error" and its number. The two blanks in "Unknown  command" belong to the text.
  const Row rows[] = {{0, "All Ok"},         {-1, "Unknown error"},  {2, "Unknown  command"},
                      {11, "Wrong password"}, {-105, "Wrong password"}, {105, "Wrong password"},
                      {-34, "error 34"},      {205, "error 205"},     {-205, "error 205"},
                      {-203, "Network error"}, {-21, "Internal DB engine error"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(err_text(r.code), r.text);
  }
  EXPECT_EQ(cmd_name(1), "C_OK");
  EXPECT_EQ(cmd_name(50), "C_GETPM4");
  EXPECT_EQ(cmd_name(82), "C_HELLO");
  EXPECT_EQ(cmd_name(9), "C_9");
  EXPECT_EQ(cmd_name(0), "C_0");
}

}  // namespace

namespace {

// The exchange step: a pending command first, a pushed record applied and
// confirmed with its own numbers, a late confirmation read whole.
TEST_F(ClientTest, ExchangeStep) {
  std::string confirm;
  peer_.Run([&](ScriptPeer::Side& s) {
    std::string rec;
    for (uint32_t w : {7u, 4242u, 1005u, 0x0108u, 1700000000u, 60u}) kyv_put_u32(rec, w);
    rec += "data";
    s.Write(kyv_counted_frame(C_RIPM, rec, false));
    confirm = s.Read(25);
    // Nobody waits for this confirmation any more, but its 24 bytes must still be consumed; left
    // in the stream, they would be read as commands ahead of C_CHECK.
    s.Byte(C_CIPM);
    s.Write(std::string(24, '\0'));
    s.Byte(C_CHECK);
  });
  server_conn c;
  ConnectRaw(&c, peer_.port());
  int cmd = 0;
  ASSERT_EQ(net_recv(&c, &cmd, 1), 0);
  // The command byte is already off the socket. The exchange step must begin with it, or it would
  // take the first length byte for a command.
  c.pending_cmd = cmd;  // read while another answer was awaited
  EXPECT_EQ(recv_server_traffic(&c), 0);
  EXPECT_EQ(c.applied, 1);
  EXPECT_EQ(c.pending_cmd, 0);
  peer_.Join();
  ASSERT_EQ(confirm.size(), 25u);
  EXPECT_EQ(static_cast<uint8_t>(confirm[0]), C_CIPM);
  // The confirmation carries the record's first two words, 7 and 4242, its fourth word 0x0108, a
  // zero, and then the first two again.
  const uint32_t want[6] = {7, 4242, 0x0108, 0, 7, 4242};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kyv_get_u32(confirm.data() + 1 + 4 * i), want[i]) << i;
  // The late confirmation and C_CHECK; then the peer has closed.
  int r = 0;
  // How many calls the remaining input takes is not fixed, so the loop runs until a call returns
  // something other than 0. The bound of 100 keeps it finite.
  for (int i = 0; i < 100 && r == 0; ++i) r = recv_server_traffic(&c);
  EXPECT_EQ(r, KYV_RN_LOST);
  // The count does not add up over calls: it was 1 after the record and is 0 after steps that
  // applied none.
  EXPECT_EQ(c.applied, 0);
  kyv_drop(&c);
}

// An open connection with nothing pending is kept; one with input waiting
// is ended with C_END 1 and a new one made.
TEST_F(ClientTest, ConnectKeepsAQuietSession) {
  // Two flags order the steps across the threads: the server stays silent until the first
  // reconnect has been checked, and the client goes on only once the byte is written.
  std::atomic<bool> send_input{false}, input_sent{false};
  std::string end;
  peer_.Run([&](ScriptPeer::Side& s) {
    s.Greet();
    s.Read(32);
    s.Byte(C_OK);
    while (!send_input) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.Byte(C_CHECK);
    input_sent = true;
    end = s.Read(5);
  });
  ScriptPeer other;
  bool second_login = false;
  other.Run([&](ScriptPeer::Side& s) {
    s.Greet();
    second_login = s.Read(32).size() == 32;
    s.Byte(C_OK);
    // Waits for a byte that never comes, which holds the new session open until the client drops
    // it.
    s.ReadByte();
  });
  server_conn c;
  c.proto = KYV_PROTO_PLAIN;
  ASSERT_EQ(kyv_connect(&c, "127.0.0.1", peer_.port(), lv::authdata, nullptr), 0);
  int first = c.sock;
  // Quiet: the session stays, whatever address is asked for.
  ASSERT_EQ(kyv_connect(&c, "127.0.0.1", other.port(), lv::authdata, nullptr), 0);
  EXPECT_EQ(c.sock, first);
  send_input = true;
  while (!input_sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The flag says only that the peer has written the byte. Polling waits until it can be read on
  // this side; otherwise kyv_connect might still find the session quiet and keep it.
  pollfd p{c.sock, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(kyv_connect(&c, "127.0.0.1", other.port(), lv::authdata, nullptr), 0);
  peer_.Join();
  EXPECT_EQ(end, std::string(1, C_END) + std::string("\x01\0\0\0", 4));
  kyv_drop(&c);
  other.Join();
  EXPECT_TRUE(second_login);
}

}  // namespace
