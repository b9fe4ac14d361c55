// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/options.h"

#include <QRegularExpression>

namespace {

// The pattern caps the text at five digits, so toUInt() cannot overflow; 70000 still passes it and
// is stopped by the range check.
std::optional<quint16> ParsePort(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const uint port = text.toUInt();
    if (port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<QHostAddress> ParseAddress(const QString &text)
{
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    // Only dotted IPv4 and IPv6 text: no names, no "1" standing for 0.0.0.1.
    static const QRegularExpression ipv4(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    // Text with a colon skips the dotted pattern and is left to setAddress(), which also turns
    // down numbers the pattern lets through, as in 300.1.1.1.
    if (!text.contains(QLatin1Char(':')) && !ipv4.match(text).hasMatch())
        return std::nullopt;
    if (!address.setAddress(text))
        return std::nullopt;
    return address;
}

} // namespace

std::optional<RigctldEndpoint> ParseRigctldValue(const QString &value)
{
    // Both defaults stand from the start, so each form below overwrites only the part it names.
    RigctldEndpoint endpoint{QHostAddress(QHostAddress::LocalHost), kDefaultRigctldPort};
    if (value.isEmpty())
        return endpoint;
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // For "[::1]:4533" close is 4, inside is "::1" and after is ":4533".
        const QString inside = value.mid(1, close - 1);
        const QString after = value.mid(close + 1);
        const std::optional<QHostAddress> address = ParseAddress(inside);
        if (!address || address->protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        endpoint.address = *address;
        if (after.isEmpty())
            return endpoint;
        if (!after.startsWith(QLatin1Char(':')))
            return std::nullopt;
        const std::optional<quint16> port = ParsePort(after.mid(1));
        if (!port)
            return std::nullopt;
        endpoint.port = *port;
        return endpoint;
    }
    // Tried before the address, so a bare number is a port; 70000 falls through and fails as an
    // address, having no dots.
    if (const std::optional<quint16> port = ParsePort(value)) {
        endpoint.port = *port;
        return endpoint;
    }
    // The whole value is the address: "::1:4533" sets no port.
    if (value.count(QLatin1Char(':')) > 1) { // IPv6 without brackets: an address only
        const std::optional<QHostAddress> address = ParseAddress(value);
        if (!address)
            return std::nullopt;
        endpoint.address = *address;
        return endpoint;
    }
    // At most one colon is left here. ":4533" fails on its empty address, "localhost:" on its
    // empty port.
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const std::optional<QHostAddress> address = ParseAddress(colon < 0 ? value : value.left(colon));
    if (!address)
        return std::nullopt;
    endpoint.address = *address;
    if (colon >= 0) {
        const std::optional<quint16> port = ParsePort(value.mid(colon + 1));
        if (!port)
            return std::nullopt;
        endpoint.port = *port;
    }
    return endpoint;
}
