// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/convert.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The message that refuses an entry outside band item bandIndex (0 to 7), or
// "Set frequency band." for any other index.
QString BandRefusalMessage(int bandIndex);

// Decides a frequency entry for band item bandIndex and unit item unitIndex: 0 ("kHz") scales
// the entry by 100, 1 ("MHz") by 100000, any other index leaves it as it is, counting in
// 10 Hz steps like the frequency word.
// With a band 0..7: throws EOverflow("Floating point overflow") when the entry or its scaled
// value lies beyond the single-precision range (above the largest finite float in magnitude);
// otherwise returns the scaled value truncated toward zero when it lies within one of the
// band's windows, bounds included, and std::nullopt when it does not.
// With any other band index: std::nullopt, whatever the entry.
// Everything is exact decimal arithmetic: no rounding happens before the decision.
std::optional<uint32_t> AcceptedFrequencyWord(const DecimalNumber &entry, int unitIndex, int bandIndex);

// A window of accepted frequency words, both ends included.
struct FrequencyWindow {
    uint32_t low;
    uint32_t high;
};

// Every band's windows, in band order (the "21 MHz" band has two).
std::vector<FrequencyWindow> BandWindows();

// Whether the frequency word lies within a window of any band, bounds included.
bool InAnyBandWindow(uint32_t word);
