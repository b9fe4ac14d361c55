// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QProcessEnvironment>

// This process's environment without a display or a platform named: a program started with
// it finds no window system, as under a service manager. Like systemd, which gives a service
// C.UTF-8 when no locale is configured, it names a locale where this one names none: under the
// C locale Qt 6.8 writes a warning to stderr.
inline QProcessEnvironment WithoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (env.value(QStringLiteral("LC_ALL")).isEmpty() && env.value(QStringLiteral("LC_CTYPE")).isEmpty()
        && env.value(QStringLiteral("LANG")).isEmpty())
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}
