// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/rigctl_server.h"

#include "remote/rigctl_protocol.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>

// The commands every session works on, whichever object stands behind them now. A throw from
// behind is a refused set, never an exception in the event loop (and never an error box: no
// window opens for a remote command).
class RigctlServer::Forward : public RigCommands {
public:
    explicit Forward(RigctlServer &server) : m_server(server) {}

    bool transmitterClaimed() const override
    {
        return guarded(false, [](RigCommands &c) { return c.transmitterClaimed(); });
    }
    bool setFrequencyWord(uint32_t word) override
    {
        return guarded(false, [word](RigCommands &c) { return c.setFrequencyWord(word); });
    }
    bool setSideband(bool usb) override
    {
        return guarded(false, [usb](RigCommands &c) { return c.setSideband(usb); });
    }
    bool setKeying(bool on) override
    {
        return guarded(false, [on](RigCommands &c) { return c.setKeying(on); });
    }
    uint32_t frequencyWord() const override
    {
        return guarded(0u, [](RigCommands &c) { return c.frequencyWord(); });
    }
    bool usb() const override
    {
        return guarded(false, [](RigCommands &c) { return c.usb(); });
    }
    bool keyed() const override
    {
        return guarded(false, [](RigCommands &c) { return c.keyed(); });
    }
    void refused(const std::string &command) override
    {
        guarded(false, [&](RigCommands &c) {
            c.refused(command);
            return false;
        });
    }

private:
    template <class T, class F>
    T guarded(T fallback, F call) const
    {
        try {
            return call(*m_server.m_commands);
        } catch (...) {
            return fallback;
        }
    }
    RigctlServer &m_server;
};

struct RigctlServer::Client {
    Client(RigCommands &rig, RigctlSharedState &shared) : session(rig, shared) {}
    QTcpSocket *socket = nullptr;
    RigctlSession session;
    QTimer idle;
    QString peer;
    bool gone = false; // disconnected; the object goes once nothing on the stack uses it
};

QString EndpointText(const QHostAddress &address, quint16 port)
{
    // An IPv4 client of a server on an IPv6 address shows as ::ffff:a.b.c.d: shown as a.b.c.d.
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol
        && address.toString().startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive))
        return QStringLiteral("%1:%2").arg(QHostAddress(ipv4).toString()).arg(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

RigctlServer::RigctlServer(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_commands(std::make_unique<LinkStateRigCommands>()),
      m_forward(std::make_unique<Forward>(*this))
{
    m_log = [](const QString &line) {
        std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
    };
    connect(m_server, &QTcpServer::newConnection, this, &RigctlServer::accept);
}

RigctlServer::~RigctlServer()
{
    for (const std::unique_ptr<Client> &client : m_clients) {
        if (client->gone)
            continue;
        QObject::disconnect(client->socket, nullptr, this, nullptr);
        client->socket->abort();
        m_log(QStringLiteral("rigctld: client %1 disconnected").arg(client->peer));
    }
}

bool RigctlServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

QString RigctlServer::errorString() const
{
    return m_server->errorString();
}

QHostAddress RigctlServer::address() const
{
    return m_server->serverAddress();
}

quint16 RigctlServer::port() const
{
    return m_server->serverPort();
}

void RigctlServer::setCommands(std::unique_ptr<RigCommands> commands)
{
    m_commands = commands ? std::move(commands) : std::make_unique<LinkStateRigCommands>();
}

void RigctlServer::setLog(std::function<void(const QString &)> log)
{
    m_log = std::move(log);
}

void RigctlServer::setIdleTimeout(std::chrono::milliseconds timeout)
{
    m_idleTimeout = timeout;
}

int RigctlServer::clientCount() const
{
    return int(
        std::count_if(m_clients.begin(), m_clients.end(), [](const std::unique_ptr<Client> &c) { return !c->gone; }));
}

void RigctlServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        const QString peer = EndpointText(socket->peerAddress(), socket->peerPort());
        if (clientCount() >= kMaxClients) {
            // Closed before a byte is sent: the client's open fails at once, not after a timeout.
            std::fprintf(stderr, "rigctld: client %s refused: %d clients are connected\n", qPrintable(peer),
                         kMaxClients);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        auto owned = std::make_unique<Client>(*m_forward, m_shared);
        Client *client = owned.get();
        client->socket = socket;
        client->peer = peer;
        socket->setReadBufferSize(kReadChunk);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // each reply at once, no Nagle wait
        client->idle.setSingleShot(true);
        client->idle.setInterval(m_idleTimeout);
        connect(&client->idle, &QTimer::timeout, this, [client] { client->socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, client] { serve(client); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] { drop(client); });
        m_clients.push_back(std::move(owned));
        m_log(QStringLiteral("rigctld: client %1 connected").arg(peer));
        emit clientCountChanged(clientCount());
        client->idle.start();
        if (socket->state() != QAbstractSocket::ConnectedState)
            drop(client); // gone before it was taken
        else if (socket->bytesAvailable() > 0)
            serve(client);
    }
}

void RigctlServer::serve(Client *client)
{
    if (client->gone)
        return;
    client->idle.start();
    const QByteArray bytes = client->socket->read(kReadChunk);
    // A line's worth at a time, so that what one read makes a client owe stays near the bound.
    for (qsizetype at = 0; at < bytes.size(); at += qsizetype(RigctlSession::kMaxLineLength)) {
        const qsizetype n = std::min(bytes.size() - at, qsizetype(RigctlSession::kMaxLineLength));
        std::string reply;
        client->session.receive(std::string_view(bytes.constData() + at, size_t(n)), reply);
        if (!reply.empty()) {
            client->socket->write(reply.data(), qint64(reply.size()));
            client->socket->flush(); // as much as the system takes now, without waiting
        }
        if (client->socket->bytesToWrite() > kMaxUnreadReply) {
            client->socket->abort(); // sends without reading: what it has not read is dropped
            return;
        }
        if (client->session.quitRequested()) {
            client->socket->disconnectFromHost(); // after the last reply has gone out
            return;
        }
    }
    if (client->socket->bytesAvailable() > 0) // the rest on the next turn of the event loop
        QMetaObject::invokeMethod(
            this, [this, client] { serve(client); }, Qt::QueuedConnection);
}

void RigctlServer::drop(Client *client)
{
    if (client->gone)
        return;
    client->gone = true;
    client->idle.stop();
    QObject::disconnect(client->socket, nullptr, this, nullptr);
    client->socket->deleteLater();
    m_log(QStringLiteral("rigctld: client %1 disconnected").arg(client->peer));
    // serve() may be below us on the stack: the client goes on the next turn of the loop.
    QMetaObject::invokeMethod(
        this,
        [this, client] {
            m_clients.remove_if([client](const std::unique_ptr<Client> &c) { return c.get() == client; });
        },
        Qt::QueuedConnection);
    emit clientCountChanged(clientCount());
}
