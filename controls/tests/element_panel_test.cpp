// Image panels and catalogue element panels: the drop mark and its menu,
// click against double click, the element list's layout, spare panels,
// change notices, plain-text names cut with an ellipsis.

#include "platform/ui/tests/ui_harness.h"

#include <unistd.h>

#include <filesystem>

#include "SDK/ADOSimpleBridge.h"
#include "controls/ElementPanel.h"
#include "platform/core/cp1251.h"

using uitest::PixelAt;

namespace {

class ElementPanelTest : public uitest::UiTest {};

// A catalogue model over a fresh catalogue database in its own folder.
struct TModel {
    TModel()
    {
        char tmpl[] = "/tmp/kyv-elpanel-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        Folder = dir ? dir : "/tmp";
        Client.SetDataFolder(Folder + "/");
        Connected = Client.Bridge()->Connect();
    }
    ~TModel()
    {
        Client.Bridge()->Disconnect();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    TBaseElement* Add(int cat, int id, const std::string& name)
    {
        return Client.GetOrCreateCatalog(cat)->AddElement(id, name, 0, "");
    }
    std::string Folder;
    TBaseCatalogClient Client{nullptr};
    bool Connected = false;
};

// Records drops of a menu and closes it at once.
struct TMenuProbe {
    explicit TMenuProbe(TPopupMenu* m) : menu(m)
    {
        menu->OnPopup = TNotifyEvent(this, +[](TMenuProbe* self, TObject*) {
            ++self->drops;
            self->component = self->menu->PopupComponent();
            TPopupMenu* m = self->menu;
            QTimer::singleShot(0, [m] { m->CloseMenu(); });
        });
    }
    TPopupMenu* menu;
    int drops = 0;
    TComponent* component = nullptr;
};

struct Counters {
    int clicks = 0, dblClicks = 0, changes = 0;
};

TForm* MakeForm(int width = 360)
{
    TForm* form = NewForm<TForm>(nullptr);
    form->SetBounds(100, 100, width, 120);
    form->SetColor(clWhite);
    form->Show();
    return form;
}

QImage Square(QColor c)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

}  // namespace

TEST_F(ElementPanelTest, ClickAgainstDoubleClick)
{
    TForm* form = MakeForm();
    Counters n;
    auto* menu = new TPopupMenu(form);
    menu->Items()->Add(new TMenuItem(nullptr));
    TMenuProbe probe(menu);
    auto* panel = new TImageBrdPanel(form);
    panel->SetParent(form);
    panel->SetBounds(10, 10, 200, 20);
    panel->SetCaption("Panel");
    panel->OnClick = TNotifyEvent(&n, +[](Counters* c, TObject*) { ++c->clicks; });

    // Without a menu: no drop mark, a click is only a click.
    uitest::Click(panel, {20, 10});
    EXPECT_FALSE(panel->DropMarkShown());
    EXPECT_EQ(n.clicks, 1);
    EXPECT_EQ(probe.drops, 0);

    // With a menu and no double-click handler the menu drops at once.
    panel->SetDropDownMenu(menu);
    EXPECT_TRUE(panel->DropMarkShown());
    EXPECT_EQ(panel->DropMarkRect(), TRect(186, 1, 199, 19));
    uitest::Click(panel, {20, 10});
    EXPECT_EQ(n.clicks, 2);
    EXPECT_EQ(probe.drops, 1);
    EXPECT_EQ(probe.component, panel);
    EXPECT_FALSE(panel->DropState() & (kDropMenuDropped | kDropMarkPressed));

    // With a double-click handler a click drops after the double-click time,
    // and a double click drops nothing.
    panel->OnDblClick = TNotifyEvent(&n, +[](Counters* c, TObject*) { ++c->dblClicks; });
    uitest::Click(panel, {20, 10});
    EXPECT_EQ(probe.drops, 1);
    EXPECT_TRUE(uitest::WaitFor([&] { return probe.drops == 2; }, 3000));
    uitest::DblClick(panel, {20, 10});
    EXPECT_EQ(n.dblClicks, 1);
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    EXPECT_EQ(probe.drops, 2);

    // Pressed on the drop mark and released outside: nothing drops, the
    // pressed look goes.
    QTest::mousePress(panel->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(192, 10));
    EXPECT_TRUE(panel->DropState() & kDropMarkPressed);
    QTest::mouseRelease(panel->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 40));
    EXPECT_FALSE(panel->DropState() & (kDropMarkPressed | kDropMarkHot));
    EXPECT_EQ(probe.drops, 2);
    // The menu freed: the drop mark goes with it.
    delete menu;
    EXPECT_FALSE(panel->DropMarkShown());
    form->Free();
}

TEST_F(ElementPanelTest, LayoutOfTheImagePanel)
{
    TForm* form = MakeForm();
    TImageList images;
    images.AddImage(Square(Qt::red));
    auto* panel = new TImageBrdPanel(form);
    panel->SetParent(form);
    panel->SetBounds(10, 10, 120, 20);
    panel->SetImages(&images);
    panel->SetImageIndex(0);
    // A long Cyrillic name from the server, with an ampersand kept as text.
    panel->SetCaption(W("Иванов & Петров, отдел закупок и снабжения"));
    auto* menu = new TPopupMenu(form);
    panel->SetDropDownMenu(menu);
    TBitmap measure;
    const int text = measure.Canvas()->TextWidth(panel->Caption());
    EXPECT_EQ(panel->GetFrameWidth(), 2 * 2 + 2 + 13 + 2 + 16);
    EXPECT_EQ(panel->GetTextWidth(), panel->GetFrameWidth() + text);
    EXPECT_GT(panel->GetTextWidth(), panel->Width());
    struct Row {
        int x;
        int hit;
    };
    for (Row row : {Row{-3, kHitNone}, Row{3, kHitImage}, Row{19, kHitImage}, Row{20, kHitText}, Row{110, kHitDropMark}}) {
        SCOPED_TRACE(row.x);
        EXPECT_EQ(panel->HitTest(panel->ClientToScreen({row.x, 10})), row.hit);
    }
    QImage img = uitest::Render(panel);
    EXPECT_EQ(PixelAt(img, 0, 5), TColor(0x733C00));
    EXPECT_EQ(PixelAt(img, 1 + 2 + 4, 10), clRed);
    uitest::SaveScreenshot(img, "image_panel_ellipsis");
    panel->SetImages(nullptr);
    form->Free();
}

TEST_F(ElementPanelTest, ElementListPanel)
{
    TModel model;
    ASSERT_TRUE(model.Connected);
    TImageList images;
    images.AddImage(Square(Qt::red));
    images.AddImage(Square(Qt::blue));
    model.Client.GetOrCreateCatalog(1)->ImageIndex = 1;
    TBaseElement* e1 = model.Add(1, 11, W("ООО Ромашка"));
    TBaseElement* e2 = model.Add(1, 12, W("Отдел продаж"));
    TBaseElement* e3 = model.Add(1, 13, W("Бухгалтерия головного офиса"));

    TForm* form = MakeForm(460);
    auto* list = new TElementListPanel(form);
    list->SetParent(form);
    list->SetBounds(10, 10, 420, 20);
    list->SetImages(&images);
    list->SetCaptionText(W("Нет элементов"));
    EXPECT_EQ(list->Caption(), W("Нет элементов"));
    uitest::SaveScreenshot(uitest::Render(list), "element_list_panel_empty");

    TElementPanel* p1 = list->AddElement(e1);
    EXPECT_EQ(list->Caption(), "");
    EXPECT_EQ(p1->Caption(), W("ООО Ромашка"));
    EXPECT_EQ(p1->ImageIndex(), 1);  // the catalogue's image
    EXPECT_EQ(list->AddElement(e1), p1);
    list->AddElement(e2);
    list->AddElement(e3);
    EXPECT_EQ(list->GetCount(), 3);
    uitest::ProcessEvents();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list->GetItem(i)->Visible()) << i;
    EXPECT_FALSE(list->DropMarkShown());
    EXPECT_EQ(list->GetItem(1)->Left(), list->GetItem(0)->Left() + list->GetItem(0)->Width());
    uitest::SaveScreenshot(uitest::Render(list), "element_list_panel");

    // Narrow: the trailing panels hide behind the list's drop mark, whose
    // menu lists every element.
    list->SetWidth(200);
    EXPECT_TRUE(list->DropMarkShown());
    EXPECT_TRUE(list->ListDropMark());
    EXPECT_TRUE(list->GetItem(0)->Visible());
    EXPECT_FALSE(list->GetItem(2)->Visible());
    uitest::SaveScreenshot(uitest::Render(list), "element_list_panel_narrow");
    // The list's own builder fills its menu; the probe then stands in for it
    // to see the drop.
    const TNotifyEvent build = list->ListMenu()->OnPopup;
    build(list->ListMenu());
    {
        TMenuProbe probe(list->ListMenu());
        list->DropDown();
        EXPECT_EQ(probe.drops, 1);
        EXPECT_EQ(probe.component, list);
    }
    list->ListMenu()->OnPopup = build;
    ASSERT_EQ(list->ListMenu()->Items()->Count(), 3);
    EXPECT_EQ(list->ListMenu()->Items()->Items(2)->Caption(), W("Бухгалтерия головного офиса"));
    EXPECT_EQ(list->ListMenu()->Items()->Items(2)->Items(0)->Caption(), "-");
    EXPECT_EQ(list->GetItem(2)->MenuItem(), list->ListMenu()->Items()->Items(2));

    // Removing and adding again reuses the spare panel.
    EXPECT_EQ(list->RemoveElement(e2), 1);
    EXPECT_EQ(list->RemoveElement(e2), -1);
    EXPECT_EQ(list->SpareCount(), 1);
    TElementPanel* again = list->AddElement(e2);
    EXPECT_EQ(list->SpareCount(), 0);
    EXPECT_EQ(list->GetItem(2), again);
    list->SetElements({e3});
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->SpareCount(), 2);
    EXPECT_EQ(list->GetItem(0)->Element(), e3);
    list->SetImages(nullptr);
    form->Free();
}

TEST_F(ElementPanelTest, ElementChangedRefreshesByCatalogue)
{
    TModel model;
    ASSERT_TRUE(model.Connected);
    TBaseElement* a = model.Add(1, 21, "A");
    TBaseElement* b = model.Add(1, 22, "B");
    TBaseElement* c = model.Add(3, 21, "C");  // the same id in another catalogue
    TForm* form = MakeForm();
    auto* list = new TElementListPanel(form);
    list->SetParent(form);
    list->SetBounds(10, 10, 300, 20);
    list->SetElements({a, b, c});
    struct Seen {
        std::vector<TObject*> senders;
    } seen;
    for (int i = 0; i < list->GetCount(); ++i)
        list->GetItem(i)->OnChange = TNotifyEvent(&seen, +[](Seen* s, TObject* sender) { s->senders.push_back(sender); });
    struct Row {
        const char* name;
        int id, catalog;
        std::vector<int> refreshed;  // panel indexes
    };
    const Row rows[] = {
        {"id 0: every panel of the catalogue", 0, 1, {0, 1}},
        {"one element", 21, 1, {0}},
        {"the same id in another catalogue", 21, 3, {2}},
        {"another catalogue, id 0", 0, 5, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.senders.clear();
        list->ElementChanged(row.id, row.catalog);
        std::vector<TObject*> want;
        for (int i : row.refreshed)
            want.push_back(list->GetItem(i));
        EXPECT_EQ(seen.senders, want);
    }
    form->Free();
}

TEST_F(ElementPanelTest, LabelWithEllipsis)
{
    TForm* form = MakeForm();
    auto* label = new TLabelWithEllipsis(form);
    label->SetParent(form);
    label->SetAutoSize(false);
    label->SetBounds(10, 10, 90, 16);
    label->SetCaption(W("Очень длинная подпись к полю"));
    int paints = 0;
    label->OnBeforePaint = TNotifyEvent(&paints, +[](int* n, TObject*) { ++*n; });
    EXPECT_GT(label->FullTextWidth(), 90);
    QImage narrow = uitest::Render(label);
    EXPECT_GE(paints, 1);
    // The ellipsis ends the text inside the label: its last dots are drawn
    // left of the right edge, with nothing cut in the last columns.
    int lastInk = -1;
    for (int x = 0; x < narrow.width(); ++x)
        for (int y = 0; y < narrow.height(); ++y)
            if (PixelAt(narrow, x, y) != ColorToRGB(label->Color()))
                lastInk = x;
    EXPECT_GT(lastInk, 60);
    EXPECT_LT(lastInk, 90);
    uitest::SaveScreenshot(narrow, "label_with_ellipsis");
    label->SetWidth(400);
    EXPECT_LT(label->FullTextWidth(), 400);
    form->Free();
}
