// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the rigctld server listens, as the command line gives it.
#include <QHostAddress>
#include <QString>
#include <optional>

constexpr quint16 kDefaultRigctldPort = 4532;

struct RigctldEndpoint {
    QHostAddress address;
    quint16 port = kDefaultRigctldPort;
    bool operator==(const RigctldEndpoint &) const = default;
};

// The value of --rigctld: "" (127.0.0.1:4532), "PORT", "ADDRESS", "ADDRESS:PORT",
// "[IPV6]" or "[IPV6]:PORT"; an IPv6 address without brackets is an address only.
// "localhost" stands for 127.0.0.1. Port 0 takes any free port. nullopt when it is none of these.
std::optional<RigctldEndpoint> ParseRigctldValue(const QString &value);
