// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reports as the suites compare them, printed in hex when a comparison fails.
#include <QtTest>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Reports = std::vector<Bytes>;

namespace QTest {
template <>
inline char *toString(const Bytes &bytes)
{
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex(' ');
    return qstrdup(hex.isEmpty() ? "(none)" : hex.constData());
}
template <>
inline char *toString(const Reports &reports)
{
    QByteArray s;
    for (const Bytes &r : reports) {
        char *one = toString(r);
        s += '[' + QByteArray(one) + ']';
        delete[] one;
    }
    return qstrdup(s.isEmpty() ? "(none)" : s.constData());
}
} // namespace QTest
