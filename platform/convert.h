// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QChar>
#include <QString>
#include <cstdint>
#include <string>

// An exact decimal number: value = (negative ? -1 : 1) * digits * 10^exponent, where digits
// is a string of decimal digits without leading or trailing zeros ("" for zero; zero is
// never negative and has exponent 0).
struct DecimalNumber {
    bool negative = false;
    std::string digits;
    int64_t exponent = 0;

    bool operator==(const DecimalNumber &) const = default;
};

// Reads a number typed by the operator, left to right: any number of spaces (U+0020 only);
// an optional sign + or -; decimal digits, then optionally the separator followed by more
// digits (at least one digit or the separator must be present: a lone separator is 0);
// optionally an exponent E or e, an optional sign and at least one decimal digit; any number
// of spaces; end. Anything else throws EConvertError with the message
// "'<text>' is not a valid floating point value", the text exactly as given.
// Exponents too large for any real use are clamped: the value stays astronomically large or
// small, and nothing overflows.
DecimalNumber TextToDecimal(const QString &text, QChar separator);

// The decimal separator of the user's locale: QLocale::system()'s decimal point when that is
// exactly one character, "." otherwise. Read once and kept until the application object is
// told that the locale changed (QEvent::LocaleChange), or on Windows until a window of the
// program receives WM_SETTINGCHANGE for "intl" (the regional settings changed), then read
// again.
QChar DecimalSeparator();
