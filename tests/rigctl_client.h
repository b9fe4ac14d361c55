// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A test's client of the rigctld server in the same process: every wait runs the event loop,
// so that the server, on the same thread, can answer.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "remote/rigctl_server.h"

#include <QTcpSocket>
#include <QtTest>
#include <memory>

struct RigctlTestClient {
    QTcpSocket socket;
    QByteArray received; // what has come and has not been taken yet

    // Connects and waits until the server has taken the connection.
    bool open(const RigctlServer &server)
    {
        socket.connectToHost(server.address(), server.port());
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Ends what it sends, as a script's shutdown(SHUT_WR) does (nc -N, socat, Python): the
    // replies still come.
    void endStream()
    {
        socket.flush();
#ifdef _WIN32
        ::shutdown(SOCKET(socket.socketDescriptor()), SD_SEND);
#else
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
#endif
    }
    // Waits until n bytes have come, or until timeoutMs has passed; takes them.
    QByteArray take(qsizetype n, int timeoutMs = 5000)
    {
        (void)QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return received.size() >= n;
            },
            timeoutMs);
        const QByteArray head = received.left(n);
        received.remove(0, head.size());
        return head;
    }
    // The reply to one line, exactly: the line is followed by a marker command whose reply
    // ends the wait, so a reply with missing or extra bytes shows as such. The marker's reply
    // is the same whatever the program's state, and no test line asks it in this form.
    QByteArray ask(const QByteArray &line)
    {
        static const QByteArray marker = "chk_vfo:|ChkVFO: 0|RPRT 0\n";
        send(line + "\n|\\chk_vfo\n");
        (void)QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return received.contains(marker) || socket.state() != QAbstractSocket::ConnectedState;
            },
            5000);
        const qsizetype at = received.indexOf(marker);
        const QByteArray reply = at < 0 ? received : received.left(at);
        received.remove(0, at < 0 ? received.size() : at + marker.size());
        return reply;
    }
    bool waitClosed(int timeoutMs = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }
};

// A client that reads little: the program takes readBuffer bytes of its input at a time, and
// the system's receive buffer is small and fixed before it connects. Left to the system, that
// buffer may grow to megabytes (Linux's tcp_rmem), all of it replies the server has sent, and
// the server's bounds would be reached only after the whole of a flood.
inline bool ConnectSlowReader(QTcpSocket &socket, const RigctlServer &server, qint64 readBuffer)
{
    socket.setReadBufferSize(readBuffer);
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return false;
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    socket.connectToHost(server.address(), server.port());
    return socket.waitForConnected(5000);
}
