#pragma once
// The event log window: one rich-format view that shows the tail of the
// client's log file and follows it while it grows. The log wakes the view
// with kLogChangedMessage (2011) after a write; the view reads what was
// added through a read-only handle of its own.
//
// GUI thread.

#include <cstdint>
#include <memory>

#include "platform/ui/forms.h"
#include "richformat/RFControl.h"

class TLogObject;
class TRFStyles;

// The view never holds more than this many bytes of a backlog at a time.
inline constexpr int64_t kLogViewTailBytes = 5120;

class TLogMemo : public TRFControl {
public:
    explicit TLogMemo(TComponent* owner = nullptr);
    ~TLogMemo() override;

    // Also makes the view's window the log's viewer and asks for the first
    // text.
    void SetParent(TWinControl* parent) override;

    bool HasFile() const { return FFile >= 0; }
    // Where the next read starts in the log file.
    int64_t ReadPosition() const { return FReadPos; }
    // How many times text was appended (one per wake that found any).
    int Appends() const { return FAppends; }

protected:
    void WndProc(TMessage& message) override;

private:
    void ReadNewText();

    std::unique_ptr<TRFStyles> FStyles;
    TLogObject* FLog = nullptr;  // one reference, released in the destructor
    int FFile = -1;              // the log file, read-only; -1: none
    int64_t FReadPos = 0;
    int FAppends = 0;
};

class TLogForm : public TForm {
public:
    explicit TLogForm(TComponent* owner = nullptr);
    ~TLogForm() override;

    TLogMemo* Memo = nullptr;

    void FormCreate(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
    void FormDestroy(TObject* sender);
};

// Makes the log window on first use and brings it up: shown, restored when
// minimised, activated.
TLogForm* ShowLogForm();
// The open log window, or nullptr.
TLogForm* LogFormInstance();
