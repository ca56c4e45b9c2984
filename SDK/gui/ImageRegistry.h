#pragma once
// The process-wide registry of image strips every window takes its small
// pictures from. A strip is a bitmap of square frames; asking for (strip,
// frame) answers an index into the registry's shared image list. Strips are
// built into the program; a file Images/<name>.bmp beside the program
// replaces the built-in strip of that name. The registry also adds icon
// resources and composes status overlays (one frame drawn over another).
//
// Indexes handed out stay valid for the registry's life: entries are only
// added. A window that shows pictures keeps a reference
// (AddRefRecourceImages / RemoveRefRecourceImages); the read-only functions
// answer -1 or nullptr while there is no registry.
//
// GUI thread only; nothing here raises.

#include <map>
#include <memory>
#include <string>

#include "platform/core/object.h"
#include "platform/core/stringlist.h"
#include "platform/ui/graphics.h"

// One registered strip, icon or composed picture.
struct TResourceImageRec {
    int First = -1;  // index of frame 0 in its list
    int End = -1;    // one past the last frame (== First for single pictures)
    bool Icon = false;
};

class TResourceImages : public TComponent {
public:
    // A 16 x 16 registry with the blank picture at index 0.
    TResourceImages();
    // A size x size registry; with addBlank, image 0 is a fully transparent
    // picture.
    TResourceImages(bool addBlank, int size);
    ~TResourceImages() override;

    TImageList* ImageList() const { return FImages.get(); }
    bool BottomAlign() const { return FBottomAlign; }
    void SetBottomAlign(bool on) { FBottomAlign = on; }

    // Index of frame `frame` of strip `name` in `list` (the registry's own
    // when nullptr); a negative frame asks for the icon resource `name`.
    // -1 when the strip cannot be loaded. The frame is not checked against
    // the strip's length.
    int GetImageIndex(const std::string& name, int frame, TImageList* list = nullptr);
    // Copies frame `frame` of strip `name` into the icon; answers its index,
    // -1 (icon untouched) when the strip cannot be loaded.
    int GetIcon(TIcon* icon, const std::string& name, int frame);
    // Index of the icon resource `name`, added once (a missing resource
    // gives an empty picture).
    int GetIconIndex(const std::string& name);
    // Registers strip `base` with frame n of strip `name` drawn over each of
    // its frames; answers the key to use as a strip name, or `base` when
    // the base strip cannot be loaded.
    std::string MakeOverlayStrip(const std::string& name, int n, const std::string& base);
    // One picture: frame m of `base` with frame n of `name` over it.
    int GetOverlayIndex(const std::string& name, int n, const std::string& base, int m);
    // Frame 1 of BTN_ALARMS.
    int AlarmBaseIndex();

    // The entry registered under a key, or nullptr.
    const TResourceImageRec* Find(const std::string& key) const;

private:
    const TResourceImageRec* LoadStrip(const std::string& name, TImageList* list);
    int Compose(TImageList* list, int first, int last, int overlay);

    std::map<std::string, TResourceImageRec, TCp1251TextLess> FNames;
    std::unique_ptr<TImageList> FImages;
    bool FBottomAlign = false;
    int FAlarmIndex = -1;
};

// Mask colour of every strip.
inline constexpr TColor kStripMaskColor = clFuchsia;

// The process-wide registry: made by the first reference, freed with the
// last.
TResourceImages* AddRefRecourceImages();
void RemoveRefRecourceImages();
TResourceImages* GetResourceImages();
int GetResImageIndex(const std::string& name, int frame);
// How many frames strip `name` has (1 for a single picture); 0 when it
// cannot be loaded or there is no registry.
int GetResImageFrames(const std::string& name);
int GetResIconIndex(const std::string& name);
TImageList* GetResImageList();
// Frame n of BTN_ALARMS.
int AlarmImageIndex(int n);
// Sets the icon to the program's icon resource `name`; errors are ignored.
void LoadIconFromResource(TIcon* icon, const std::string& name);
// Adds the bitmap resource `name` to the list (cut by the list's width,
// fuchsia transparent); first index, -1 on any error.
int AddBitmapFromResource(const std::string& name, TImageList* list);
// Where replacement strips are looked for: the program's folder +
// "Images/" (UTF-8 path).
std::string ImagesFolder();

// Switches an icon between a normal picture, an alternate one and the
// alarm picture. Descendants say which icon (GetTargetIcon) and may map the
// requested state (MapState).
class TIconChanger {
public:
    virtual ~TIconChanger() = default;
    // States.
    static constexpr int kNormal = 0;
    static constexpr int kAlternate = 1;
    static constexpr int kAlarm = 2;

    // Stores the normal (normal = true) or alternate picture and applies it
    // when that picture is showing now.
    void SetIcon(const std::string& name, int frame, bool normal);
    void SetState(int state);
    int State() const { return FState; }

    virtual void ApplyIcon();

protected:
    virtual TIcon* GetTargetIcon() { return nullptr; }
    virtual int MapState(int state) { return state; }

private:
    void WritePicture(TResourceImages* images, TIcon* icon, const std::string& name, int frame);

    std::string FNormalName;
    int FNormalFrame = -1;
    std::string FAltName;
    int FAltFrame = -1;
    int FState = kNormal;
};

class TCustomForm;
// The changer of a form's window icon.
class TFormIconChanger : public TIconChanger {
public:
    explicit TFormIconChanger(TCustomForm* form) : FForm(form) {}

protected:
    TIcon* GetTargetIcon() override;
    // The alarm picture is not shown on a form the user is looking at (not
    // minimised and in the foreground): it shows the normal one there.
    int MapState(int state) override;

private:
    TCustomForm* FForm;
};
