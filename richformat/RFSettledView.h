#pragma once
// A view that settles: laying a view out can show or hide its scroll bar,
// which resizes the view, which lays it out again from within the handling
// of that resize. A document whose height depends on the bar's width (or
// on the layout before) could toggle the bar for ever; layouts nested more
// than kMaxNestedLayouts messages deep are skipped, so the bar stays as the
// last layout set it.
//
// GUI thread.

#include "platform/ui/messages.h"

template <class Base>
class TRFSettledView : public Base {
public:
    using Base::Base;

    static constexpr int kMaxNestedLayouts = 3;

    int Reformat(bool onlyIfWidthChanged) override
    {
        if (FMessageDepth > kMaxNestedLayouts)
            return 0;
        return Base::Reformat(onlyIfWidthChanged);
    }
    // Messages being handled on the stack.
    int MessageDepth() const { return FMessageDepth; }

protected:
    void WndProc(TMessage& message) override
    {
        ++FMessageDepth;
        try {
            Base::WndProc(message);
        } catch (...) {
            --FMessageDepth;
            throw;
        }
        --FMessageDepth;
    }

private:
    int FMessageDepth = 0;
};
