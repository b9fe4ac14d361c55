// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QSocketNotifier;

// An accepted TCP connection on the system's socket, served on the event loop of the thread
// that made it. Unlike QTcpSocket, which closes the whole connection when it reads the end of
// the peer's stream, it lets the peer end its own side alone: what the peer sent before its
// end (a half-close, a close or a reset) is still read, and output still goes out for as long
// as the system takes it. Input is held up to a bound; beyond it, it waits in TCP.
class TcpStream : public QObject {
    Q_OBJECT
public:
    // Takes the socket (closed with the object); sendBuffer: what the system buffers of the
    // output, 0 to leave it as it is.
    TcpStream(qintptr descriptor, int sendBuffer, QObject *parent = nullptr);
    ~TcpStream() override;
    TcpStream(const TcpStream &) = delete;
    TcpStream &operator=(const TcpStream &) = delete;

    QHostAddress peerAddress() const { return m_peerAddress; }
    quint16 peerPort() const { return m_peerPort; }

    // Input is taken from the system while less than this is held here.
    void setReadBufferSize(qint64 size);
    qint64 bytesAvailable() const { return m_input.size(); }
    qint64 peek(char *data, qint64 maxSize) const;
    void skip(qint64 size);
    // The end of the peer's stream (or a reset) has been read: no more input comes.
    bool inputEnded() const { return m_inputEnded; }
    // Takes what the system holds of the input now, up to the bound, its end included, without
    // waiting for the event loop to tell (readyRead() follows as usual when something came).
    void readNow() { readFromSystem(); }

    // Held and sent as the system takes it; once the peer takes no more (it has closed or
    // reset the connection), output is dropped.
    void write(const char *data, qint64 size);
    qint64 bytesToWrite() const { return m_output.size(); }

    // close(): the output held is sent first (or dropped when it cannot go), then the socket
    // is closed. abort(): closed at once. Either way closed() is emitted once, when it is.
    void close();
    void abort();

signals:
    void readyRead(); // input came, or its end
    void bytesWritten();
    void closed();

private:
    void readFromSystem();
    void writeToSystem();
    void updateReadNotifier();
    void closeNow(bool drain);

    qintptr m_socket;
    bool m_open = true;
    bool m_closing = false;
    bool m_inputEnded = false;
    bool m_outputFailed = false;
    qint64 m_readBufferSize = 4096;
    QByteArray m_input;
    QByteArray m_output;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};
