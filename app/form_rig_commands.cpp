// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_rig_commands.h"

#include "app/main.h"

#include <chrono>

// Passes remote sets on to the window's own command methods. The three setters hand a lambda to
// send(), which decides whether it runs at all and notes in m_heldBack when it was withheld.
// refused() reads that note afterwards to word its reason, so it has to be called before the next
// set.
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
bool FormRigCommands::send(Command command)
{
    // Cleared ahead of the early returns, so that a hold-back of an earlier set is not given as
    // the reason for this one.
    m_heldBack = false;
    if (!m_form)
        return false;
    if (m_form->TransmitterClaimed() && !m_form->RemoteWrites.mayWrite()) {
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
    return send([&] { return m_form->SetKeyingCommand(on); });
}

uint32_t FormRigCommands::frequencyWord() const
{
    return m_form ? m_form->CurrentFrequencyWord() : LinkStateRigCommands::frequencyWord();
}

void FormRigCommands::refused(const std::string &command)
{
    if (!m_refusalLog)
        return;
    QString why = transmitterClaimed() ? QStringLiteral("the control report was not written")
                                       : QStringLiteral("no transmitter is claimed");
    if (m_heldBack && m_form) {
        // Rounded up: 1.2 s left is told as 2 s, and a wait that is not yet over does not show as
        // 0 s.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_form->RemoteWrites.untilTrial());
        why = QStringLiteral("the transmitter is not responding: not sent, next try in %1 s").arg(seconds.count());
    }
    m_refusalLog(QStringLiteral("rigctld: refused %1: %2").arg(QString::fromStdString(command), why));
}
