/*
 * Checks the job classes from session/Jobs.h as plain objects: no connection is opened, and
 * answers, confirmations and incoming records are hand-built byte strings. Words() packs 32-bit
 * words in wire form and the expected bodies are put together from the same pieces, so both
 * directions are compared byte for byte. The later tests cover error texts, chosen by error kind
 * and code, and groups of jobs. A group owns its members until they are extracted, and passes an
 * error of its own on to the members it has not reached yet.
 */
#include "session/Jobs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"

namespace {

// Each value takes four bytes, so six words make the 24-byte header that the sizes below refer to.
std::string Words(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words) kyv_put_u32(out, w);
    return out;
}

// One answer record: size word, six header words, text.
std::string Record(uint32_t server, uint32_t number, uint32_t id, uint32_t type, uint32_t time, int32_t alive,
                   const std::string& text)
{
    // The size word counts the header and the text but not itself. With the six cp1251 letters
    // used below it is 24 + 6 = 30 and the record takes 34 bytes; a record without text says 24
    // and takes 28.
    return Words({static_cast<uint32_t>(24 + text.size()), server, number, id, type, time,
                  static_cast<uint32_t>(alive)}) +
           text;
}

TEST(Jobs, ParseRecordsTakesEveryWholeRecord)
{
    const std::string first = Record(7, 100, 5001, 0x0105, 1700000000, -1, W("Привет"));
    const std::string second = Record(8, 101, 5002, 0x0A00, 1700000001, 3600, "");
    struct Row {
        const char* name;
        std::string answer;
        size_t records;
    };
    // The smallest whole record is 28 bytes, so a cut at 27 must yield nothing. After a bad size
    // the walk cannot find the next boundary: in the row with size 23 a good record follows, yet
    // only the one before it counts. Records already read are kept in every such case.
    const Row rows[] = {
        {"empty answer", "", 0},
        {"a size word alone", Words({24}), 0},
        {"one header cut short", first.substr(0, 27), 0},
        {"two records", first + second, 2},
        {"two records and a stub", first + second + std::string("\x1c\x00", 2), 2},
        {"a size below 24 stops the walk", first + Words({23, 0, 0, 0, 0, 0, 0}) + second, 1},
        {"a size past the end stops the walk", first + Words({1000, 0, 0, 0, 0, 0, 0}), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TCustomShortMsgJob job(C_GETINFOT, Words({1, 0}));
        // The block is appended as it arrived. Incomplete tails are dealt with in ParseRecords, so
        // AnswerSize also counts the bytes that form no record.
        job.AddAnswerBlock(r.answer);
        EXPECT_EQ(job.AnswerSize(), r.answer.size());
        std::vector<std::unique_ptr<TObject>> list;
        list.push_back(std::make_unique<TObject>());  // items are appended
        EXPECT_EQ(job.ParseRecords(list), static_cast<int>(r.records));
        // One more than the records read, because of the item already in the list. Asserted, since
        // the indexes below depend on it.
        ASSERT_EQ(list.size(), r.records + 1);
        EXPECT_EQ(job.Answer, r.answer) << "the job keeps its data";
        // Two rows get here, with and without the stub, and both must give the same fields. The
        // records sit at 1 and 2 behind the item put in first.
        if (r.records == 2) {
            auto* a = dynamic_cast<TCustomShortMsgInfo*>(list[1].get());
            auto* b = dynamic_cast<TCustomShortMsgInfo*>(list[2].get());
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->Text, W("Привет"));
            EXPECT_EQ(a->ServerId, 7u);
            EXPECT_EQ(a->MsgNumber, 100u);
            EXPECT_EQ(a->Id, 5001u);
            EXPECT_EQ(a->TypeCode, 0x0105u);
            EXPECT_EQ(a->Time, 1700000000u);
            // The value travels as an unsigned word, 0xFFFFFFFF, and has to come back as a signed
            // -1.
            EXPECT_EQ(a->TimeAlive, -1);
            EXPECT_EQ(b->Text, "");
            EXPECT_EQ(b->ServerId, 8u);
            EXPECT_EQ(b->TimeAlive, 3600);
        }
    }
}

// The body is complete once the constructor returns, so a job can be queued with no further
// preparation.
TEST(Jobs, SIPMJobBuildsItsBodyAtCreation)
{
    struct Row {
        const char* name;
        std::string text;
        int32_t alive;
    };
    // The long row gives a size word of 16356 + 24 = 16380, and with the size word itself a body
    // of exactly 16384 bytes.
    const Row rows[] = {
        {"empty text", "", 0},
        {"cp1251 text, unlimited life", W("Тест abc"), -1},
        {"long text", std::string(16356, 'x'), 86400},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TSIPMJob job(11, 22, 5001, 0x0105, r.text, r.alive);
        // Same layout as an answer record, with the two references in the first places. The sixth
        // word, the time, stays 0 because the sender does not know it; it comes back with the
        // confirmation.
        const std::string expected =
            Words({static_cast<uint32_t>(r.text.size() + 24), 11, 22, 5001, 0x0105, 0, static_cast<uint32_t>(r.alive)}) +
            r.text;
        EXPECT_EQ(job.Body, expected);
        EXPECT_EQ(job.Command, C_SIPM);
        EXPECT_TRUE(job.Compress);
        EXPECT_EQ(job.Ref1, 11u);
        EXPECT_EQ(job.Ref2, 22u);
        EXPECT_EQ(job.Id, 5001u);
        EXPECT_EQ(job.TimeAlive, r.alive);
        EXPECT_FALSE(job.HasError());
        EXPECT_TRUE(job.FreeAfterDelivery);

        // Reading the text from a stream must give the very same body, size word included, as
        // passing it as a string.
        std::istringstream in(r.text);
        auto streamed = TSIPMJob::CreateFromStream(11, 22, 5001, 0x0105, in, r.alive);
        EXPECT_EQ(streamed->Body, expected);
    }
    // 261 is 0x0105 in decimal, the form in which the description prints the type.
    TSIPMJob job(1, 2, 3, 261, "a", 0);
    job.Name = "oObjHi ";
    EXPECT_EQ(job.GetDescription(), "oObjHi Class=TSIPMJob Job=" + kyv_cmd_label(C_SIPM) + " type=261");
}

TEST(Jobs, ConfirmationsAndIncomingRecords)
{
    // A confirmation of a sent message: w3 is the server's time.
    TSIPMJob sent(11, 22, 5001, 0x0105, "x", 0);
    // The fourth word is the result, 0 for success; the last two are the server id and message
    // number given to the message. The type is not part of the answer, so the job must keep its
    // own.
    sent.TakeConfirmation(Words({11, 22, 1700000000, 0, 3, 77}).data());
    EXPECT_FALSE(sent.HasError());
    EXPECT_EQ(sent.Time, 1700000000u);
    EXPECT_EQ(sent.TypeCode, 0x0105u);
    EXPECT_EQ(sent.ServerId, 3u);
    EXPECT_EQ(sent.MsgNumber, 77u);
    // A nonzero result makes the job fail with a server error, but the id and number are still
    // taken over: 77 becomes 78.
    sent.TakeConfirmation(Words({11, 22, 0, KYV_ERR_PASSWORD, 4, 78}).data());
    EXPECT_EQ(sent.ErrorKind(), esServer);
    EXPECT_EQ(sent.ErrorCode(), KYV_ERR_PASSWORD);
    EXPECT_EQ(sent.ErrorText(), kyv_result_text(KYV_ERR_PASSWORD));
    EXPECT_EQ(sent.MsgNumber, 78u) << "stored either way";

    TRIPMJob received;
    EXPECT_TRUE(received.Confirm);
    // An incoming record has no size word in front, so 24 bytes is the minimum and 23 is one too
    // few.
    EXPECT_FALSE(received.TakeRecord(std::string(23, '\0')));
    EXPECT_EQ(received.ErrorCode(), kJobErrBadFormat);
    received.ClearError();
    ASSERT_TRUE(received.TakeRecord(Words({3, 77, 5001, 0x0A05, 1700000000, 60}) + "body"));
    EXPECT_EQ(received.ServerId, 3u);
    EXPECT_EQ(received.MsgNumber, 77u);
    EXPECT_EQ(received.Id, 5001u);
    EXPECT_EQ(received.TypeCode, 0x0A05u);
    EXPECT_EQ(received.Time, 1700000000u);
    EXPECT_EQ(received.TimeAlive, 60);
    EXPECT_EQ(received.Text, "body");
    // The confirmation names the message by server and number at both ends, with its type and a
    // result of 0 between them.
    EXPECT_EQ(received.ConfirmationBody(), Words({3, 77, 0x0A05, 0, 3, 77}));
    received.SetDelivered();
    // The group is the high byte of the type: 0x0A05 gives 0x0A.
    EXPECT_EQ(received.MsgGroup, 0x0Au);
}

TEST(Jobs, ErrorTexts)
{
    struct Row {
        const char* name;
        TErrorKind kind;
        int code;
        std::string text;
    };
    // Text is looked up by kind first, then code, so 1 or 5 means something else under another
    // kind. Socket codes above 10000 are reduced, 10061 to 61. An entry with an empty text (59)
    // differs from a number with no entry (71), which gets the numbered fallback.
    const Row rows[] = {
        {"first client error", esUser, 1, W("Получена недопустимая команда")},
        {"last client error", esUser, 18, W("Груповая отправка отменена")},
        {"client error past the table", esUser, 19,
         W("При расшифровке ошибки под номером esUser19. Возникла исключительная ситуация \"") +
             "client error code 19 out of range\""},
        {"SOCKS5 refused", esProxy, 5, W("SOCKS5: Отказ в соединении")},
        {"SOCKS4 ident", esProxy, 93, W("SOCKS4: Запрос отклонён. USERID не принят")},
        {"unknown SOCKS code", esProxy, 9, W("Неизвестная ошибка SOCKS сервера")},
        {"socket 0", esClient, 0, W("не используется")},
        {"socket 10061 reduced", esClient, 10061, W("сервер не отвечает")},
        {"socket 59 has an empty text", esClient, 59, ""},
        {"socket 71 has none", esClient, 71, W("Ошибка сокета #71")},
        {"socket 78", esClient, 78, W("функция не запрограммирована")},
        {"socket 79", esClient, 79, W("Ошибка сокета #79")},
        {"no connection", esClient, 1001, W("Нет соединения с сервером")},
        {"server result", esServer, KYV_ERR_PASSWORD, kyv_result_text(KYV_ERR_PASSWORD)},
        {"no exception behind it", esNone, -1, "No Error Sender Finded"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TJob job;
        job.SetError(r.kind, r.code);
        EXPECT_EQ(job.ErrorKind(), r.kind);
        EXPECT_EQ(job.ErrorCode(), r.code);
        EXPECT_EQ(job.ErrorText(), r.text);
    }

    TJob job;
    // A general exception has no code of its own, so the job keeps its message under esNone and
    // -1.
    job.SetErrorFromException(Exception("boom"));
    EXPECT_EQ(job.ErrorKind(), esNone);
    EXPECT_EQ(job.ErrorCode(), -1);
    EXPECT_EQ(job.ErrorText(), "boom");
    try {
        throw std::runtime_error("while handling");
    } catch (...) {
        // With esNone inside a handler, SetError takes the text of the exception being handled.
        // The last table row makes the same call outside a handler and gets the fixed text.
        job.SetError(esNone, -1);
    }
    EXPECT_EQ(job.ErrorText(), "while handling");
    // This exception carries a server result, so the job reports it as a server error with that
    // code instead of -1.
    job.SetErrorFromException(TEndWorkException(KYV_ERR_PASSWORD));
    EXPECT_EQ(job.ErrorKind(), esServer);
    EXPECT_EQ(job.ErrorCode(), KYV_ERR_PASSWORD);
    EXPECT_EQ(std::string(TEndWorkException(KYV_ERR_PASSWORD).what()),
              W("Сервер разорвал соединение. Ошибка ") + "\"" + kyv_result_text(KYV_ERR_PASSWORD) + "\"");
    job.ClearError();
    EXPECT_FALSE(job.HasError());
    EXPECT_EQ(job.ErrorText(), "");
}

// Keeps the addresses of destroyed jobs. They may only be compared, never followed, since the
// objects are going away.
struct TDestroyLog : TObject {
    std::vector<TIdJob*> freed;
    void Freed(TIdJob* Job) { freed.push_back(Job); }
};

struct TOwnedProbe : TObject {
    bool* flag;
    explicit TOwnedProbe(bool* f) : flag(f) {}
    ~TOwnedProbe() override { *flag = true; }
};

TEST(Jobs, ExtractUnfailedMovesTheErrorFreeMembers)
{
    // Declared before the group so that it outlives the jobs whose OnDestroy points at it.
    TDestroyLog log;
    auto group = std::make_unique<TGroupOfJobs>();
    std::vector<TIdJob*> members;
    for (int i = 0; i < 4; ++i) {
        auto* job = new TSIPMJob(static_cast<uint32_t>(i), 0, 5001, 0x0105, "m", 0);
        job->OnDestroy = TJobEvent(&log, &TDestroyLog::Freed);
        members.push_back(job);
        // Ownership passes to the group here; the pointers in members are only for comparison.
        group->AddJob(job);
    }
    // The failed member is in the middle, so the move has to take jobs from both sides of it and
    // keep their order.
    members[2]->SetUserError(kJobErrTimeout);
    EXPECT_EQ(group->JobCount(), 4);
    EXPECT_EQ(group->FirstJob(), members[0]);
    EXPECT_EQ(group->GetJob(4), nullptr);
    EXPECT_EQ(group->GetJob(-1), nullptr);
    EXPECT_TRUE(group->HasFailed());
    EXPECT_EQ(group->GetErrorText(), W("Истекло время выполнения операции"));

    std::vector<TIdJob*> list{nullptr};  // moved members are appended
    EXPECT_EQ(group->ExtractUnfailed(list), 3);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1], members[0]);
    EXPECT_EQ(list[2], members[1]);
    EXPECT_EQ(list[3], members[3]);
    EXPECT_EQ(group->JobCount(), 1);
    EXPECT_EQ(group->FirstJob(), members[2]);
    // Only the failed member is left, so there is nothing to return.
    EXPECT_EQ(group->FirstUnfailedJob(), nullptr);
    EXPECT_TRUE(log.freed.empty()) << "nothing freed by the move";

    std::vector<TIdJob*> again;
    EXPECT_EQ(group->ExtractUnfailed(again), 0);
    group.reset();
    ASSERT_EQ(log.freed.size(), 1u);
    EXPECT_EQ(log.freed[0], members[2]) << "the group frees what it kept";
    // The extracted jobs now belong to the caller. Index 0 is the null put in at the start; three
    // deletions and the one freed by the group make 4.
    for (size_t i = 1; i < list.size(); ++i) delete list[i];
    EXPECT_EQ(log.freed.size(), 4u);

    // The owned object goes with its job.
    bool owned_freed = false;
    {
        TJob job;
        job.OwnedObject = std::make_unique<TOwnedProbe>(&owned_freed);
    }
    EXPECT_TRUE(owned_freed);
}

TEST(Jobs, GroupErrorReachesTheMembersThatDidNotRun)
{
    TGroupOfJobs group;
    for (int i = 0; i < 3; ++i) group.AddJob(new TSIPMJob(static_cast<uint32_t>(i), 0, 1, 1, "", 0));
    // The second member failed; the walk moved past it and cancels the rest.
    group.GetJob(1)->SetError(esServer, KYV_ERR_PASSWORD);
    // The group's error goes to members from CurrentIndex onwards. With 2, member 0 stays
    // successful and member 1 keeps its own server error.
    group.CurrentIndex = 2;
    group.SetError(esUser, kJobErrGroupCancelled);
    EXPECT_FALSE(group.GetJob(0)->HasError());
    EXPECT_EQ(group.GetJob(1)->ErrorCode(), KYV_ERR_PASSWORD);
    EXPECT_EQ(group.GetJob(2)->ErrorText(), W("Груповая отправка отменена"));
    EXPECT_EQ(group.ErrorCode(), kJobErrGroupCancelled);
    // The group reports the text of its first failed member, the actual cause, and not the
    // cancellation held in its own code.
    EXPECT_EQ(group.GetErrorText(), kyv_result_text(KYV_ERR_PASSWORD));
    EXPECT_EQ(group.FirstUnfailedJob(), group.GetJob(0));

    // Dropped before the first member: every member carries the error.
    TGroupOfJobs dropped;
    for (int i = 0; i < 2; ++i) dropped.AddJob(new TJob);
    // CurrentIndex has not been moved, so the error reaches both members.
    dropped.SetError(esUser, kJobErrDisconnected);
    EXPECT_EQ(dropped.GetJob(0)->ErrorCode(), kJobErrDisconnected);
    EXPECT_EQ(dropped.GetJob(1)->ErrorText(), W("Сервер разорвал соединение"));
}

}  // namespace
