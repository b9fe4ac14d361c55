// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_rig_commands.h"

#include "app/main.h"

FormRigCommands::FormRigCommands(TForm1 *form, RefusalLog refusalLog)
    : m_form(form), m_refusalLog(std::move(refusalLog))
{
}

FormRigCommands::~FormRigCommands() = default;

bool FormRigCommands::transmitterClaimed() const
{
    return m_form && m_form->TransmitterClaimed();
}

bool FormRigCommands::setFrequencyWord(uint32_t word)
{
    return m_form && m_form->SetFrequencyCommand(word);
}

bool FormRigCommands::setSideband(bool usb)
{
    return m_form && m_form->SetSidebandCommand(usb);
}

bool FormRigCommands::setKeying(bool on)
{
    return m_form && m_form->SetKeyingCommand(on);
}

uint32_t FormRigCommands::frequencyWord() const
{
    return m_form ? m_form->CurrentFrequencyWord() : LinkStateRigCommands::frequencyWord();
}

void FormRigCommands::refused(const std::string &command)
{
    if (!m_refusalLog)
        return;
    const QString why = transmitterClaimed() ? QStringLiteral("the control report was not written")
                                             : QStringLiteral("no transmitter is claimed");
    m_refusalLog(QStringLiteral("rigctld: refused %1: %2").arg(QString::fromStdString(command), why));
}
