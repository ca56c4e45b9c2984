// kyv_gallery: the client's toolkit in one form.
//
//   kyv_gallery --page toolkit                    shows the form until it is closed
//   kyv_gallery --page toolkit --screenshot FILE  renders the form to a PNG and exits
//   kyv_gallery --page toolkit --styles ...       the same with visual styles on
//   kyv_gallery --page toolkit --real-window --screenshot FILE
//       shows the form on the display, opens its drop-down form and then its
//       menu, keeps a picture of the screen with each open (FILE and
//       FILE-menu.png) and exits 0 when both opened.
//
//   kyv_gallery --page rich [--screenshot FILE] [--real-window]
//       a rich-format view with the event log window following a live log
//       and the find dialog searching the view (rich_page.h).
//
//   kyv_gallery --page markup [--screenshot FILE] [--real-window]
//       BB-code messages and the message edit, a card from its template, a
//       request form, an HTML view with pictures and links, a conversation
//       with read marks and an auto-height view (markup_page.h).
//
// Texts are the client's windows-1251 bytes.

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "controls/DropDownForms.h"
#include "controls/ExControls.h"
#include "controls/ExPopupMenu.h"
#include "controls/ExVSTree.h"
#include "controls/FlatStyle.h"
#include "controls/ProgressReport.h"
#include "controls/WTButton.h"
#include "controls/gallery/gallery_util.h"
#include "controls/gallery/markup_page.h"
#include "controls/gallery/rich_page.h"
#include "controls/WTCheckBox.h"
#include "controls/WTPanels.h"
#include "controls/WTSpeedButton.h"
#include "controls/WTSplitButton.h"
#include "controls/gallery/toolkit2.h"

namespace {

// ---- texts (windows-1251)
const char* const kTitle = "\xcd\xe0\xe1\xee\xf0 \xfd\xeb\xe5\xec\xe5\xed\xf2\xee\xe2 \xf3\xef\xf0\xe0\xe2\xeb\xe5\xed\xe8\xff";  // Набор элементов управления
const char* const kHeader = "\xdd\xeb\xe5\xec\xe5\xed\xf2\xfb \xf3\xef\xf0\xe0\xe2\xeb\xe5\xed\xe8\xff \xea\xeb\xe8\xe5\xed\xf2\xe0";  // Элементы управления клиента
const char* const kLoading = "\xc7\xe0\xe3\xf0\xf3\xe7\xea\xe0 \xe7\xe0\xe4\xe0\xf7";  // Загрузка задач
const char* const kReady = "\xc3\xee\xf2\xee\xe2\xee";  // Готово

// A picture list of coloured squares with a light inner square.
void FillImages(TImageList* list)
{
    // The position in this array is the image index used all over the page: the tree's folders
    // take 3, the send button 5, the toolbar 0 to 2. Reordering the colours changes those
    // pictures, and a shorter list leaves some indexes without one.
    const QColor colours[] = {QColor(0x2e, 0x7d, 0x32), QColor(0x15, 0x65, 0xc0), QColor(0xc6, 0x28, 0x28),
                              QColor(0xef, 0x8f, 0x00), QColor(0x6a, 0x1b, 0x9a), QColor(0x00, 0x83, 0x8f)};
    for (const QColor& c : colours)
        list->AddImage(SquareIcon(c, true));
}

// A job thread that keeps reporting a stage from its worker, as the
// client's receivers do while they apply a batch.
class TGalleryJob : public TProgressThread {
public:
    explicit TGalleryJob(TProgressReportSink* report) : TProgressThread(nullptr, report) {}

protected:
    // Each pass starts the stage again and climbs from 0 to 1000 in steps of 5. That is 201
    // reports with an 8 ms pause after each, so a pass takes at least 1.6 s. Both loops test
    // Terminated(), so a stop is noticed after about one pause and not only at the end of a pass.
    void Execute() override
    {
        while (!Terminated()) {
            BeginProgress(kLoading, 1000, 5);
            for (int i = 0; i <= 1000 && !Terminated(); i += 5) {
                SetProgress(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        }
    }
};

// One node of the tree: name, kind, size, picture.
struct TGalleryItem {
    const char* name;
    const char* kind;
    const char* size;
    // Index into the list that FillImages fills, 0 to 5.
    int image;
    int parent;  // index of the parent row, -1 at the top
};

// A parent has to stand before its children, because BuildTree looks up the parent's node while it
// walks the rows once: row 4 names row 3, whose node exists by then. The tree keeps the addresses
// of these rows, so the table must outlive it, which static storage ensures.
const TGalleryItem kItems[] = {
    {"\xc4\xee\xea\xf3\xec\xe5\xed\xf2\xfb", "\xcf\xe0\xef\xea\xe0", "", 3, -1},        // Документы / Папка
    {"\xce\xf2\xf7\xb8\xf2.doc", "\xc4\xee\xea\xf3\xec\xe5\xed\xf2", "48 \xca\xc1", 1, 0},  // Отчёт.doc
    {"\xcf\xeb\xe0\xed.xls", "\xd2\xe0\xe1\xeb\xe8\xf6\xe0", "12 \xca\xc1", 0, 0},         // План.xls
    {"\xc7\xe0\xe4\xe0\xf7\xe8", "\xcf\xe0\xef\xea\xe0", "", 3, -1},                    // Задачи
    {"\xd1\xee\xe2\xe5\xf9\xe0\xed\xe8\xe5", "\xc7\xe0\xe4\xe0\xf7\xe0", "1 \xca\xc1", 4, 3},  // Совещание / Задача
    {"\xcf\xee\xe4\xe3\xee\xf2\xee\xe2\xea\xe0", "\xc7\xe0\xe4\xe0\xf7\xe0", "3 \xca\xc1", 4, 3},  // Подготовка
    {"\xca\xee\xed\xf2\xe0\xea\xf2\xfb", "\xcf\xe0\xef\xea\xe0", "", 3, -1},            // Контакты
    {"\xc8\xe2\xe0\xed\xee\xe2 \xc8. \xc8.", "\xca\xee\xed\xf2\xe0\xea\xf2", "", 5, 6},  // Иванов И. И. / Контакт
    {"\xcf\xe5\xf2\xf0\xee\xe2\xe0 \xc0. \xd1.", "\xca\xee\xed\xf2\xe0\xea\xf2", "", 5, 6},  // Петрова А. С.
};

class TToolkitPage : public TForm {
public:
    explicit TToolkitPage(TComponent* AOwner) : TForm(AOwner)
    {
        // The controls are built by the OnCreate handler and not here, so the page's pointers stay
        // null until FormCreate has run.
        OnCreate = TNotifyEvent(this, &TToolkitPage::FormCreate);
    }
    ~TToolkitPage() override
    {
        // The worker reports into an object obtained from the form's status bar, so the thread
        // must have ended before TForm's destructor takes the controls down. Stop only asks it to
        // end; WaitFor makes sure that it has. FJob is null when FormCreate never got as far as
        // StartJob.
        if (FJob) {
            FJob->Stop();
            FJob->WaitFor();
        }
    }

    TWTButton* MoreButton = nullptr;
    TWTButton* MenuButton = nullptr;
    TExPopupMenu* Menu = nullptr;
    TFormDropDown* DropDown = nullptr;

    // Opens the drop-down form under the "more" button.
    void OpenDropDown()
    {
        // The panel is created without an owner, while the label, the edit and the check box are
        // owned by the panel and are freed with it. They are not tied to the page, so opening the
        // form again builds a fresh set.
        auto* content = new TDropPanel(nullptr);
        content->SetBounds(0, 0, 240, 96);
        auto* label = new TLabelWithImage(content);
        label->SetParent(content);
        label->SetBounds(10, 8, 200, 20);
        label->SetImageList(FImages);
        label->SetImageIndex(1);
        label->SetCaption("\xcd\xe0\xe9\xf2\xe8 \xe2 \xf1\xef\xe8\xf1\xea\xe5");  // Найти в списке
        auto* edit = new TFSEdit(content);
        edit->SetParent(content);
        edit->SetBounds(10, 34, 220, 21);
        edit->SetEmptyCaption("\xc8\xec\xff \xe8\xeb\xe8 \xed\xee\xec\xe5\xf0");  // Имя или номер
        auto* box = new TWTCheckBox(content);
        box->SetParent(content);
        box->SetBounds(10, 66, 100, 17);
        box->SetCaption("\xd3\xf7\xe8\xf2\xfb\xe2\xe0\xf2\xfc \xf0\xe5\xe3\xe8\xf1\xf2\xf0");  // Учитывать регистр
        DropDown = ShowDropDownForm(this, MoreButton, content, kDropAlignLeft,
                                    TPrepareContentEvent(this, +[](TToolkitPage*, TControl*) {}));
        // Asks for a Notification call when the drop-down form is destroyed. Without it DropDown
        // would go on pointing at a freed form, and RealWindowCheck tests and uses that pointer.
        FreeNotification(DropDown);
    }

protected:
    // The base class handles the notice first. Only the removal of the very component held in
    // DropDown clears the pointer; notices about the page's other components leave it alone.
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TForm::Notification(AComponent, Operation);
        if (Operation == opRemove && AComponent == DropDown)
            DropDown = nullptr;
    }

private:
    // The order matters. FImages comes first because the builders hand it to their controls;
    // BuildToolBar precedes BuildButtons, which gives the send button its menu; BuildStatus
    // precedes StartJob, which takes its report from the status bar. The job starts last, when the
    // whole form stands.
    void FormCreate(TObject*)
    {
        SetCaption(kTitle);
        SetBounds(40, 40, 780, 520);
        FImages = new TImageList(this);
        FillImages(FImages);
        BuildHeader();
        BuildToolBar();
        BuildStatus();
        BuildButtons();
        BuildTree();
        BuildFields();
        StartJob();
    }

    void BuildHeader()
    {
        auto* header = new TBrdPanel(this);
        header->SetParent(this);
        header->SetAlign(alTop);
        header->SetHeight(44);
        header->SetBevelOuter(bvNone);
        header->SetColor(kHeaderFillColor);
        header->SetColorEnd(clWhite);
        header->SetFillType(ftVGradient);
        header->SetFrameColor(kHeaderFrameColor);
        header->SetBorderSides({sdBottom});
        auto* title = new TLabelWithImage(this);
        title->SetParent(header);
        title->SetTransparent(true);
        title->SetLeft(12);
        title->SetTop(12);
        title->Font()->SetSize(11);
        title->Font()->SetStyle({fsBold});
        title->SetImageList(FImages);
        title->SetImageIndex(1);
        title->SetImageMargin(6);
        title->SetCaption(kHeader);
    }

    void BuildToolBar()
    {
        auto* bar = new TBrdPanel(this);
        bar->SetTop(44);  // below the header: top-aligned controls keep their order
        bar->SetParent(this);
        bar->SetAlign(alTop);
        bar->SetHeight(30);
        bar->SetBevelOuter(bvNone);
        bar->SetBorderSides({sdBottom});
        bar->SetFrameColor(clBtnShadow);
        const char* captions[] = {"\xd1\xee\xe7\xe4\xe0\xf2\xfc", "\xce\xf2\xea\xf0\xfb\xf2\xfc",
                                  "\xd3\xe4\xe0\xeb\xe8\xf2\xfc"};  // Создать, Открыть, Удалить
        // Running left edge of the next button. It is read back from the button after SetBounds,
        // because automatic width may change the 90 asked for. If the buttons stayed 90 wide, they
        // would stand at 4, 96 and 188, and the send button at 288.
        int x = 4;
        for (int i = 0; i < 3; ++i) {
            auto* b = new TWTSpeedButton(this);
            b->SetParent(bar);
            b->SetImages(FImages);
            b->SetImageIndex(i);
            b->SetCaption(captions[i]);
            b->SetFlat(true);
            b->SetAutoWidth(true);
            b->SetBounds(x, 3, 90, 24);
            x = b->Left() + b->Width() + 2;
        }
        auto* send = new TWTSplitButton(this);
        send->SetParent(bar);
        send->SetImages(FImages);
        send->SetImageIndex(5);
        send->SetCaption("\xce\xf2\xef\xf0\xe0\xe2\xe8\xf2\xfc");  // Отправить
        send->SetAutoWidth(true);
        send->SetBounds(x + 8, 3, 110, 24);
        // Kept in a field because its drop-down menu does not exist yet; BuildButtons creates the
        // menu and attaches it.
        FSendButton = send;
    }

    void BuildStatus()
    {
        FStatus = new TTerStatusBar(this);
        FStatus->SetParent(this);
        FStatus->Container()->SetStatusText(kReady);
    }

    void BuildButtons()
    {
        auto* panel = new TBrdPanel(this);
        panel->SetParent(this);
        panel->SetAlign(alBottom);
        panel->SetHeight(40);
        panel->SetBevelOuter(bvNone);
        panel->SetBorderSides({sdTop});
        panel->SetFrameColor(clBtnShadow);
        // One menu serves both the toolbar's send button and MenuButton, so a change to its items
        // shows in both places.
        Menu = new TExPopupMenu(this);
        Menu->SetImages(FImages);
        const char* items[] = {"\xce\xf2\xea\xf0\xfb\xf2\xfc", "\xcf\xe5\xf0\xe5\xe8\xec\xe5\xed\xee\xe2\xe0\xf2\xfc",
                               "-", "\xd3\xe4\xe0\xeb\xe8\xf2\xfc"};  // Открыть, Переименовать, -, Удалить
        for (int i = 0; i < 4; ++i) {
            auto* it = new TExMenuItem(Menu);
            it->SetCaption(items[i]);
            // Rows 0 and 1 take pictures 0 and 1. The separator in row 2 would shift the count, so
            // the last row is given 2 and not 3, the same picture as the toolbar's delete button.
            it->SetImageIndex(i < 2 ? i : 2);
            Menu->Items()->Add(it);
        }
        if (FSendButton)
            FSendButton->SetDropDownMenu(Menu);
        MoreButton = new TWTButton(this);
        MoreButton->SetParent(panel);
        MoreButton->SetBounds(8, 8, 110, 25);
        MoreButton->SetCaption("\xcf\xee\xe8\xf1\xea...");  // Поиск...
        MoreButton->SetShowDropMark(true);
        // The lambda captures nothing, and the plus sign turns it into a plain function pointer;
        // the page arrives as `self`. The other inline handlers of this form use the same pattern.
        MoreButton->OnClick = TNotifyEvent(this, +[](TToolkitPage* self, TObject*) { self->OpenDropDown(); });
        MenuButton = new TWTButton(this);
        MenuButton->SetParent(panel);
        MenuButton->SetBounds(124, 8, 110, 25);
        MenuButton->SetCaption("\xc4\xe5\xe9\xf1\xf2\xe2\xe8\xff");  // Действия
        MenuButton->SetDropDownMenu(Menu);
        MenuButton->SetShowDropMark(true);
        auto* ok = new TWTButton(this);
        ok->SetParent(panel);
        ok->SetCaption("OK");
        ok->SetDefault(true);
        ok->SetModalResult(mrOk);
        // Worked out from the form width of 780 set in FormCreate: OK starts at 590 and ends at
        // 670, and Cancel follows 6 pixels later at 676. A new form width has to be carried over
        // to both expressions. From then on the right anchor keeps the buttons at their distance
        // from the right edge.
        ok->SetBounds(780 - 8 - 2 * 80 - 6 - 16, 8, 80, 25);
        ok->SetAnchors({akRight, akTop});
        auto* cancel = new TWTButton(this);
        cancel->SetParent(panel);
        cancel->SetCaption("\xce\xf2\xec\xe5\xed\xe0");  // Отмена
        cancel->SetCancel(true);
        cancel->SetModalResult(mrCancel);
        cancel->SetBounds(780 - 8 - 80 - 16, 8, 80, 25);
        cancel->SetAnchors({akRight, akTop});
    }

    void BuildTree()
    {
        auto* tree = new TExVSTree(this);
        tree->SetParent(this);
        tree->SetAlign(alLeft);
        tree->SetWidth(360);
        tree->SetImages(FImages);
        // Added to the options already set, so the tree's defaults survive. Without toCheckSupport
        // the check boxes given to the nodes below would not appear.
        tree->SetMiscOptions(tree->MiscOptions() + TVTMiscOptions{toCheckSupport});
        tree->Header()->SetOptions(tree->Header()->Options() + TVTHeaderOptions{hoVisible, hoShowImages});
        const char* cols[] = {"\xc8\xec\xff", "\xd2\xe8\xef", "\xd0\xe0\xe7\xec\xe5\xf0"};  // Имя, Тип, Размер
        const int widths[] = {170, 100, 70};
        for (int i = 0; i < 3; ++i) {
            auto* c = tree->Header()->Columns()->Add();
            c->SetText(cols[i]);
            c->SetWidth(widths[i]);
        }
        // The nodes hold no text or picture of their own: the tree asks these two handlers
        // whenever it needs a cell, and they read the row behind the node.
        tree->OnGetText = TVTGetTextEvent(this, &TToolkitPage::TreeText);
        tree->OnGetImageIndex = TVTGetImageEvent(this, &TToolkitPage::TreeImage);
        // Nodes made so far, by row number, so that a later row can find its parent; a parent of
        // -1 becomes nullptr, which puts the node at the top level. The const_cast only fits the
        // row's address to AddChild's parameter: ItemOf turns it back into a const pointer, and
        // the page never writes through it.
        PVirtualNode nodes[std::size(kItems)];
        for (size_t i = 0; i < std::size(kItems); ++i) {
            const TGalleryItem& it = kItems[i];
            nodes[i] = tree->AddChild(it.parent < 0 ? nullptr : nodes[it.parent],
                                      const_cast<TGalleryItem*>(&it));
            tree->SetCheckType(nodes[i], ctCheckBox);
            // Leaves every third row unchecked so that both states are on view: of the nine rows,
            // 2, 5 and 8 stay empty.
            if (i % 3 != 2)
                tree->SetCheckState(nodes[i], csCheckedNormal);
        }
        tree->FullExpand();
        FTree = tree;
        auto* split = new TWTSplitter(this);
        split->SetParent(this);
        // Controls with the same alignment are ordered by their position, so the splitter is first
        // placed at the tree's right edge. Left at 0, it could end up on the wrong side of the
        // tree.
        split->SetLeft(tree->Left() + tree->Width());
        split->SetAlign(alLeft);
        split->SetWidth(6);
    }

    static const TGalleryItem* ItemOf(TBaseVirtualTree* tree, PVirtualNode node)
    {
        // GetNodeData gives the address of the node's data area, and that area holds the row
        // pointer passed to AddChild, hence the second dereference. Without a data area the answer
        // is null, and both handlers then leave their output as it came.
        void** data = tree->GetNodeData(node);
        return data ? static_cast<const TGalleryItem*>(*data) : nullptr;
    }

    void TreeText(TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex column, TVTTextType, std::string& text)
    {
        const TGalleryItem* it = ItemOf(tree, node);
        if (!it)
            return;
        // Columns 0 and 1 show name and kind, and any other index falls through to the size.
        // Folders and contacts have an empty size, so their third cell is blank.
        text = column == 0 ? it->name : column == 1 ? it->kind : it->size;
    }

    void TreeImage(TBaseVirtualTree* tree, PVirtualNode node, TVTImageKind, TColumnIndex column, bool&, int& index)
    {
        const TGalleryItem* it = ItemOf(tree, node);
        // Only the first column gets a picture; for the others `index` keeps the value the tree
        // passed in.
        if (it && column == 0)
            index = it->image;
    }

    // Adds a label owned by the form and transparent, so the colour of the area shows behind the
    // text. The callers mostly pass the row's top plus 4, which brings the text level with the
    // edit beside it.
    TLabel* Caption(TWinControl* parent, int x, int y, const char* text)
    {
        auto* l = new TLabel(this);
        l->SetParent(parent);
        l->SetLeft(x);
        l->SetTop(y);
        l->SetTransparent(true);
        l->SetCaption(text);
        return l;
    }

    void BuildFields()
    {
        auto* area = new TFSPanel(this);
        area->SetParent(this);
        area->SetAlign(alClient);
        area->SetParentColor(false);
        area->SetColor(clWindow);
        // Left edge of the captions, left edge of the fields and their full width. `y` below is
        // the top of the current row and is moved on by hand after each one: 12, 42, 72, 102, 136,
        // 192 and 296. A row put in between only has to advance `y` by its own height.
        const int lx = 12, fx = 130, fw = 250;
        int y = 12;
        Caption(area, lx, y + 4, "\xcf\xee\xe8\xf1\xea:");  // Поиск:
        auto* search = new TFSEdit(this);
        search->SetParent(area);
        search->SetBounds(fx, y, fw, 21);
        search->SetEmptyCaption("\xc2\xe2\xe5\xe4\xe8\xf2\xe5 \xf2\xe5\xea\xf1\xf2");  // Введите текст
        y += 30;
        Caption(area, lx, y + 4, "\xc8\xed\xf2\xe5\xf0\xe2\xe0\xeb:");  // Интервал:
        auto* interval = new TFSEdit(this);
        interval->SetParent(area);
        interval->SetBounds(fx, y, 90, 21);
        interval->SetText("30");
        interval->SetSuffixText("\xf1\xe5\xea");  // сек
        y += 30;
        Caption(area, lx, y + 4, "\xcf\xee\xf0\xf2:");  // Порт:
        auto* port = new TFSEdit(this);
        port->SetParent(area);
        port->SetBounds(fx, y, 90, 21);
        port->SetText("80a");
        // Switched on directly to show how a rejected value looks. Nothing here examines the text,
        // so typing a proper number does not take the border away through this code.
        port->SetErrorBorder(fsErrorBorder);
        y += 30;
        Caption(area, lx, y + 4, "\xce\xf2\xe4\xe5\xeb:");  // Отдел:
        auto* combo = new TFSAltComboBox(this);
        combo->SetParent(area);
        combo->SetBounds(fx, y, fw, 22);
        combo->SetStyle(csDropDownList);
        combo->Items()->Add("\xc1\xf3\xf5\xe3\xe0\xeb\xf2\xe5\xf0\xe8\xff");  // Бухгалтерия
        combo->Items()->Add("\xce\xf2\xe4\xe5\xeb \xea\xe0\xe4\xf0\xee\xe2");  // Отдел кадров
        combo->SetEmptyCaption("\xc2\xfb\xe1\xe5\xf0\xe8\xf2\xe5 \xee\xf2\xe4\xe5\xeb");  // Выберите отдел
        combo->SetEmptyCaptionColor(clGray);
        // Shifts the pictures by one against the items: item 0 shows picture 1 and item 1 shows
        // picture 2. The handler only yields a number; the pictures come from the list set on the
        // next line.
        combo->OnGetImageIndex = TComboGetImageIndexEvent(
            this, +[](TToolkitPage*, TObject*, TObject*, int& image, int item) { image = item + 1; });
        combo->SetImages(FImages);
        combo->SetStyle(csDropDownList);
        y += 34;
        auto* remember = new TWTCheckBox(this);
        remember->SetParent(area);
        remember->SetBounds(lx, y, 100, 17);
        remember->SetCaption("\xd1\xee\xf5\xf0\xe0\xed\xff\xf2\xfc \xef\xe0\xf0\xee\xeb\xfc");  // Сохранять пароль
        auto* password = new TFSEdit(this);
        password->SetParent(area);
        password->SetBounds(fx + 40, y - 2, fw - 40, 21);
        password->SetPasswordChar('*');
        password->SetText("secret");
        remember->LinkedControls()->Add(password);
        remember->SetChecked(true);
        // In spite of the variable's name this box has a linked edit as well. What sets it apart
        // from `remember` is that it is never checked here, so the page shows a linked edit beside
        // a checked box and one beside an unchecked box.
        auto* unlinked = new TWTCheckBox(this);
        unlinked->SetParent(area);
        unlinked->SetBounds(lx, y + 24, 100, 17);
        unlinked->SetCaption("\xd3\xe4\xe0\xeb\xe8\xf2\xfc");  // Удалить
        auto* grayedEdit = new TFSEdit(this);
        grayedEdit->SetParent(area);
        grayedEdit->SetBounds(fx + 40, y + 22, fw - 40, 21);
        grayedEdit->SetText("\xef\xee\xf1\xeb\xe5 \xef\xf0\xee\xf7\xf2\xe5\xed\xe8\xff");  // после прочтения
        unlinked->LinkedControls()->Add(grayedEdit);
        y += 56;
        auto* list = new TImageListBox(this);
        list->SetParent(area);
        // The width comes to 250 + 130 - 12 = 368, so the list starts under the captions and ends
        // at 380, exactly where the full-width fields above it end.
        list->SetBounds(lx, y, fw + fx - lx, 96);
        list->SetItemHeight(18);
        list->SetImageList(FImages);
        list->SetStripedRows(true);
        list->SetAllowItemMove(true);
        // The picture number is carried in the item's object pointer and turned back into an
        // integer here, so it belongs to the item and is not worked out from the row's position.
        list->OnGetImageIndex = TGetItemImageIndexEvent(
            this, +[](TToolkitPage*, TObject*, TObject* item, int& image) { image = int(reinterpret_cast<intptr_t>(item)); });
        const char* rows[] = {"\xc2\xf5\xee\xe4\xff\xf9\xe8\xe5", "\xce\xf2\xef\xf0\xe0\xe2\xeb\xe5\xed\xed\xfb\xe5",
                              "\xd7\xe5\xf0\xed\xee\xe2\xe8\xea\xe8", "\xc0\xf0\xf5\xe8\xe2",
                              "\xca\xee\xf0\xe7\xe8\xed\xe0"};  // Входящие, Отправленные, Черновики, Архив, Корзина
        // The objects are plain numbers from 0 to 4 dressed as pointers, and row 0 therefore
        // stores a null one. They must never be dereferenced or freed as objects.
        for (int i = 0; i < 5; ++i)
            list->Items()->AddObject(rows[i], reinterpret_cast<TObject*>(intptr_t(i)));
        list->SetItemIndex(1);
        y += 104;
        Caption(area, lx, y, "\xd3\xf0\xee\xe2\xe5\xed\xfc:");  // Уровень:
        auto* level = new TOwnPaintProgressBar(this);
        level->SetParent(area);
        level->SetBounds(fx, y + 1, fw, 12);
        level->SetBarColor(RGB(0x2e, 0x7d, 0x32));
        level->SetBackColor(RGB(0xe8, 0xf0, 0xe8));
        level->SetPosition(62);
    }

    void StartJob()
    {
        // The same id, 1, goes to GetReport and SetShownId, so the report the job writes to is the
        // one chosen for display. Both calls come before Start, so the choice is made when the
        // first progress arrives.
        TProgressReport* report = FStatus->Container()->GetReport(1);
        FStatus->Container()->SetShownId(1);
        FJob = std::make_unique<TGalleryJob>(report);
        FJob->Start();
    }

    TImageList* FImages = nullptr;
    TWTSplitButton* FSendButton = nullptr;
    TTerStatusBar* FStatus = nullptr;
    TExVSTree* FTree = nullptr;
    // Owns the job object, but the destructor still has to stop and join the thread explicitly
    // before this member is released.
    std::unique_ptr<TGalleryJob> FJob;
};

// Puts the suffix before the extension: "shot.png" gives "shot-menu.png", and a path without
// ".png" simply gets the suffix appended. The search respects case, so "shot.PNG" becomes
// "shot.PNG-menu.png".
std::string MenuShotPath(const std::string& path)
{
    const size_t dot = path.rfind(".png");
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "-menu.png";
}

// Opens the drop-down form and the menu in a real window and keeps the
// screen with each; 0 when both opened.
int RealWindowCheck(TToolkitPage* page, const std::string& path)
{
    page->BringToFront();
    // A form that does not become active within 3 s is only reported here. The result depends on
    // the two popups and on the first picture, so the check goes on.
    if (!RunFor(3000, [&] { return page->Widget()->isVisible() && page->Widget()->isActiveWindow(); }))
        std::fprintf(stderr, "kyv_gallery: the form did not become active\n");
    RunFor(400);
    page->OpenDropDown();
    // The pointer is read again on every poll, because Notification may clear it while events run,
    // for instance when the drop-down form closes by itself.
    const bool dropShown = RunFor(3000, [&] { return page->DropDown && page->DropDown->Widget()->isVisible(); });
    RunFor(300);
    bool ok = dropShown;
    if (!dropShown)
        std::fprintf(stderr, "kyv_gallery: the drop-down form did not open\n");
    if (!path.empty())
        ok = SavePng(GrabScreen(), path) && ok;
    // Null when the form never opened or has already gone. Closing it here, followed by a short
    // run of events, clears the screen for the menu test.
    if (page->DropDown)
        page->DropDown->CloseWithResult(mrCancel);
    RunFor(300);
    // The menu runs its own loop: the check looks at it from a timer.
    bool menuShown = false;
    // Set up before Popup, which does not return until the menu is closed; code placed after it
    // would find no open menu. The references captured stay valid because this function is still
    // waiting inside Popup when the timer fires. CloseMenu comes last, since it is what lets Popup
    // return.
    QTimer::singleShot(600, [&] {
        QMenu* m = page->Menu->OpenMenu();
        menuShown = m && m->isVisible();
        if (!path.empty())
            SavePng(GrabScreen(), MenuShotPath(path));
        page->Menu->CloseMenu();
    });
    QTimer::singleShot(5000, [&] { page->Menu->CloseMenu(); });  // never hang
    // The point (0, height) in the button's own coordinates is its lower left corner, so the menu
    // opens directly beneath the button.
    const TPoint below = page->MenuButton->ClientToScreen({0, page->MenuButton->Height()});
    page->Menu->SetPopupComponent(page->MenuButton);
    page->Menu->Popup(below.X, below.Y);
    if (!menuShown)
        std::fprintf(stderr, "kyv_gallery: the menu did not open\n");
    // Read only after Popup has returned, when the timer has had its chance to set the flag. If
    // the timer never saw a visible menu, the flag is still false and the run fails.
    ok = ok && menuShown;
    std::printf("kyv_gallery: drop-down form %s, menu %s\n", dropShown ? "opened" : "FAILED",
                menuShown ? "opened" : "FAILED");
    return ok ? 0 : 1;
}

// The second toolkit page: two halves side by side, each filled by its
// own builder (toolkit2.h).
class TToolkit2Page : public TForm {
public:
    explicit TToolkit2Page(TComponent* AOwner) : TForm(AOwner)
    {
        OnCreate = TNotifyEvent(this, &TToolkit2Page::FormCreate);
    }

private:
    void FormCreate(TObject*)
    {
        SetCaption("\xcd\xe0\xe1\xee\xf0 \xfd\xeb\xe5\xec\xe5\xed\xf2\xee\xe2 2");  // Набор элементов 2
        SetBounds(30, 30, 980, 560);
        auto* left = new TPanel(this);
        left->SetParent(this);
        left->SetBevelOuter(bvNone);
        left->SetAlign(alLeft);
        // Half of the client width, rounded down. The right panel is aligned to the client area
        // and takes whatever remains, including the odd pixel.
        left->SetWidth(ClientWidth() / 2);
        auto* right = new TPanel(this);
        right->SetParent(this);
        right->SetBevelOuter(bvNone);
        right->SetAlign(alClient);
        BuildToolkit2Tabs(this, left);
        BuildToolkit2Popups(this, right);
    }
};

// Shows the second page in a real window and keeps a picture of the
// screen; 0 when the form became active and the picture was taken.
int RealWindowToolkit2(TForm* page, const std::string& path)
{
    page->BringToFront();
    // Unlike in RealWindowCheck, the outcome of this wait counts: a form that stays inactive makes
    // the result 1 even if the picture is saved.
    const bool active =
        RunFor(3000, [&] { return page->Widget()->isVisible() && page->Widget()->isActiveWindow(); });
    if (!active)
        std::fprintf(stderr, "kyv_gallery: the form did not become active\n");
    RunFor(1200);  // the popups of the right half open once the form is shown
    bool ok = active;
    if (!path.empty())
        ok = SavePng(GrabScreen(), path) && ok;
    std::printf("kyv_gallery: toolkit2 form %s\n", active ? "shown" : "FAILED");
    return ok ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: kyv_gallery --page toolkit|toolkit2|rich|markup [--styles] [--screenshot FILE] [--real-window]\n");
    // Kept apart from 1, which the picture and window checks return on failure, so a calling
    // script can tell a wrong command line from a failed run.
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string page, shot;
    bool real = false, styles = false;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last fails the `i + 1 < argc` test, matches
        // nothing further down and ends in Usage. The value is taken unseen, so "--page --styles"
        // makes "--styles" the page name, which the test below rejects. When an option is
        // repeated, the last value wins.
        if (!std::strcmp(argv[i], "--page") && i + 1 < argc) page = argv[++i];
        else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) shot = argv[++i];
        else if (!std::strcmp(argv[i], "--real-window")) real = true;
        else if (!std::strcmp(argv[i], "--styles")) styles = true;
        else return Usage();
    }
    // An empty name is refused too, which makes --page mandatory. The test runs before Initialize,
    // so a wrong command line is answered without starting the toolkit.
    if (page != "toolkit" && page != "toolkit2" && page != "rich" && page != "markup")
        return Usage();
    Application->Initialize(&argc, argv);
    // With dialogs on, an exception could leave an unattended screenshot run waiting for somebody
    // to press a button.
    Application->SetShowExceptionDialogs(false);
    // Chosen before any form exists, so the controls are created under the final setting.
    SetVisualStyles(styles);
    if (page == "rich")
        return RunRichPage(shot, real);
    if (page == "markup")
        return RunMarkupPage(shot, real);
    int result = 0;
    if (page == "toolkit2") {
        auto* second = NewForm<TToolkit2Page>(nullptr);
        second->Show();
        if (real) {
            result = RealWindowToolkit2(second, shot);
        } else if (!shot.empty()) {
            RunFor(700);
            // grab() renders the form's own widget and not the screen, so other windows, such as
            // open popups, are not in the picture. The --real-window path uses GrabScreen for that
            // reason.
            result = SavePng(second->Widget()->grab().toImage(), shot) ? 0 : 1;
        } else {
            Application->SetMainForm(second);
            Application->Run();
            return 0;
        }
        second->Free();
        return result;
    }
    auto* form = NewForm<TToolkitPage>(nullptr);
    form->Show();
    // --real-window wins over a plain screenshot. Without a file name the check still runs and
    // reports, but keeps no pictures.
    if (real) {
        result = RealWindowCheck(form, shot);
    } else if (!shot.empty()) {
        // Let the job report for a while, so the bar shows live progress.
        RunFor(700);
        result = SavePng(form->Widget()->grab().toImage(), shot) ? 0 : 1;
    } else {
        Application->SetMainForm(form);
        // Blocks until the application ends. This branch returns 0 directly and does not reach the
        // Free call below, which serves the two checking branches.
        Application->Run();
        return 0;
    }
    // Destroys the page while the toolkit is still up; its destructor stops the job thread and
    // waits for it, so no worker is left when main returns.
    form->Free();
    return result;
}
