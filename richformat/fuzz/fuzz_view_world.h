// The offscreen world of the fuzzers that render into a view: a Qt
// application on the offscreen platform, a shown form and a 400 x 300 view
// on it, made once per fuzzing process.
#pragma once

#include <QApplication>

#include <cstdlib>

#include "platform/ui/forms.h"
#include "richformat/RFControl.h"

struct TFuzzViewWorld {
    explicit TFuzzViewWorld(const char* name)
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char* argv[] = {const_cast<char*>(name), nullptr};
        App = new QApplication(argc, argv);
        Application->Initialize();
        Application->SetShowExceptionDialogs(false);
        Form = NewForm<TForm>(nullptr);
        Form->SetBounds(0, 0, 420, 320);
        View = new TRFControl(Form);
        View->SetParent(Form);
        View->SetBounds(0, 0, 400, 300);
    }
    QApplication* App = nullptr;
    TForm* Form = nullptr;
    TRFControl* View = nullptr;
};
