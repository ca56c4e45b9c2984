// Personal notes travelling between two installations of one user through
// the real kyvd on a private MariaDB: each installation has its own history
// database, server-kept objects and notes controller, and logs in after
// the other (kyvd keeps one online connection per user).
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "IPM/messages/tests/history_db.h"
#include "IPM/notes/ControlNotepad.h"
#include "controls/TrayInformers.h"
#include "platform/core/cp1251.h"
#include "platform/ui/tests/ui_harness.h"
#include "platform/ui/tray.h"
#include "session/Jobs.h"
#include "session/OnlineClient.h"
#include "session/OnlineObjects.h"
#include "session/tests/e2e_fixture.h"

namespace {

const uint8_t kPass[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};
const uint8_t kKeyA[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kKeyB[16] = {0xB1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kUser = 1001;
constexpr uint32_t kOther = 1002;
constexpr int kUserRights = 1 | 4;
// InStep waits until none of these objects is marked modified. A further server-kept object used
// by the notes has to be listed here too, or a test could go on before its change is taken.
constexpr uint32_t kObjectTypes[5] = {kNoteMarksTypeCode, kNoteColoursTypeCode, kNoteRemindersTypeCode,
                                      kNoteDesktopsTypeCode, kNoteLayoutTypeCode};

// One installation: its own history database, objects and controller.
struct TInstallation {
    // The objects get their session and database before the controller is built on them, and the
    // window hooks are set before SetDatabase and StartSync, so anything opened by those calls is
    // recorded instead of shown. The lambda holds this, so an installation must not be copied or
    // moved.
    TInstallation(THistoryDb& H, TOnlineClient* Session) : h(H)
    {
        db = h.Open("history.mdb");
        objs = std::make_unique<TOnlineObjContainer>();
        objs->SetOnlineClient(Session);
        objs->SetBridge(db);
        c = std::make_unique<TControlNotepad>(objs.get());
        c->SetClient(Session);
        c->OpenEditor = [this](TOneNote* n, bool minimised) -> TForm* {
            opened.emplace_back(n->Id, minimised);
            return nullptr;
        };
        c->Confirm = [](const std::string&) { return true; };
        c->OpenRemindedMinimised = [] { return true; };
        c->SetDatabase(db);
        objs->RequestObjects(false);
        c->StartSync();
    }
    // Undone in reverse: the controller holds a plain pointer to the objects, and both work on the
    // database, which therefore closes last.
    ~TInstallation()
    {
        c.reset();
        objs.reset();
        h.Close();
    }
    // The sync answered, nothing in flight, every object loaded and sent.
    bool InStep() const
    {
        if (c->SyncState() != kNotesSyncInStep || !objs->AllLoaded()) return false;
        for (TOneNote* n : c->Notes().Items())
            if (n->State == kNoteSending || n->State == kNoteToCreate || n->State == kNoteToUpdate ||
                n->State == kNoteToDelete)
                return false;
        for (uint32_t type : kObjectTypes)
            if (objs->GetObject(type, true)->Flags & kObjFlagModified) return false;
        return true;
    }
    TOneNote* ByName(const std::string& name) const { return c->Notes().FindLiveByName(name); }
    std::string Content(int id)
    {
        // The kind starts at 9, which no check here expects, so a load that leaves it alone shows
        // as "9:" and fails the comparison. A stored RTF note reads "0:" followed by its text.
        uint8_t kind = 9;
        std::string content;
        c->LoadNoteContent(id, kind, content);
        return std::to_string(kind) + ":" + content;
    }
    THistoryDb& h;
    TADOSimpleBridge* db = nullptr;
    std::unique_ptr<TOnlineObjContainer> objs;
    std::unique_ptr<TControlNotepad> c;
    std::vector<std::pair<int, bool>> opened;
};

class NotesE2ETest : public kyvsession::TSessionE2EFixture {
protected:
    static void SetUpTestSuite()
    {
        uitest::App();  // the controller's pictures need the GUI application
        TQtTestApp::Start();
    }
    // The recording backend is set before the informers are acquired, so it is already in place
    // for the first notification. The users are entered before any client logs in.
    void SetUp() override
    {
        kyvtest::KyvdFixture::SetUp();
        AddUser(kUser, kPass, kUserRights);
        AddUser(kOther, kPass, kUserRights);
        StartServer();
        SetTrayBackend(&tray_);
        AcquireInformers();
    }
    void TearDown() override
    {
        ReleaseInformers();
        SetTrayBackend(nullptr);
        sessions_.clear();
        kyvtest::KyvdFixture::TearDown();
    }
    TOnlineClient* Online(uint32_t Uid, const uint8_t Key[16]) { return OnlineSession(Uid, kPass, Key); }
    // Waits for the connection to end, for at most 20 seconds, before the session is dropped: the
    // next login of the same user would otherwise meet one that is still online.
    void Offline(TOnlineClient* S)
    {
        S->SetStatusText("");
        PumpEventsUntil([&] { return !S->IsConnected(); }, 20000);
        DropSession(S);
    }

    TRecordingTrayBackend tray_;
    // Kept by the fixture and not by TInstallation, so each database outlives its block: building
    // an installation over it again acts like restarting the program with its old history.
    THistoryDb first_, second_;
};

// Four logins of one user, alternating between the two databases, with one of another user in
// between. Only ids, names and dates are carried from block to block, because note pointers end
// with their installation.
TEST_F(NotesE2ETest, NotesFollowTheUserToHisOtherInstallation)
{
    // Raw cp1251 letters stand beside escaped ones; the second installation must give the text
    // back byte for byte, with neither form turned into the other.
    const std::string rtfA = W("{\\rtf1\\ansi\\ansicpg1251 {\\b Первая} \\'e7\\'e0\\'ec\\'e5\\'f2\\'ea\\'e0\\par}");
    const std::string rtfB = W("{\\rtf1\\ansi {\\cf1 Вторая}\\par}");
    const std::string nameA = W("Первая"), nameB = W("Вторая");
    const std::string desk = W("Работа");
    int deskId = 0, idA = 0, idB = 0;
    // Half a minute in the past, so CheckReminders finds it due at once in the second
    // installation, without waiting.
    const int64_t due = NoteLocalUnixNow() - 30;

    // ---- The first installation: two notes on a new desktop, coloured,
    // one marked, one with a due reminder, icons moved.
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        TInstallation one(first_, s);
        ASSERT_TRUE(PumpEventsUntil([&] { return one.InStep(); }, 30000)) << Log();
        TNoteDesktop* d = one.c->Desktops().Add(one.c->Desktops().NewId(), desk);
        deskId = d->Id;
        one.c->SaveDesktops(d);
        const TNotePoint small{16, 24};
        TOneNote* a = one.c->CreateNote(kNoteYellow, deskId, &small, nullptr);
        TOneNote* b = one.c->CreateNote(kNoteRed, deskId, nullptr, nullptr);
        ASSERT_TRUE(a && b);
        idA = a->Id;
        idB = b->Id;
        a->SetPosition(0, TNotePoint{120, 80});
        ASSERT_TRUE(one.c->SaveNote(a, NoteTimeNow(), true, rtfA, nameA, kNoteRtf));
        ASSERT_TRUE(one.c->SaveNote(b, NoteTimeNow(), true, rtfB, nameB, kNoteRtf));
        one.c->MarksObject()->Tags().SetValue(std::to_string(idA), "1;");
        a->SetMark(1);
        TOnlineObjInfo* r = one.c->RemindersObject();
        // The time lies under the plain id and its text under "xmsg" plus the id, so note 7 would
        // use "7" and "xmsg7". One update holds both, so they belong to one change of the object.
        r->BeginUpdate();
        r->Tags().SetValue(std::to_string(idB), std::to_string(due));
        r->Tags().SetValue("xmsg" + std::to_string(idB), W("Позвонить в банк"));
        r->EndUpdate();
        b->SetReminder(due);
        ASSERT_TRUE(PumpEventsUntil([&] { return one.InStep(); }, 30000)) << Log();
        // One own record for each of the two saved notes; marks, reminders and the desktop travel
        // in the objects and add none of this type.
        EXPECT_EQ(first_.Count("SYNCHISTORY WHERE SH_OWN=1 AND SH_QTTYPE=122"), 2);
        Offline(s);
    }

    // ---- Another user sends a note record addressed to this user.
    {
        TOnlineClient* other = Online(kOther, kKeyB);
        TNoteRecord forged;
        forged.Operation = kNoteOpUpdate;
        forged.Id = static_cast<uint32_t>(idA);
        // The largest signed 32-bit date: compared by date alone this record would beat the real
        // note, so something other than its age has to keep it out.
        forged.DateMod = 0x7FFFFFFF;
        forged.Name = "forged";
        forged.Content = "forged";
        // Stays at -1 until the job answers. The 0 expected below matters: without it the later
        // check for the forged record could pass merely because sending had failed.
        int done = -1;
        struct TDone {
            static void On(int* d, TIdJob* j) { *d = j->ErrorCode(); }
        };
        ASSERT_TRUE(other->SendMessage(0, 0, kUser, kNoteRecordTypeCode, WriteNoteRecord(forged), 0, "forged",
                                       TJobEvent(&done, &TDone::On)));
        ASSERT_TRUE(PumpEventsUntil([&] { return done >= 0; }, 20000)) << Log();
        EXPECT_EQ(done, 0);
        Offline(other);
    }

    // ---- The second installation has all of it; its due reminder raises
    // the tray notification and opens the editor minimised; an edit here.
    int64_t editDate = 0;
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        TInstallation two(second_, s);
        // InStep looks only at the notes already there, so the wait asks for their number as well.
        ASSERT_TRUE(PumpEventsUntil([&] { return two.InStep() && two.c->Notes().Count() == 2; }, 30000)) << Log();
        TOneNote* a = two.ByName(nameA);
        TOneNote* b = two.ByName(nameB);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Id, idA);
        EXPECT_EQ(b->Id, idB);
        EXPECT_EQ(two.Content(idA), "0:" + rtfA);
        EXPECT_EQ(two.Content(idB), "0:" + rtfB);
        EXPECT_EQ(a->Colour, kNoteYellow);
        EXPECT_EQ(b->Colour, kNoteRed);
        ASSERT_TRUE(two.c->Desktops().FindById(deskId));
        EXPECT_EQ(two.c->Desktops().FindById(deskId)->Name, desk);
        EXPECT_EQ(a->Desktop, deskId);
        EXPECT_EQ(b->Desktop, deskId);
        EXPECT_EQ(a->LargePos, (TNotePoint{120, 80}));
        EXPECT_EQ(a->SmallPos, (TNotePoint{16, 24}));
        EXPECT_EQ(a->Mark, 1);
        EXPECT_EQ(b->Mark, 0);
        EXPECT_EQ(b->Reminder, due);
        EXPECT_EQ(a->State, kNoteInStep);
        // Counted without an owner or type filter: two real records, and a booked forged one would
        // make three.
        EXPECT_EQ(second_.Count("SYNCHISTORY"), 2) << "the forged record is not booked";

        // Openings recorded while the sync ran are dropped, so the single entry expected below
        // comes from this CheckReminders call.
        two.opened.clear();
        two.c->CheckReminders(NoteLocalUnixNow());
        ASSERT_TRUE(Informers()->Find(0, kInformerNoteReminder, 1, idB));
        EXPECT_EQ(Informers()->Find(0, kInformerNoteReminder, 1, idB)->Text, W("Позвонить в банк"));
        ASSERT_EQ(two.opened.size(), 1u);
        EXPECT_EQ(two.opened[0], (std::pair<int, bool>{idB, true}));

        // A hundred seconds ahead leaves room for the offline change of the next block: with this
        // date at 1100 that one gets 1050, still later than a first save at 1000 yet older than
        // this edit.
        editDate = NoteTimeNow() + 100;
        ASSERT_TRUE(two.c->SaveNote(a, editDate, true, "{\\rtf1 edited there}", nameA, kNoteRtf));
        ASSERT_TRUE(PumpEventsUntil([&] { return two.InStep(); }, 30000)) << Log();
        Offline(s);
    }

    // ---- The first installation: an older local change made while
    // offline loses to the newer text from the server; then a deletion.
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        THistoryDb& h = first_;
        // The change is stored before the sync runs.
        TADOSimpleBridge* db = h.Open("history.mdb");
        db->ExecSQL("UPDATE NOTES SET NT_STATE=3, NT_DATEMOD=?, NT_CONTENT='local older' WHERE NT_ID=?",
                    {int64_t(editDate - 50), int64_t(idA)});
        h.Close();
        TInstallation one(first_, s);
        ASSERT_TRUE(PumpEventsUntil([&] { return one.InStep(); }, 30000)) << Log();
        EXPECT_EQ(one.Content(idA), std::string("0:{\\rtf1 edited there}"));
        EXPECT_EQ(one.c->Notes().FindById(idA)->State, kNoteInStep);
        EXPECT_EQ(one.c->Notes().FindById(idA)->DateMod, editDate);
        // The server stamps an object's copy by the second: the deletion's
        // copy must be stamped later than the one the second installation
        // took, or it would take the new copy for the one it has.
        const int64_t seen = one.c->RemindersObject()->ServerCounter;
        ASSERT_TRUE(PumpEventsUntil([&] { return static_cast<int64_t>(std::time(nullptr)) > seen; }, 5000));
        one.c->DeleteNote(one.c->Notes().FindById(idB), false);
        ASSERT_TRUE(PumpEventsUntil([&] { return one.InStep(); }, 30000)) << Log();
        EXPECT_EQ(first_.Count("NOTES WHERE NT_ID=" + std::to_string(idB)), 0);
        Offline(s);
    }

    // ---- The second installation: the deletion arrived.
    {
        TOnlineClient* s = Online(kUser, kKeyA);
        TInstallation two(second_, s);
        // This database still holds the second note from its earlier run, so being in step is not
        // enough: its name has to vanish too.
        ASSERT_TRUE(PumpEventsUntil([&] { return two.InStep() && !two.ByName(nameB); }, 30000)) << Log();
        EXPECT_EQ(second_.Count("NOTES WHERE NT_ID=" + std::to_string(idB)), 0);
        EXPECT_TRUE(two.ByName(nameA));
        EXPECT_EQ(two.c->RemindersObject()->Tags().ReadValue(std::to_string(idB)), "") << "its tags emptied";
        Offline(s);
    }
}

}  // namespace
