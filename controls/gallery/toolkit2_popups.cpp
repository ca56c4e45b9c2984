// The right half of the gallery's second toolkit page: a time edit with
// its half-hour list open, an edit with its suggestion list open, a balloon
// hint at an edit, a link label and a row of buttons laid out by the row
// functions. Texts are the client's windows-1251 bytes.
//
// The lists and the balloon are windows of their own. Once the form is on
// the screen they open for real, and a picture of each is also painted
// into the page at the same place, so that a picture of the form alone
// shows them as well.

#include "controls/gallery/toolkit2.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "controls/DDEdit.h"
#include "controls/PosControls.h"
#include "controls/WTBalloonHint.h"
#include "controls/WTDateEdit.h"
#include "controls/gallery/gallery_util.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace {

const char* const kPopupsTitle = "\xcf\xee\xe4\xf1\xea\xe0\xe7\xea\xe8 \xe8 \xe2\xf0\xe5\xec\xff";  // Подсказки и время
const char* const kTimeLabel = "\xcd\xe0\xef\xee\xec\xed\xe8\xf2\xfc \xe2:";  // Напомнить в:
const char* const kSearchLabel = "\xca\xee\xed\xf2\xe0\xea\xf2:";  // Контакт:
const char* const kPhoneLabel = "\xd2\xe5\xeb\xe5\xf4\xee\xed:";  // Телефон:
const char* const kBalloonHeader = "\xce\xf8\xe8\xe1\xea\xe0 \xe2\xe2\xee\xe4\xe0";  // Ошибка ввода
const char* const kBalloonText =
    "\xc4\xee\xef\xf3\xf1\xf2\xe8\xec\xfb \xf2\xee\xeb\xfc\xea\xee "
    "\xf6\xe8\xf4\xf0\xfb";  // Допустимы только цифры
const char* const kLink = "\xc7\xe0\xe1\xfb\xeb\xe8 \xef\xe0\xf0\xee\xeb\xfc?";  // Забыли пароль?
const char* const kButtons[] = {"\xce\xca", "\xce\xf2\xec\xe5\xed\xe0",
                                "\xd1\xef\xf0\xe0\xe2\xea\xe0"};  // ОК, Отмена, Справка
const char* const kNames[] = {
    "\xc8\xe2\xe0\xed\xee\xe2 \xc8. \xc8.",          // Иванов И. И.
    "\xc8\xe2\xe0\xed\xee\xe2\xe0 \xc0. \xd1.",      // Иванова А. С.
    "\xc8\xe2\xe0\xf9\xe5\xed\xea\xee \xcf. \xcf.",  // Иващенко П. П.
    "\xc8\xe2\xe8\xed \xc4. \xc4.",                  // Ивин Д. Д.
    "\xc8\xe3\xee\xed\xe8\xed \xc0. \xc0.",          // Игонин А. А.
};

// A picture of a popup window painted into the page where the window is.
class TPopupPicture : public TGraphicControl {
public:
    explicit TPopupPicture(TComponent* owner, const QImage& image, const QRegion& shape)
        : TGraphicControl(owner), FImage(image), FShape(shape)
    {
    }

protected:
    void Paint() override
    {
        QPainter* p = Canvas()->Painter();
        if (!p)
            return;
        p->save();
        if (!FShape.isEmpty())
            p->setClipRegion(FShape);
        p->drawImage(0, 0, FImage);
        p->restore();
    }

private:
    QImage FImage;
    QRegion FShape;
};

// The page's suggestions: names starting with the typed text.
struct TGallerySuggestions : public TComponent {
    using TComponent::TComponent;
    void Items(TObject* sender, std::vector<std::string>& rows)
    {
        const std::string typed = static_cast<TDDEdit*>(sender)->Text();
        for (const char* n : kNames)
            if (!typed.empty() && std::string(n).compare(0, typed.size(), typed) == 0)
                rows.push_back(n);
    }
};

void AddPicture(TForm* form, TWinControl* host, TWinControl* popup)
{
    QWidget* w = popup->Widget();
    TPoint at = host->ScreenToClient({popup->Left(), popup->Top()});
    auto* pic = new TPopupPicture(form, w->grab().toImage(), w->mask());
    pic->SetParent(host);
    pic->SetBounds(at.X, at.Y, popup->Width(), popup->Height());
    pic->BringToFront();
}

struct TPageParts {
    TForm* form;
    TWinControl* host;
    TWTDateEditWithBtn* time;
    TDDEdit* search;
    TEdit* phone;
    TWTBalloonHint* balloon;
};

// Opens the lists and the balloon once the form shows.
void OpenPopups(TPageParts parts, int triesLeft)
{
    if (!parts.form->Showing()) {
        if (triesLeft > 0)
            QTimer::singleShot(50, parts.host->Widget(), [parts, triesLeft] { OpenPopups(parts, triesLeft - 1); });
        return;
    }
    // One edit holds the focus at a time: each list is pictured while open.
    parts.time->SetTimeValue(EncodeTime(9, 10, 0, 0));
    if (parts.time->DropTimeList(0))
        AddPicture(parts.form, parts.host, parts.time->TimeList());
    parts.search->SetFocus();
    parts.search->SetText("\xc8\xe2");  // Ив
    if (parts.search->DropDown())
        AddPicture(parts.form, parts.host, parts.search->List());
    parts.balloon->SetOptions({boUseDefaultIcon, boShowCloseBtn});
    parts.balloon->DefaultIcon = ikError;
    parts.balloon->DefaultBalloonPosition = bpRightDown;
    parts.balloon->ShowBalloon(parts.phone, kBalloonText, kBalloonHeader, 0);
    AddPicture(parts.form, parts.host, parts.balloon->BalloonWindow());
}

}  // namespace

void BuildToolkit2Popups(TForm* form, TWinControl* host)
{
    auto* title = AddLabel(form, host, kPopupsTitle, 8, 8);
    title->Font()->SetStyle({fsBold});

    AddLabel(form, host, kTimeLabel, 300, 300);
    auto* time = new TWTDateEditWithBtn(form);
    time->SetParent(host);
    time->SetBounds(385, 296, 80, 21);

    AddLabel(form, host, kSearchLabel, 8, 36);
    auto* source = new TGallerySuggestions(form);
    auto* search = new TDDEdit(form);
    search->SetParent(host);
    search->SetBounds(110, 32, 150, 21);
    search->OnGetItems = TGetItemsEvent(source, &TGallerySuggestions::Items);

    AddLabel(form, host, kPhoneLabel, 8, 170);
    auto* phone = new TEdit(form);
    phone->SetParent(host);
    phone->SetBounds(110, 166, 150, 21);
    phone->SetText("+7 (495) 12-\xc0\xc1");  // letters where digits belong
    auto* balloon = new TWTBalloonHint(form);

    auto* link = new TLinkLabel(form);
    link->SetParent(host);
    link->SetCaption(kLink);
    link->SetLeft(8);
    link->SetTop(host->ClientHeight() - 70);
    link->SetUrl("https://kyv.example/recover");

    std::vector<TControl*> row;
    for (const char* caption : kButtons) {
        auto* b = new TButton(form);
        b->SetParent(host);
        b->SetCaption(caption);
        b->SetBounds(0, host->ClientHeight() - 36, 80, 25);
        row.push_back(b);
    }
    CenterControlsInRow(8, row.data(), int(row.size()) - 1);

    OpenPopups({form, host, time, search, phone, balloon}, 40);
}
