// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_rig_commands.h"

#include "app/main.h"

FormRigCommands::FormRigCommands(TForm1 *form, RefusalLog refusalLog)
    : m_form(form), m_refusalLog(std::move(refusalLog))
{
}

FormRigCommands::~FormRigCommands() = default;

// Asked before every set: a no here refuses the set that follows, which is then never made.
bool FormRigCommands::transmitterClaimed() const
{
    const bool claimed = m_form && m_form->TransmitterClaimed();
    if (!claimed && m_refusalLog)
        m_refusalLog(QStringLiteral("rigctld: refused: no transmitter is claimed"));
    return claimed;
}

bool FormRigCommands::setFrequencyWord(uint32_t word)
{
    return told(m_form && m_form->SetFrequencyCommand(word), QStringLiteral("F %1").arg(uint64_t(word) * 10));
}

bool FormRigCommands::setSideband(bool usb)
{
    return told(m_form && m_form->SetSidebandCommand(usb), usb ? QStringLiteral("M USB") : QStringLiteral("M LSB"));
}

bool FormRigCommands::setKeying(bool on)
{
    return told(m_form && m_form->SetKeyingCommand(on), on ? QStringLiteral("T 1") : QStringLiteral("T 0"));
}

uint32_t FormRigCommands::frequencyWord() const
{
    return m_form ? m_form->CurrentFrequencyWord() : LinkStateRigCommands::frequencyWord();
}

// A set that went through to the window and still did not reach the transmitter.
bool FormRigCommands::told(bool written, const QString &command)
{
    if (!written && m_refusalLog)
        m_refusalLog(QStringLiteral("rigctld: refused %1: the control report was not written").arg(command));
    return written;
}
