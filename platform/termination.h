// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

// While it lives, a request from outside to end the program (SIGTERM, SIGINT or SIGHUP on
// Unix) closes the window as its close button does: the program then ends the usual way,
// the window's destruction gives the transmitter back, and the exit code is 0. Without it
// the process would die on the spot with the device still claimed.
class CloseOnTermination : public QObject {
    Q_OBJECT
public:
    explicit CloseOnTermination(QWidget *window);
    ~CloseOnTermination() override;

private:
    void requested();
    QPointer<QWidget> m_window;
    bool m_installed = false; // this one owns the process's handlers
};
