#pragma once
// THistoryCalls: the phone's call history in table SIPCALLS of the user's
// history database. It records every finished call, lists the rows in the
// phone window's history list (read on demand from one keyset result set),
// deletes and clears them as sync marks that the call-history synchroniser
// carries to the user's other installations, binds rows of unknown numbers
// to phone-book contacts found later, and gives the number chooser its
// recent numbers.
//
// Every statement binds its values (SIP display names and numbers are
// outside input). GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "phone/ui/PhoneTexts.h"
#include "platform/core/object.h"
#include "platform/localdb/localdb.h"
#include "platform/vtree/VirtualTrees.h"

class TADOSimpleBridge;
class TBaseCatalog;
class TBaseElement;
class TBitmap;
class TBridgeSelect;
class TExVSTree;
class TMenuItem;
class TPopupMenu;
class TTimer;

// The epoch of call ids: 2009-11-01 00:00 at UTC+3, in Unix seconds.
constexpr int64_t kCallIdEpoch = 1257022800;
// The next call id after `lastId` at local time `localNow` (Unix seconds of
// local wall time): the time since the epoch when it is above lastId, else
// lastId + 1.
int64_t NextCallIdAfter(int64_t lastId, int64_t localNow);
// The text of column "Продолжительность": the talk time ("mm:ss", from one
// hour on "hh:mm:ss") when the call talked, else the status text.
std::string CallDurationText(bool outgoing, int status, int64_t duration);
// The status text of a call that never talked ("Отмена", "Не в сети",
// "Timeout", "Занят", "Отказ", "Упущен" or empty).
std::string CallStatusText(bool outgoing, int status);
// The frame of strip "PHONE_TUBES" for a row.
int CallImageFrame(bool outgoing, bool talked);

// A recent number of the call history: "catalogue:element;number".
struct TRecentCall {
    int CatalogId = 0;
    int ElementId = 0;
    std::string Number;
    std::string Text() const;
};
// Up to `count` different numbers of the newest calls that are not marked
// deleted (from the newest 100 rows); none without an open database.
std::vector<TRecentCall> RecentCallNumbers(TADOSimpleBridge* db, int count = 20);

// Column numbers of the history list.
enum : int {
    hcColBlank = 0, hcColImage = 1, hcColTime = 2, hcColDate = 3, hcColName = 4, hcColNumber = 5,
    hcColDuration = 6
};

class THistoryCalls : public TComponent {
public:
    explicit THistoryCalls(TComponent* AOwner = nullptr);
    ~THistoryCalls() override;

    void SetDatabase(TADOSimpleBridge* Db);
    TADOSimpleBridge* Database() const { return FDb; }
    // Makes the list's columns the phone window shows (captions, widths,
    // which are sized to content).
    static void SetupColumns(TExVSTree* List);
    void SetTree(TExVSTree* List);
    TExVSTree* Tree() const { return FList; }
    void SetActive(bool Flag);
    bool Active() const { return FActive; }
    // The phone-contacts catalogue (any catalogue of the model serves);
    // PhoneContactsCatalog() when none is set.
    void SetCatalog(TBaseCatalog* Catalog) { FCatalog = Catalog; }

    // Records one finished call. `Talk` is the talk start (the call's start
    // when it never connected), `End` its end, both Unix seconds of local
    // time. `Obj` may be the caller's catalogue element. Answers the id the
    // call took (also when nothing could be written).
    int64_t AddCall(std::string_view Address, int Code, int64_t End, int64_t Talk, bool Outgoing, TObject* Obj);
    // The next call id (rises within a second).
    int64_t NextCallId();
    void DeleteSelected();
    void ClearHistory();
    void Refresh();
    // Fills in the contact of rows whose number had none; answers the rows
    // changed.
    int BindNumbersToContacts();
    // Sizes the resizable visible columns to their content.
    void AutoSizeColumns();
    // The list's context menu, owned by Owner: "Позвонить", "Удалить",
    // "Очистить историю звонков"; for a row without a contact "Создать
    // контакт" and "К имени" (the phone contacts to add the number to);
    // then the element actions of the row's element. Items are enabled on
    // popup by the current row and the rows shown.
    TPopupMenu* MakeMenu(TComponent* Owner);
    // The visible phone contacts, by name.
    std::vector<TBaseElement*> PhoneContacts() const;

    // The current row (id -1 when none).
    int64_t CallId() const { return FCallId; }
    int ElementId() const { return FElId; }
    int CatalogId() const { return FCatId; }
    const std::string& Number() const { return FNumber; }
    TBaseElement* Element() const { return FElement; }
    int64_t LastId() const { return FLastId; }

    // Told when a row is focused while the phone is idle (number, element),
    // and when a row is double-clicked to call it; the owner (the phone
    // window) decides.
    TEvent<THistoryCalls*, const std::string&, TBaseElement*> OnRowChosen;
    TEvent<THistoryCalls*, const std::string&, TBaseElement*> OnCallRow;
    TEvent<THistoryCalls*, TBaseElement*> OnOpenDirectory;
    // Whether the phone is idle (no call): rows then go to the chooser.
    std::function<bool()> PhoneIdle;

    // The list's handlers (public for the tests that drive them).
    void OnGetText(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TVTTextType Type,
                   std::string& Text);
    void OnGetImageIndex(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                         bool& Ghosted, int& Index);
    void OnFocusChanged(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column);
    void OnColumnDblClick(TColumnIndex Column);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    bool HaveDb() const;
    TBaseCatalog* Catalog() const;
    TBaseElement* FindElement(int ElId, int CatId) const;
    void ResetCurrent();
    void ReloadLastId();
    bool MoveTo(PVirtualNode Node);
    void Detach();
    void OnPaintText(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                     TVTTextType Type);
    void OnBeforeCellPaint(TBaseVirtualTree* Sender, TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                           TRect CellRect);
    void OnListResize(TObject* Sender);
    void OnListDblClick(TObject* Sender);
    void OnListMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void OnColumnTimer(TObject* Sender);
    void OnMenuPopup(TObject* Sender);
    void OnMenuCall(TObject* Sender);
    void OnMenuDelete(TObject* Sender);
    void OnMenuClear(TObject* Sender);
    void OnMenuCreateContact(TObject* Sender);
    void OnMenuAddToContact(TObject* Sender);
    void FillContactsMenu(TMenuItem* Parent);
    bool Exec(std::string_view Sql, const localdb::TDbParams& Params, int64_t* Changed = nullptr);

    bool FActive = false;
    TTimer* FColumnTimer;  // owned as a component
    TADOSimpleBridge* FDb = nullptr;
    TExVSTree* FList = nullptr;
    int FElId = 0;
    int FCatId = 0;
    int64_t FCallId = -1;
    std::string FNumber;
    TBaseElement* FElement = nullptr;
    bool FResizing = false;
    std::unique_ptr<TBitmap> FRowBg;
    int64_t FLastId = 0;
    std::unique_ptr<TBridgeSelect> FRows;
    TBaseCatalog* FCatalog = nullptr;
    bool FImagesHeld = false;  // a reference of the image registry
    int FImageBase = -1;       // registry index of frame 0 of "PHONE_TUBES"
    std::vector<TBaseElement*> FMenuContacts;  // what "К имени" lists
};
