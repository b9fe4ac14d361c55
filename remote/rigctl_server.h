// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "remote/rig_commands.h"
#include "remote/rigctl_protocol.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <list>
#include <memory>

class QTcpServer;
class QTcpSocket;

// The rigctld-compatible server: it listens on one address, runs on the event loop of the
// thread that made it (the GUI thread), and serves several clients at once, all on the same
// commands, as rigctld does. Each client is bounded: its unfinished line, the replies it has
// not read, the time it may stay silent.
class RigctlServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 8;
    // Replies a client has not taken yet beyond this: it sends without reading, and is closed.
    static constexpr qint64 kMaxUnreadReply = 64 * 1024;
    // What is read from one client per turn of the event loop, so that none holds up the
    // window or the other clients.
    static constexpr qint64 kReadChunk = 16 * 1024;
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10 * 60 * 1000};

    explicit RigctlServer(QObject *parent = nullptr);
    ~RigctlServer() override;

    // Port 0 takes any free port. False when the address cannot be bound: errorString() says why.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;

    // What the commands act on. Until it is set, or when it is null, no transmitter is
    // claimed: sets are refused and gets read the link's state.
    void setCommands(std::unique_ptr<RigCommands> commands);
    // Where a client's connect and disconnect are told, one line each (default: standard
    // output); refusals go to standard error.
    void setLog(std::function<void(const QString &line)> log);
    // A client that sends nothing for this long is closed.
    void setIdleTimeout(std::chrono::milliseconds timeout);

    int clientCount() const;

signals:
    void clientCountChanged(int count);

private:
    struct Client;
    class Forward;
    void accept();
    void serve(Client *client);
    void drop(Client *client);

    QTcpServer *m_server = nullptr;
    std::unique_ptr<RigCommands> m_commands;
    std::unique_ptr<Forward> m_forward;
    RigctlSharedState m_shared; // split and the mode as set, the same for every client
    std::list<std::unique_ptr<Client>> m_clients;
    std::function<void(const QString &)> m_log;
    std::chrono::milliseconds m_idleTimeout = kDefaultIdleTimeout;
};

// "127.0.0.1:4532", "[::1]:4532".
QString EndpointText(const QHostAddress &address, quint16 port);
