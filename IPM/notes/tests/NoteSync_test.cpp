// The notes' exchange on a real history database: server records against
// local notes, foreign and unreadable records, an answer whose storing
// fails, the send group and its confirmation or failure, the bookings of
// SYNCHISTORY and the deletes of superseded records.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IPM/notes/ControlNotepad.h"
#include "IPM/notes/tests/notes_fixture.h"
#include "SDK/ADOSimpleBridge.h"
#include "platform/core/cp1251.h"
#include "session/Jobs.h"

namespace {

// Writes the value low byte first whatever the machine's own order: 0x01020304 becomes the bytes
// 04 03 02 01.
std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// One block of a history answer: size, six header words, the record.
std::string Block(uint32_t ser, uint32_t num, uint32_t sender, uint32_t time, const std::string& record)
{
    // The size counts the six header words (6 * 4 = 24) and the record, but not the size word
    // itself: a delete record of 8 bytes gives 32 in a block of 36 bytes. The size leads to the
    // next block, so blocks can simply be joined into one answer.
    return U32(static_cast<uint32_t>(24 + record.size())) + U32(ser) + U32(num) + U32(sender) +
           U32(kNoteRecordTypeCode) + U32(time) + U32(0) + record;
}

// Builds the bytes with the controller's own writer, so the tests can cut or alter a well-formed
// record. For a delete, the date, name and content passed here are not written.
std::string Record(uint8_t op, uint32_t id, uint32_t dateMod, const std::string& name, const std::string& content,
                   uint8_t kind = kNoteRtf)
{
    TNoteRecord r;
    r.Operation = op;
    r.Id = id;
    r.DateMod = dateMod;
    r.Name = name;
    r.Content = content;
    r.Kind = kind;
    return WriteNoteRecord(r);
}

class NoteSyncTest : public NotesFixture {
protected:
    // Runs a history answer made of these blocks through the controller.
    void Answer(const std::string& blocks, bool failed = false)
    {
        TCustomShortMsgJob job(0, std::string());
        // OnSyncAnswer compares this value with the current generation and drops the answer when
        // they differ, so it has to be set for the blocks to be applied.
        job.CallerValue = c_->Generation();
        job.Answer = blocks;
        if (failed) job.SetUserError(7);
        // The job lives on the stack, so whatever the controller leaves in this flag is not acted
        // on.
        bool free = true;
        c_->OnSyncAnswer(&job, free);
    }
    // A note stored here with the given state and text.
    TOneNote* Stored(uint8_t state, int64_t dateMod, const std::string& content = "local")
    {
        TOneNote* n = c_->CreateNote(0, 0, nullptr, nullptr);
        EXPECT_TRUE(n);
        EXPECT_TRUE(c_->SaveNote(n, dateMod, true, content, n->Name, kNotePlain));
        // SaveNote has just left the note at kNoteToCreate. The wanted state is forced into the
        // object and the row together, because the controller reads both and they must agree.
        n->State = state;
        db_->ExecSQL("UPDATE NOTES SET NT_STATE=? WHERE NT_ID=?", {int64_t(state), int64_t(n->Id)});
        return n;
    }
    std::string NoteValue(int id, const char* column)
    {
        return h_.Value(std::string("SELECT ") + column + " FROM NOTES WHERE NT_ID=" + std::to_string(id));
    }
    std::string Content(int id)
    {
        // The result of the load is not checked: a note that cannot be loaded shows up as an empty
        // text.
        uint8_t kind = 0;
        std::string content;
        c_->LoadNoteContent(id, kind, content);
        return content;
    }
};

TEST(NoteRecords, WrittenAndReadBack)
{
    TNoteRecord r;
    r.Operation = kNoteOpUpdate;
    // Four different bytes, so that the check of the first eight record bytes also proves the byte
    // order.
    r.Id = 0x01020304;
    r.DateMod = 77;
    r.Name = W("Заметка");
    r.Kind = kNotePlain;
    r.Content = std::string("a\0b", 3);
    const std::string bytes = WriteNoteRecord(r);
    // The record starts with the format version 1, has the operation in its fourth byte (0x7B for
    // an update) and then the number, low byte first.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\x01\x00\x7B\x04\x03\x02\x01", 8));
    TNoteRecord back;
    // Starts as true so that a successful read has to clear it.
    bool malformed = true;
    ASSERT_TRUE(ReadNoteRecord(bytes, back, malformed));
    EXPECT_FALSE(malformed);
    EXPECT_EQ(back.Operation, r.Operation);
    EXPECT_EQ(back.Id, r.Id);
    EXPECT_EQ(back.DateMod, r.DateMod);
    EXPECT_EQ(back.Name, r.Name);
    EXPECT_EQ(back.Kind, r.Kind);
    EXPECT_EQ(back.Content, r.Content);

    TNoteRecord del;
    del.Operation = kNoteOpDelete;
    del.Id = 9;
    // A delete ends after the number: eight bytes, with operation 0x7C and no date, name or
    // content.
    EXPECT_EQ(WriteNoteRecord(del), std::string("\x01\x01\x00\x7C\x09\x00\x00\x00", 8));

    // A failed read comes in two kinds that the controller treats differently. Another format
    // version or operation is not malformed and is passed over; a record that is cut short or has
    // impossible lengths is malformed and gets kept as unknown.
    struct Case {
        std::string Bytes;
        bool Ok, Malformed;
    } cases[] = {
        {std::string("\x00\x01\x00\x7C\x09\x00\x00\x00", 8), true, false},  // first byte 0 accepted
        {std::string("\x02\x01\x00\x7C\x09\x00\x00\x00", 8), false, false}, // another version: ignored
        {std::string("\x01\x01\x00\x7D\x09\x00\x00\x00", 8), false, false}, // another operation
        {std::string("\x01\x01\x00", 3), false, true},
        {std::string("\x01\x01\x00\x7C\x09", 5), false, true},
        {bytes.substr(0, bytes.size() - 1), false, true},                   // content cut
        {bytes.substr(0, 12) + U32(0xFFFFFFF0u) + "x", false, true},        // name longer than the record
    };
    // The last case puts a name length of 0xFFFFFFF0 at offset 12. Added in 32 bits to the 16
    // bytes read so far it would wrap to 0 and look valid, so a length has to be compared with the
    // bytes that remain.
    for (const Case& c : cases) {
        TNoteRecord out;
        bool bad = false;
        EXPECT_EQ(ReadNoteRecord(c.Bytes, out, bad), c.Ok) << c.Bytes.size();
        EXPECT_EQ(bad, c.Malformed) << c.Bytes.size();
    }
}

TEST_F(NoteSyncTest, ServerRecordsAgainstALocalUnsentChange)
{
    // The local note changed at 1000 and was not sent yet.
    struct Case {
        // The local change wins a tie: with 1000 stored here, server dates 999 and 1000 are
        // refused and only 1001 is taken.
        uint32_t ServerDate;
        bool Taken;
    } cases[] = {{1000, false}, {999, false}, {1001, true}};
    // Every block needs its own number, since a pair of server id and number that is already
    // booked is skipped.
    uint32_t num = 1;
    for (const Case& c : cases) {
        TOneNote* n = Stored(kNoteToUpdate, 1000);
        Answer(Block(1, num, kNotesUser, 5000 + num,
                     Record(kNoteOpUpdate, static_cast<uint32_t>(n->Id), c.ServerDate, "server", "server text")));
        ++num;
        EXPECT_EQ(Content(n->Id), c.Taken ? "server text" : "local") << c.ServerDate;
        EXPECT_EQ(n->State, c.Taken ? kNoteInStep : kNoteToUpdate) << c.ServerDate;
        EXPECT_EQ(n->Name, c.Taken ? std::string("server") : n->Name) << c.ServerDate;
        // The row has to follow the object: 2 is kNoteInStep, 3 is kNoteToUpdate.
        EXPECT_EQ(NoteValue(n->Id, "NT_STATE"), c.Taken ? "2" : "3") << c.ServerDate;
        // Booked either way.
        EXPECT_EQ(h_.Count("SYNCHISTORY WHERE SH_LOCID=" + std::to_string(n->Id) + " AND SH_OWN=0 AND SH_TAG=0"), 1);
    }
    EXPECT_EQ(c_->SyncState(), kNotesSyncInStep);
}

TEST_F(NoteSyncTest, ARecordOfAnUnknownNoteCreatesItWithTheObjectsValues)
{
    // The values are there before the note exists, as the objects travel apart from the note
    // records. Creating the note must look them up, or colour, mark and reminder would be lost.
    objs_->GetObject(kNoteColoursTypeCode, true)->Tags().SetValue("4242", "2");
    objs_->GetObject(kNoteMarksTypeCode, true)->Tags().SetValue("4242", "1;");
    objs_->GetObject(kNoteRemindersTypeCode, true)->Tags().SetValue("4242", "1766149200");
    const std::string rtf = W("{\\rtf1 Привет}");
    Answer(Block(1, 10, kNotesUser, 6000, Record(kNoteOpCreate, 4242, 300, W("С сервера"), rtf)));
    TOneNote* n = c_->Notes().FindById(4242);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->State, kNoteInStep);
    EXPECT_EQ(n->Name, W("С сервера"));
    EXPECT_EQ(n->Size, static_cast<int>(rtf.size()));
    EXPECT_EQ(n->Colour, 2);
    EXPECT_EQ(n->Mark, 1);
    EXPECT_EQ(n->Reminder, 1766149200);
    EXPECT_EQ(Content(4242), rtf);
    EXPECT_EQ(NoteValue(4242, "NT_CNTTYPE"), "0");
    // The record carries no creation time, so it is taken from the note's number.
    EXPECT_EQ(NoteValue(4242, "NT_DATEADD"), "4242");
    // SH_QTTYPE holds the operation as a decimal number: 122 create, 123 update, 124 delete.
    EXPECT_EQ(h_.Value("SELECT SH_QTTYPE FROM SYNCHISTORY WHERE SH_SER_ID=1 AND SH_NUM_ID=10"), "122");
    // The sync date follows the time in the block header, 6000, and not the change date 300 inside
    // the record.
    EXPECT_EQ(c_->LastSyncDate(), 6000);
    // The same record again (the next request starts at that second) is
    // skipped.
    Answer(Block(1, 10, kNotesUser, 6000, Record(kNoteOpCreate, 4242, 300, "again", "again")));
    EXPECT_EQ(Content(4242), rtf);
    EXPECT_EQ(c_->SyncState(), kNotesSyncInStep);
}

TEST_F(NoteSyncTest, DeletesOfKnownAndUnknownNotes)
{
    TOneNote* n = Stored(kNoteInStep, 10);
    Answer(Block(1, 20, kNotesUser, 7000, Record(kNoteOpDelete, static_cast<uint32_t>(n->Id), 0, "", "")) +
           Block(1, 21, kNotesUser, 7001, Record(kNoteOpDelete, 999999, 0, "", "")));
    // The object outlives its row: it stays in memory as kNoteDeleted, so pointers to the note
    // held elsewhere remain usable.
    EXPECT_EQ(n->State, kNoteDeleted);
    EXPECT_EQ(h_.Count("NOTES WHERE NT_ID=" + std::to_string(n->Id)), 0);
    EXPECT_EQ(h_.Count("SYNCHISTORY WHERE SH_LOCID=999999 AND SH_QTTYPE=124"), 1) << "booked all the same";
    EXPECT_FALSE(c_->Notes().FindById(999999));
}

TEST_F(NoteSyncTest, ForeignAndOtherVersionRecordsChangeNothingAndAreNotBooked)
{
    TOneNote* n = Stored(kNoteInStep, 10);
    // The date is far newer than the local 10, so the date rule would let this record through.
    // What must stop it is the sender or the format version.
    const std::string update = Record(kNoteOpUpdate, static_cast<uint32_t>(n->Id), 99999, "evil", "evil");
    std::string v2 = update;
    v2[0] = 2;
    Answer(Block(1, 30, 1002, 8000, update) + Block(1, 31, kNotesUser, 8001, v2) +
           Block(1, 32, 1002, 8002, Record(kNoteOpDelete, static_cast<uint32_t>(n->Id), 0, "", "")));
    EXPECT_EQ(Content(n->Id), "local");
    EXPECT_EQ(n->State, kNoteInStep);
    EXPECT_EQ(h_.Count("SYNCHISTORY"), 0);
    // Records that are passed over do not count as a failure, so the exchange still ends in step.
    EXPECT_EQ(c_->SyncState(), kNotesSyncInStep);
}

TEST_F(NoteSyncTest, AnUnreadableRecordIsKeptAsUnknownAndBookedApart)
{
    TOneNote* n = Stored(kNoteInStep, 10);
    // The arguments are server id, number, note, operation, date, own and tag: a record sent from
    // here (1) that is the note's current one (0).
    ASSERT_TRUE(c_->AddSyncEntry(1, 40, n->Id, kNoteOpCreate, 100, 1, 0));
    // The cut at 14 bytes falls inside the name length, which starts at offset 12. The note's
    // number at offset 4 can still be read, yet the broken record must not be taken as a successor
    // of the note's current one.
    const std::string cut = Record(kNoteOpUpdate, static_cast<uint32_t>(n->Id), 500, "name", "content").substr(0, 14);
    Answer(Block(1, 41, kNotesUser, 9000, cut));
    EXPECT_EQ(h_.Count("UNKNOWNMSGS WHERE UN_SER_ID=1 AND UN_NUM_ID=41"), 1);
    EXPECT_EQ(h_.Count("SYNCHISTORY WHERE SH_SER_ID=1 AND SH_NUM_ID=41"), 1);
    // The note's current record stays current: nothing is deleted from the
    // server for a record no one could read.
    EXPECT_EQ(h_.Value("SELECT SH_TAG FROM SYNCHISTORY WHERE SH_SER_ID=1 AND SH_NUM_ID=40"), "0");
    EXPECT_EQ(Content(n->Id), "local");
}

TEST_F(NoteSyncTest, AnAnswerWhoseStoringFailsRollsBackWhole)
{
    TOneNote* n = Stored(kNoteToUpdate, 10);
    // The second record's new row cannot be stored.
    db_->ExecSQL("CREATE TRIGGER NO_NEW_NOTES BEFORE INSERT ON NOTES BEGIN SELECT RAISE(ABORT, 'full'); END");
    const int before = c_->Notes().Count();
    // The first record is an update, which the trigger lets through; the second needs an insert
    // and fails. So the first one has already been applied when the failure comes, and its changes
    // must be undone in the tables as well as in the note object.
    Answer(Block(1, 50, kNotesUser, 10000, Record(kNoteOpUpdate, static_cast<uint32_t>(n->Id), 20, "new", "new")) +
           Block(1, 51, kNotesUser, 10001, Record(kNoteOpCreate, 5555, 20, "other", "other")));
    EXPECT_EQ(c_->SyncState(), kNotesSyncNeeded);
    EXPECT_EQ(h_.Count("SYNCHISTORY"), 0) << "nothing booked: the next sync asks again";
    EXPECT_EQ(Content(n->Id), "local");
    EXPECT_EQ(n->State, kNoteToUpdate);
    EXPECT_EQ(n->DateMod, 10);
    EXPECT_NE(n->Name, "new");
    EXPECT_EQ(c_->Notes().Count(), before);
    EXPECT_FALSE(c_->Notes().FindById(5555));
    // The date must not move forward, or the next request would start after the records that were
    // lost here.
    EXPECT_EQ(c_->LastSyncDate(), 0);

    // Once the store works again the same answer applies.
    db_->ExecSQL("DROP TRIGGER NO_NEW_NOTES");
    // The same server numbers are used again on purpose: a booking left over from the failed
    // attempt would make them be skipped.
    Answer(Block(1, 50, kNotesUser, 10000, Record(kNoteOpUpdate, static_cast<uint32_t>(n->Id), 20, "new", "new")) +
           Block(1, 51, kNotesUser, 10001, Record(kNoteOpCreate, 5555, 20, "other", "other")));
    EXPECT_EQ(c_->SyncState(), kNotesSyncInStep);
    EXPECT_EQ(Content(n->Id), "new");
    EXPECT_TRUE(c_->Notes().FindById(5555));
}

TEST_F(NoteSyncTest, AFailedRequestOrAStaleAnswerAppliesNothing)
{
    // The job carries a well-formed answer as well as an error, and the error must win: the blocks
    // are not applied.
    Answer(Block(1, 60, kNotesUser, 11000, Record(kNoteOpCreate, 6060, 1, "x", "x")), true);
    EXPECT_EQ(c_->SyncState(), kNotesSyncNeeded);
    EXPECT_FALSE(c_->Notes().FindById(6060));
    TCustomShortMsgJob stale(0, std::string());
    // An answer to a request from an earlier generation, which must not reach the notes now
    // loaded.
    stale.CallerValue = c_->Generation() - 1;
    stale.Answer = Block(1, 60, kNotesUser, 11000, Record(kNoteOpCreate, 6060, 1, "x", "x"));
    bool free = true;
    c_->OnSyncAnswer(&stale, free);
    EXPECT_FALSE(c_->Notes().FindById(6060));
}

TEST_F(NoteSyncTest, SendGroupCarriesTheChangesAndAFailureRestoresTheStates)
{
    TOneNote* created = Stored(kNoteToCreate, 10, "created");
    TOneNote* updated = Stored(kNoteToUpdate, 11, "updated");
    TOneNote* deleted = Stored(kNoteToDelete, 12);
    TOneNote* same = Stored(kNoteInStep, 13);
    std::unique_ptr<TGroupOfJobs> group = c_->BuildSendGroup();
    ASSERT_TRUE(group);
    // Three jobs for four notes: the one in step has nothing to send. The jobs come in the order
    // in which the notes were created.
    ASSERT_EQ(group->JobCount(), 3);
    // These states change in memory only. The rows keep the unsent states, so a change is not
    // forgotten if the program ends before the server answers.
    EXPECT_EQ(created->State, kNoteSending);
    EXPECT_EQ(updated->State, kNoteSending);
    EXPECT_EQ(deleted->State, kNoteDeleted);
    EXPECT_EQ(same->State, kNoteInStep);
    auto* first = dynamic_cast<TSIPMJob*>(group->GetJob(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Id, kNotesUser) << "to the user himself";
    EXPECT_EQ(first->TypeCode, kNoteRecordTypeCode);
    // The job carries the state from before the send and the note's number, which is what is
    // needed to find the note and put its state back after a failure.
    EXPECT_EQ(first->Ref1, kNoteToCreate);
    EXPECT_EQ(first->Ref2, static_cast<uint32_t>(created->Id));
    TNoteRecord r;
    bool bad = false;
    ASSERT_TRUE(ReadNoteRecord(first->Text, r, bad));
    EXPECT_EQ(r.Operation, kNoteOpCreate);
    EXPECT_EQ(r.Content, "created");
    EXPECT_EQ(r.Name, created->Name);
    ASSERT_TRUE(ReadNoteRecord(dynamic_cast<TSIPMJob*>(group->GetJob(1))->Text, r, bad));
    EXPECT_EQ(r.Operation, kNoteOpUpdate);
    ASSERT_TRUE(ReadNoteRecord(dynamic_cast<TSIPMJob*>(group->GetJob(2))->Text, r, bad));
    EXPECT_EQ(r.Operation, kNoteOpDelete);

    for (int i = 0; i < group->JobCount(); ++i) group->GetJob(i)->SetUserError(4);
    group->StarterTag = c_->Generation();
    c_->OnSendDone(group.get());
    EXPECT_EQ(created->State, kNoteToCreate);
    EXPECT_EQ(updated->State, kNoteToUpdate);
    // The delete had already gone to kNoteDeleted when the group was built and has to come back as
    // well, or it would not be sent again.
    EXPECT_EQ(deleted->State, kNoteToDelete);
    EXPECT_EQ(h_.Count("SYNCHISTORY"), 0);
    EXPECT_EQ(NoteValue(created->Id, "NT_STATE"), "1") << "the table kept the state all along";
}

TEST_F(NoteSyncTest, ConfirmationsBookTheRecordsAndSupersedeTheOldOnes)
{
    TOneNote* created = Stored(kNoteToCreate, 10);
    TOneNote* edited = Stored(kNoteToUpdate, 11);
    TOneNote* deleted = Stored(kNoteToDelete, 12);
    // Earlier records of the edited note: its current one gets superseded.
    ASSERT_TRUE(c_->AddSyncEntry(2, 1, edited->Id, kNoteOpCreate, 50, 1, 0));
    std::unique_ptr<TGroupOfJobs> group = c_->BuildSendGroup();
    ASSERT_TRUE(group);
    // The edited note changes again while its record is on its way.
    ASSERT_TRUE(c_->SaveNote(edited, 20, true, "again", edited->Name, kNotePlain));
    // The save moved the note on from kNoteSending. A confirmation may therefore put only a note
    // that is still sending in step; otherwise the edit made in between would never reach the
    // server.
    ASSERT_EQ(edited->State, kNoteToUpdate);
    for (int i = 0; i < group->JobCount(); ++i) {
        auto* send = dynamic_cast<TSIPMJob*>(group->GetJob(i));
        // Fills in what the server assigns to a stored message. The create gets number 100 and
        // time 12000, the update 101 and 12001, the delete 102 and 12002, which is how the checks
        // below find each record.
        send->ServerId = 3;
        send->MsgNumber = 100 + static_cast<uint32_t>(i);
        send->Time = 12000 + static_cast<uint32_t>(i);
    }
    c_->OnSendDone(group.get());
    EXPECT_EQ(created->State, kNoteInStep);
    EXPECT_EQ(NoteValue(created->Id, "NT_STATE"), "2");
    EXPECT_EQ(edited->State, kNoteToUpdate) << "goes again with the next exchange";
    EXPECT_EQ(NoteValue(edited->Id, "NT_STATE"), "3");
    EXPECT_EQ(deleted->State, kNoteDeleted);
    EXPECT_EQ(h_.Count("NOTES WHERE NT_ID=" + std::to_string(deleted->Id)), 0);
    // All three records are booked as own and current, also that of the edited note: its text did
    // reach the server, even though a newer one is waiting.
    EXPECT_EQ(h_.Count("SYNCHISTORY WHERE SH_SER_ID=3 AND SH_OWN=1 AND SH_TAG=0"), 3);
    EXPECT_EQ(h_.Value("SELECT SH_QTTYPE FROM SYNCHISTORY WHERE SH_SER_ID=3 AND SH_NUM_ID=102"), "124");
    EXPECT_EQ(h_.Value("SELECT SH_DATE FROM SYNCHISTORY WHERE SH_SER_ID=3 AND SH_NUM_ID=100"), "12000");
    // SH_TAG goes from 0 for a current record to 1 for a superseded one, and to 2 once the server
    // has deleted it.
    EXPECT_EQ(h_.Value("SELECT SH_TAG FROM SYNCHISTORY WHERE SH_SER_ID=2 AND SH_NUM_ID=1"), "1");

    // The superseded record goes to the server's history delete; once that
    // succeeded it is marked deleted there.
    std::unique_ptr<TDelHistoryJob> del = c_->BuildHistoryDelete();
    ASSERT_TRUE(del);
    EXPECT_EQ(del->Body.size(), 4u + 8u) << "length word and one (server id, number) pair";
    // The job has no error set, which counts as success. The tag must not become 2 before this, or
    // a failed delete would not be tried again.
    c_->OnSendDone(del.get());
    EXPECT_EQ(h_.Value("SELECT SH_TAG FROM SYNCHISTORY WHERE SH_SER_ID=2 AND SH_NUM_ID=1"), "2");
    // With no record left at tag 1 there is nothing to ask for, and the result is null instead of
    // an empty job.
    EXPECT_FALSE(c_->BuildHistoryDelete());
}

TEST_F(NoteSyncTest, ANoteCreatedAndDeletedUnsavedStillSendsADelete)
{
    TOneNote* n = c_->CreateNote(0, 0, nullptr, nullptr);
    ASSERT_TRUE(n);
    c_->DeleteNote(n, false);
    EXPECT_EQ(h_.Count("NOTES WHERE NT_ID=" + std::to_string(n->Id)), 0);
    // There is no row left to work from, so the group has to be built from the notes in memory,
    // where this one is kNoteToDelete.
    std::unique_ptr<TGroupOfJobs> group = c_->BuildSendGroup();
    ASSERT_TRUE(group);
    ASSERT_EQ(group->JobCount(), 1);
    TNoteRecord r;
    bool bad = false;
    ASSERT_TRUE(ReadNoteRecord(dynamic_cast<TSIPMJob*>(group->GetJob(0))->Text, r, bad));
    EXPECT_EQ(r.Operation, kNoteOpDelete);
    EXPECT_EQ(r.Id, static_cast<uint32_t>(n->Id));
}

TEST_F(NoteSyncTest, SyncStates)
{
    c_->StartSync();
    EXPECT_EQ(c_->SyncState(), kNotesSyncRequesting) << "queued on the session";
    // RequestSync only marks the exchange as due; it takes StartSync to queue the request.
    c_->RequestSync();
    EXPECT_EQ(c_->SyncState(), kNotesSyncNeeded);
    c_->SetDatabase(nullptr);
    c_->StartSync();
    EXPECT_EQ(c_->SyncState(), kNotesSyncNeeded) << "nowhere to store the answer";
    // The database comes back before the session is taken away, so that the last check fails for
    // the missing session alone.
    c_->SetDatabase(db_);
    c_->SetClient(nullptr);
    c_->StartSync();
    EXPECT_EQ(c_->SyncState(), kNotesSyncNeeded) << "no session";
}

}  // namespace
