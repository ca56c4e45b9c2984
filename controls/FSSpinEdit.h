#pragma once
// TFSSpinEdit, a flat edit for a number with a pair of arrows (TWTUpDown)
// at its right edge: an integer, a decimal number with a fixed count of
// decimals, or a hexadecimal integer, kept within MinValue..MaxValue
// (equal limits: no limits), stepped by Increment with the arrows or the
// arrow keys; typing takes only characters that can belong to such a
// number. A text that is not a number reads as MinValue.
//
// GUI thread only.

#include "controls/FlatStyle.h"
#include "platform/ui/updown.h"

enum TValueType { vtInteger, vtFloat, vtHex };

// The arrows of the spin edit: every press or auto-repeat step is one
// click (next or previous); the position goes back to 0 at once.
class TWTUpDown : public TUpDown {
public:
    explicit TWTUpDown(TComponent* AOwner = nullptr);
    TUDClickEvent OnArrowClick;

protected:
    void Changed(TUDBtnType button) override;

private:
    bool FHandling = false;
};

class TFSSpinEdit : public TFSEdit {
public:
    explicit TFSSpinEdit(TComponent* AOwner = nullptr);
    ~TFSSpinEdit() override;

    double Value();
    void SetValue(double v);
    // v limited to MinValue..MaxValue (unchanged when they are equal).
    double CheckValue(double v) const;
    TValueType ValueType() const { return FValueType; }
    void SetValueType(TValueType t);
    int Decimal() const { return FDecimal; }
    void SetDecimal(int count);
    double Increment() const { return FIncrement; }
    void SetIncrement(double v) { FIncrement = v; }
    double MinValue() const { return FMinValue; }
    void SetMinValue(double v) { FMinValue = v; }
    double MaxValue() const { return FMaxValue; }
    void SetMaxValue(double v) { FMaxValue = v; }
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool on) { FEditorEnabled = on; }
    bool ArrowKeys() const { return FArrowKeys; }
    void SetArrowKeys(bool on);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);
    // The separator typed for ',' and '.' and written in decimal values
    // (the Russian settings' one by default).
    char DecimalSeparator;
    TWTUpDown* Button() const { return FButton; }

    virtual bool IsValidChar(char key);
    virtual void UpClick(TObject* Sender);
    virtual void DownClick(TObject* Sender);

    TNotifyEvent OnTopClick;
    TNotifyEvent OnBottomClick;

protected:
    void InitWidget() override;
    void Change() override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char& Key) override;
    void DoExit() override;
    void EnabledChanged() override;
    void FontChanged() override;
    void Resize() override;

private:
    void ArrowClick(TObject* Sender, TUDBtnType button);
    void PlaceArrows();
    void WriteText(const std::string& s);
    int MinHeight();

    TValueType FValueType = vtInteger;
    int FDecimal = 2;
    double FIncrement = 1;
    double FMinValue = 0, FMaxValue = 0;
    bool FEditorEnabled = true;
    bool FArrowKeys = true;
    TAlignment FAlignment = taLeftJustify;
    bool FSuppressChange = false;
    TWTUpDown* FButton = nullptr;
};
