// The jobs' exchanges and the handshake against a scripted server on a real
// loopback socket: the paths the message server of this system never takes
// (kept session keys, C_NEWSK, a long modulus), the compression boundary,
// server errors, messages inside exchanges, groups, and malformed answers,
// which must end the job with its error and never hang or crash.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/tests/login_vector.h"
#include "protocol/wire.h"
#include "session/AuthJob.h"
#include "session/IdBaseClient.h"
#include "session/Jobs.h"
#include "session/tests/loopback_peer.h"
#include "session/tests/test_host.h"

namespace {

using kyvsession::TLoopbackPeer;
using kyvsession::TPeerConn;
using kyvsession::TTestHost;

// Each script reads a client's bytes and replies with hand-made frames, while the test runs a
// login or a job directly on TIdBaseClient, without the container's queue. RunJob blocks until the
// exchange is over, so no event loop is needed, and TTestHost records what the container would be
// told. Login tests build a TLoginClient and go through the whole handshake; exchange tests use
// TConnected, which opens just the socket. In both, Finish comes before values filled by the
// script are compared, as it also reports a script that failed.
const std::string kCredential(reinterpret_cast<const char*>(kyv_login_vector::authdata), 32);

// Writes each value as four bytes with no count in front; lengths are added by the callers where a
// frame needs one.
std::string Words(std::initializer_list<uint32_t> ws)
{
    std::string s;
    for (uint32_t w : ws) kyv_put_u32(s, w);
    return s;
}

// The third word, 4242, is the one a login test later finds in the host as HelloW3.
void SendHello(TPeerConn& c)
{
    c.WriteByte(C_HELLO);
    c.Write(Words({0x401, 7, 4242, 1, 1700000000}));
}

// A confirmation from the server with the given result.
void SendCipm(TPeerConn& c, uint32_t ref1, uint32_t result)
{
    // The words are ref1, 0, the time 5555, the result, the server id 7 and the message number
    // 900. A job copies the last two and the time, so the fixed values can be checked afterwards.
    c.WriteByte(C_CIPM);
    c.Write(Words({ref1, 0, 5555, result, 7, 900}));
}

// A C_RIPM with one record from user 6.
void SendRipm(TPeerConn& c, uint32_t number, const std::string& text)
{
    // The length covers the 24-byte header and the text, so "hi" gives 26. number is the second
    // header word and comes back as MsgNumber.
    c.WriteByte(C_RIPM);
    c.WriteU32(static_cast<uint32_t>(24 + text.size()));
    c.Write(Words({7, number, 6, 0x104, 1700000001, 0}) + text);
}

// A client of user 5 aimed at the scripted server on port, not connected.
struct TLoginClient {
    // The default protocol 0x302 negotiates a key; rows that pass 0x300 get the plain login, where
    // the credential follows the first C_OK directly.
    explicit TLoginClient(int port, int protocol = 0x302)
    {
        host.UserId = 5;
        host.Credential = kCredential;
        client.Host = "127.0.0.1";
        client.Port = port;
        client.Protocol = protocol;
    }
    // The client keeps a pointer to host, so host is declared first: it is built before the client
    // and destroyed after it.
    TTestHost host;
    TIdBaseClient client{&host};
};

// A connected client without a handshake: the jobs only need the socket.
struct TConnected : TLoginClient {
    // Scripts used with this client must begin with the job's command and send no greeting.
    explicit TConnected(int port) : TLoginClient(port) { client.ConnectToServer(); }
};

// The client starts with a key and a handle from an earlier session, so it offers the handle
// instead of asking for a public key. Both answers to that offer must leave client and server on
// the same cipher.
TEST(AuthJob, KeptKeyPaths)
{
    static const uint8_t kOld[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const uint8_t kNew[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                     0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
    struct Row {
        const char* name;
        bool new_key;  // the server answers C_NEWSK, else C_OK
    };
    const Row rows[] = {{"server keeps the key (C_OK)", false}, {"server hands out a new key (C_NEWSK)", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string auth_seen;
        uint32_t handle_seen = 0;
        uint8_t keep_alive = 0;
        TLoopbackPeer server([&](TPeerConn& c) {
            SendHello(c);
            c.Read(12);
            c.WriteByte(C_OK);
            // The script reads the offered handle, 77 here, and accepts it with C_OK.
            handle_seen = c.ReadU32();
            c.WriteByte(C_OK);
            // The authentication data comes under the kept key.
            std::string enc = c.Read(32);
            kyv_rc4 st;
            // RC4 encrypts and decrypts with the same operation, so running the cipher over the
            // received bytes gives back the credential.
            kyv_rc4_init(&st, kOld, 16);
            kyv_rc4_crypt(&st, reinterpret_cast<uint8_t*>(enc.data()), enc.size());
            auth_seen = enc;
            if (r.new_key) {
                // The new key travels with its handle: 16 key bytes and the word 99 make 20 bytes,
                // encrypted under the old key.
                std::string sk(reinterpret_cast<const char*>(kNew), 16);
                kyv_put_u32(sk, 99);
                // A second state, started from the beginning of the key stream. Each direction has
                // its own state, so continuing the one used for reading would produce bytes the
                // client cannot decrypt.
                kyv_rc4 send;
                kyv_rc4_init(&send, kOld, 16);
                kyv_rc4_crypt(&send, reinterpret_cast<uint8_t*>(sk.data()), sk.size());
                c.WriteByte(C_NEWSK);
                c.Write(sk);
                // Started only after the command and the key block are written, since these must
                // not go through the session cipher. From here on both directions use the new key.
                c.StartRc4(kNew);
            } else {
                c.WriteByte(C_OK);
                c.StartRc4(kOld);
            }
            // The first byte under the session cipher. It reads as C_OK only when both sides hold
            // the same key at the same position of the stream.
            keep_alive = c.ReadByte();
            c.WriteByte(C_OK);
        });
        TLoginClient login(server.Port());
        TTestHost& host = login.host;
        TIdBaseClient& client = login.client;
        // Key and handle must be in place before the login, which decides from them what to offer.
        std::memcpy(client.Cipher().Key, kOld, 16);
        client.Cipher().SessionHandle = 77;
        ASSERT_TRUE(client.ConnectAndLogin()) << client.LoginErrorText;
        EXPECT_TRUE(client.Encrypted());
        TKeepConnectJob keep;
        EXPECT_TRUE(client.RunJob(&keep));
        EXPECT_FALSE(keep.HasError()) << keep.ErrorText();
        client.Disconnect();
        EXPECT_EQ(server.Finish(), "");
        EXPECT_EQ(handle_seen, 77u);
        EXPECT_EQ(auth_seen, kCredential);
        EXPECT_EQ(keep_alive, C_OK);
        // An accepted key keeps its handle, while a new key replaces both, ready for the next
        // login.
        EXPECT_EQ(client.Cipher().SessionHandle, r.new_key ? 99u : 77u);
        EXPECT_EQ(std::memcmp(client.Cipher().Key, r.new_key ? kNew : kOld, 16), 0);
        EXPECT_EQ(host.HelloW3, 4242u);
    }
}

// A modulus announced longer than 128 bytes: the key is its first 128
// bytes, and the block the server gets decrypts to the 48-byte login block.
TEST(AuthJob, LongModulusUsesItsFirst128Bytes)
{
    // The server side needs a real private key here, since the test has to open what the client
    // encrypted.
    std::string err;
    kyv_rsa_key* key = kyv_rsa_generate(1024, &err);
    ASSERT_NE(key, nullptr) << err;
    const std::string modulus = kyv_rsa_modulus(key);
    ASSERT_EQ(modulus.size(), 128u);
    std::string block;
    uint32_t handle_seen = 0, block_len = 0;
    TLoopbackPeer server([&](TPeerConn& c) {
        SendHello(c);
        c.Read(12);
        c.WriteByte(C_OK);
        handle_seen = c.ReadU32();
        c.WriteByte(C_PUBLICKEY);
        // Announces 128 bytes of modulus and 72 of filler. The client must read all 200 to stay in
        // step and still use just the first 128.
        c.WriteU32(200);
        c.Write(modulus + std::string(72, '\x5a'));
        block_len = c.ReadU32();
        const std::string enc = c.Read(block_len);
        std::string e;
        // An error text is not looked at here; a failed decryption shows as a block that is not 48
        // bytes long.
        kyv_rsa_decrypt(key, enc.data(), enc.size(), &block, &e);
        c.WriteByte(C_HSK);
        c.WriteU32(0);
        // The block is the 32-byte credential followed by the 16-byte session key the client
        // chose. Without a full block there is no key to start, and the size check after Finish
        // reports it.
        if (block.size() == 48) c.StartRc4(reinterpret_cast<const uint8_t*>(block.data() + 32));
        c.ReadByte();
        c.WriteByte(C_OK);
    });
    TLoginClient login(server.Port());
    TTestHost& host = login.host;
    TIdBaseClient& client = login.client;
    ASSERT_TRUE(client.ConnectAndLogin()) << client.LoginErrorText;
    TKeepConnectJob keep;
    client.RunJob(&keep);
    EXPECT_FALSE(keep.HasError()) << keep.ErrorText();
    client.Disconnect();
    EXPECT_EQ(server.Finish(), "");
    // The script uses the key, so it may be freed only after Finish.
    kyv_rsa_free(key);
    // A new client has no kept key and says so with the handle 0xFFFFFFFF.
    EXPECT_EQ(handle_seen, 0xFFFFFFFFu);
    EXPECT_EQ(block_len, 128u);
    ASSERT_EQ(block.size(), 48u);
    EXPECT_EQ(block.substr(0, 32), kCredential);
    EXPECT_EQ(std::memcmp(block.data() + 32, client.Cipher().Key, 16), 0);
    // No key material or credential in the traffic log.
    const std::string log = host.AllLog();
    // The first 8 bytes are enough to find a log line that holds just a part of the credential.
    EXPECT_EQ(log.find(kCredential.substr(0, 8)), std::string::npos);
}

// Handshakes the server spoils: each ends with the error named, and the
// container hears of it once.
TEST(AuthJob, RefusedHandshakes)
{
    struct Row {
        const char* name;
        int protocol;
        // The whole server side of the row, greeting included, so a script can stop at any point
        // of the handshake.
        std::function<void(TPeerConn&)> script;
        TErrorKind kind;
        int code;
        const char* text;  // UTF-8
    };
    // The kind tells who found the fault: esServer for a code the server sent, esUser for a
    // violation the client detected, and esNone with -1 for a connection that simply went away.
    const Row rows[] = {
            {"something else than the greeting", 0x302, [](TPeerConn& c) { c.WriteByte(200); }, esUser, 1,
             "Получена недопустимая команда"},
            {"C_END 11 after the plain authentication data", 0x300,
             [](TPeerConn& c) {
                 SendHello(c);
                 c.Read(12);
                 c.WriteByte(C_OK);
                 c.Read(32);
                 c.WriteByte(C_END);
                 c.WriteU32(11);
             },
             esServer, 11, "Неверный пароль"},
            {"C_ERROR 12 instead of C_OK", 0x300,
             [](TPeerConn& c) {
                 SendHello(c);
                 c.Read(12);
                 c.WriteByte(C_ERROR);
                 // The error frame has three words, of which the first is the code.
                 c.Write(Words({12, 0, 0}));
                 // The acknowledgement is the command byte and one word. It is read so that the
                 // script does not close with unread data.
                 c.Read(5);  // our C_ERROR 12
             },
             esServer, 12, "Несуществующий id пользователя"},
            {"public key announced over the cap", 0x302,
             [](TPeerConn& c) {
                 SendHello(c);
                 c.Read(12);
                 c.WriteByte(C_OK);
                 c.ReadU32();
                 c.WriteByte(C_PUBLICKEY);
                 // Just under 2 GB and followed by no data. The client has to refuse the length
                 // itself, for waiting or allocating would never lead to the expected error.
                 c.WriteU32(0x7FFFFFF0);
             },
             esUser, 2, "Неверный формат команды"},
            {"C_OK to the offered handle 0xFFFFFFFF: no key was agreed", 0x302,
             [](TPeerConn& c) {
                 SendHello(c);
                 c.Read(12);
                 c.WriteByte(C_OK);
                 // Makes sure that the client really had no key, as the C_OK below would otherwise
                 // be a valid answer.
                 if (c.ReadU32() != 0xFFFFFFFFu) throw std::runtime_error("a handle was offered");
                 c.WriteByte(C_OK);
                 // Nothing of the credential may follow, under any key.
                 if (!c.ClientClosed(30000)) throw std::runtime_error("the client wrote after the unagreed C_OK");
             },
             esUser, 1, "Получена недопустимая команда"},
            {"the server closes in the middle", 0x300,
             [](TPeerConn& c) {
                 SendHello(c);
                 // Returning here closes the socket while the client waits for the answer to its
                 // login.
                 c.Read(12);
             },
             esNone, -1, "Connection Closed Gracefully."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TLoopbackPeer server(r.script);
        TLoginClient login(server.Port(), r.protocol);
        TTestHost& host = login.host;
        TIdBaseClient& client = login.client;
        EXPECT_FALSE(client.ConnectAndLogin());
        EXPECT_EQ(server.Finish(), "");
        EXPECT_EQ(client.LoginErrorKind, r.kind);
        EXPECT_EQ(client.LoginErrorCode, r.code);
        EXPECT_EQ(client.LoginErrorText, W(r.text));
        // Exactly one report per failure. Disconnects stays 0 because a login that never succeeded
        // is told as an error and not as a lost connection.
        ASSERT_EQ(host.Errors.size(), 1u);
        EXPECT_EQ(host.Errors[0].first, r.kind);
        EXPECT_EQ(host.Errors[0].second, r.code);
        EXPECT_EQ(host.Disconnects, 0);
        EXPECT_FALSE(client.Connected());
        // Spoiled logins must not leave a cipher active, or a later plain connection would start
        // with encrypted bytes.
        EXPECT_FALSE(client.Encrypted());
    }
}

// C_SIPM bodies up to 16384 bytes (length word included) go plain; one byte
// more goes compressed with bit 31 in the length word.
TEST(Exchanges, SipmCompressionBoundary)
{
    struct Row {
        const char* name;
        size_t text;
        bool compressed;
    };
    // The body is a 4-byte length word, 24 bytes of header and the text: 4 + 24 + 16356 = 16384 is
    // the largest that stays plain.
    const Row rows[] = {{"16356 bytes of text: body 16384", 16356, false},
                        {"16357 bytes of text: body 16385", 16357, true},
                        {"empty text", 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text(r.text, 'k');
        uint32_t word = 0;
        std::string record;
        TLoopbackPeer server([&](TPeerConn& c) {
            if (c.ReadByte() != C_SIPM) throw std::runtime_error("not C_SIPM");
            word = c.ReadU32();
            // Bit 31 is only the compression mark, so it is masked out before the word is used as
            // a size.
            const std::string data = c.Read(word & 0x7FFFFFFF);
            if (word & 0x80000000u) {
                // The inflated size is capped at 1 << 20 bytes, far above the largest record in
                // the table.
                if (kyv_inflate(data.data(), data.size(), 1 << 20, record) != 0) throw std::runtime_error("inflate");
            } else {
                record = data;
            }
            SendCipm(c, 31, 0);
        });
        TConnected conn(server.Port());
        TSIPMJob job(31, 0, 6, 0x104, text, 0);
        EXPECT_TRUE(conn.client.RunJob(&job));
        EXPECT_EQ(server.Finish(), "");
        EXPECT_FALSE(job.HasError()) << job.ErrorText();
        EXPECT_EQ((word & 0x80000000u) != 0, r.compressed);
        if (!r.compressed) {
            // The length word does not count itself: 24 + 16356 = 16380 for the largest plain
            // body.
            EXPECT_EQ(word, 24 + r.text);
        }
        // Body keeps the uncompressed form with its length word in front, even when compressed
        // bytes were sent, so the comparison skips 4 bytes.
        EXPECT_EQ(record, job.Body.substr(4));
        EXPECT_EQ(job.ServerId, 7u);
        EXPECT_EQ(job.MsgNumber, 900u);
        EXPECT_EQ(job.Time, 5555u);
    }
}

// Answers to a confirmed request: results, server errors, a message in the
// middle, and bytes that make no sense.
TEST(Exchanges, ConfirmedRequestAnswers)
{
    struct Row {
        const char* name;
        std::function<void(TPeerConn&)> script;
        TErrorKind kind;
        int code;
        int queued;  // messages left on the connection's queue
        // True when the exchange broke off, in which case RunJob returns false. A server's refusal
        // is an ordinary answer: RunJob returns true and the error is in the job.
        bool thrown;
    };
    const Row rows[] = {
            {"result 0", [](TPeerConn& c) { SendCipm(c, 1, 0); }, esNone, 0, 0, false},
            {"result 3", [](TPeerConn& c) { SendCipm(c, 1, 3); }, esServer, 3, 0, false},
            {"C_ERROR 11: acknowledged with C_ERROR 11",
             [](TPeerConn& c) {
                 c.WriteByte(C_ERROR);
                 c.Write(Words({11, 0, 0}));
                 // The client must send the code back, or the script fails and Finish reports it.
                 if (c.ReadByte() != C_ERROR || c.ReadU32() != 11) throw std::runtime_error("no C_ERROR 11 back");
             },
             esServer, 11, 0, false},
            {"C_RIPM before the C_CIPM",
             [](TPeerConn& c) {
                 // The message comes where the confirmation is expected. It has to be set aside
                 // without ending the wait for the C_CIPM.
                 SendRipm(c, 321, "hi");
                 SendCipm(c, 1, 0);
             },
             esNone, 0, 1, false},
            {"unknown command byte", [](TPeerConn& c) { c.WriteByte(200); }, esUser, 1, 0, false},
            {"C_END 17",
             [](TPeerConn& c) {
                 c.WriteByte(C_END);
                 c.WriteU32(17);
             },
             esServer, 17, 0, true},
            {"C_RIPM announcing 2 GB",
             [](TPeerConn& c) {
                 c.WriteByte(C_RIPM);
                 // The largest length without the compression bit. It must be refused from the
                 // number alone, since no data follows.
                 c.WriteU32(0x7FFFFFFF);
             },
             esUser, 2, 0, true},
            {"server goes silent and closes", [](TPeerConn&) {}, esNone, -1, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TLoopbackPeer server([&](TPeerConn& c) {
            if (c.ReadByte() != C_SUBSCRIBEPM) throw std::runtime_error("not C_SUBSCRIBEPM");
            // The request is four words after its command byte; the row's script starts once it
            // has been read completely.
            c.Read(16);
            r.script(c);
        });
        TConnected conn(server.Port());
        TSScrOnlineObj job(C_SUBSCRIBEPM, 1, 0, 0x104, 6);
        EXPECT_EQ(conn.client.RunJob(&job), !r.thrown);
        EXPECT_EQ(server.Finish(), "");
        EXPECT_EQ(job.ErrorKind(), r.kind);
        EXPECT_EQ(job.ErrorCode(), r.code);
        if (r.code != 0) {
            EXPECT_FALSE(job.ErrorText().empty());
        }
        // Takes the queued messages off the connection. They now belong to the test, which deletes
        // them below.
        std::vector<TIdJob*> queued = conn.client.TakeAllJobs();
        EXPECT_EQ(static_cast<int>(queued.size()), r.queued);
        for (TIdJob* q : queued) {
            auto* msg = dynamic_cast<TRIPMJob*>(q);
            ASSERT_NE(msg, nullptr);
            // With Confirm false, running the message later sends its confirmation, as
            // SmallExchanges shows.
            EXPECT_FALSE(msg->Confirm);
            EXPECT_EQ(msg->Command, C_RIPM);
            EXPECT_EQ(msg->MsgNumber, 321u);
            EXPECT_EQ(msg->Text, "hi");
            delete q;
        }
    }
}

// Counts the block events. Each block in the table holds one record, so the count can be compared
// with the number of records.
struct TBlockCounter {
    int blocks = 0;
    void OnBlock(TCustomShortMsgJob*) { ++blocks; }
};

// Requests with answer blocks: every block is acknowledged; a block that
// does not inflate fails the job but the answer still runs to its C_OK.
TEST(Exchanges, AnswerBlocks)
{
    std::string rec1, rec2;
    kyv_record_append(rec1, {{7, 1, 6, 0x1808, 100, 0}, "first"});
    kyv_record_append(rec2, {{7, 2, 6, 0x1808, 101, 0}, "second"});
    std::string packed;
    ASSERT_EQ(kyv_deflate(rec2.data(), rec2.size(), packed), 0);
    struct Row {
        const char* name;
        std::vector<std::string> blocks;  // counted bodies, length word included
        int records;
        int code;
    };
    // Builds a block as it goes over the wire. The length is that of the bytes that follow, so for
    // a compressed block it is the packed size with bit 31 set.
    auto counted = [](const std::string& data, bool compressed) {
        std::string s;
        kyv_put_u32(s, static_cast<uint32_t>(data.size()) | (compressed ? 0x80000000u : 0));
        return s + data;
    };
    const Row rows[] = {
            {"no blocks", {}, 0, 0},
            {"a plain and a compressed block", {counted(rec1, false), counted(packed, true)}, 2, 0},
            {"a block that does not inflate", {counted(rec1, false), counted("garbage", true)}, 1, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int acks = 0;
        TLoopbackPeer server([&](TPeerConn& c) {
            if (c.ReadByte() != C_GETINFOT) throw std::runtime_error("not C_GETINFOT");
            c.Read(8);
            for (const std::string& b : r.blocks) {
                c.WriteByte(C_GETINFOT);
                c.Write(b);
                // Counted per block, the broken one included: without its acknowledgement the
                // server would never reach the final C_OK.
                if (c.ReadByte() == C_OK) ++acks;
            }
            c.WriteByte(C_OK);
        });
        TConnected conn(server.Port());
        TBlockCounter counter;
        TShortMsgJobTime job(0x1808, 0, TShortMsgBlockEvent(&counter, &TBlockCounter::OnBlock));
        // True even for the broken block, because the answer was read to its end and the
        // connection is still in step.
        EXPECT_TRUE(conn.client.RunJob(&job));
        EXPECT_EQ(server.Finish(), "");
        EXPECT_EQ(acks, static_cast<int>(r.blocks.size()));
        EXPECT_EQ(job.ErrorCode(), r.code);
        std::vector<std::unique_ptr<TObject>> list;
        // Returns the number of records found. The broken block adds none, so the row keeps the
        // one record that came before it.
        EXPECT_EQ(job.ParseRecords(list), r.records);
        EXPECT_EQ(counter.blocks, r.records);
        if (r.records == 2) {
            EXPECT_EQ(static_cast<TCustomShortMsgInfo*>(list[1].get())->Text, "second");
        }
    }
}

// A group whose second of three members fails: the first keeps no error,
// the second its own, the third "Груповая отправка отменена"; a group on a
// closed connection fails every member with client error 4.
TEST(Exchanges, GroupStopsAtFirstFailure)
{
    TLoopbackPeer server([&](TPeerConn& c) {
        // The script serves two requests and then closes. The third member must never be sent, so
        // it gets code 18 and not a connection error.
        for (uint32_t result : {0u, 3u}) {
            c.ReadByte();
            c.Read(16);
            SendCipm(c, 1, result);
        }
    });
    TConnected conn(server.Port());
    TGroupOfJobs group;
    for (int i = 0; i < 3; ++i) group.AddJob(new TSScrOnlineObj(C_SUBSCRIBEPM, 1, 0, 0x104, 6));
    // True although a member failed: result 3 is an answer, and the connection stays usable.
    EXPECT_TRUE(conn.client.RunJob(&group));
    EXPECT_EQ(server.Finish(), "");
    EXPECT_FALSE(group.GetJob(0)->HasError());
    EXPECT_EQ(group.GetJob(1)->ErrorKind(), esServer);
    EXPECT_EQ(group.GetJob(1)->ErrorCode(), 3);
    EXPECT_EQ(group.GetJob(2)->ErrorCode(), 18);
    EXPECT_EQ(group.GetJob(2)->ErrorText(), W("Груповая отправка отменена"));
    // The group reports the text of the member that failed, not of those cancelled because of it.
    EXPECT_EQ(group.GetErrorText(), W("Нет соответствующих прав"));
    EXPECT_EQ(group.SucceededCount, 1);

    TTestHost host;
    // Never connected, so the members have to fail without any traffic.
    TIdBaseClient closed(&host);
    TGroupOfJobs dropped;
    for (int i = 0; i < 2; ++i) dropped.AddJob(new TKeepConnectJob());
    EXPECT_TRUE(closed.RunJob(&dropped));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dropped.GetJob(i)->ErrorKind(), esUser);
        EXPECT_EQ(dropped.GetJob(i)->ErrorCode(), 4);
    }
    // The error is set on the group as well as on its members.
    EXPECT_EQ(dropped.ErrorCode(), 4);
}

// The smaller exchanges: keep-alive, history delete, catalogue buffer and
// the confirmation of a message queued from inside another exchange.
TEST(Exchanges, SmallExchanges)
{
    std::string del_body, buf_body, confirm;
    TLoopbackPeer server([&](TPeerConn& c) {
        // The script expects the exchanges in the order of the job list below, all on one
        // connection, so an answer read short or long in one shows up as a wrong command in the
        // next.
        if (c.ReadByte() != C_OK) throw std::runtime_error("keep-alive");
        c.WriteByte(C_OK);
        if (c.ReadByte() != C_DELHISTORY) throw std::runtime_error("delhistory");
        const uint32_t n = c.ReadU32();
        // Two entries of two words each, 16 bytes, with the length in front.
        del_body = c.Read(n);
        c.WriteByte(C_OK);
        if (c.ReadByte() != C_GETCATALOGUE) throw std::runtime_error("catalogue");
        const uint32_t m = c.ReadU32();
        buf_body = c.Read(m);
        // For this job the result word 42 is no error: HasError must still be false afterwards.
        SendCipm(c, 0, 42);
        if (c.ReadByte() != C_CIPM) throw std::runtime_error("confirm");
        // A confirmation is not answered, so the script ends here.
        confirm = c.Read(24);
    });
    TConnected conn(server.Port());
    TKeepConnectJob keep;
    TDelHistoryJob del;
    del.AddEntry(7, 10);
    del.AddEntry(7, 11);
    TSendBufJob buf;
    buf.Command = C_GETCATALOGUE;
    buf.Stream.WriteCardinal(0);
    buf.Stream.WriteCardinal(0);
    buf.Stream.WriteCardinal(12);
    TRIPMJob msg;
    msg.Command = C_RIPM;
    // Marks the message as not yet confirmed, which makes RunJob send the C_CIPM.
    msg.Confirm = false;
    // Takes the record without its length word: six header words and the text.
    ASSERT_TRUE(msg.TakeRecord(Words({7, 321, 6, 0x104, 1, 0}) + "x"));
    for (TIdJob* j : std::initializer_list<TIdJob*>{&keep, &del, &buf, &msg}) {
        SCOPED_TRACE(j->GetDescription());
        EXPECT_TRUE(conn.client.RunJob(j));
        EXPECT_FALSE(j->HasError()) << j->ErrorText();
    }
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(del_body, Words({7, 10, 7, 11}));
    EXPECT_EQ(buf_body, Words({0, 0, 12}));
    EXPECT_EQ(confirm, Words({7, 321, 0x104, 0, 7, 321}));
}

// Closing the connection from another thread (the container's disconnect)
// ends an exchange that waits for its answer, with the container told once.
TEST(Exchanges, DisconnectFromAnotherThreadEndsAWaitingExchange)
{
    std::atomic<bool> asked{false};
    TLoopbackPeer server([&](TPeerConn& c) {
        c.ReadByte();
        c.Read(16);
        // Set after the whole request was read, so the worker has nothing left to do but wait for
        // an answer that never comes.
        asked = true;
        c.ClientClosed(20000);  // never answers
    });
    TConnected conn(server.Port());
    TSScrOnlineObj job(C_FETCHPM, 1, 0, 0x104, 6);
    bool clean = true;
    std::thread worker([&] { clean = conn.client.RunJob(&job); });
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    conn.client.Disconnect();
    // clean and job belong to the worker until it has ended, so they are read only after the join.
    worker.join();
    EXPECT_FALSE(clean);
    EXPECT_TRUE(job.HasError());
    EXPECT_EQ(job.ErrorText(), "Connection Closed Gracefully.");
    // Both threads notice the close, yet the host is told once, and a further Disconnect adds
    // nothing.
    EXPECT_EQ(conn.host.Disconnects, 1);
    conn.client.Disconnect();
    EXPECT_EQ(conn.host.Disconnects, 1);
    EXPECT_EQ(server.Finish(), "");
}

// Writes one value of each form and reads them back in the same order, with pos moved on by each
// successful read.
TEST(MsgStream, WritersAndReaders)
{
    TKYVMsgStream s;
    s.WriteByte(9);
    s.WriteInt32(-2);
    s.WriteCardinal(0xA0B0C0D0);
    s.WriteFourBytes(1, 2, 3, 4);
    s.WriteString("abc");
    s.WriteString("");
    s.WriteMsgRef({2, 7, 55});
    s.WriteMsgRef({1, 7, 55});  // no reference: nothing written
    const std::string b = s.GetAsString();
    // "abc" takes 4 + 3 bytes, the empty string only its length word, and the reference a byte and
    // two words: 1 + 4 + 4 + 4 + 7 + 4 + 9 = 33.
    EXPECT_EQ(b.size(), 1u + 4 + 4 + 4 + 7 + 4 + 9);
    uint64_t pos = 0;
    EXPECT_EQ(ReadBufferByte(b, pos), 9);
    EXPECT_EQ(ReadBufferInt32(b, pos), -2);
    EXPECT_EQ(ReadBufferCardinal(b, pos), 0xA0B0C0D0u);
    // The bytes 1, 2, 3, 4 read as one word give 0x04030201, so the lowest byte comes first.
    EXPECT_EQ(ReadBufferDWord(b, pos), 0x04030201u);
    // Works on a copy, because the limit of 2 is below the length 3 and the read must fail. The
    // position has to stay in front of the length word, so the string can be read again with a
    // larger limit.
    uint64_t limited = pos;
    EXPECT_THROW(ReadBufferPrefixedString(b, limited, 2), EReadError);
    EXPECT_EQ(limited, pos);
    EXPECT_EQ(ReadBufferPrefixedString(b, pos, 3), "abc");
    EXPECT_EQ(ReadBufferPrefixedString(b, pos, 3), "");
    const TMsgRef ref = ReadBufferMsgRef(b, pos);
    EXPECT_EQ(ref.Kind, 2);
    EXPECT_EQ(ref.MsgNumber, 55u);
    EXPECT_TRUE(IsValidMsgRef(ref));
    // At the end of the buffer a reference reads as empty instead of throwing, unlike the single
    // byte on the next line.
    EXPECT_FALSE(IsValidMsgRef(ReadBufferMsgRef(b, pos)));  // nothing left: empty
    EXPECT_THROW(ReadBufferByte(b, pos), EReadError);
}

TEST(StoredObjRequests, EntriesAndRecords)
{
    TShortMsgJobRcvStoredObjOfflineEx job;
    job.AddEntry(0x1803, 6, 0);
    job.AddEntry(0x0b, 6, 17);
    EXPECT_EQ(job.Command, C_GETPM4);
    // The first word is the length of what follows: two zero words and two entries of three words
    // are 8 * 4 = 32 bytes. It therefore has to grow with each AddEntry.
    EXPECT_EQ(job.Request, Words({32, 0, 0, 0x1803, 6, 0, 0x0b, 6, 17}));
    kyv_record_append(job.Answer, {{7, 1, 6, 0x1803, 3, 40}, ""});
    kyv_record_append(job.Answer, {{7, 2, 6, 0x0b, 4, 0}, "obj"});
    job.Answer += "xx";  // a tail that is no record
    // NextRecord returns false while it has delivered a record and true once none is left.
    EXPECT_FALSE(job.NextRecord());
    // Header starts with the record's length word, so index 6 is the last of the six header words.
    EXPECT_EQ(job.Header[6], 40u);
    EXPECT_EQ(job.RecordText, "");
    EXPECT_FALSE(job.NextRecord());
    EXPECT_EQ(job.RecordText, "obj");
    // The two leftover bytes are too short for a record and end the list without an error.
    EXPECT_TRUE(job.NextRecord());
}

}  // namespace
