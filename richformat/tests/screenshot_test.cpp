// A sample document in a view, saved as a picture for review: headings,
// Cyrillic paragraphs with a link, a bordered table with spans, pictures,
// rules, captions, an embedded button and a selection.

#include <QPainter>

#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RFControl.h"
#include "richformat/RFTable.h"
#include "richformat/tests/rf_fixture.h"

using namespace rftest;

// Builds one document through the item tree under the view's root, lays it out, selects a range
// and renders the view to an image. Styles, links and pictures are registered first, and the
// numbers they return are what the items carry. After the layout the test asks items for their
// rectangles and compares single pixels and positions with them, so a probe follows its item when
// fonts change the layout. A second pass narrows the view and checks that the vertical scroll bar
// appears.
class ScreenshotTest : public RFTest {
protected:
    void TearDown() override
    {
        TRFAnimation::Shutdown();
        RFTest::TearDown();
    }
};

// The ellipse starts two pixels in from each side, so the corners keep colour a. The picture probe
// in the test reads pixel (1, 1) and relies on that margin.
static std::unique_ptr<TGraphic> Swatch(int w, int h, QColor a, QColor b)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(a);
    QPainter p(&img);
    p.setBrush(b);
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, w - 4, h - 4);
    // Painting has to end before the image is handed over; the painter is otherwise still active
    // on it during AssignImage.
    p.end();
    auto bmp = std::make_unique<TBitmap>();
    bmp->AssignImage(img);
    return bmp;
}

TEST_F(ScreenshotTest, SampleDocument)
{
    // Declared before the form, so it is destroyed after it: the view keeps a plain pointer to
    // these styles.
    TRFStyles styles;
    std::unique_ptr<TForm> form(NewForm<TForm>(nullptr));
    form->SetBounds(20, 20, 560, 700);
    auto* view = new TRFControl(form.get());
    view->SetParent(form.get());
    view->SetBounds(0, 0, 540, 680);
    view->Styles = &styles;
    form->Show();
    uitest::ProcessEvents();

    TRFTextStyle h1;
    h1.Size = 16;
    h1.FontStyle = rfBold;
    // Colours are written blue, green, red: 0x804000 is red 0, green 64, blue 128.
    h1.Color = 0x804000;
    int tsH1 = styles.AddTextStyle(h1, true);
    // Starts as a copy of the first heading style, so bold and colour carry over and only the size
    // differs.
    TRFTextStyle h2 = h1;
    h2.Size = 12;
    int tsH2 = styles.AddTextStyle(h2, true);
    TRFTextStyle bold;
    bold.FontStyle = rfBold;
    int tsBold = styles.AddTextStyle(bold, true);
    TRFTextStyle marked;
    marked.Background = 0x99FFFF;
    int tsMarked = styles.AddTextStyle(marked, true);
    TRFParaStyle head;
    head.Padding = {4, 4, 4, 2};
    head.Borders = {0, 0, 0, 2};
    head.BorderColor = 0xC08040;
    int psHead = styles.AddParaStyle(head, true);
    TRFParaStyle quote;
    quote.Margins = {16, 4, 4, 4};
    quote.Padding = {6, 4, 6, 4};
    quote.Borders = {3, 0, 0, 0};
    quote.BorderColor = 0x808080;
    quote.Background = 0xF4F4F4;
    int psQuote = styles.AddParaStyle(quote, true);
    TRFParaStyle capBox;
    capBox.Padding = {3, 1, 3, 1};
    capBox.Borders = {1, 1, 1, 1};
    capBox.BorderColor = 0x40A040;
    capBox.Background = 0xE0FFE0;
    int psCap = styles.AddParaStyle(capBox, true);

    TRFItems* root = view->Root.get();
    root->AddBlock(psHead)->AddText(W("Журнал событий: сводка за неделю"), tsH1, false, -1);
    TRFItems* p1 = root->AddBlock(1);
    p1->AddText(W("Сообщения доставлены всем получателям. Подробности — на "), 0, false, -1);
    // Add returns the number of the link, which the next AddText takes as its last argument. The
    // other runs pass -1 for no link.
    int link = view->Links.Add("https://example.org/report");
    p1->AddText(W("странице отчёта"), 0, false, link);
    p1->AddText(W(". Выделенный фрагмент и "), 0, false, -1);
    p1->AddText(W("полужирный текст"), tsBold, false, -1);
    p1->AddText(W(" идут в одной строке, а "), 0, false, -1);
    p1->AddText(W("пометка фоном"), tsMarked, false, -1);
    p1->AddText(W(" не меняет высоту строки."), 0, false, -1);
    TRFItems* q = root->AddBlock(psQuote);
    q->AddText(W("Цитата в рамке слева.\nВторая строка цитаты с табуляцией:\tконец."), 0, false, -1);

    root->AddBlock(psHead)->AddText(W("Таблица с объединёнными ячейками"), tsH2, false, -1);
    TRFITable* t = root->AddTable(0, 0);
    t->Background = 0xFAFAFA;
    // The grid is three columns wide. Row one is a cell over two columns plus one that reaches
    // down two rows; row two adds only two cells, as its third column is already taken; row three
    // is one cell over all three.
    TRFITableCell* c = t->AddCell(2, 1);
    c->Background = 0xFFE8D0;
    c->HAlign = 2;
    c->AddText(W("Заголовок на две колонки"), tsBold, false, -1);
    c = t->AddCell(1, 2);
    c->VAlign = 2;
    c->AddText(W("Две строки"), 0, false, -1);
    // Cells go into the current row until this call, so each further row needs it before its first
    // AddCell.
    t->NextRowPos();
    t->AddCell(1, 1)->AddText(W("Ячейка А"), 0, false, -1);
    c = t->AddCell(1, 1);
    c->HAlign = 3;
    c->AddText("12 345", 1, false, -1);
    t->NextRowPos();
    c = t->AddCell(3, 1);
    c->AddText(W("Строка на всю ширину таблицы, длинная, чтобы перенестись на следующую строку внутри ячейки."), 0, false, -1);

    root->AddLine(0x808080, true);
    TRFItems* pics = root->AddBlock(1);
    pics->AddText(W("Картинки: "), 0, false, -1);
    TImageList il;
    il.SetSize(16, 16);
    TBitmap sq(16, 16);
    sq.Canvas()->Brush->Color = clRed;
    sq.Canvas()->FillRect(Rect(0, 0, 16, 16));
    sq.Canvas()->Brush->Color = clYellow;
    sq.Canvas()->FillRect(Rect(4, 4, 12, 12));
    il.Add(&sq, nullptr);
    pics->AddPicture(0, &il, W("значок"), 0, -1);
    pics->AddText(W(" и "), 0, false, -1);
    // The picture is moved into the style's list, and the number returned is valid for that list
    // only. AddPicture therefore gets the number and the list together.
    int big = styles.Pictures()->AddNamedPicture("swatch", Swatch(48, 32, QColor(40, 120, 200), QColor(250, 220, 60)));
    pics->AddPicture(big, styles.Pictures(), W("картинка 48×32"), 2, -1);
    pics->AddText(W(" по середине строки, "), 0, false, -1);
    // Made by hand, so it joins the block only through AddItem, after its text, caption and style
    // are set.
    auto* cap = new TRFICaption(pics);
    cap->Text = "https://example.org/a/very/long/address";
    cap->Caption = "...";
    cap->ParaStyle = psCap;
    pics->AddItem(cap);
    pics->AddText(W(" — подпись."), 0, false, -1);

    TRFItems* form1 = root->AddBlock(1);
    form1->AddText(W("Кнопка в тексте: "), 0, false, -1);
    auto* button = new TButton(nullptr);
    // Only the size matters here. The layout moves the button to its place in the line, which is
    // checked further down.
    button->SetBounds(0, 0, 90, 24);
    button->SetCaption(W("Отправить"));
    form1->AddControl(button, false);
    form1->AddText(W(" и правило до конца строки"), 0, false, -1);
    form1->AddLine(clRed, false);
    root->AddBlock(0)->AddText(W("Последний абзац: ЁЁЁ ёёё — кавычки «ёлочки», № 5."), 0, false, -1);

    // Comes after the last item is added: the selection, the caret and the bounds asked for below
    // all depend on a finished layout.
    view->Reformat(false);
    // Position 20 falls in the heading of 32 characters and 60 beyond it, so the selection crosses
    // from one block into the next.
    view->SetSelection(20, 60, false);
    view->SetFocus();
    uitest::ProcessEvents();
    QImage img = uitest::Render(view);
    std::string path = uitest::SaveScreenshot(img, "rf_sample_document");
    // A failing probe then prints where the picture was saved.
    SCOPED_TRACE(path);

    // A few probes: the selection is painted, the table's raised border is
    // there, the picture shows and the button was put in place.
    TRect r;
    // Position 40 is halfway between 20 and 60, well inside the selection.
    view->Root->GetCaretRect(40, r);
    EXPECT_EQ(uitest::PixelAt(img, r.Left + 1, r.Top + 2), ColorToRGB(clHighlight));
    TRect tr;
    t->GetBounds(false, tr);
    // Ten pixels down keeps clear of the corner, where two edges meet. The left edge is expected
    // lighter than the right one.
    EXPECT_EQ(uitest::PixelAt(img, tr.Left, tr.Top + 10), BlendColor(clBlack, 0xFFFFFF, 70));
    // Right is exclusive, so the last painted column is Right - 1.
    EXPECT_EQ(uitest::PixelAt(img, tr.Right - 1, tr.Top + 10), BlendColor(clBlack, clBlack, 27));
    // Items count from zero: text, small picture, text, then the swatch at 3. Adding anything
    // before it in this block shifts the number.
    TRFIPicture* pic = dynamic_cast<TRFIPicture*>(pics->GetItem(3));
    ASSERT_NE(pic, nullptr);
    TRect pr;
    pic->GetBounds(true, pr);
    EXPECT_EQ(uitest::PixelAt(img, pr.Left + 1, pr.Top + 1), RGB(40, 120, 200));
    auto* item = FindRFItemOfControl(view->Root.get(), button);
    ASSERT_NE(item, nullptr);
    // The item's top leaves out its offset within the line, so both are added to get the button's
    // place.
    EXPECT_EQ(button->Top(), item->GetTop() + item->GetLineOffset());
    EXPECT_LE(view->DocHeight, view->ClientHeight());  // everything on one screen

    // The same document narrow and scrolled: wrapping and the scroll bar.
    view->SetBounds(0, 0, 300, 400);
    uitest::ProcessEvents();
    // Scrolls only after the events of the resize have run, so that the offset applies to the
    // narrow layout.
    view->SetScrollTop(200);
    uitest::ProcessEvents();
    uitest::SaveScreenshot(uitest::Render(view), "rf_sample_narrow_scrolled");
    EXPECT_TRUE(view->ScrollBarVisible(SB_VERT));
}
