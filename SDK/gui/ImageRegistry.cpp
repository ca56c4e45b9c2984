// The image registry: strips cut into a shared image list, icons and
// composed overlay pictures.

#include "SDK/gui/ImageRegistry.h"

#include <QPainter>

#include <filesystem>

#include "SDK/UnitPath.h"
#include "SDK/gui/ProgramResources.h"
#include "platform/core/cp1251.h"
#include "platform/ui/forms.h"

namespace {

// Standard size of icons made from icon resources before scaling.
constexpr int kStandardIconSize = 32;

// Created by the first AddRefRecourceImages and deleted when the count returns to zero. The free
// functions below answer -1, 0 or null while it is null.
TResourceImages* gImages = nullptr;
int gRefCount = 0;

// Frees a registry still there when the program ends.
struct TRegistryReaper {
    ~TRegistryReaper()
    {
        delete gImages;
        gImages = nullptr;
    }
} gReaper;

// Background for pictures later added with kStripMaskColor: pixels left unpainted rely on fuchsia
// being that mask colour to come out transparent.
QImage FuchsiaImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    return img;
}

// The strip as a bitmap: the file beside the program wins over the
// built-in one. False when neither exists or the picture is broken.
bool LoadStripBitmap(const std::string& name, TBitmap& bmp)
{
    try {
        const std::string path = ImagesFolder() + name + ".bmp";
        std::error_code ec;
        // The choice is made by existence alone: a file that is there but cannot be loaded gives
        // false and does not fall back on the built-in strip.
        if (std::filesystem::is_regular_file(path, ec)) {
            bmp.LoadFromFile(utf8_to_cp1251(path));
        } else {
            std::string_view res = FindProgramResource(TResourceKind::Bitmap, name);
            if (res.empty())
                return false;
            bmp.LoadFromData(std::string(res));
        }
    } catch (const std::exception&) {
        return false;
    }
    return !bmp.Empty();
}

}  // namespace

// ---------------------------------------------------------------- TResourceImages

TResourceImages::TResourceImages() : TResourceImages(true, 16) {}

TResourceImages::TResourceImages(bool addBlank, int size)
    : TComponent(nullptr), FImages(std::make_unique<TImageList>())
{
    FImages->SetSize(size, size);
    // The blank takes index 0, so in a registry made this way index 0 shows nothing and real
    // pictures start at 1.
    if (addBlank) {
        TBitmap blank;
        blank.AssignImage(FuchsiaImage(size, size));
        FImages->AddMasked(&blank, kStripMaskColor);
    }
}

TResourceImages::~TResourceImages() = default;

// The result points into FNames and is not a copy; null means the key has not been registered.
const TResourceImageRec* TResourceImages::Find(const std::string& key) const
{
    auto it = FNames.find(key);
    return it == FNames.end() ? nullptr : &it->second;
}

// Returns the record of a strip, cutting and adding it on first use. Failures are not recorded, so
// a missing strip is looked for again on the next call.
const TResourceImageRec* TResourceImages::LoadStrip(const std::string& name, TImageList* list)
{
    if (!list)
        list = FImages.get();
    // The same strip has different indexes in different lists, so a foreign list's name becomes
    // part of the key. Such lists need distinct names, or they would share records.
    const std::string key = list == FImages.get() ? name : list->Name() + "=>" + name;
    if (const TResourceImageRec* rec = Find(key))
        return rec;
    TBitmap bmp;
    if (!LoadStripBitmap(name, bmp))
        return nullptr;
    const int h = bmp.Height();
    // Frames are square, as wide as the strip is high: 64 x 16 gives 4. A strip narrower than its
    // height gives 0 and is refused.
    const int frames = bmp.Width() / h;
    if (frames <= 0)
        return nullptr;
    // Taken before anything is added, since the count is the index the first new frame will get.
    const int first = list->Count();
    // At matching height the whole strip goes in with one call; otherwise each frame is first
    // placed on a picture of the list's size.
    if (h == list->Height()) {
        if (list->AddMasked(&bmp, kStripMaskColor) < 0)
            return nullptr;
    } else {
        const QImage& strip = bmp.Image();
        // Frames are not scaled. One 12 pixels high in a 16-pixel list starts at y = 4 with bottom
        // alignment, else at 0; one 24 high starts at -8, so its upper 8 rows are cut off.
        const int y = FBottomAlign ? list->Height() - h : 0;
        for (int i = 0; i < frames; ++i) {
            QImage img = FuchsiaImage(list->Width(), list->Height());
            QPainter p(&img);
            p.drawImage(QPoint(0, y), strip, QRect(i * h, 0, h, h));
            // Painting has to be finished before the image is passed on.
            p.end();
            TBitmap one;
            one.AssignImage(img);
            if (list->AddMasked(&one, kStripMaskColor) < 0)
                return nullptr;
        }
    }
    TResourceImageRec rec;
    rec.First = first;
    // End is exclusive: 4 frames from index 5 give First = 5 and End = 9.
    rec.End = first + frames;
    return &(FNames[key] = rec);
}

int TResourceImages::GetImageIndex(const std::string& name, int frame, TImageList* list)
{
    // A negative frame asks for an icon resource instead of a strip. That always goes into the
    // registry's own list, whatever list was passed.
    if (frame < 0)
        return GetIconIndex(name);
    const TResourceImageRec* rec = LoadStrip(name, list);
    // The frame is not compared with the strip's length; a caller that passes too large a number
    // gets an index belonging to a later picture.
    return rec ? rec->First + frame : -1;
}

int TResourceImages::GetIcon(TIcon* icon, const std::string& name, int frame)
{
    const TResourceImageRec* rec = LoadStrip(name, nullptr);
    if (!rec)
        return -1;
    const int index = rec->First + frame;
    if (icon)
        FImages->GetIcon(index, icon);
    return index;
}

int TResourceImages::GetIconIndex(const std::string& name)
{
    // Icons and strips share one name table, so a name already registered as a strip answers with
    // that strip's first frame.
    if (const TResourceImageRec* rec = Find(name))
        return rec->First;
    const int w = FImages->Width(), h = FImages->Height();
    QImage img(w, h, QImage::Format_ARGB32);
    TColor bk = FImages->BkColor() == clNone ? clBtnFace : FImages->BkColor();
    TColor rgb = ColorToRGB(bk);
    // Alpha 0 keeps the background transparent, while its colour is the list's own, or the button
    // face when the list has none.
    img.fill(QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb), 0));
    TIcon icon;
    LoadIconFromResource(&icon, name);
    // A name without a usable icon still adds a transparent picture and is recorded, so the
    // resource is not searched for again.
    if (!icon.Empty()) {
        // The icon's own transparency is the mask; it is drawn stretched to
        // the list's size.
        QPainter p(&img);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(0, 0, w, h), icon.ToImage());
    }
    const int index = FImages->AddImage(img);
    TResourceImageRec rec;
    // An icon's record has End equal to First, unlike a strip's. GetResImageFrames counts such a
    // record as one picture.
    rec.First = rec.End = index;
    rec.Icon = true;
    FNames[name] = rec;
    return index;
}

int TResourceImages::Compose(TImageList* list, int first, int last, int overlay)
{
    const int w = list->Width(), h = list->Height();
    const int n = last - first + 1;
    if (n <= 0)
        return -1;
    TBitmap bmp;
    bmp.AssignImage(FuchsiaImage(w * n, h));
    for (int i = 0; i < n; ++i) {
        list->Draw(bmp.Canvas(), i * w, 0, first + i);
        list->Draw(bmp.Canvas(), i * w, 0, overlay);
    }
    return list->AddMasked(&bmp, kStripMaskColor);
}

// Returns a name, not an index: the composed strip is registered under the key, so GetImageIndex
// finds it like a loaded one. On failure the base name comes back and the caller shows plain
// pictures.
std::string TResourceImages::MakeOverlayStrip(const std::string& name, int n,
                                              const std::string& base)
{
    const std::string key = name + "_" + std::to_string(n) + "@" + base;
    if (Find(key))
        return key;
    const TResourceImageRec* rec = LoadStrip(base, nullptr);
    if (!rec)
        return base;
    // Copied out because the calls below may add entries to FNames. If the base is an icon, End
    // equals First, Compose gets an empty range and the base name is returned.
    const int baseFirst = rec->First, baseEnd = rec->End;
    const int overlay = GetImageIndex(name, n);
    const int first = Compose(FImages.get(), baseFirst, baseEnd - 1, overlay);
    if (first < 0)
        return base;
    TResourceImageRec made;
    made.First = first;
    made.End = first + (baseEnd - baseFirst);
    FNames[key] = made;
    return key;
}

int TResourceImages::GetOverlayIndex(const std::string& name, int n, const std::string& base,
                                     int m)
{
    const std::string key =
        name + "_" + std::to_string(n) + "@" + base + "_" + std::to_string(m);
    if (const TResourceImageRec* rec = Find(key))
        return rec->First;
    // Each lookup may load a strip first. Only a successful composition is recorded, so a failed
    // one is tried again on the next call.
    const int under = GetImageIndex(base, m);
    const int over = GetImageIndex(name, n);
    const int index = Compose(FImages.get(), under, under, over);
    if (index < 0)
        return -1;
    TResourceImageRec made;
    made.First = made.End = index;
    FNames[key] = made;
    return index;
}

int TResourceImages::AlarmBaseIndex()
{
    // A negative value means not found yet, so the lookup is repeated until the strip is
    // available.
    if (FAlarmIndex < 0)
        FAlarmIndex = GetImageIndex("BTN_ALARMS", 1);
    return FAlarmIndex;
}

// ---------------------------------------------------------------- process-wide registry

TResourceImages* AddRefRecourceImages()
{
    if (!gImages)
        gImages = new TResourceImages();
    ++gRefCount;
    return gImages;
}

void RemoveRefRecourceImages()
{
    // Surplus calls cannot take the count below zero, and deleting a null registry does nothing.
    if (gRefCount > 0)
        --gRefCount;
    if (gRefCount == 0) {
        delete gImages;
        gImages = nullptr;
    }
}

TResourceImages* GetResourceImages() { return gImages; }

int GetResImageIndex(const std::string& name, int frame)
{
    return gImages ? gImages->GetImageIndex(name, frame, nullptr) : -1;
}

int GetResImageFrames(const std::string& name)
{
    // This lookup also loads the strip if needed, so the record can be found below.
    if (!gImages || gImages->GetImageIndex(name, 0) < 0)
        return 0;
    const TResourceImageRec* rec = gImages->Find(name);
    if (!rec)
        return 0;
    return rec->End > rec->First ? rec->End - rec->First : 1;
}

int GetResIconIndex(const std::string& name) { return gImages ? gImages->GetIconIndex(name) : -1; }

TImageList* GetResImageList() { return gImages ? gImages->ImageList() : nullptr; }

int AlarmImageIndex(int n)
{
    if (!gImages)
        return -1;
    const int base = gImages->AlarmBaseIndex();
    // n counts from 1: with a base of 10, n = 1 gives 10 and n = 3 gives 12.
    return base < 0 ? -1 : base + n - 1;
}

// If the resource is missing or unreadable the icon keeps its previous picture. Otherwise it
// becomes 32 x 32, stretched if the source is not square.
void LoadIconFromResource(TIcon* icon, const std::string& name)
{
    if (!icon)
        return;
    std::string_view res = FindProgramResource(TResourceKind::Icon, name);
    if (res.empty())
        return;
    QImage img;
    if (!img.loadFromData(reinterpret_cast<const uchar*>(res.data()), int(res.size())))
        return;
    icon->AssignImage(img.scaled(kStandardIconSize, kStandardIconSize, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation));
}

// Nothing is recorded under the name, so each successful call adds the bitmap to the list again.
int AddBitmapFromResource(const std::string& name, TImageList* list)
{
    if (!list)
        return -1;
    std::string_view res = FindProgramResource(TResourceKind::Bitmap, name);
    if (res.empty())
        return -1;
    try {
        TBitmap bmp;
        bmp.LoadFromData(std::string(res));
        return list->AddMasked(&bmp, kStripMaskColor);
    } catch (const std::exception&) {
        return -1;
    }
}

std::string ImagesFolder() { return GetProgramDir() + "Images/"; }

// ---------------------------------------------------------------- TIconChanger

void TIconChanger::SetIcon(const std::string& name, int frame, bool normal)
{
    // Both pictures are stored whatever the state, but the icon is redrawn only if the state being
    // shown is the one changed. Setting the same normal picture again does nothing.
    if (normal) {
        if (name != FNormalName || frame != FNormalFrame) {
            FNormalName = name;
            FNormalFrame = frame;
            if (FState == kNormal)
                ApplyIcon();
        }
    } else {
        FAltName = name;
        FAltFrame = frame;
        if (FState == kAlternate)
            ApplyIcon();
    }
}

void TIconChanger::SetState(int state)
{
    // The mapped state is what gets stored and compared, so two requests that map to the same
    // state draw the icon once.
    const int s = MapState(state);
    if (s != FState) {
        FState = s;
        ApplyIcon();
    }
}

void TIconChanger::WritePicture(TResourceImages* images, TIcon* icon, const std::string& name,
                                int frame)
{
    // An empty name leaves the icon as it is. A negative frame means an icon resource, as in
    // GetImageIndex.
    if (name.empty())
        return;
    if (frame < 0)
        LoadIconFromResource(icon, name);
    else
        images->GetIcon(icon, name, frame);
}

void TIconChanger::ApplyIcon()
{
    TResourceImages* images = GetResourceImages();
    TIcon* icon = GetTargetIcon();
    if (!images || !icon)
        return;
    switch (FState) {
    case kAlarm:
        images->ImageList()->GetIcon(images->AlarmBaseIndex(), icon);
        break;
    case kAlternate:
        // Without an alternate picture the normal one stands in.
        if (!FAltName.empty())
            WritePicture(images, icon, FAltName, FAltFrame);
        else
            WritePicture(images, icon, FNormalName, FNormalFrame);
        break;
    case kNormal:
        WritePicture(images, icon, FNormalName, FNormalFrame);
        break;
    default:
        break;
    }
}

TIcon* TFormIconChanger::GetTargetIcon() { return FForm ? FForm->Icon() : nullptr; }

// A form the user is already looking at shows its normal icon instead of the alarm. This is
// decided only when SetState runs, so the state must be set again after the form leaves the
// foreground.
int TFormIconChanger::MapState(int state)
{
    if (state == kAlarm && FForm && FForm->WindowState() != wsMinimized &&
        GetForegroundWindow() == FForm->Handle())
        return kNormal;
    return state;
}
