#pragma once
// The About box: the product's picture, its name with the program version,
// a fixed line of text, the product's web address as a link, the link that
// opens the update page of the settings window and the link that sends the log
// file to the technical support. One box at most; closing frees it.
//
// GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TPicture;
class TWTButton;

// The product picture of the box: sized to its picture, drawn centred.
class TAboutImage : public TGraphicControl {
public:
    explicit TAboutImage(TComponent* owner = nullptr);
    ~TAboutImage() override;
    TPicture* Picture() { return FPicture.get(); }

protected:
    void Paint() override;

private:
    std::unique_ptr<TPicture> FPicture;
};

class TFormAbout : public TForm {
public:
    explicit TFormAbout(TComponent* owner = nullptr);
    ~TFormAbout() override;

    TAboutImage* ImageAbout = nullptr;
    TPanel* pMain = nullptr;
    TLabel* lAppNameWithVer = nullptr;
    TLabel* lFixedText = nullptr;
    TLabel* lWebSite = nullptr;
    TLabel* lWebSiteUrl = nullptr;
    TLabel* LinkUpdate = nullptr;
    TLabel* lTech = nullptr;
    TLabel* lTechLink = nullptr;
    TWTButton* bClose = nullptr;

    // Fills the box: caption, picture (loaded only when its name changed),
    // the name by format from the program version, the web address, the
    // positions of the links and the size of the box. Texts are windows-1251.
    void Setup(const std::string& webSite, const std::string& appName,
               const std::string& pictureName, const std::string& nameFormat);
    // Shows the box, restores it when minimised and activates it.
    void BringUp();

    // The name of the picture now shown; empty until Setup loads one.
    const std::string& PictureName() const { return FPictureName; }
    // How many times a picture was loaded (tests: no reload for the same name).
    int PictureLoads() const { return FPictureLoads; }

    void FormCreate(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
    void FormDestroy(TObject* sender);
    void FormKeyDown(TObject* sender, uint16_t& key, TShiftState shift);
    void bCloseClick(TObject* sender);
    void lWebSiteUrlClick(TObject* sender);
    void lWebSiteUrlMouseEnter(TObject* sender);
    void lWebSiteUrlMouseLeave(TObject* sender);

private:
    TLabel* NewLabel(const char* name, int left, int top);
    void LoadPicture(const std::string& name);
    void PlaceControls();

    std::string FPictureName;
    int FPictureLoads = 0;
};

// The box, made on first use with the main form (or the application) as
// owner. Its window belongs to `over` (none: to no window): the main window
// stays on top of other windows, and a box of its own stays above it and
// is modal to it, where an unowned box would open under it.
TFormAbout* GetFormAbout(TCustomForm* over = nullptr);
// The box now open, or nullptr.
TFormAbout* FormAboutInstance();

// What the links do. The defaults open the web address on the desktop and
// start this program once more with the support-mail switch; the update
// link opens the settings window on its "Обновления" page. Tests replace
// them; an empty function restores the default.
using TAboutAction = std::function<void(const std::string& text)>;
void SetAboutOpenWebSite(TAboutAction action);
void SetAboutSendLogToSupport(std::function<void()> action);
void SetAboutCheckUpdates(std::function<void()> action);

// The support address the log goes to (windows-1251); empty until the
// configuration sets it.
void SetAboutSupportAddress(const std::string& address);
// The command line that sends the log file to the support address: the
// program itself with -SUPPORTMAIL and -EMAIL="address".
std::vector<std::string> SupportMailCommandLine(const std::string& program,
                                                const std::string& address);

