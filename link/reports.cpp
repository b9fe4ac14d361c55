// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/reports.h"

// Holds the link's shared state and packs or unpacks the report bytes. PlaceFrequencyWord
// overwrites byte 3 whole, so the sideband and keying bits have to be set after it.
ControlReportBytes ControlReport{};
uint8_t KeyingOn = 0;
uint32_t ReportedFrequency = 0;

void PlaceFrequencyWord(ControlReportBytes &report, uint32_t word)
{
    report[1] = static_cast<uint8_t>(word);
    report[2] = static_cast<uint8_t>(word >> 8);
    report[3] = static_cast<uint8_t>(word >> 16);
}

uint32_t FrequencyWordOf(const uint8_t *bytes)
{
    return ((uint32_t(bytes[2]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[0]) & kFrequencyWordMask;
}

void SetSidebandBit(ControlReportBytes &report, bool usb)
{
    if (usb)
        report[3] |= 0x40;
    else
        report[3] &= 0xBF;
}

void SetKeyingBit(ControlReportBytes &report, uint8_t keyingOn)
{
    // Any value other than 1 clears the bit, so 2 does not key.
    if (keyingOn == 1)
        report[3] |= 0x80;
    else
        report[3] &= 0x7F;
}

StatusReport DecodeStatusReport(const uint8_t *data)
{
    StatusReport status;
    status.word = FrequencyWordOf(data);
    status.onAir = (data[2] & 0x80) != 0;
    return status;
}

QString FormatKHz(uint32_t word)
{
    // Padding keeps the hundredths in place: 184005 gives "1840.05", not "1840.5".
    return QStringLiteral("%1.%2").arg(word / 100).arg(word % 100, 2, 10, QLatin1Char('0'));
}
