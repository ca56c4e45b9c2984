// The system colour dialog (see colordlg.h).

#include "platform/ui/colordlg.h"

#include <QColorDialog>

#include <cstdio>
#include <string>

#include "platform/ui/qtglue.h"

// Each run copies the stored custom colours into Qt's shared custom-colour slots, shows a modal
// dialog and writes colour and slots back only if the user accepts; a set hook replaces the whole
// run.
std::function<bool(TColorDialog*)> TColorDialog::ExecuteHook;

TColorDialog::TColorDialog(TComponent* AOwner) : TComponent(AOwner) {}

namespace {

// "ColorA" .. "ColorP".
std::string CustomName(int i) { return std::string("Color") + char('A' + i); }

}  // namespace

bool TColorDialog::Execute()
{
    if (ExecuteHook)
        return ExecuteHook(this);
    for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) {
        std::string v = CustomColors.Values(CustomName(i));
        unsigned rgb = 0;
        // Only six-character values are parsed, so any other length leaves Qt's slot as it was.
        // "FF8000" reads as 0xFF8000 and splits into red 255, green 128 and blue 0.
        if (v.size() == 6 && std::sscanf(v.c_str(), "%6x", &rgb) == 1)
            QColorDialog::setCustomColor(i, QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    }
    QColorDialog dlg(ToQColor(Color));
    dlg.setOption(QColorDialog::DontUseNativeDialog, true);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    Color = FromQColor(dlg.selectedColor());
    CustomColors.Clear();
    for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) {
        QColor c = QColorDialog::customColor(i);
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X%02X%02X", c.red() & 0xFF, c.green() & 0xFF, c.blue() & 0xFF);
        CustomColors.Add(CustomName(i) + "=" + buf);
    }
    return true;
}
