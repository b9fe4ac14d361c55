// SPDX-License-Identifier: GPL-3.0-or-later
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "remote/tcp_stream.h"

#include <QSocketNotifier>
#include <algorithm>

namespace {

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;
// Winsock raises no signal when the peer is gone, so send() needs no flag here.
constexpr int kNoSignal = 0;
// Must be asked straight after the failed call, before another call can overwrite the error. An
// interrupted call counts too: the caller leaves its loop, and the notifier fires again while the
// socket is still ready.
bool WouldBlock()
{
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}
void CloseSocket(Socket socket)
{
    closesocket(socket);
}
void SetNonBlocking(Socket socket)
{
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}
#else
using Socket = int;
using Length = size_t;
constexpr int kNoSignal = MSG_NOSIGNAL; // a peer gone gives an error, never SIGPIPE
bool WouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
void CloseSocket(Socket socket)
{
    ::close(socket);
}
void SetNonBlocking(Socket socket)
{
    // The present flags are read first, so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(socket, F_GETFL);
    if (flags != -1)
        fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}
#endif

// What recv() and send() take at a time.
constexpr qint64 kChunk = 16 * 1024;

// What is read and dropped of the peer's input when the connection is closed, so that input
// left unread does not make the system reset the connection (which may throw away the last
// output before the peer has read it).
constexpr qint64 kDrainedAtClose = 64 * 1024;

} // namespace

TcpStream::TcpStream(qintptr descriptor, int sendBuffer, QObject *parent) : QObject(parent), m_socket(descriptor)
{
    const Socket socket = Socket(m_socket);
    SetNonBlocking(socket);
    const int on = 1;
    // Without this, a short write could be held back until the peer acknowledges the one before
    // it.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    if (sendBuffer > 0)
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&sendBuffer), sizeof sendBuffer);
    // Large enough for either address family. If the peer cannot be named, the address stays null
    // and the port 0.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0) {
        m_peerAddress = QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
        if (peer.ss_family == AF_INET)
            m_peerPort = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            m_peerPort = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
    }
    m_readNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so this notifier would fire on every turn of the
    // loop; writeToSystem() turns it on only while output is left.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TcpStream::readFromSystem);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        // The size is compared because a wake-up may send nothing. Output dropped after a failure
        // also counts as a change.
        const qint64 before = m_output.size();
        writeToSystem();
        // Completes a close() that had to wait for its output.
        if (m_closing && m_output.isEmpty()) {
            closeNow(true);
            return;
        }
        if (m_output.size() != before)
            emit bytesWritten();
    });
}

// After closeNow() the descriptor is no longer ours and its number may be in use again, so nothing
// is closed twice. Otherwise the notifiers go before the socket they watch, and closed() is not
// emitted.
TcpStream::~TcpStream()
{
    if (!m_open)
        return;
    delete m_readNotifier;
    delete m_writeNotifier;
    CloseSocket(Socket(m_socket));
}

// A smaller bound discards nothing already held; it only pauses reading until skip() makes room.
void TcpStream::setReadBufferSize(qint64 size)
{
    m_readBufferSize = size;
    updateReadNotifier();
}

qint64 TcpStream::peek(char *data, qint64 maxSize) const
{
    const qint64 n = std::min<qint64>(maxSize, m_input.size());
    std::copy_n(m_input.constData(), n, data);
    return n;
}

// Making room resumes reading: with a bound of 4096 and 4096 bytes held, skipping 10 leaves 4086
// and turns the notifier on again.
void TcpStream::skip(qint64 size)
{
    m_input.remove(0, std::min<qint64>(size, m_input.size()));
    updateReadNotifier();
}

void TcpStream::write(const char *data, qint64 size)
{
    if (!m_open || m_outputFailed || size <= 0)
        return;
    m_output.append(data, size);
    // Sent at once where possible; what the system does not take waits for the write notifier.
    writeToSystem();
}

// With no output held, closed() is emitted inside this call; otherwise the write notifier finishes
// the job.
void TcpStream::close()
{
    if (!m_open || m_closing)
        return;
    m_closing = true;
    updateReadNotifier();
    if (m_output.isEmpty())
        closeNow(true);
}

// Also cuts short a close() still waiting for its output, since only m_open is tested.
void TcpStream::abort()
{
    if (!m_open)
        return;
    m_output.clear();
    closeNow(false);
}

void TcpStream::readFromSystem()
{
    bool came = false;
    while (m_open && !m_inputEnded && m_input.size() < m_readBufferSize) {
        char bytes[kChunk];
        // Keeps the input within its bound: with 4000 of 4096 bytes held, at most 96 are asked
        // for.
        const qint64 room = std::min<qint64>(kChunk, m_readBufferSize - m_input.size());
        const auto n = recv(Socket(m_socket), bytes, Length(room), 0);
        if (n > 0) {
            m_input.append(bytes, qsizetype(n));
            came = true;
            continue;
        }
        if (n < 0 && WouldBlock())
            break;
        m_inputEnded = true; // the end of the stream, or the connection was reset
        came = true;
    }
    // Done before the signal, whose slots may skip input or close the stream. An ended stream
    // stays readable, so its notifier must go off.
    updateReadNotifier();
    if (came)
        emit readyRead();
}

void TcpStream::writeToSystem()
{
    while (!m_output.isEmpty()) {
        const qint64 size = std::min<qint64>(kChunk, m_output.size());
        const auto n = send(Socket(m_socket), m_output.constData(), Length(size), kNoSignal);
        if (n > 0) {
            // send() may take only part of a chunk; the rest stays at the front, in order.
            m_output.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && WouldBlock())
            break;
        m_outputFailed = true; // the peer has closed or reset the connection
        // Emptying the output ends this loop and lets a pending close() complete.
        m_output.clear();
    }
    if (m_open)
        m_writeNotifier->setEnabled(!m_output.isEmpty());
}

void TcpStream::updateReadNotifier()
{
    // The notifiers are null once the stream is closed.
    if (m_open)
        m_readNotifier->setEnabled(!m_closing && !m_inputEnded && m_input.size() < m_readBufferSize);
}

// The notifiers go on the next turn of the loop: this may run in a slot of theirs.
void TcpStream::closeNow(bool drain)
{
    // Cleared first, so that a later close() or abort() returns early and closed() is emitted only
    // once.
    m_open = false;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_readNotifier->deleteLater();
    m_writeNotifier->deleteLater();
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    const Socket socket = Socket(m_socket);
    if (drain && !m_inputEnded) {
        char bytes[kChunk];
        // The socket does not block, so the loop ends as soon as nothing is waiting. The count is
        // tested before each read, so the last one may pass the limit by less than a chunk.
        for (qint64 drained = 0; drained < kDrainedAtClose;) {
            const auto n = recv(socket, bytes, Length(kChunk), 0);
            if (n <= 0)
                break;
            drained += n;
        }
    }
    CloseSocket(socket);
    m_input.clear();
    m_output.clear();
    // Comes last, when the socket is closed and both buffers are empty; no member is used after
    // it.
    emit closed();
}
