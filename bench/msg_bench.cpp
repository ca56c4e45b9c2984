// Personal messages offscreen, on a history database of 100,000 Cyrillic
// messages with 20 contacts: the message window opened on a contact with
// 1,000 stored messages, whole history, laid out and painted; a history
// synchronisation applying 10,000 fetched messages; a burst of 500
// incoming messages from 50 contacts stored and shown (tabs flagged); the
// work window's messages page over the whole history: its first rows shown,
// a text search, and the memory it takes. Each figure is printed beside its
// goal.
//
//   msg_bench <source tree>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "IPM/messages/FormMsg.h"
#include "IPM/messages/FrameViewMsg.h"
#include "IPM/messages/MsgController.h"
#include "IPM/messages/MsgManager.h"
#include "IPM/messages/MsgRecords.h"
#include "SDK/ADOSimpleBridge.h"
#include "catalogue/MsgsIDStorage.h"
#include "platform/core/cp1251.h"
#include "platform/ui/forms.h"
#include "controls/ExVSTree.h"
#include "richformat/MsgView.h"
#include "session/Jobs.h"

namespace {

constexpr int kMessages = 100000;
// Contacts 1001 to 1020: 1001 is the one opened in the window, the others are spread by i % 19.
constexpr int kContacts = 20;
constexpr int kOpenContactMessages = 1000;
constexpr int kFetched = 10000;
constexpr int kBurst = 500;
constexpr int kBurstContacts = 50;
constexpr double kOpenGoalMs = 100;
constexpr double kSyncGoalPerSec = 20000;
constexpr double kBurstGoalMs = 1000;
constexpr double kPageFirstRowsGoalMs = 200;
constexpr double kPageSearchGoalMs = 300;
constexpr double kPageMemoryGoalMb = 20;

// Resident memory of the process in MB.
double ResidentMb()
{
    // The second number of statm is the resident size in pages, hence the page size below. If the
    // file can't be read the answer is 0.
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// atLeast is for rates, where more is better; otherwise the value must not exceed the goal.
// Meeting the goal exactly counts as ok. The word is only printed and doesn't change the exit
// code.
void Line(const char* what, double value, double goal, bool atLeast)
{
    const bool ok = atLeast ? value >= goal : value <= goal;
    printf("messages %s=%.1f goal=%s%.0f %s\n", what, value, atLeast ? ">=" : "<=", goal, ok ? "ok" : "over");
}

// The comma after the number matters to the search further down: "номер 54321," fits the text of
// message 54321 alone.
std::string Text(int i)
{
    return W("Добрый день! Сообщение номер ") + std::to_string(i) + W(", отчёт по сделкам готов.");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: msg_bench <source tree>\n");
        return 2;
    }
    // Has to be set before QApplication is built, which picks the platform then. A platform
    // already named in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Application->Initialize();
    Application->SetShowExceptionDialogs(false);
    SetSqlResourceFolder(std::string(argv[1]) + "/res/sql/");
    std::string folder = "/tmp/msg_bench_XXXXXX";
    if (!mkdtemp(folder.data()))
        return 1;
    {
        // The block around the database ends before the folder is removed, so the bridge is
        // destroyed while its file still exists.
        TADOSimpleBridge db(folder + "/history.mdb");
        db.ScriptResource = "SQL_HISTORY";
        if (!db.Connect()) {
            fprintf(stderr, "msg_bench: %s\n", db.LastError().c_str());
            return 1;
        }
        TMsgsIDStorage ids;
        ids.SetBridge(&db);
        TMsgController* store = AcquireMsgController();
        store->SetDatabase(&db);
        store->SetOwnUserId(1000);

        // 100,000 messages: contact 1001 has 1,000, the other 19 share the rest.
        const uint32_t start = static_cast<uint32_t>(time(nullptr)) - 30 * 86400;
        db.BeginUpdate();
        for (int i = 0; i < kMessages; ++i) {
            // For example, message 1000 goes to 1002 + 1000 % 19 = 1014.
            const int contact = i < kOpenContactMessages ? 1001 : 1002 + i % (kContacts - 1);
            // Numbers start from 1 in each of the three sets; the set's own server id (1 here, 2
            // for the fetched, 3 for the burst) keeps them apart. Every third message is outgoing.
            store->InsertMessage(1, static_cast<uint32_t>(i + 1), Text(i), i % 3 ? kMsgIncomingRead : kMsgOutgoing,
                                 contact, start + static_cast<uint32_t>(i * 20));
        }
        db.EndUpdate();

        TMsgManager* manager = new TMsgManager(nullptr);
        manager->HistoryStyle = 0;

        // The window on 1001, whole history, laid out and painted.
        auto t0 = std::chrono::steady_clock::now();
        TFormMsg* window = manager->ShowMessageWindow(1001, false);
        TWTMsgTab* tab = window->CurrentTab();
        window->SetBounds(0, 0, 800, 600);
        tab->LoadConversation(-1);
        // Grabbing the widget paints it at once, without waiting for the event loop, so the time
        // includes layout and drawing.
        QImage shot = window->Widget()->grab().toImage();
        const double openMs = Ms(std::chrono::steady_clock::now() - t0);
        (void)shot;

        // A history synchronisation of 10,000 fetched messages.
        std::string answer;
        // The whole answer is built before the clock starts, so only reading and storing it is
        // timed.
        for (int i = 0; i < kFetched; ++i) {
            THistoryRecord r;
            r.ServerId = 2;
            r.Number = static_cast<uint32_t>(i + 1);
            r.Sender = static_cast<uint32_t>(1002 + i % (kContacts - 1));
            r.TypeCode = kMsgTypePersonal;
            r.Time = start + 30 * 86400 + static_cast<uint32_t>(i);
            r.Peer = 1000;
            const std::string text = Text(i);
            r.Content = text;
            answer += BuildHistoryRecord(r);
        }
        THistorySyncState state = store->MakeSyncState();
        TMaxShortMsgCnt collector;
        t0 = std::chrono::steady_clock::now();
        db.BeginUpdate();
        store->StoreHistoryBlock(answer, state, collector, nullptr);
        // Ending the update belongs to the cost of storing and stays inside the timed part.
        db.EndUpdate();
        // In seconds, for the rate printed below, which divides the records counted in
        // state.Stored by it: 10,000 stored in 0.4 s would be 25,000 a second.
        const double syncSec = Ms(std::chrono::steady_clock::now() - t0) / 1000.0;

        // 500 incoming messages from 50 contacts, stored and shown.
        t0 = std::chrono::steady_clock::now();
        // Contacts 3001 to 3050, none of them in the history so far, with ten messages each.
        for (int i = 0; i < kBurst; ++i) {
            TRIPMJob in;
            in.ServerId = 3;
            in.MsgNumber = static_cast<uint32_t>(i + 1);
            in.Id = static_cast<uint32_t>(3001 + i % kBurstContacts);
            in.Time = start + 31 * 86400 + static_cast<uint32_t>(i);
            in.Text = Text(i);
            // A message is shown only if the store answers true for it.
            if (store->StoreJobMessage(&in, false))
                manager->HandleIncomingMessage(&in, false);
        }
        // Runs the events the burst has queued, so that their work falls within the measured time.
        app.processEvents();
        const double burstMs = Ms(std::chrono::steady_clock::now() - t0);
        int flagged = 0;
        // Counted before the manager is deleted, since the window came from it. With every
        // sender's tab flagged the figure is 50; it is printed without a goal.
        for (int i = 0; i < window->TabCount(); ++i)
            flagged += (window->TabAt(i)->Flags() & kTabUnread) != 0;

        // The messages page over all 110,500 rows: the first screen of rows
        // read and painted, then a search for one message by a word of it.
        delete manager;
        manager = nullptr;
        app.processEvents();
        const double before = ResidentMb();
        TForm* page = new TForm(nullptr);
        page->SetBounds(0, 0, 900, 600);
        auto* view = new TFrameViewMsg(page);
        view->SetParent(page);
        view->SetAlign(alClient);
        view->Setup(nullptr, nullptr);
        page->Show();
        // The empty page is shown and its events are done before the clock starts; the time then
        // begins with SetActive.
        app.processEvents();
        t0 = std::chrono::steady_clock::now();
        view->SetActive(true);
        QImage rows = view->Widget()->grab().toImage();
        const double firstRowsMs = Ms(std::chrono::steady_clock::now() - t0);
        (void)rows;
        // Read before the search, because the same tree is counted again afterwards for the hits.
        const int listed = static_cast<int>(view->VTree->RootNodeCount());
        t0 = std::chrono::steady_clock::now();
        view->StartSearch(W("номер 54321,"));
        QImage found = view->Widget()->grab().toImage();
        const double searchMs = Ms(std::chrono::steady_clock::now() - t0);
        (void)found;
        const int hits = static_cast<int>(view->VTree->RootNodeCount());
        // Taken while the page and both grabbed images are alive, so it covers the list, the
        // search and those images.
        const double grown = ResidentMb() - before;
        delete page;

        Line("window_open_1000_ms", openMs, kOpenGoalMs, false);
        Line("history_sync_per_sec", state.Stored / syncSec, kSyncGoalPerSec, true);
        Line("burst_500_from_50_ms", burstMs, kBurstGoalMs, false);
        printf("messages burst_tabs_flagged=%d of %d\n", flagged, kBurstContacts);
        Line("page_first_rows_ms", firstRowsMs, kPageFirstRowsGoalMs, false);
        Line("page_search_ms", searchMs, kPageSearchGoalMs, false);
        Line("page_memory_growth_mb", grown, kPageMemoryGoalMb, false);
        printf("messages page_rows=%d search_hits=%d\n", listed, hits);

        // The store and the id storage were given pointers to db, so both are detached before db
        // goes out of scope.
        store->SetDatabase(nullptr);
        ReleaseMsgController();
        ids.SetBridge(nullptr);
    }
    std::error_code ec;
    // With an error code the call reports a failure instead of throwing, and a folder that can't
    // be removed doesn't fail the run.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
