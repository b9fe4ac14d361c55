// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <array>
#include <cstdint>

// The control report as handed to the transmitter: report ID 0, the frequency word in
// bytes 1-3 (least significant first, bits 16-21 in the low six bits of byte 3), the
// sideband in bit 6 of byte 3 (1 = USB) and the keying in bit 7 of byte 3 (1 = keyed).
using ControlReportBytes = std::array<uint8_t, 4>;
// Its data bytes, those after the report ID.
constexpr int kControlReportDataBytes = int(std::tuple_size_v<ControlReportBytes>) - 1;

// Process-wide state of the link: edited in place by every command, never reset.
extern ControlReportBytes ControlReport;
extern uint8_t KeyingOn;           // 1 while the operator has keyed the transmitter
extern uint32_t ReportedFrequency; // frequency word of the latest status report

// A frequency word counts steps of 10 Hz (kHz times 100) in 22 significant bits.
constexpr uint32_t kFrequencyWordMask = 0x3FFFFF;

// Bytes 1-3 take bits 0-23 of the word, byte 3 assigned whole (bits 6 and 7 then clear).
void PlaceFrequencyWord(ControlReportBytes &report, uint32_t word);
// The word in three bytes, least significant first (the bits above 21 ignored): bytes 1-3
// of a control report, or data bytes 0-2 of a status report.
uint32_t FrequencyWordOf(const uint8_t *bytes);
void SetSidebandBit(ControlReportBytes &report, bool usb);
void SetKeyingBit(ControlReportBytes &report, uint8_t keyingOn);

// A status report's data bytes (those after the report ID).
struct StatusReport {
    uint32_t word = 0;
    bool onAir = false;
};
constexpr uint16_t kStatusReportSize = 3;
// Reads the first three data bytes; the caller makes sure there are at least three.
StatusReport DecodeStatusReport(const uint8_t *data);

// A frequency word in kHz with two decimals and "." whatever the locale: 184000 -> "1840.00".
QString FormatKHz(uint32_t word);
