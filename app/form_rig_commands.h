// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "remote/rig_commands.h"

#include <QPointer>
#include <QString>
#include <functional>

class TForm1;

// The remote commands on the window: each goes through the window's own command code, and
// reads come from the link's state. Once the window is gone, sets are refused; while the
// transmitter's writes fail, they are refused without a write but for a trial now and then,
// and an unkey whenever the budget of writes allows (TForm1::RemoteWrites).
class FormRigCommands : public LinkStateRigCommands {
public:
    // Where a set that was refused for want of a transmitter, or whose report was not written,
    // is told in one line (nowhere when empty).
    using RefusalLog = std::function<void(const QString &line)>;

    explicit FormRigCommands(TForm1 *form, RefusalLog refusalLog = {});
    ~FormRigCommands() override;

    bool transmitterClaimed() const override;
    bool setFrequencyWord(uint32_t word) override;
    bool setSideband(bool usb) override;
    bool setKeying(bool on) override;
    // What the window holds as the transmitter's frequency (its latest report, or the word
    // sent since).
    uint32_t frequencyWord() const override;
    // Those of the window (TForm1::FrequencyTunings).
    uint64_t tunings() const override;
    // Told in one line to the refusal log, with why.
    void refused(const std::string &command) override;

private:
    template <class Command>
    bool send(Command command, bool unkey = false);

    QPointer<TForm1> m_form;
    bool m_heldBack = false; // the last set was refused without a write
    bool m_unkey = false;    // the last set would take the transmitter off the air
    RefusalLog m_refusalLog;
};
