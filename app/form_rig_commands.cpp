// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_rig_commands.h"

#include "app/main.h"

FormRigCommands::FormRigCommands(TForm1 *form) : m_form(form) {}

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
