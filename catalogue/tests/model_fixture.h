// Helpers of the catalogue model's tests: a model over a fresh catalogue
// database in a temporary folder, and a bus listener that records what the
// model announces.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SDK/ADOSimpleBridge.h"
#include "SDK/KYVEvents.h"
#include "catalogue/BaseCatalog.h"
#include "platform/msg/tests/qt_test_app.h"

namespace kyv_model_test {

// One bus event as a listener saw it.
struct TBusEvent {
    uint32_t msg;
    WPARAM w;
    LPARAM l;
};

// Records the bus events of the given numbers while it lives.
class TBusRecorder : public TObject {
public:
    explicit TBusRecorder(std::vector<uint32_t> numbers) : FNumbers(std::move(numbers))
    {
        FListener.SetOnBusMessage(TBusMessageEvent(this, &TBusRecorder::OnBus));
    }
    void OnBus(TObject*, TMessage& m)
    {
        for (uint32_t n : FNumbers) {
            if (m.Msg == n) Events.push_back({m.Msg, m.WParam, m.LParam});
        }
    }
    std::vector<TBusEvent> Events;

private:
    std::vector<uint32_t> FNumbers;
    TKYVEvents FListener;
};

// A model whose catalogue database is a new file in its own folder.
class TModelWithDb {
public:
    TModelWithDb()
    {
        char tmpl[] = "/tmp/kyv-model-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        EXPECT_NE(dir, nullptr);
        Folder = dir ? dir : "/tmp";
        Client.SetDataFolder(Folder + "/");
        Connected = Client.Bridge()->Connect();
        EXPECT_TRUE(Connected) << Client.Bridge()->LastError();
        Client.OnLog = TStoreLogEvent(this, &TModelWithDb::OnLog);
    }
    ~TModelWithDb()
    {
        Client.Bridge()->Disconnect();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    void OnLog(TObject*, const std::string& text) { Log.push_back(text); }

    // Writes an ELEMENTS row as the store would.
    void PutElement(int cat, int id, const std::string& name, const std::string& content, int state = 0)
    {
        Client.Bridge()->ExecSQL(
            "INSERT INTO ELEMENTS (EL_ID, EL_CAT_ID, EL_NAME, EL_CONTENT, EL_DATE, EL_STATE) VALUES (?, ?, ?, ?, 0, ?)",
            {localdb::TDbValue(id), localdb::TDbValue(cat), localdb::TDbValue(name), localdb::TDbValue(content),
             localdb::TDbValue(state)});
    }
    // The element in the model and in memory at once (as a written and
    // applied record leaves it).
    TBaseElement* AddBoth(int cat, int id, const std::string& name, const std::string& content, int state = 0)
    {
        PutElement(cat, id, name, content, state);
        TBaseElement* e = Client.GetOrCreateCatalog(cat)->AddElement(id, name, 0, content);
        e->SetState(state);
        return e;
    }

    std::string Folder;
    std::vector<std::string> Log;  // before Client: outlives it
    TBaseCatalogClient Client{nullptr};
    bool Connected = false;
};

// Runs the suite on a QCoreApplication (the bus dispatcher's window needs
// it).
class ModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TQtTestApp::Start(false); }
    static void TearDownTestSuite() { TQtTestApp::Stop(); }
};

}  // namespace kyv_model_test
