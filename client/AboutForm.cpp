// The About box.

#include "client/AboutForm.h"

#include <QProcess>
#include <QWidget>
#include <QStringList>

#include <algorithm>

#include "SDK/UnitLog.h"
#include "SDK/UnitPath.h"
#include "SDK/gui/ProgramResources.h"
#include "client/settings/SettingsDialog.h"
#include "controls/FormControllers.h"
#include "controls/PosControls.h"
#include "controls/WTButton.h"
#include "platform/core/cp1251.h"
#include "platform/os/shell.h"
#include "platform/ui/graphics.h"
#include "platform/ui/messages.h"

namespace {

// Room the box keeps free along its edges.
constexpr int kAboutBorder = 8;
// Fits the lowest control on the panel: bClose starts at 117 and is 25 high, so it ends at 142,
// with 3 pixels to spare.
constexpr int kMainPanelHeight = 145;
// Gap between a link and the label before it.
constexpr int kLinkGap = 10;
constexpr TColor kLinkColor = clBlue;

// The single box, or null while there is none. GetFormAbout fills it; the form clears it on its
// way out, so the next request builds a new one.
TFormAbout* g_formAbout = nullptr;

// These settings belong to the program, not to a box, so they survive its closing. An empty
// function selects the built-in action in lWebSiteUrlClick.
TAboutAction g_openWebSite;
std::function<void()> g_sendLog;
std::function<void()> g_checkUpdates;
// Read at the moment the support link is clicked, so a change also reaches a box that is already
// open.
std::string g_supportAddress;

// Starts this program once more with the support-mail switch; that copy
// hands the log file to the mail program and ends. The box does not wait.
void StartSupportMail()
{
    std::vector<std::string> argv = SupportMailCommandLine(GetProgramFile(), g_supportAddress);
    QStringList args;
    // Starts at 1 because element 0 is the program itself, which startDetached takes separately.
    for (size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    // The result tells only whether the process started; what the copy does afterwards is not
    // known here.
    if (!QProcess::startDetached(QString::fromStdString(argv[0]), args))
        WriteLog("About: the support mail did not start");
}

}  // namespace

// ---------------------------------------------------------------- picture

TAboutImage::TAboutImage(TComponent* owner)
    : TGraphicControl(owner), FPicture(std::make_unique<TPicture>())
{
}

TAboutImage::~TAboutImage() = default;

void TAboutImage::Paint()
{
    TGraphic* g = FPicture->Graphic();
    // Nothing has been loaded yet, so the area stays unpainted.
    if (!g)
        return;
    // Centres the picture: 300 pixels wide in a control of 314 gives a left offset of 7. A picture
    // larger than the control gets a negative offset and is cut equally on both sides.
    Canvas()->Draw((Width() - g->Width()) / 2, (Height() - g->Height()) / 2, g);
}

// ---------------------------------------------------------------- box

TFormAbout::TFormAbout(TComponent* owner) : TForm(owner)
{
    SetName("FormAbout");
    SetBorderStyle(bsDialog);
    SetClientWidth(330);
    SetClientHeight(307);
    SetPosition(poScreenCenter);
    // Lets the form see Escape before the focused control does; FormKeyDown depends on it.
    SetKeyPreview(true);
    OnCreate = TNotifyEvent(this, &TFormAbout::FormCreate);
    OnClose = TCloseEvent(this, &TFormAbout::FormClose);
    OnDestroy = TNotifyEvent(this, &TFormAbout::FormDestroy);
    OnKeyDown = TKeyEvent(this, &TFormAbout::FormKeyDown);

    ImageAbout = new TAboutImage(this);
    ImageAbout->SetName("ImageAbout");
    ImageAbout->SetParent(this);
    // Height 0 until Setup knows the picture; pMain starts at the same top for that reason and is
    // moved below it by PlaceControls.
    ImageAbout->SetBounds(kAboutBorder, kAboutBorder, 330 - 2 * kAboutBorder, 0);

    pMain = new TPanel(this);
    pMain->SetName("pMain");
    pMain->SetParent(this);
    pMain->SetBevelOuter(bvNone);
    pMain->SetBounds(kAboutBorder, kAboutBorder, 330 - 2 * kAboutBorder, kMainPanelHeight);

    // The tops, 21 pixels apart, are final. The lefts of the three links are only provisional,
    // since PlaceControls derives them from the real text widths.
    lAppNameWithVer = NewLabel("lAppNameWithVer", 1, 10);
    lFixedText = NewLabel("lFixedText", 1, 31);
    lWebSite = NewLabel("lWebSite", 1, 52);
    lWebSite->SetCaption("Web-site:");
    lWebSiteUrl = NewLabel("lWebSiteUrl", 57, 52);
    LinkUpdate = NewLabel("LinkUpdate", 175, 52);
    LinkUpdate->SetCaption(W("проверить обновления"));
    lTech = NewLabel("lTech", 0, 73);
    lTech->SetCaption(W("Техподдержка: "));
    lTechLink = NewLabel("lTechLink", 88, 73);
    lTechLink->SetCaption(W("отправить отчет (Log-файл)"));
    // The links share one set of handlers, which tell them apart by the sender; a further link
    // also needs a branch in lWebSiteUrlClick.
    for (TLabel* link : {lWebSiteUrl, LinkUpdate, lTechLink}) {
        link->Font()->SetColor(kLinkColor);
        link->SetCursor(crHandPoint);
        link->OnClick = TNotifyEvent(this, &TFormAbout::lWebSiteUrlClick);
        link->OnMouseEnter = TNotifyEvent(this, &TFormAbout::lWebSiteUrlMouseEnter);
        link->OnMouseLeave = TNotifyEvent(this, &TFormAbout::lWebSiteUrlMouseLeave);
    }

    bClose = new TWTButton(this);
    bClose->SetName("bClose");
    bClose->SetParent(pMain);
    bClose->SetBounds(120, 117, 82, 25);
    bClose->SetCaption(W("Закрыть"));
    bClose->SetDefault(true);
    bClose->SetModalResult(mrOk);
    bClose->OnClick = TNotifyEvent(this, &TFormAbout::bCloseClick);
}

TFormAbout::~TFormAbout()
{
    // The comparison keeps the destruction of some other instance from clearing the pointer to the
    // current box.
    if (g_formAbout == this)
        g_formAbout = nullptr;
}

// The form owns the label, while pMain shows it, so left and top count from the panel's corner.
TLabel* TFormAbout::NewLabel(const char* name, int left, int top)
{
    auto* l = new TLabel(this);
    l->SetName(name);
    l->SetParent(pMain);
    l->SetLeft(left);
    l->SetTop(top);
    return l;
}

void TFormAbout::FormCreate(TObject*)
{
    SetCaption(W("О программе - ") + W("Тивокс"));
    // Provisional text: Setup replaces the whole caption, with the version in place of "%s".
    lAppNameWithVer->SetCaption(W("Тивокс  (%s)"));
    // With no name remembered, the first Setup that names a picture loads it.
    FPictureName.clear();
    auto* focus = new TFocusController(this);
    focus->SetForm(this);
}

void TFormAbout::FormClose(TObject*, TCloseAction& action)
{
    // Closing destroys the box, so callers must not keep its pointer but ask GetFormAbout again.
    action = caFree;
    Hide();
}

void TFormAbout::FormDestroy(TObject*)
{
    if (g_formAbout == this)
        g_formAbout = nullptr;
}

void TFormAbout::bCloseClick(TObject*) { Close(); }

void TFormAbout::FormKeyDown(TObject*, uint16_t& key, TShiftState shift)
{
    bool modifier = shift.Contains(ssShift) || shift.Contains(ssCtrl) || shift.Contains(ssAlt);
    if (key == VK_ESCAPE && !modifier) {
        // Zero marks the key as handled. Escape with Shift, Ctrl or Alt passes through unchanged.
        key = 0;
        Close();
    }
}

void TFormAbout::lWebSiteUrlMouseEnter(TObject* sender)
{
    // Works on a copy of the style set and writes it back, so other styles such as bold are kept.
    if (auto* l = dynamic_cast<TLabel*>(sender))
        l->Font()->SetStyle(TFontStyles(l->Font()->Style()) << fsUnderline);
}

void TFormAbout::lWebSiteUrlMouseLeave(TObject* sender)
{
    if (auto* l = dynamic_cast<TLabel*>(sender))
        l->Font()->SetStyle(TFontStyles(l->Font()->Style()) >> fsUnderline);
}

void TFormAbout::lWebSiteUrlClick(TObject* sender)
{
    if (sender == lWebSiteUrl) {
        // The address comes from the label, so the click opens exactly what the user sees.
        if (g_openWebSite)
            g_openWebSite(lWebSiteUrl->Caption());
        else
            OpenDocument(lWebSiteUrl->Caption(), true);
    } else if (sender == LinkUpdate) {
        if (g_checkUpdates)
            g_checkUpdates();
        else
            ShowSettingsDialog(2);
    } else if (sender == lTechLink) {
        if (g_sendLog)
            g_sendLog();
        else
            StartSupportMail();
    }
}

void TFormAbout::LoadPicture(const std::string& name)
{
    // "JPG_" pictures are JPEG data, the rest bitmaps; both are read by
    // their content. A picture that cannot be read leaves the old one.
    std::string_view bytes = FindProgramResource(TResourceKind::Bitmap, name);
    if (bytes.empty())
        return;
    try {
        ImageAbout->Picture()->LoadFromData(std::string(bytes));
        // Reached only when the data was read: a failed load throws past it and leaves the count
        // alone.
        ++FPictureLoads;
    } catch (const std::exception& e) {
        WriteLog("About: picture " + name + " not loaded: " + e.what());
    }
}

void TFormAbout::Setup(const std::string& webSite, const std::string& appName,
                       const std::string& pictureName, const std::string& nameFormat)
{
    SetCaption(W("О программе - ") + appName);
    // Repeated calls with the same name do not decode the picture again. The name is stored before
    // loading, so this holds after a failed load too.
    if (pictureName != FPictureName) {
        FPictureName = pictureName;
        LoadPicture(pictureName);
    }
    ImageAbout->SetHeight(ImageAbout->Picture()->Height());

    std::string version = FormatFileVersion(GetProgramFile());
    std::string caption = nameFormat;
    // Only the first "%s" is replaced; a format without one is shown as it stands. "App (%s)" with
    // version 1.2 becomes "App (1.2)".
    if (size_t at = caption.find("%s"); at != std::string::npos)
        caption.replace(at, 2, version);
    lAppNameWithVer->SetCaption(caption);

    lFixedText->SetCaption(W("Корпоративная сеть обмена сообщениями"));
    lWebSite->SetCaption("Web-site:");
    lWebSiteUrl->SetCaption(webSite);
    // Without a configured address the row would read "Web-site:" and
    // nothing: it shows only what it has.
    lWebSiteUrl->SetVisible(!webSite.empty());
    // The label also introduces the update link, so it disappears only when both the address and
    // that link are absent.
    lWebSite->SetVisible(!webSite.empty() || LinkUpdate->Visible());
    // Must come last: the layout measures the captions, visibility and picture set above.
    PlaceControls();
}

void TFormAbout::PlaceControls()
{
    // Left to right, as each position builds on the previous one. A label at 1, 50 wide, puts the
    // address at 61; an address 100 wide puts the update link at 171.
    lWebSiteUrl->SetLeft(lWebSite->Left() + lWebSite->Width() + kLinkGap);
    LinkUpdate->SetLeft(lWebSiteUrl->Left() + lWebSiteUrl->Width() + kLinkGap);
    lTechLink->SetLeft(lTech->Left() + lTech->Width() + kLinkGap);

    // While the update link is hidden the web address ends the row.
    TLabel* rowEnd = LinkUpdate->Visible() ? LinkUpdate : lWebSiteUrl;
    // The widest of the picture and the text rows wins. Each row counts its left margin twice to
    // leave the same room on the right: a caption at 1, 200 wide, needs 202.
    int width = ImageAbout->Picture()->Width();
    width = std::max(width, 2 * lAppNameWithVer->Left() + lAppNameWithVer->Width());
    width = std::max(width, 2 * lFixedText->Left() + lFixedText->Width());
    width = std::max(width, lWebSite->Left() + rowEnd->Left() + rowEnd->Width());
    width = std::max(width, 2 * lTech->Left() + lTechLink->Left() + lTechLink->Width());
    int picture = ImageAbout->Picture()->Height();

    // The border is added on both sides: content 314 wide with a picture 150 high gives a client
    // area of 330 by 311.
    SetClientWidth(width + 2 * kAboutBorder);
    SetClientHeight(picture + kMainPanelHeight + 2 * kAboutBorder);
    ImageAbout->SetBounds(kAboutBorder, kAboutBorder, width, picture);
    pMain->SetBounds(kAboutBorder, kAboutBorder + picture, width, kMainPanelHeight);

    // The button's left was fixed in the constructor, before the panel's width was known, so it is
    // placed again now that the width is final.
    TControl* const row[] = {bClose};
    CenterControlsInRow(6, row, 0);
}

void TFormAbout::BringUp()
{
    // Qt applies a change of modality only to a hidden window, so a box already on screen keeps
    // the one it has.
    if (!Visible()) {
        // A box of a window is modal to it (and to nothing else), so it
        // cannot fall behind it.
        Widget()->setWindowModality(PopupParent() ? Qt::WindowModal : Qt::NonModal);
    }
    PresentForm(this);
    SetForegroundWindow(Handle());
}

// ---------------------------------------------------------------- access

TFormAbout* GetFormAbout(TCustomForm* over)
{
    if (!g_formAbout) {
        // The main form as owner takes the box down with it; before there is a main form,
        // Application owns it.
        TComponent* owner = Application->MainForm();
        if (!owner)
            owner = Application;
        g_formAbout = NewForm<TFormAbout>(owner);
    }
    // Set on each call, so an existing box moves to the new caller's window. Null leaves it
    // without one, and BringUp then shows it non-modal.
    g_formAbout->SetPopupParent(over);
    return g_formAbout;
}

// Null when no box exists; unlike GetFormAbout it does not create one.
TFormAbout* FormAboutInstance() { return g_formAbout; }

void SetAboutOpenWebSite(TAboutAction action) { g_openWebSite = std::move(action); }
void SetAboutSendLogToSupport(std::function<void()> action) { g_sendLog = std::move(action); }
void SetAboutCheckUpdates(std::function<void()> action) { g_checkUpdates = std::move(action); }
void SetAboutSupportAddress(const std::string& address) { g_supportAddress = address; }

std::vector<std::string> SupportMailCommandLine(const std::string& program,
                                                const std::string& address)
{
    // The address is converted because StartSupportMail turns the arguments into QString with
    // fromStdString, which expects UTF-8. The quotes are part of the argument itself.
    return {program, "-SUPPORTMAIL", "-EMAIL=\"" + cp1251_to_utf8(address) + "\""};
}

