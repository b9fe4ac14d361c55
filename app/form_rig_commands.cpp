// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_rig_commands.h"

#include "app/main.h"

#include <chrono>

// Remote sets become calls on the window here. Each set passes through send(), which refuses it at
// once when the window is gone or the back-off holds writes back, and otherwise returns the result
// of the window's own command. send() leaves two flags about the last set, and refused() words its
// log line from them, so it must follow the refused set before another one is tried. Reads go past
// send() and touch neither flag.
FormRigCommands::FormRigCommands(TForm1 *form, RefusalLog refusalLog)
    : m_form(form), m_refusalLog(std::move(refusalLog))
{
}

FormRigCommands::~FormRigCommands() = default;

bool FormRigCommands::transmitterClaimed() const
{
    return m_form && m_form->TransmitterClaimed();
}

template <class Command>
bool FormRigCommands::send(Command command, bool unkey)
{
    // Cleared first, or a set refused for another reason would be logged with the waiting text of
    // an earlier one.
    m_heldBack = false;
    m_unkey = false;
    if (!m_form)
        return false;
    // Taking the transmitter off the air is tried whenever the budget of writes allows.
    m_unkey = unkey && m_form->MayBeKeyed();
    WriteBackOff &writes = m_form->RemoteWrites;
    // With no transmitter claimed the back-off is not asked: the command runs into the window's
    // own check and is refused there.
    if (m_form->TransmitterClaimed() && !(m_unkey ? writes.mayUnkey() : writes.mayWrite())) {
        m_heldBack = true; // the device is not touched: the window does not wait
        return false;
    }
    return command();
}

bool FormRigCommands::setFrequencyWord(uint32_t word)
{
    return send([&] { return m_form->SetFrequencyCommand(word); });
}

bool FormRigCommands::setSideband(bool usb)
{
    return send([&] { return m_form->SetSidebandCommand(usb); });
}

bool FormRigCommands::setKeying(bool on)
{
    return send([&] { return m_form->SetKeyingCommand(on); }, !on);
}

uint32_t FormRigCommands::frequencyWord() const
{
    return m_form ? m_form->CurrentFrequencyWord() : LinkStateRigCommands::frequencyWord();
}

uint64_t FormRigCommands::tunings() const
{
    return m_form ? m_form->FrequencyTunings() : 0;
}

void FormRigCommands::refused(const std::string &command)
{
    if (!m_refusalLog)
        return;
    QString why = transmitterClaimed() ? QStringLiteral("the control report was not written")
                                       : QStringLiteral("no transmitter is claimed");
    if (m_heldBack && m_form) {
        const WriteBackOff &writes = m_form->RemoteWrites;
        // Rounded up, so 1.2 s left is told as 2 s and a client that waits as told does not come
        // early.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_unkey ? writes.untilUnkey()
                                                                             : writes.untilTrial());
        why = QStringLiteral("the transmitter is not responding: not sent, next try in %1 s").arg(seconds.count());
    }
    m_refusalLog(QStringLiteral("rigctld: refused %1: %2").arg(QString::fromStdString(command), why));
}
