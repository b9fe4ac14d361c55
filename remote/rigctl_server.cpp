// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/rigctl_server.h"

#include "platform/log.h"
#include "remote/rigctl_protocol.h"
#include "remote/tcp_stream.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <string_view>
#include <utility>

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
    uint64_t tunings() const override
    {
        return guarded(uint64_t(0), [](RigCommands &c) { return c.tunings(); });
    }
    void refused(const std::string &command) override
    {
        guarded(false, [&](RigCommands &c) {
            c.refused(command);
            return false;
        });
    }
    void serving(uint64_t client, const std::string &peer) override
    {
        guarded(false, [&](RigCommands &c) {
            c.serving(client, peer);
            return false;
        });
    }
    void gone(uint64_t client) override
    {
        guarded(false, [&](RigCommands &c) {
            c.gone(client);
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

// Hands each accepted connection's socket to the server as it stands, without a QTcpSocket:
// that one would close the whole connection at the end of the peer's stream.
class RigctlServer::Listener : public QTcpServer {
public:
    explicit Listener(RigctlServer &server) : QTcpServer(&server), m_server(server) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_server.accept(descriptor); }

private:
    RigctlServer &m_server;
};

struct RigctlServer::Client {
    Client(RigCommands &rig, RigctlSharedState &shared) : session(rig, shared) {}
    TcpStream *socket = nullptr;
    RigctlSession session;
    QString peer;
    std::string peerText;       // the same, as the commands are told it
    QElapsedTimer silentFor;    // from its last complete line that said something (or its connect)
    QTimer idle;                // runs from the same moment
    QTimer unfinishedLine;      // runs from the first byte of a line that is not complete yet
    QTimer unreadReplies;       // runs while its replies stay beyond the bound
    bool saysSomething = false; // the line under way holds more than blanks
    bool waiting = false;       // in the queue for a turn
    bool heldBack = false;      // its replies are not read: its commands wait
    bool toldHeldBack = false;
    bool closing = false; // every line has run, or it asked to quit: its connection closes
    bool gone = false;    // disconnected; the object goes once nothing on the stack uses it
};

namespace {

// What the system itself buffers of the replies to one client. Left to itself it grows to
// megabytes on loopback, all of it replies to commands that have run for a client that does
// not read; kept small, the bound on unread replies holds near what it says.
constexpr int kSystemReplyBuffer = 16 * 1024;

// A line ends at '\n' or '\r', as the session reads it.
constexpr std::string_view kLineEnds = "\r\n";

QString Seconds(std::chrono::milliseconds time)
{
    return QString::number(double(time.count()) / 1000.0);
}

} // namespace

std::optional<QHostAddress> MappedIPv4(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int k = 0; k < 10; ++k) {
        if (bytes[k] != 0)
            return std::nullopt;
    }
    if (bytes[10] != 0xff || bytes[11] != 0xff)
        return std::nullopt;
    return QHostAddress(address.toIPv4Address());
}

QString EndpointText(const QHostAddress &address, quint16 port)
{
    // An IPv4 client of a server on an IPv6 address shows as ::ffff:a.b.c.d: shown as a.b.c.d.
    if (const std::optional<QHostAddress> ipv4 = MappedIPv4(address))
        return QStringLiteral("%1:%2").arg(ipv4->toString()).arg(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

RigctlServer::RigctlServer(QObject *parent)
    : QObject(parent), m_server(new Listener(*this)), m_commands(std::make_unique<LinkStateRigCommands>()),
      m_forward(std::make_unique<Forward>(*this))
{
    m_log = [](const QString &line) { Log::OutLine(line); };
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
    // The system takes an IPv4-mapped address only on a socket for both protocols, which is
    // not what the operator asked for: it stands for the IPv4 address.
    return m_server->listen(MappedIPv4(address).value_or(address), port);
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

void RigctlServer::setSlowClientTimeout(std::chrono::milliseconds timeout)
{
    m_slowClientTimeout = timeout;
}

void RigctlServer::setTakeOverSilence(std::chrono::milliseconds silence)
{
    m_takeOverSilence = silence;
}

int RigctlServer::clientCount() const
{
    return int(
        std::count_if(m_clients.begin(), m_clients.end(), [](const std::unique_ptr<Client> &c) { return !c->gone; }));
}

void RigctlServer::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_server->close();
    m_waiting.clear();
    for (const std::unique_ptr<Client> &client : m_clients) {
        if (!client->gone)
            client->socket->abort(); // what it has not read yet is dropped with it
    }
}

void RigctlServer::accept(qintptr descriptor)
{
    auto *socket = new TcpStream(descriptor, kSystemReplyBuffer, this);
    connect(socket, &TcpStream::closed, socket, &QObject::deleteLater);
    if (m_stopped) {
        socket->abort();
        return;
    }
    if (socket->peerAddress().isNull()) { // the system no longer knows the peer: it reset before
        m_log(QStringLiteral("rigctld: a client had gone before it was accepted"));
        socket->abort();
        return;
    }
    const QString peer = EndpointText(socket->peerAddress(), socket->peerPort());
    // Clients that have closed or reset and have nothing left to run go now, whether or not
    // the event loop has seen their end yet: a burst of one-shot clients leaves no place taken.
    for (const std::unique_ptr<Client> &client : m_clients) {
        if (!client->gone && !client->closing)
            client->socket->readNow();
    }
    if (clientCount() >= kMaxClients) {
        if (Client *silent = longestSilent()) {
            close(silent,
                  QStringLiteral("silent for %1 s, its place goes to client %2: closed")
                      .arg(silent->silentFor.elapsed() / 1000)
                      .arg(peer));
        } else {
            // Closed before a byte is sent: the client's open fails at once, not after a timeout.
            Log::Err(
                QStringLiteral("rigctld: client %1 refused: %2 clients are connected\n").arg(peer).arg(kMaxClients));
            socket->close();
            return;
        }
    }
    auto owned = std::make_unique<Client>(*m_forward, m_shared);
    Client *client = owned.get();
    client->socket = socket;
    client->peer = peer;
    client->peerText = peer.toStdString();
    client->silentFor.start();
    socket->setReadBufferSize(kMaxWaitingInput);
    const auto closeAfter = [this, client](QTimer &timer, std::chrono::milliseconds interval, QString why) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
        timer.setInterval(interval);
        connect(&timer, &QTimer::timeout, this, [this, client, why] { close(client, why); });
    };
    closeAfter(client->idle, m_idleTimeout, QStringLiteral("no command for %1 s: closed").arg(Seconds(m_idleTimeout)));
    closeAfter(client->unfinishedLine, m_slowClientTimeout,
               QStringLiteral("a line not complete after %1 s: closed").arg(Seconds(m_slowClientTimeout)));
    closeAfter(client->unreadReplies, m_slowClientTimeout,
               QStringLiteral("replies unread for %1 s: closed").arg(Seconds(m_slowClientTimeout)));
    connect(socket, &TcpStream::readyRead, this, [this, client] {
        if (client->socket->inputEnded()) { // nothing more comes: what came runs, then it closes
            client->idle.stop();
            client->unfinishedLine.stop();
        }
        wake(client);
    });
    connect(socket, &TcpStream::bytesWritten, this, [this, client] {
        if (client->socket->bytesToWrite() > 0)
            return;
        if (client->closing) {
            client->unreadReplies.stop(); // it is closing now
            return;
        }
        if (!client->heldBack)
            return;
        client->heldBack = false; // it has read what waited in the program
        client->unreadReplies.stop();
        wake(client);
    });
    connect(socket, &TcpStream::closed, this, [this, client] { drop(client); });
    m_clients.push_back(std::move(owned));
    m_log(QStringLiteral("rigctld: client %1 connected").arg(peer));
    emit clientCountChanged(clientCount());
    client->idle.start();
    wake(client);
}

// The client silent longest, when it has been silent long enough for a new client to take its
// place: one with input waiting, or on its way out, is not silent.
RigctlServer::Client *RigctlServer::longestSilent() const
{
    Client *silent = nullptr;
    for (const std::unique_ptr<Client> &client : m_clients) {
        if (client->gone || client->closing || client->waiting || client->socket->bytesAvailable() > 0
            || client->session.midLine() || client->socket->inputEnded())
            continue;
        if (!silent || client->silentFor < silent->silentFor) // its last line came earlier
            silent = client.get();
    }
    if (!silent || silent->silentFor.elapsed() < m_takeOverSilence.count())
        return nullptr;
    return silent;
}

// A client with input gets in line for a turn, unless it is in line already or held back.
// Once its stream has ended and every line of it has run, its connection closes.
void RigctlServer::wake(Client *client)
{
    if (m_stopped || client->gone || client->closing || client->heldBack)
        return;
    if (client->session.quitRequested()) {
        finish(client);
        return;
    }
    limitInput(client);
    if (client->waiting)
        return;
    const bool ended = client->socket->inputEnded();
    if (client->socket->bytesAvailable() == 0 && !(ended && client->session.midLine())) {
        if (ended)
            finish(client);
        return;
    }
    client->waiting = true;
    m_waiting.push_back(client);
    postTurn();
}

void RigctlServer::postTurn()
{
    if (m_turnPosted)
        return;
    m_turnPosted = true;
    QMetaObject::invokeMethod(this, &RigctlServer::turn, Qt::QueuedConnection);
}

// One command of the first client in line, which then goes to the back of the line if it
// has more. Whatever came to the event loop meanwhile (the operator's clicks, painting,
// status reports, other sockets) is handled before the next turn.
void RigctlServer::turn()
{
    m_turnPosted = false;
    while (!m_stopped && !m_waiting.empty()) {
        Client *client = m_waiting.front();
        m_waiting.pop_front();
        client->waiting = false;
        const bool ran = serveOneLine(client);
        wake(client);
        if (ran)
            break; // one command per turn; taking the start of a line costs none
    }
    if (!m_stopped && !m_waiting.empty())
        postTurn();
}

// Gives the session the client's first line, with the empty lines right after it (they run
// nothing), or, when no line is complete yet, what has come of it; at the end of the
// client's stream, a line left without its end is ended there and runs, as with rigctld.
// True when a line ran.
bool RigctlServer::serveOneLine(Client *client)
{
    TcpStream &socket = *client->socket;
    char bytes[kMaxWaitingInput];
    const qint64 n = socket.peek(bytes, sizeof bytes);
    std::string_view input(bytes, size_t(std::max<qint64>(n, 0)));
    size_t end = input.find_first_of(kLineEnds);
    const bool complete = end != std::string_view::npos || (input.empty() && socket.inputEnded());
    if (input.empty()) {
        if (!complete || !client->session.midLine())
            return false;
        input = "\n";
        end = input.size();
    } else {
        end = end != std::string_view::npos ? std::min(input.find_first_not_of(kLineEnds, end), input.size())
                                            : input.size();
        socket.skip(qint64(end));
    }
    const bool midLineBefore = client->session.midLine();
    const std::string_view text = input.substr(0, std::min(end, input.find_first_of(kLineEnds)));
    client->saysSomething = client->saysSomething || text.find_first_not_of(" \t") != std::string_view::npos;
    const bool splitBefore = m_shared.split;
    const uint64_t ownerBefore = m_shared.splitOwner;
    std::string reply;
    m_forward->serving(client->session.id(), client->peerText);
    client->session.receive(input.substr(0, end), reply);
    if (client->gone || m_stopped)
        return complete; // the command ended remote work (the window closed): nothing more goes out
    if (m_shared.split && (!splitBefore || m_shared.splitOwner != ownerBefore))
        m_log(QStringLiteral("rigctld: client %1: split on").arg(client->peer));
    else if (splitBefore && !m_shared.split)
        m_log(QStringLiteral("rigctld: client %1: split off").arg(client->peer));
    if (complete) {
        client->unfinishedLine.stop();
        // An empty line runs nothing: a client that sends only those stays silent.
        if (std::exchange(client->saysSomething, false)) {
            if (!socket.inputEnded())
                client->idle.start();
            client->silentFor.start();
        }
    } else if (!midLineBefore) { // the first bytes of a line
        client->unfinishedLine.start();
    }
    if (!reply.empty())
        socket.write(reply.data(), qint64(reply.size())); // as much as the system takes now
    if (client->session.quitRequested())
        finish(client); // after the last reply
    else if (socket.bytesToWrite() > kMaxUnreadReply) {
        client->heldBack = true;
        client->unreadReplies.start();
        if (!client->toldHeldBack) // once: a client that reads in bursts would fill the log
            m_log(QStringLiteral("rigctld: client %1 does not read its replies: its commands wait").arg(client->peer));
        client->toldHeldBack = true;
    }
    return complete;
}

// While more lines wait than the bound, the socket's buffer is held at what it holds, so
// that nothing more is read from the system; otherwise it takes input up to its bound. Every
// line end counts, as the session reads them ("\r\n" is a line and an empty one).
void RigctlServer::limitInput(Client *client)
{
    char bytes[kMaxWaitingInput];
    const qint64 n = client->socket->peek(bytes, sizeof bytes);
    const std::string_view input(bytes, size_t(std::max<qint64>(n, 0)));
    const auto lines = std::count_if(input.begin(), input.end(), [](char c) { return c == '\n' || c == '\r'; });
    client->socket->setReadBufferSize(lines > kMaxWaitingLines ? n : kMaxWaitingInput);
}

// Its replies go out before the connection closes; replies left unread for the slow-client
// time-out close it at once, so that a client that reads nothing does not keep its place.
void RigctlServer::finish(Client *client)
{
    if (client->closing || client->gone)
        return;
    client->closing = true;
    client->waiting = false;
    std::erase(m_waiting, client);
    client->idle.stop();
    client->unfinishedLine.stop();
    if (client->socket->bytesToWrite() > 0 && !client->unreadReplies.isActive())
        client->unreadReplies.start();
    client->socket->close(); // at once when nothing waits: the client is dropped right here
}

void RigctlServer::close(Client *client, const QString &why)
{
    if (client->gone)
        return;
    m_log(QStringLiteral("rigctld: client %1: %2").arg(client->peer, why));
    client->socket->abort();
}

void RigctlServer::drop(Client *client)
{
    if (client->gone)
        return;
    client->gone = true;
    client->idle.stop();
    client->unfinishedLine.stop();
    client->unreadReplies.stop();
    std::erase(m_waiting, client);
    QObject::disconnect(client->socket, nullptr, this, nullptr);
    client->socket->deleteLater();
    if (client->session.leave()) // nothing is sent: the transmitter stays where it is
        m_log(QStringLiteral("rigctld: client %1 turned split on and has gone: split off").arg(client->peer));
    if (!m_stopped)
        m_forward->gone(client->session.id());
    m_log(QStringLiteral("rigctld: client %1 disconnected").arg(client->peer));
    // serveOneLine() may be below us on the stack: the client goes on the next turn of the loop.
    QMetaObject::invokeMethod(
        this,
        [this, client] {
            m_clients.remove_if([client](const std::unique_ptr<Client> &c) { return c.get() == client; });
        },
        Qt::QueuedConnection);
    emit clientCountChanged(clientCount());
}
