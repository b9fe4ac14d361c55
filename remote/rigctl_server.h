// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "remote/rig_commands.h"
#include "remote/rigctl_protocol.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class TcpStream;

// The rigctld-compatible server: it listens on one address, runs on the event loop of the
// thread that made it (the GUI thread), and serves several clients at once, all on the same
// commands, as rigctld does. The window stays the operator's whatever the clients do: one
// command runs per turn of the event loop, the clients taking turns, so the operator's
// clicks, painting and status reports come between any two remote commands. A client's
// input is taken one line at a time as its commands run, and each client is bounded: the
// input held for it, the replies it has not read, the time a line may take, the time it
// may stay silent. A client's end of stream (a script's half-close, or its close) ends
// nothing early: every line it sent before runs in turn, then the connection is closed.
class RigctlServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 8;
    // A client's input is taken one line at a time, as its commands run. While more complete
    // lines than this wait, or this much input, nothing more is read from its socket: the
    // client's sends wait in TCP.
    static constexpr int kMaxWaitingLines = 8;
    static constexpr qint64 kMaxWaitingInput = 1024;
    // Replies a client has not taken beyond this (in the program, on top of what the system
    // buffers): it sends without reading, and its commands wait until it has read them.
    static constexpr qint64 kMaxUnreadReply = 64 * 1024;
    // A client that sends nothing for this long (from its last complete line that was not
    // empty) is closed.
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10 * 60 * 1000};
    // A line not complete this long after its first byte, or replies left unread beyond the
    // bound for this long: the client is closed.
    static constexpr std::chrono::milliseconds kDefaultSlowClientTimeout{30 * 1000};
    // With every place taken, a new client takes the place of the client silent longest (from
    // its last complete line that was not empty, with no input waiting, not even in the system)
    // once that one has been silent this long. Before a new client is counted, those that have
    // closed or reset and have nothing left to run are closed.
    static constexpr std::chrono::milliseconds kDefaultTakeOverSilence{30 * 1000};

    explicit RigctlServer(QObject *parent = nullptr);
    ~RigctlServer() override;

    // Port 0 takes any free port. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) listens as the
    // IPv4 address it maps. False when the address cannot be bound: errorString() says why.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;

    // What the commands act on. Until it is set, or when it is null, no transmitter is
    // claimed: sets are refused and gets read the link's state.
    void setCommands(std::unique_ptr<RigCommands> commands);
    // Where a client's connect and disconnect are told, one line each, and why a client was
    // held back or closed (default: standard output); refusals go to standard error.
    void setLog(std::function<void(const QString &line)> log);
    void setIdleTimeout(std::chrono::milliseconds timeout);
    void setSlowClientTimeout(std::chrono::milliseconds timeout);
    void setTakeOverSilence(std::chrono::milliseconds silence);

    // Ends all remote work at once, for good (the window is closing): nothing more is
    // accepted, no further command runs and every client is disconnected.
    void stop();

    int clientCount() const;

signals:
    void clientCountChanged(int count);

private:
    struct Client;
    class Forward;
    class Listener;
    void accept(qintptr descriptor);
    Client *longestSilent() const;
    void wake(Client *client);
    void postTurn();
    void turn();
    bool serveOneLine(Client *client);
    void limitInput(Client *client);
    void finish(Client *client);
    void close(Client *client, const QString &why);
    void drop(Client *client);

    Listener *m_server = nullptr;
    std::unique_ptr<RigCommands> m_commands;
    std::unique_ptr<Forward> m_forward;
    RigctlSharedState m_shared; // split and the mode as set, the same for every client
    std::list<std::unique_ptr<Client>> m_clients;
    std::deque<Client *> m_waiting; // clients with input to serve, in turn order
    bool m_turnPosted = false;
    bool m_stopped = false;
    std::function<void(const QString &)> m_log;
    std::chrono::milliseconds m_idleTimeout = kDefaultIdleTimeout;
    std::chrono::milliseconds m_slowClientTimeout = kDefaultSlowClientTimeout;
    std::chrono::milliseconds m_takeOverSilence = kDefaultTakeOverSilence;
};

// "127.0.0.1:4532", "[::1]:4532"; an IPv4-mapped address as its IPv4 address.
QString EndpointText(const QHostAddress &address, quint16 port);
// a.b.c.d for the IPv4-mapped IPv6 address ::ffff:a.b.c.d; nullopt for any other.
std::optional<QHostAddress> MappedIPv4(const QHostAddress &address);
