// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/bands.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace {

// Checks frequencies against a fixed table of band windows, counted in steps of 10 Hz.
// AcceptedFrequencyWord applies the unit by shifting the entry's decimal exponent, throws when the
// result is beyond a float, refuses a negative one, and compares digit strings with the window
// bounds before it truncates. BandRefusalMessage takes its text from the same table row, so a
// changed window needs its message changed with it. windowCount tells how many of a row's two
// slots are in use.
struct Band {
    std::array<FrequencyWindow, 2> windows;
    int windowCount;
    const char *message;
};

// Accepted frequency words per band item, both ends included.
constexpr std::array<Band, 8> kBands{{
    {{{{184000, 200000}}}, 1, "Frequency out of range. Set frequency between 1840 and 2000 kHz"},
    {{{{360000, 380000}}}, 1, "Frequency out of range. Set frequency between 3600 and 3800 kHz"},
    {{{{705000, 720000}}}, 1, "Frequency out of range. Set frequency between 7050 and 7200 kHz"},
    {{{{1410100, 1435000}}}, 1, "Frequency out of range. Set frequency between 14101 and 14350 kHz"},
    {{{{1811100, 1816800}}}, 1, "Frequency out of range. Set frequency between 18111 and 18168 kHz"},
    {{{{2111000, 2112000}, {2115100, 2145000}}},
     2,
     "Frequency out of range. Set frequency between 21110 and 21120 kHz"
     " or between 21151 and 21450 kHz"},
    {{{{2493100, 2499000}}}, 1, "Frequency out of range. Set frequency between 24931 and 24990 kHz"},
    {{{{2830000, 2930000}}}, 1, "Frequency out of range. Set frequency between 28300 and 29300 kHz"},
}};

// The largest finite single-precision number, (2^24 - 1) * 2^104, written out.
constexpr std::string_view kLargestFloat = "340282346638528859811704183484516925440";

// The range test comes before the cast to size_t, which would turn a negative index into a huge
// one.
const Band *BandAt(int index)
{
    return index >= 0 && index < int(kBands.size()) ? &kBands[size_t(index)] : nullptr;
}

// Compares the magnitude of number with the whole number spelled by bound (decimal digits,
// no leading zero): -1, 0 or 1.
int CompareMagnitude(const DecimalNumber &number, std::string_view bound)
{
    // Zero has no digits to compare; it lies below every bound used here, as all of them are
    // positive.
    if (number.digits.empty())
        return -1;
    // number lies in [10^(order - 1), 10^order), and so does bound when it has order digits.
    const int64_t order = int64_t(number.digits.size()) + number.exponent;
    // Unequal digit counts settle it: 1E40 has order 41, kLargestFloat 39 digits.
    if (order != int64_t(bound.size()))
        return order < int64_t(bound.size()) ? -1 : 1;
    const size_t width = std::max(number.digits.size(), bound.size());
    for (size_t k = 0; k < width; ++k) {
        // TextToDecimal strips trailing zeros, so the shorter side is padded: "184" with exponent
        // 3 equals "184000".
        const char digit = k < number.digits.size() ? number.digits[k] : '0';
        const char boundDigit = k < bound.size() ? bound[k] : '0';
        if (digit != boundDigit)
            return digit < boundDigit ? -1 : 1;
    }
    return 0;
}

int Compare(const DecimalNumber &number, uint32_t bound)
{
    return CompareMagnitude(number, std::to_string(bound));
}

// The whole part of a non-negative number below 10^9.
uint32_t Truncated(const DecimalNumber &number)
{
    const int64_t order = int64_t(number.digits.size()) + number.exponent;
    uint32_t whole = 0;
    // Digits past the order are the fraction and are dropped; missing ones count as 0. 184001.9
    // has order 6 and gives 184001.
    for (int64_t k = 0; k < order; ++k) {
        const bool written = k < int64_t(number.digits.size());
        whole = whole * 10 + (written ? uint32_t(number.digits[size_t(k)] - '0') : 0);
    }
    return whole;
}

} // namespace

QString BandRefusalMessage(int bandIndex)
{
    const Band *band = BandAt(bandIndex);
    return QString::fromLatin1(band ? band->message : "Set frequency band.");
}

std::optional<uint32_t> AcceptedFrequencyWord(const DecimalNumber &entry, int unitIndex, int bandIndex)
{
    const Band *band = BandAt(bandIndex);
    if (!band)
        return std::nullopt;

    DecimalNumber scaled = entry;
    // Adding to the exponent multiplies exactly: 1.84 MHz is "184" with exponent -2, then 3, hence
    // 184000.
    if (!scaled.digits.empty())
        scaled.exponent += unitIndex == 0 ? 2 : unitIndex == 1 ? 5 : 0;

    // Both factors are at least 1, so the scaled value overflows whenever the entry does.
    if (CompareMagnitude(scaled, kLargestFloat) > 0)
        throw EOverflow(QStringLiteral("Floating point overflow"));

    // Compare ignores the sign, so negative entries must leave here; -1E40 has already thrown
    // above.
    if (scaled.negative)
        return std::nullopt;
    for (int w = 0; w < band->windowCount; ++w) {
        const FrequencyWindow &window = band->windows[size_t(w)];
        // The untruncated value is compared: 2000.001 kHz is 200000.1 and refused, though it would
        // truncate to the bound 200000.
        if (Compare(scaled, window.low) >= 0 && Compare(scaled, window.high) <= 0)
            return Truncated(scaled);
    }
    return std::nullopt;
}

std::vector<FrequencyWindow> BandWindows()
{
    std::vector<FrequencyWindow> windows;
    for (const Band &band : kBands)
        windows.insert(windows.end(), band.windows.begin(), band.windows.begin() + band.windowCount);
    return windows;
}

bool InAnyBandWindow(uint32_t word)
{
    for (const Band &band : kBands) {
        // Going by windowCount matters: an unused slot is zero-filled and would accept word 0.
        for (int w = 0; w < band.windowCount; ++w) {
            const FrequencyWindow &window = band.windows[size_t(w)];
            if (word >= window.low && word <= window.high)
                return true;
        }
    }
    return false;
}
