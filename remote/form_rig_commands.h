#pragma once
#include "remote/rig_commands.h"

#include <QPointer>

class TForm1;

// The remote commands on the window: each goes through the window's own command code, and
// reads come from the link's state. Once the window is gone, sets are refused.
class FormRigCommands : public RigCommands {
public:
    explicit FormRigCommands(TForm1 *form);
    ~FormRigCommands() override;

    bool transmitterClaimed() const override;
    bool setFrequencyWord(uint32_t word) override;
    bool setSideband(bool usb) override;
    bool setKeying(bool on) override;
    // The word of the transmitter's latest status report; before one has arrived (the word
    // is still 0), the word last placed in the control report.
    uint32_t frequencyWord() const override;
    bool usb() const override;
    bool keyed() const override;

private:
    QPointer<TForm1> m_form;
};
