// The gallery's page "markup" (markup_page.h).

#include "controls/gallery/markup_page.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>
#include <fstream>

#include "SDK/gui/ImageRegistry.h"
#include "controls/FlatStyle.h"
#include "controls/gallery/gallery_util.h"
#include "controls/gallery/markup_edit_area.h"
#include "platform/core/cp1251.h"
#include "platform/http/tests/py_server.h"
#include "platform/ui/controls.h"
#include "platform/ui/extctrls.h"
#include "platform/ui/stdctrls.h"
#include "richformat/CardTemplates.h"
#include "richformat/HtmlView.h"
#include "richformat/MsgView.h"
#include "richformat/RFCache.h"
#include "richformat/RFControl.h"
#include "richformat/RFPictures.h"

namespace {

// The card of a directory entry: the template and its value document, as
// the directory window receives them.
std::string CardText()
{
    return W("<table border=0 cellpadding=2 cellspacing=0>"
             "<tr><td width=120><b>Сотрудник</b></td><td><TEXT NAME=\"name\"></td></tr>"
             "<tr><td><b>Должность</b></td><td><INPUT TYPE=\"TEXT\" NAME=\"post\"></td></tr>"
             "<tr><td><b>E-mail</b></td><td><INPUT TYPE=\"TEXT\" NAME=\"email\" EDITTYPE=\"email\"></td></tr>"
             "<tr><td><b>Телефон</b></td><td><INPUT TYPE=\"TEXT\" NAME=\"phone\" EDITTYPE=\"phone\"></td></tr>"
             "<tr><td><b>День рождения</b></td><td><INPUT TYPE=\"DATE\" NAME=\"birth\"></td></tr>"
             "<HIDEIFEMPTY TAGNAME=\"note\"><tr><td><b>Заметка</b></td>"
             "<td><INPUT TYPE=\"TEXT\" NAME=\"note\"></td></tr></HIDEIFEMPTY>"
             "<HIDEIFEMPTY TAGNAME=\"fax\"><tr><td>Факс</td><td><TEXT NAME=\"fax\"></td></tr></HIDEIFEMPTY>"
             "<tr><td><b>Торги</b></td><td><INPUT TYPE=\"CHECKBOX\" NAME=\"trade\"> допущен</td></tr>"
             "<tr><td valign=top><b>Счета</b></td><td><table border=0 cellpadding=1 cellspacing=0>"
             "<MULTIPLY NAME=\"acc\" MULTIPLYTYPE=\"tr\"><td>_curr_line_number_.</td>"
             "<td><TEXT NAME=\"acc_%d\"></td></MULTIPLY></table></td></tr>"
             "</table>"
             "<edit Version=\"1.0\">\r\n"
             "<name>Петров Иван Сергеевич</name>\r\n"
             "<post>Трейдер, отдел <облигаций></post>\r\n"
             "<email>petrov@example.ru, desk@example.ru</email>\r\n"
             "<phone>+7 495 123-45-67</phone>\r\n"
             "<birth>12.3.1985</birth>\r\n"
             "<note>В отпуске до 20.01\r\nзамещает Сидоров</note>\r\n"
             "<trade>1</trade>\r\n"
             "<count_acc>1</count_acc>\r\n"
             "<acc_0>40702810900000001234</acc_0>\r\n"
             "<acc_1>40702810900000005678</acc_1>\r\n"
             "</edit>\r\n");
}

// RealWindowRun finds the controls by the names and values given here and compares what comes
// back, so a renamed field has to change there too. The second account and USD are preselected and
// never touched by that run. They show that untouched defaults are collected as well.
std::string FormText()
{
    return W("<h3>Заявка на перевод средств</h3>"
             "<table border=1 cellpadding=3 cellspacing=0 width=100%>"
             "<tr bgcolor=#F0F4FA><td width=90>Счёт</td><td><select name=acc width=200>"
             "<option value=1>40702810900000001234</option>"
             "<option value=2 selected>40702810900000005678</option></select></td></tr>"
             "<tr><td>Сумма</td><td><input type=text name=sum width=200 maxlength=20></td></tr>"
             "<tr bgcolor=#F0F4FA><td>Срочность</td><td><input type=radio name=urg value=n caption=\"Обычная\" checked>"
             " <input type=radio name=urg value=u caption=\"Срочная\"></td></tr>"
             "<tr><td>Валюта</td><td><input type=radio name=cur value=rub caption=\"RUB\">"
             " <input type=radio name=cur value=usd caption=\"USD\" checked></td></tr>"
             "<tr><td colspan=2><input type=checkbox name=agree value=yes caption=\"С условиями согласен\"></td></tr>"
             "</table>"
             "<p align=right><input type=submit name=send value=\"Отправить\" autofocus> "
             "<input type=button name=cancel value=\"Отмена\"></p>");
}

// The address of the first picture must match, character for character, the name under which
// FormCreate registers the drawn chart.
std::string NewsText()
{
    return W("<h3>Новости рынка</h3>"
             "<img src=\"http://gallery.example/chart.png\" title=\"Индекс за неделю\"> "
             "Индекс вырос на <b>1,8% </b>за неделю; объём торгов <font color=#008000>выше среднего</font>."
             "<ul><li><a href=\"https://www.example.ru/news/1\">Ставка сохранена</a>&nbsp;"
             "<img src=\"?res:FLAG_IMPORTANT#1\" title=\"Важно\">"
             "<li><a href=\"https://www.example.ru/news/2\">Размещение ОФЗ 26238</a>"
             "<li>Календарь купонов: <a href=\"mailto:desk@example.ru\">запросить у деска</a></ul>"
             "<font size=2 color=#808080>Источник: лента новостей, <i>18.12</i></font>");
}

// A small bar chart standing for a downloaded picture.
std::unique_ptr<TGraphic> ChartPicture()
{
    // Bars stand on y = 55 and start every 15 pixels from x = 8. The last one covers x 98 to 107
    // and, at height 47, begins at y = 8, so all seven stay inside the 120 by 60 frame.
    QImage img(120, 60, QImage::Format_ARGB32);
    img.fill(QColor(250, 250, 255));
    QPainter p(&img);
    p.setPen(QColor(160, 160, 180));
    // An outline drawn with a one pixel pen reaches one pixel past the given size, so 119 by 59
    // puts it on the last column and row.
    p.drawRect(0, 0, 119, 59);
    const int bars[] = {20, 28, 25, 35, 40, 38, 47};
    for (int i = 0; i < 7; ++i) {
        p.fillRect(8 + i * 15, 55 - bars[i], 10, bars[i], QColor(60, 120, 200));
    }
    // The painter has to finish before the image is handed over.
    p.end();
    auto bmp = std::make_unique<TBitmap>();
    bmp->AssignImage(img);
    return bmp;
}

// The colour of the served chart's bars: no other part of the page uses it,
// so its pixels on screen are the picture's.
const QRgb kServedBarColor = qRgb(230, 110, 20);
// Seven bars, 10 wide and at least 30 high, give 2100 pixels. The real heights add up to 307, or
// 3070 pixels, so the check still passes when up to 970 of them are covered or cut off.
const int kServedBarPixels = 7 * 10 * 30;  // the bars' smallest total area

// The chart the loopback web server serves as "/chart.png", as PNG bytes.
QByteArray ServedChartPng()
{
    // ServedPictureShown compares the arrived picture with this size of 150 by 70, so the two
    // places must change together.
    QImage img(150, 70, QImage::Format_RGB32);
    img.fill(QColor(255, 252, 245));
    QPainter p(&img);
    p.setPen(QColor(200, 180, 160));
    p.drawRect(0, 0, 149, 69);
    // The lowest bar, 30, is the height used in kServedBarPixels. A lower bar here would make that
    // limit wrong.
    const int bars[] = {30, 38, 34, 45, 52, 48, 60};
    for (int i = 0; i < 7; ++i)
        p.fillRect(8 + i * 20, 65 - bars[i], 10, bars[i], QColor(kServedBarColor));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Saving goes through the buffer into the byte array, which works only once the buffer is open
    // for writing.
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Serves the chart on loopback: "/chart.png" as image/png, the common test
// pages, 404 for anything else.
constexpr char kChartServerScript[] = R"PY(
class Handler(PagesHandler):
    def do_GET(self):
        if self.path == "/chart.png":
            with open("chart.png", "rb") as f:
                self.reply(200, "OK", f.read(), [("Content-Type", "image/png")])
        elif not self.common_page(self.path):
            self.reply(404, "Not Found", b"")

serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler))
)PY";

// The loopback web server of the page's conversation picture.
class TChartServer {
public:
    // Also runs when Start gave up halfway, so Stop is called whether or not a server is running.
    ~TChartServer() { FWeb.Stop(); }

    // Starts the server; the picture's address, or "" when it did not start.
    std::string Start()
    {
        // The order matters: the folder first, then the picture in it, then the script, whose
        // handler opens the picture by its bare name. A request can therefore never come before
        // the file exists.
        if (!FWeb.MakeDir("gallery-chart"))
            return std::string();
        const QByteArray png = ServedChartPng();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the server starts.
        std::ofstream(FWeb.dir + "/chart.png", std::ios::binary).write(png.constData(), png.size());
        // The common script comes first because the handler appended to it derives from
        // PagesHandler, and Python needs a base class defined before its use.
        if (!FWeb.Start(std::string(kyvtest::kPyPagesScript) + kChartServerScript, 1))
            return std::string();
        // The script binds port 0, which lets the system choose a free port. The number is
        // therefore known only after a successful start.
        return "http://127.0.0.1:" + std::to_string(FWeb.ports[0]) + "/chart.png";
    }

private:
    kyvtest::TPyWebServer FWeb;
};

// The form builds its views in FormCreate, with itself as their owner, so the view pointers are
// plain references and are not deleted here. They are public because the checks outside the class
// read the views, the collected values and the click counter directly.
class TMarkupPage : public TForm {
public:
    TMarkupPage(TComponent* owner, const std::string& pictureUrl) : TForm(owner), PictureUrl(pictureUrl)
    {
        // Only the handler is attached here. The controls are built when the create event fires,
        // by which time PictureUrl and the style members exist.
        OnCreate = TNotifyEvent(this, &TMarkupPage::FormCreate);
    }
    // Takes back the registration made at the start of FormCreate.
    ~TMarkupPage() override { RemoveRefRecourceImages(); }

    TRFBrowser* Card = nullptr;
    TRFBrowser* Request = nullptr;
    TRFBrowser* News = nullptr;
    TRFControlIPM* Talk = nullptr;
    TRFControlAutoH* Auto = nullptr;
    TRFControl* Message = nullptr;   // the BB-code conversation
    const std::string PictureUrl;    // its served picture
    TPanel* AutoPanel = nullptr;
    TLabel* Status = nullptr;
    // Talk and Auto point at these two objects instead of owning styles, and FillTalk's style
    // numbers are valid only within TalkStyles.
    TRFStyles TalkStyles;
    TRFStyles AutoStyles;
    // Holds the fields of the latest send click only, since FormClicked clears it before each
    // collection.
    TTagAttribs Sent;
    // Lets RealWindowRun wait for the click to be handled instead of guessing a delay.
    int SendClicks = 0;

    void FillForm()
    {
        Request->LoadHtml(FormText(), nullptr);
    }

private:
    void FormCreate(TObject*)
    {
        AddRefRecourceImages();
        SetCaption(W("Документы: сообщения, карточки, формы"));
        // Three columns share the width of 1250: 8 to 408, 420 to 820 and 832 to 1242, with 12
        // pixels between them.
        SetBounds(10, 10, 1250, 770);
        SetColor(clBtnFace);

        auto* host = new TPanel(this);
        host->SetBounds(8, 28, 400, 734);
        host->SetBevelOuter(bvNone);
        host->SetParent(this);
        AddLabel(this, this, W("Сообщение BB-кодом и редактор").c_str(), 8, 8);
        Message = BuildMarkupEditArea(host, PictureUrl);

        AddLabel(this, this, W("Карточка из шаблона").c_str(), 420, 8);
        Card = new TRFBrowser(this);
        Card->SetBounds(420, 28, 400, 330);
        Card->SetParent(this);
        // The suffix is set outside the skin object, so it is put in place before Render produces
        // the card's HTML.
        SetSkinEmailLinkSuffix(SkinCopyEmailSuffix());
        TDESkin skin(CardText());
        Card->LoadHtml(skin.Render(), nullptr);
        Card->OnLinkClick = TRFLinkClickEvent(this, &TMarkupPage::LinkClicked);

        AddLabel(this, this, W("HTML: картинки и ссылки").c_str(), 420, 368);
        News = new TRFBrowser(this);
        News->SetBounds(420, 388, 400, 290);
        News->SetParent(this);
        // Registered before the HTML is loaded, so the chart is already in the list under its
        // address when the view meets the <img> tag.
        News->Styles->Pictures()->AddNamedPicture("http://gallery.example/chart.png", ChartPicture());
        News->LoadHtml(NewsText(), nullptr);
        News->OnLinkClick = TRFLinkClickEvent(this, &TMarkupPage::LinkClicked);

        AddLabel(this, this, W("Заявка: форма с таблицей").c_str(), 832, 8);
        Request = new TRFBrowser(this);
        Request->SetBounds(832, 28, 410, 300);
        Request->SetParent(this);
        // One handler serves every control of the form, and FormClicked sorts out which of them
        // was clicked.
        Request->OnControlClick = TNotifyEvent(this, &TMarkupPage::FormClicked);
        FillForm();

        AddLabel(this, this, W("Переписка: отметки прочтения").c_str(), 832, 338);
        Talk = new TRFControlIPM(this);
        Talk->SetBounds(832, 358, 410, 250);
        // The styles must be attached before FillTalk, which stores numbers from TalkStyles in the
        // items it adds.
        Talk->Styles = &TalkStyles;
        Talk->SetParent(this);
        FillTalk();

        AddLabel(this, this, W("Высота по тексту: 3 строки, 100 px").c_str(), 832, 618);
        AutoPanel = new TPanel(this);
        AutoPanel->SetBounds(832, 638, 410, 30);
        AutoPanel->SetBevelOuter(bvNone);
        // The border of 1 leaves a strip of the grey panel visible around the view that fills it,
        // which serves as its frame.
        AutoPanel->SetBorderWidth(1);
        AutoPanel->SetColor(clGray);
        AutoPanel->SetParent(this);
        Auto = new TRFControlAutoH(this);
        Auto->Styles = &AutoStyles;
        // Both limits are set before Reformat, so the first layout already respects them.
        Auto->MaxLines = 3;
        Auto->MaxHeight = 100;
        Auto->SetAlign(alClient);
        Auto->SetParent(AutoPanel);
        AddHtmlText(Auto, W("Черновик ответа: <b>подтверждаю </b>сделку,<br>реквизиты во вложении."), nullptr);
        Auto->Reformat(false);

        // The label starts empty and gets a fixed width, ready for the texts of LinkClicked and
        // FormClicked. It sits below the news view, which ends at y = 678.
        Status = AddLabel(this, this, "", 420, 690);
        Status->SetWidth(400);
    }

    // Three messages: the first read and faded, the others new.
    void FillTalk()
    {
        TRFTextStyle head;
        head.FontStyle = rfBold;
        head.Color = 0x804000;
        // AddTextStyle answers the number by which items refer to the style, so every style has to
        // be added before the messages are built.
        const int tsHead = TalkStyles.AddTextStyle(head, true);
        TRFTextStyle pill;
        pill.Background = 0x3070E0;
        pill.Color = clWhite;
        pill.Size = 8;
        const int tsPill = TalkStyles.AddTextStyle(pill, true);
        // A copy of the other label style, so the white colour and size 8 carry over and only the
        // background differs.
        TRFTextStyle pillGreen = pill;
        pillGreen.Background = 0x40A040;
        const int tsGreen = TalkStyles.AddTextStyle(pillGreen, true);
        TRFParaStyle message;
        message.Padding = {6, 3, 6, 3};
        message.Margins = {0, 0, 0, 2};
        const int psMessage = TalkStyles.AddParaStyle(message, true);
        TRFParaStyle pillBox;
        pillBox.Margins = {4, 1, 0, 1};
        pillBox.Padding = {2, 0, 2, 0};
        const int psPill = TalkStyles.AddParaStyle(pillBox, true);

        // The name is added as plain text but the message text goes through the HTML reader, so
        // only the latter may contain tags such as <b>.
        struct Msg {
            const char* who;
            const char* text;
            const char* label;
            int style;
        };
        const Msg msgs[] = {
            {"Сидоров 10:12", "Доброе утро! Котировки обновил.", "прочитано", tsGreen},
            {"Петров 10:15", "Сделка по ОФЗ закрыта, отчёт во вложении.", "новое", tsPill},
            {"Петров 10:16", "Нужна подпись до 12:00, <b>срочно</b>.", "новое", tsPill},
        };
        for (const Msg& m : msgs) {
            // Every block starts as unread, including the first, which is set back after the loop.
            TRFItems* block = Talk->AddUnreadItems(false);
            block->ParaStyle = psMessage;
            block->AddText(W(m.who), tsHead, false, -1);
            auto* label = new TRFIILabelRoundCorners(block);
            block->AddItem(label);
            label->Text = W(m.label);
            label->TextStyle = m.style;
            label->ParaStyle = psPill;
            // The break ends the line with the name and its label, so the message text starts
            // below them.
            block->AddText("\r\n", 0, false, -1);
            AddHtmlText(block, W(m.text), nullptr);
        }
        // The first message was read a while ago: no longer highlighted.
        auto* first = static_cast<TRFIFUnreadUsedItems*>(Talk->Root->GetItem(0));
        // The cast holds only while the first item of the view is a block made by AddUnreadItems.
        // State and counter are separate, so both are changed by hand: three unread messages
        // become two.
        first->State = TRFIFUnreadUsedItems::stRead;
        --Talk->UnreadCount;
        Talk->Reformat(false);
    }

    void FormClicked(TObject* sender)
    {
        // The sender is the live control, and the lookup leads back to the HTML input it stands
        // for. Radio buttons and the consent box arrive here too and are dropped by the name test,
        // as is a control without an input item.
        auto* item = dynamic_cast<TRFHTMLInput*>(FindRFItemOfControl(Request->Root.get(), static_cast<TControl*>(sender)));
        if (!item || item->Attributes.GetValue("name") != "send")
            return;
        ++SendClicks;
        // Cleared first so that no value of an earlier click survives in the new set.
        Sent.Clear();
        CollectFormValues(Request->Root.get(), Sent);
        std::string text = Sent.ToTaggedText();
        // The tagged text may span several lines, and the status shows one. Only this copy is
        // changed, while Sent keeps its values as collected.
        for (char& c : text)
            if (c == '\r' || c == '\n')
                c = ' ';
        Status->SetCaption(W("Отправлено: ") + text);
    }

    void LinkClicked(TRFControl* view, TRFItem* item)
    {
        // The index counts within the clicked view's own link list, which is why the view is
        // passed along. With three entries, 1 and 2 are accepted, while 0 and negative numbers
        // count as no link.
        if (item && item->LinkIndex > 0 && item->LinkIndex < view->Links.Count())
            Status->SetCaption(W("Ссылка: ") + view->Links[item->LinkIndex]);
    }
};

// The served picture of the conversation: waits until its download ended,
// then checks the entry took the picture and its bars are on the view.
// Answers false (with the reason on stderr) when it did not arrive.
bool ServedPictureShown(TMarkupPage* page)
{
    // Each step passes a null or -1 on to the next, so the single test of the entry covers a
    // missing view, style set, list or name.
    TRFStyles* styles = page->Message ? page->Message->RFStyles() : nullptr;
    TRFPictureList* list = styles ? styles->Pictures() : nullptr;
    const int index = list ? list->IndexOfName(page->PictureUrl) : -1;
    TRFPictureObj* entry = index >= 0 ? list->GetPicture(index) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "markup page: the conversation has no entry for %s\n", page->PictureUrl.c_str());
        return false;
    }
    // Ends as soon as the state leaves pending and after 20 seconds at the latest. The result is
    // not needed, because the state itself is tested below.
    RunFor(20000, [&] { return entry->State != kPicPending; });
    // Gives the view time to lay out and paint the picture before its pixels are counted.
    RunFor(300);
    if (entry->State != kPicPresent || entry->Width != 150 || entry->Height != 70) {
        std::fprintf(stderr, "markup page: the served picture did not arrive (state %d, %dx%d)\n",
                     int(entry->State), entry->Width, entry->Height);
        return false;
    }
    // The conversion gives the grabbed image one known pixel format. The comparison then masks out
    // the top byte, so only red, green and blue count.
    const QImage shown = page->Message->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int bar = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            bar += (shown.pixel(x, y) & 0xFFFFFF) == (kServedBarColor & 0xFFFFFF);
    if (bar < kServedBarPixels) {
        std::fprintf(stderr, "markup page: the served picture is not drawn (%d bar pixels)\n", bar);
        return false;
    }
    return true;
}

// A left click at the point of the widget, as the window system sends it.
void ClickAt(QWidget* w, QPoint p)
{
    // Mouse events carry the point twice, relative to the widget and to the screen, and handlers
    // may read either.
    const QPointF local(p), global(w->mapToGlobal(p));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sending is synchronous and does not take ownership, so the event can live on the stack.
    // Posting it would need a heap object.
    QApplication::sendEvent(w, &press);
    // The last button argument tells which buttons are still held: the left one during the press,
    // none after the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Sends a press and a release per character straight to the widget. The key code is 0 and only the
// text is filled in, so this suits printable characters but not keys such as Enter.
void TypeInto(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &down);
        QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &up);
    }
}

// In a real window: the sum is typed, the urgent radio button and the
// consent box clicked, the form sent; the values must come back.
int RealWindowRun(TMarkupPage* page, const std::string& path)
{
    page->BringToFront();
    // Goes on as soon as the window is visible and active, since focus can be given reliably only
    // then.
    RunFor(3000, [&] { return page->Widget()->isVisible() && page->Widget()->isActiveWindow(); });
    // The result is kept rather than returned at once, so the form is still tested and one run
    // reports both kinds of failure.
    const bool pictureOk = ServedPictureShown(page);
    TFSEdit* sum = nullptr;
    TRadioButtonForRF* urgent = nullptr;
    TCheckBox* agree = nullptr;
    TControl* send = nullptr;
    for (int i = 0; i < page->Request->ControlCount(); ++i) {
        TControl* c = page->Request->Controls(i);
        // The controls carry no form names themselves, so each is traced back to its HTML input.
        // Both urgency buttons are named "urg", and the value "u" picks the right one. A control
        // of an unexpected class leaves its pointer null and is reported as missing.
        auto* item = dynamic_cast<TRFHTMLInput*>(FindRFItemOfControl(page->Request->Root.get(), c));
        if (!item)
            continue;
        const std::string name = item->Attributes.GetValue("name");
        if (name == "sum")
            sum = dynamic_cast<TFSEdit*>(c);
        else if (name == "urg" && item->Attributes.GetValue("value") == "u")
            urgent = dynamic_cast<TRadioButtonForRF*>(c);
        else if (name == "agree")
            agree = dynamic_cast<TCheckBox*>(c);
        else if (name == "send")
            send = c;
    }
    if (!sum || !urgent || !agree || !send) {
        std::fprintf(stderr, "markup page: the form's controls are missing\n");
        return 1;
    }
    // The field gets the focus and a moment to process it before the keys are sent.
    sum->SetFocus();
    RunFor(200);
    TypeInto(sum->Widget(), "250000");
    // Six pixels from the left edge at half height hits the round mark itself, not just the
    // caption beside it.
    ClickAt(urgent->Widget(), QPoint(6, urgent->Height() / 2));
    ClickAt(agree->Widget(), QPoint(6, agree->Height() / 2));
    ClickAt(send->Widget(), QPoint(send->Width() / 2, send->Height() / 2));
    RunFor(500, [&] { return page->SendClicks > 0; });
    // Has to run before the comparison below, which expects no unread message left of the two that
    // FillTalk leaves.
    page->Talk->Activated();
    RunFor(300);
    // The sum, urgency and consent come from the simulated input, while "usd" and "2" are the
    // form's own defaults.
    const bool ok = page->Sent.GetValue("sum") == "250000" && page->Sent.GetValue("urg") == "u" &&
                    page->Sent.GetValue("agree") == "yes" && page->Sent.GetValue("cur") == "usd" &&
                    page->Sent.GetValue("acc") == "2" && page->Talk->UnreadCount == 0;
    if (!ok)
        std::fprintf(stderr, "markup page: the form read back %s, unread %d\n", page->Sent.ToTaggedText().c_str(),
                     page->Talk->UnreadCount);
    // Taken even when the values are wrong, so the picture shows the failed state. If the screen
    // cannot be grabbed, the page's own widget is rendered instead.
    QImage screen = GrabScreen();
    if (!path.empty() && !SavePng(screen.isNull() ? page->Widget()->grab().toImage() : screen, path))
        return 1;
    return ok && pictureOk ? 0 : 1;
}

}  // namespace

// The server is a local object, so it keeps running until the function returns, after the page has
// been freed. Both screenshot modes turn their checks into the exit code, and the interactive mode
// answers 0.
int RunMarkupPage(const std::string& screenshot, bool realWindow)
{
    // The conversation's picture comes from a web server on loopback,
    // through the picture download cache as in the client.
    TChartServer server;
    const std::string pictureUrl = server.Start();
    // A failed start is only reported here. The page still opens, and its message then simply has
    // no picture line.
    if (pictureUrl.empty())
        std::fprintf(stderr, "markup page: the loopback picture server did not start\n");
    auto* page = NewForm<TMarkupPage>(nullptr, pictureUrl);
    page->Show();
    int result = 0;
    if (realWindow) {
        result = RealWindowRun(page, screenshot);
    } else if (!screenshot.empty()) {
        RunFor(300);
        const bool pictureOk = ServedPictureShown(page);
        // Saving stands first in the condition, so the screenshot is written even when the picture
        // did not arrive.
        result = SavePng(page->Widget()->grab().toImage(), screenshot) && pictureOk ? 0 : 1;
    } else {
        Application->SetMainForm(page);
        Application->Run();
        FreeCacheControl();
        return 0;
    }
    // The page goes before the cache control, so no view is left that could still ask for a cached
    // picture.
    page->Free();
    FreeCacheControl();
    return result;
}
