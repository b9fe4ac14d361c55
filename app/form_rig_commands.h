// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "remote/rig_commands.h"

#include <QPointer>

class TForm1;

// The remote commands on the window: each goes through the window's own command code, and
// reads come from the link's state. Once the window is gone, sets are refused.
class FormRigCommands : public LinkStateRigCommands {
public:
    explicit FormRigCommands(TForm1 *form);
    ~FormRigCommands() override;

    bool transmitterClaimed() const override;
    bool setFrequencyWord(uint32_t word) override;
    bool setSideband(bool usb) override;
    bool setKeying(bool on) override;
    // What the window holds as the transmitter's frequency (its latest report, or the word
    // sent since).
    uint32_t frequencyWord() const override;

private:
    QPointer<TForm1> m_form;
};
