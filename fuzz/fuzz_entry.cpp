// SPDX-License-Identifier: GPL-3.0-or-later
// Differential fuzzer of the frequency entry: the program's conversion and band decision
// against a reference written here from scratch. The reference reads the text with its own
// parser and decides with exact fractions N / D of digit strings; it shares no code with the
// program. Every input is tried under both separators, with every band index -1..7 and every
// unit index -1..1: the outcome (refused as not a number, overflow, accepted with its word,
// refused with its message) must be the same.
#include "link/bands.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// ---- The reference ------------------------------------------------------------------

// A natural number as its decimal digits, least significant first, no leading zeros. Room
// for every number that the reference makes: at most 8 digits of mantissa, a power of ten up
// to 10^60 (see parse), 10^5 from the unit, 10^60 of decimals and a bound of 39 digits.
struct Natural {
    std::array<uint8_t, 256> digit{};
    size_t size = 0;

    static Natural of(uint64_t n)
    {
        Natural r;
        for (; n > 0; n /= 10)
            r.digit[r.size++] = uint8_t(n % 10);
        return r;
    }
    bool isZero() const { return size == 0; }
    Natural times(uint64_t factor) const
    {
        Natural r;
        uint64_t carry = 0;
        for (size_t i = 0; i < size; ++i) {
            carry += digit[i] * factor;
            r.digit[r.size++] = uint8_t(carry % 10);
            carry /= 10;
        }
        for (; carry > 0; carry /= 10)
            r.digit[r.size++] = uint8_t(carry % 10);
        if (factor == 0)
            r.size = 0;
        return r;
    }
    Natural timesPowerOfTen(size_t k) const
    {
        if (isZero())
            return *this;
        Natural r;
        std::copy(digit.begin(), digit.begin() + size, r.digit.begin() + k);
        r.size = size + k;
        return r;
    }
    // The whole part of this / 10^k.
    uint64_t dividedByPowerOfTen(size_t k) const
    {
        uint64_t r = 0;
        for (size_t i = size; i-- > k;)
            r = r * 10 + digit[i];
        return r;
    }
    friend int compare(const Natural &a, const Natural &b)
    {
        if (a.size != b.size)
            return a.size < b.size ? -1 : 1;
        for (size_t i = a.size; i-- > 0;) {
            if (a.digit[i] != b.digit[i])
                return a.digit[i] < b.digit[i] ? -1 : 1;
        }
        return 0;
    }
};

// A value (negative ? -1 : 1) * numerator / 10^decimals.
struct Fraction {
    bool negative = false;
    Natural numerator;
    size_t decimals = 0;
};

struct Outcome {
    enum Kind { NotANumber, Overflow, Accepted, Refused } kind;
    uint32_t word = 0; // Accepted
    QString message;   // every other kind

    bool operator==(const Outcome &o) const { return kind == o.kind && word == o.word && message == o.message; }
};

struct Window {
    uint64_t low, high;
};
struct BandRow {
    std::vector<Window> windows;
    const char *message;
};
const std::array<BandRow, 8> kReferenceBands{{
    {{{184000, 200000}}, "Frequency out of range. Set frequency between 1840 and 2000 kHz"},
    {{{360000, 380000}}, "Frequency out of range. Set frequency between 3600 and 3800 kHz"},
    {{{705000, 720000}}, "Frequency out of range. Set frequency between 7050 and 7200 kHz"},
    {{{1410100, 1435000}}, "Frequency out of range. Set frequency between 14101 and 14350 kHz"},
    {{{1811100, 1816800}}, "Frequency out of range. Set frequency between 18111 and 18168 kHz"},
    {{{2111000, 2112000}, {2115100, 2145000}},
     "Frequency out of range. Set frequency between 21110 and 21120 kHz or between 21151 and 21450 kHz"},
    {{{2493100, 2499000}}, "Frequency out of range. Set frequency between 24931 and 24990 kHz"},
    {{{2830000, 2930000}}, "Frequency out of range. Set frequency between 28300 and 29300 kHz"},
}};

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Spaces, sign, digits with at most one separator (at least a digit or the separator),
// optionally E/e with a sign and digits, spaces. false when the text is anything else.
bool parse(const QString &text, QChar separator, Fraction &value)
{
    int i = 0;
    const int n = int(text.size());
    auto at = [&](QChar c) { return i < n && text[i] == c; };
    while (at(u' '))
        ++i;
    value.negative = at(u'-');
    if (at(u'+') || at(u'-'))
        ++i;
    uint64_t mantissa = 0; // at most 8 digits fit the text
    bool seen = false;
    while (i < n && isAsciiDigit(text[i])) {
        mantissa = mantissa * 10 + (text[i++].unicode() - '0');
        seen = true;
    }
    int fractionDigits = 0;
    if (at(separator)) {
        ++i;
        seen = true;
        while (i < n && isAsciiDigit(text[i])) {
            mantissa = mantissa * 10 + (text[i++].unicode() - '0');
            ++fractionDigits;
        }
    }
    if (!seen)
        return false;
    int64_t exponent = 0;
    if (at(u'E') || at(u'e')) {
        ++i;
        const bool negativeExponent = at(u'-');
        if (at(u'+') || at(u'-'))
            ++i;
        if (!(i < n && isAsciiDigit(text[i])))
            return false;
        while (i < n && isAsciiDigit(text[i]))
            exponent = exponent * 10 + (text[i++].unicode() - '0');
        if (negativeExponent)
            exponent = -exponent;
    }
    while (at(u' '))
        ++i;
    if (i != n)
        return false;

    // With at most 8 digits, any exponent beyond +-60 leaves a nonzero value either far above
    // every limit or between 0 and 1, below every band: clamping it changes no outcome.
    exponent = std::clamp<int64_t>(exponent - fractionDigits, -60, 60);
    value.numerator = Natural::of(mantissa).timesPowerOfTen(exponent > 0 ? size_t(exponent) : 0);
    value.decimals = exponent < 0 ? size_t(-exponent) : 0;
    if (value.numerator.isZero())
        value.negative = false;
    return true;
}

// |value| > 3.40282347E+38, the end of the single-precision range.
bool beyondSingleRange(const Fraction &value)
{
    static const Natural limit = Natural::of(340282347).timesPowerOfTen(30);
    return compare(value.numerator, limit.timesPowerOfTen(value.decimals)) > 0;
}

bool atLeast(const Fraction &value, uint64_t bound)
{
    return !value.negative && compare(value.numerator, Natural::of(bound).timesPowerOfTen(value.decimals)) >= 0;
}

bool atMost(const Fraction &value, uint64_t bound)
{
    return value.negative || compare(value.numerator, Natural::of(bound).timesPowerOfTen(value.decimals)) <= 0;
}

// The decision for a text that parse() accepted.
Outcome reference(const Fraction &entry, int unit, int band)
{
    if (band < 0 || band > 7)
        return {Outcome::Refused, 0, "Set frequency band."};
    Fraction scaled = entry;
    scaled.numerator = entry.numerator.times(unit == 0 ? 100 : unit == 1 ? 100000 : 1);
    if (beyondSingleRange(entry) || beyondSingleRange(scaled))
        return {Outcome::Overflow, 0, "Floating point overflow"};
    const BandRow &row = kReferenceBands[size_t(band)];
    for (const Window &w : row.windows) {
        if (atLeast(scaled, w.low) && atMost(scaled, w.high))
            return {Outcome::Accepted, uint32_t(scaled.numerator.dividedByPowerOfTen(scaled.decimals)), {}};
    }
    return {Outcome::Refused, 0, QString::fromLatin1(row.message)};
}

// ---- The program --------------------------------------------------------------------

Outcome program(const DecimalNumber &entry, int unit, int band)
{
    try {
        if (const std::optional<uint32_t> word = AcceptedFrequencyWord(entry, unit, band))
            return {Outcome::Accepted, *word, {}};
        return {Outcome::Refused, 0, BandRefusalMessage(band)};
    } catch (const EOverflow &e) {
        return {Outcome::Overflow, 0, e.Message()};
    }
}

// ---- Inputs -------------------------------------------------------------------------

// Bytes below 0x80 are those ASCII characters; the others pick characters that a careless
// parser might take for spaces, digits, signs, separators or exponents, among them some whose
// low byte is an ASCII digit or sign.
QChar characterOf(uint8_t byte)
{
    static const char16_t kOthers[] = {0x00A0, 0x2007, 0x202F, 0x3000, 0x200B, 0xFEFF, 0x0660, 0x0665, 0x0669,
                                       0x06F0, 0x06F9, 0xFF10, 0xFF15, 0xFF19, 0x2212, 0xFE63, 0xFF0B, 0xFF0D,
                                       0x066B, 0x066C, 0x2396, 0xFF0C, 0xFF0E, 0x00B7, 0x2024, 0x00B2, 0x00B9,
                                       0x2070, 0x0301, 0xFF25, 0xFF45, 0x1D07, 0x0130, 0x0131, 0x0139, 0x012B,
                                       0x012C, 0x012D, 0x012E, 0x0120, 0x0145, 0x0165, 0xD800, 0xDC00};
    if (byte < 0x80)
        return QChar(char16_t(byte));
    return QChar(kOthers[(byte - 0x80) % std::size(kOthers)]);
}

const char *kindName(Outcome::Kind kind)
{
    switch (kind) {
    case Outcome::NotANumber:
        return "not a number";
    case Outcome::Overflow:
        return "overflow";
    case Outcome::Accepted:
        return "accepted";
    case Outcome::Refused:
        return "refused";
    }
    return "?";
}

[[noreturn]] void mismatch(const QString &text, QChar separator, int unit, int band, const Outcome &ref,
                           const Outcome &got)
{
    std::fprintf(stderr, "MISMATCH for text \"%s\" (UTF-16:", text.toUtf8().constData());
    for (QChar c : text)
        std::fprintf(stderr, " %04X", c.unicode());
    std::fprintf(stderr, "), separator '%c', unit %d, band %d\n", char(separator.unicode()), unit, band);
    std::fprintf(stderr, "  reference: %s word %u \"%s\"\n", kindName(ref.kind), ref.word,
                 ref.message.toUtf8().constData());
    std::fprintf(stderr, "  program:   %s word %u \"%s\"\n", kindName(got.kind), got.word,
                 got.message.toUtf8().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The entry box holds at most 8 characters.
    QString text;
    for (size_t i = 0; i < std::min<size_t>(size, 8); ++i)
        text += characterOf(data[i]);
    for (QChar separator : {QChar(u','), QChar(u'.')}) {
        // The conversion comes first and does not depend on the boxes: one try per separator.
        Fraction ref;
        const bool refNumber = parse(text, separator, ref);
        DecimalNumber got;
        QString error;
        try {
            got = TextToDecimal(text, separator);
        } catch (const EConvertError &e) {
            error = e.Message();
        }
        for (int band = -1; band <= 7; ++band) {
            for (int unit = -1; unit <= 1; ++unit) {
                const Outcome expected = refNumber
                    ? reference(ref, unit, band)
                    : Outcome{Outcome::NotANumber, 0, "'" + text + "' is not a valid floating point value"};
                const Outcome actual = error.isNull() ? program(got, unit, band)
                                                      : Outcome{Outcome::NotANumber, 0, error};
                if (!(expected == actual))
                    mismatch(text, separator, unit, band, expected, actual);
            }
        }
    }
    return 0;
}
