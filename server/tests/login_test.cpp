// Logins against the real kyvd backed by a private MariaDB: the plain and
// the RSA-protected exchange, RC4 afterwards, refusals and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/tests/login_vector.h"
#include "protocol/wire.h"
#include "server/tests/kyvd_fixture.h"
#include "server/tests/test_client.h"
#include "server/tests/test_util.h"

namespace {

namespace lv = kyv_login_vector;

constexpr uint32_t kBlocked = 6;     // an account whose rights block it
// Must stay absent from the rows SetUp inserts: RefusedLoginsEndWithTheirCodes expects 12 for it,
// the same code as for user id 0.
constexpr uint32_t kNoAccount = 8;   // no row in userright

// Gives 32 bytes, the password first and the machine key after it. The order matters, because the
// server takes the halves by position.
std::string AuthData(const uint8_t password[16], const uint8_t key[16]) {
  return std::string(reinterpret_cast<const char*>(password), 16) + std::string(reinterpret_cast<const char*>(key), 16);
}

// PlainLogin and StartSecure both begin with Greet and then part: the first sends the 32 bytes as
// they are, the second stops once it has the modulus, so that a test can send a good or a broken
// block itself.
class LoginTest : public kyvtest::KyvdFixture {
 protected:
  void SetUp() override {
    kyvtest::KyvdFixture::SetUp();
    // The ids 5 and 6 are written out here while the tests log in with lv::uid and lv::other_uid,
    // so the two must agree. A digest depends on the user id as well as the password, so a row
    // cannot be copied to another id. The second account gets right_ 0.
    Sql(std::string("INSERT INTO userright (kyvid, pass, right_) VALUES (5, '") + lv::digest_hex + "', 15), (6, '" +
        lv::other_uid_digest_hex + "', 0)");
    StartServer("debug = 4\n");
  }

  // Connects and answers the greeting with the given protocol and user.
  void Greet(TestClient* t, uint32_t proto, uint32_t uid) {
    // A failed ASSERT leaves only Greet; the helper that called it still carries on, so later
    // failures in the same test may merely follow from this one.
    ASSERT_TRUE(t->Connect(port_));
    std::string hello;
    // The greeting is taken whole, the command byte and 20 more, or its rest would be read as the
    // answer to the login.
    ASSERT_TRUE(t->Read(21, &hello));
    ASSERT_EQ(static_cast<uint8_t>(hello[0]), C_HELLO);
    ASSERT_TRUE(t->SendU32s({proto, uid, 3}));
    ASSERT_EQ(t->ReadByte(), C_OK);
  }

  // A plain login; the first byte of the answer (C_OK, or C_END).
  int PlainLogin(TestClient* t, uint32_t uid, const std::string& authdata) {
    Greet(t, KYV_PROTO_PLAIN, uid);
    if (!t->Send(authdata)) return -1;
    // Only the command byte is consumed. After C_END the four-byte code is still unread, so
    // callers fetch it with ReadU32 and cannot use ExpectEnd, which wants the C_END byte itself.
    return t->ReadByte();
  }

  // The RSA exchange up to the block; returns the modulus.
  std::string StartSecure(TestClient* t, uint32_t uid, uint32_t handle = 0xFFFFFFFFu) {
    Greet(t, KYV_PROTO_SECURE, uid);
    // EXPECT is used from here on because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(t->SendU32s({handle}));
    EXPECT_EQ(t->ReadByte(), C_PUBLICKEY);
    uint32_t n = t->ReadU32();
    std::string modulus;
    EXPECT_EQ(n, 128u);
    EXPECT_TRUE(t->Read(n, &modulus));
    return modulus;
  }

  // The session key travels inside the block together with the authentication data. No length is
  // passed for authdata, so it must be the full 32 bytes that AuthData builds. The result is as
  // long as the modulus, 128 bytes.
  std::string EncryptBlock(const std::string& modulus, const std::string& authdata, const uint8_t key[16]) {
    std::string block = kyv_login_block(reinterpret_cast<const uint8_t*>(authdata.data()), key);
    std::string out, err;
    EXPECT_EQ(kyv_rsa_encrypt_with_modulus(modulus.data(), modulus.size(), block.data(), block.size(), &out, &err),
              128)
        << err;
    return out;
  }

  void ExpectEnd(TestClient* t, uint32_t code) {
    EXPECT_EQ(t->ReadByte(), C_END);
    EXPECT_EQ(t->ReadU32(), code);
    EXPECT_TRUE(t->ClosedByPeer());
  }
};

TEST_F(LoginTest, PlainLoginIsAnsweredOkAndKeepsAlive) {
  TestClient t;
  ASSERT_EQ(PlainLogin(&t, lv::uid, AuthData(lv::password, lv::machine_key)), C_OK);
  for (int cmd : {C_OK, C_CHECK}) {
    ASSERT_TRUE(t.Send(std::string(1, static_cast<char>(cmd))));
    EXPECT_EQ(t.ReadByte(), C_OK);
  }
}

TEST_F(LoginTest, SecureLoginEndsInClearHskAndGoesOnUnderRc4) {
  const uint8_t key[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The default handle and an arbitrary one must both lead to the same exchange.
  for (uint32_t handle : {0xFFFFFFFFu, 0x1234u}) {
    SCOPED_TRACE(handle);
    TestClient t;
    std::string modulus = StartSecure(&t, lv::uid, handle);
    std::string enc = EncryptBlock(modulus, AuthData(lv::password, lv::machine_key), key);
    std::string frame;
    kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
    ASSERT_TRUE(t.Send(frame + enc));
    ASSERT_EQ(t.ReadByte(), C_HSK);
    EXPECT_EQ(t.ReadU32(), 0u);
    // C_HSK and its zero word arrive in clear, so the switch comes only after both are read;
    // switching earlier would garble them.
    t.Encrypt(key);
    // RC4 is a stream cipher: each byte moves the key stream on, so several commands in a row show
    // that both ends stay in step.
    for (int cmd : {C_CHECK, C_OK, C_CHECK}) {
      ASSERT_TRUE(t.Send(std::string(1, static_cast<char>(cmd))));
      EXPECT_EQ(t.ReadByte(), C_OK);
    }
  }
}

TEST_F(LoginTest, RefusedLoginsEndWithTheirCodes) {
  uint8_t wrong[16];
  memcpy(wrong, lv::password, 16);
  // One flipped bit in the last byte is enough, which shows that the whole password counts.
  wrong[15] ^= 1;
  struct Row {
    const char* name;
    uint32_t uid;
    std::string authdata;
    uint32_t code;
  };
  // Each row runs through both exchanges and must give the same code in each. The account with
  // right_ 0 ends with 35, distinct from the 11 of a wrong password.
  const Row rows[] = {
      {"wrong password", lv::uid, AuthData(wrong, lv::machine_key), 11},
      {"password of another user", lv::other_uid, AuthData(lv::password, lv::machine_key), 35},
      {"user without account", kNoAccount, AuthData(lv::password, lv::machine_key), 12},
      {"user id 0", 0, AuthData(lv::password, lv::machine_key), 12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      TestClient t;
      ASSERT_EQ(PlainLogin(&t, r.uid, r.authdata), C_END);
      EXPECT_EQ(t.ReadU32(), r.code);
      EXPECT_TRUE(t.ClosedByPeer());
    }
    {
      TestClient t;
      std::string modulus = StartSecure(&t, r.uid);
      const uint8_t key[16] = {};
      std::string enc = EncryptBlock(modulus, r.authdata, key);
      std::string frame;
      kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
      ASSERT_TRUE(t.Send(frame + enc));
      // The client never switches to RC4 here: a refusal comes in clear even though a session key
      // was sent.
      ExpectEnd(&t, r.code);
    }
  }
}

TEST_F(LoginTest, BadKeyBlocksAreRefused) {
  struct Row {
    const char* name;
    // Kept apart from the block so that the length word can announce something other than what
    // follows.
    uint32_t announced;
    std::string block;
    uint32_t code;
  };
  // As long as the modulus, so that only the decryption can fail.
  std::string garbage(128, '\x5a');
  const Row rows[] = {
      {"block announced shorter than 48 bytes", 47, "", 13},
      {"block announced longer than 4096 bytes", 4097, "", 13},
      // A block that does not decrypt is answered like a wrong password.
      {"block that does not decrypt", 128, garbage, 11},
      {"block of another length", 100, std::string(100, '\x11'), 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestClient t;
    StartSecure(&t, lv::uid);
    std::string frame;
    kyv_put_u32(frame, r.announced);
    // For 47 and 4097 nothing follows the length word, so the server must refuse on the number
    // alone. 100 lies within the limits and fails only later, with 11.
    ASSERT_TRUE(t.Send(frame + r.block));
    ExpectEnd(&t, r.code);
  }
}

TEST_F(LoginTest, BadInputDoesNotDisturbOtherConnections) {
  // A truncated key block: the server waits for the rest.
  TestClient truncated;
  std::string modulus = StartSecure(&truncated, lv::uid);
  std::string frame;
  kyv_put_u32(frame, 128);
  ASSERT_TRUE(truncated.Send(frame + std::string(60, 'x')));

  // Garbage right after the authentication data: taken as commands.
  TestClient garbage;
  Greet(&garbage, KYV_PROTO_PLAIN, lv::uid);
  // Sent in one piece with the login: C_OK must still come first, and only then do the extra bytes
  // end the connection.
  ASSERT_TRUE(garbage.Send(AuthData(lv::password, lv::machine_key) + std::string("\x0d\xff\xfe", 3)));
  EXPECT_EQ(garbage.ReadByte(), C_OK);
  ExpectEnd(&garbage, 2);

  // Garbage instead of a login answer.
  TestClient noise;
  ASSERT_TRUE(noise.Connect(port_));
  std::string hello;
  ASSERT_TRUE(noise.Read(21, &hello));
  // Twelve bytes are exactly the three words of a normal answer, so the server has a complete
  // answer to judge and does not wait for more.
  ASSERT_TRUE(noise.Send(std::string(12, '\xee')));
  ExpectEnd(&noise, 10);

  // A second greeting on a logged-in connection.
  TestClient again;
  ASSERT_EQ(PlainLogin(&again, lv::uid, AuthData(lv::password, lv::machine_key)), C_OK);
  ASSERT_TRUE(again.Send(std::string(1, static_cast<char>(C_HELLO))));
  ExpectEnd(&again, 2);

  // Meanwhile logins go on.
  TestClient good;
  ASSERT_EQ(PlainLogin(&good, lv::uid, AuthData(lv::password, lv::machine_key)), C_OK);
  ASSERT_TRUE(good.Send(std::string(1, C_CHECK)));
  EXPECT_EQ(good.ReadByte(), C_OK);
  // Now 61 of the 128 bytes have been sent, and the connection must still be open and waiting.
  ASSERT_TRUE(truncated.Send(std::string(1, 'x')));
  EXPECT_FALSE(truncated.ClosedByPeer(200));
}

TEST_F(LoginTest, SecondMachineWithinTwentySecondsIsRefused) {
  uint8_t other_key[16];
  memcpy(other_key, lv::machine_key, 16);
  // A single bit makes it another machine. The password stays right, so the 17 below is due to the
  // key alone.
  other_key[0] ^= 0x80;
  TestClient first;
  ASSERT_EQ(PlainLogin(&first, lv::uid, AuthData(lv::password, lv::machine_key)), C_OK);
  // The same machine again is accepted; another machine is not.
  TestClient same;
  ASSERT_EQ(PlainLogin(&same, lv::uid, AuthData(lv::password, lv::machine_key)), C_OK);
  TestClient other;
  ASSERT_EQ(PlainLogin(&other, lv::uid, AuthData(lv::password, other_key)), C_END);
  EXPECT_EQ(other.ReadU32(), 17u);
  // The first connections go on.
  ASSERT_TRUE(first.Send(std::string(1, C_OK)));
  EXPECT_EQ(first.ReadByte(), C_OK);
}

TEST_F(LoginTest, NoCredentialReachesTheLog) {
  TestClient plain;
  ASSERT_EQ(PlainLogin(&plain, lv::uid, AuthData(lv::password, lv::machine_key)), C_OK);
  TestClient secure;
  std::string modulus = StartSecure(&secure, lv::uid);
  const uint8_t key[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x01};
  std::string enc = EncryptBlock(modulus, AuthData(lv::password, lv::machine_key), key);
  std::string frame;
  kyv_put_u32(frame, 128);
  ASSERT_TRUE(secure.Send(frame + enc));
  ASSERT_EQ(secure.ReadByte(), C_HSK);
  // Stopped before the log is read, so that nothing is still to be written to it.
  StopServer();
  std::string log = ReadFile(dir_ + "/kyv.log");
  // Shows that the logins were logged at all; with an empty log the searches below would pass
  // without proving anything.
  ASSERT_NE(log.find("passwd ok!"), std::string::npos) << log;
  // The dump form of the first bytes of the password and of the session key.
  auto dump_of = [](const uint8_t* b) {
    char s[64];
    // Has to match the server's dump format, or the searches find nothing whatever is logged. The
    // session key above becomes "11 22 33 44".
    snprintf(s, sizeof s, "%02x %02x %02x %02x", b[0], b[1], b[2], b[3]);
    return std::string(s);
  };
  EXPECT_EQ(log.find(dump_of(lv::password)), std::string::npos);
  EXPECT_EQ(log.find(dump_of(key)), std::string::npos);
  EXPECT_EQ(log.find(lv::digest_hex), std::string::npos);
}

TEST_F(LoginTest, RestartResumesNumbersAfterTheStoredMaxima) {
  StopServer();
  // Only rows of server 7, this server's own id, count: 41 gives 42 as the next number, and the
  // 900 of server 3 is ignored.
  Sql("INSERT INTO ipm (kyvid, serverid, msgno, type, id, timerecv) VALUES (5, 7, 41, 4, 6, 1), (5, 3, 900, 4, 6, 1)");
  Sql("INSERT INTO infomsg (serverid, msgno, type, kyvid, timerecv) VALUES (7, 17, 50, 5, 1), (2, 99, 50, 5, 1)");
  // Lower than the 17 stored in infomsg for server 7, so the larger of the two must win; the 99
  // belongs to server 2.
  Sql("UPDATE lastmsgno SET msgno = 12");
  StartServer("debug = 4\n");
  StopServer();
  std::string log = ReadFile(dir_ + "/kyv.log");
  // msgno is logged as the stored maximum itself, ipm_msgno as one above it. The blank after 42
  // keeps a number such as 420 from matching.
  EXPECT_NE(log.find("Server id = 7, msgno = 17, ipm_msgno=42 "), std::string::npos) << log;
}

}  // namespace
