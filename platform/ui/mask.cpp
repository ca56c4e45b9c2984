/*
 * Sends the refusal beep through one replaceable handler and translates an edit mask into the line
 * edit's input mask. The mask string is kept whole and translated either when it is set on an
 * existing widget or when the widget is created, so the mask may be set before or after creation.
 */
#include "platform/ui/mask.h"

#include <QApplication>
#include <QLineEdit>

namespace {

std::function<void(uint32_t)> g_beep;

}  // namespace

void MessageBeep(uint32_t type)
{
    if (g_beep)
        g_beep(type);
    else
        QApplication::beep();
}

std::function<void(uint32_t)> SetMessageBeepHandler(std::function<void(uint32_t)> handler)
{
    // After the swap the parameter holds the previous handler, which a caller can keep and put
    // back later.
    std::swap(g_beep, handler);
    return handler;
}

TMaskEdit::TMaskEdit(TComponent* AOwner) : TEdit(AOwner) {}

void TMaskEdit::SetEditMask(const std::string& mask)
{
    FEditMask = mask;
    if (WidgetAllocated())
        ApplyMask();
}

void TMaskEdit::InitWidget()
{
    TEdit::InitWidget();
    ApplyMask();
}

// Turns the classic mask into Qt's input mask: the pattern up to the first
// ';' with '9' and '0' as digits, the blank character from the third field.
void TMaskEdit::ApplyMask()
{
    // Without a ';' the whole string is the pattern. "!99:99;0;0" gives the pattern "!99:99", the
    // blank '0' and the Qt mask "99\:99;0".
    std::string pattern = FEditMask.substr(0, FEditMask.find(';'));
    FBlank = '_';
    size_t second = FEditMask.find(';');
    if (second != std::string::npos) {
        size_t third = FEditMask.find(';', second + 1);
        if (third != std::string::npos && third + 1 < FEditMask.size())
            FBlank = FEditMask[third + 1];
    }
    QString qmask;
    for (char c : pattern) {
        if (c == '!' || c == '>' || c == '<')
            continue;
        if (c == '9') qmask += '9';
        else if (c == '0') qmask += '0';
        else {
            qmask += '\\';
            qmask += QChar(char16_t(uint8_t(c)));
        }
    }
    // An empty mask must stay empty: that is what turns masking off in QLineEdit.
    if (!qmask.isEmpty())
        qmask += ';' + QString(QChar(char16_t(uint8_t(FBlank))));
    LineEdit()->setInputMask(qmask);
}
