// SPDX-License-Identifier: GPL-3.0-or-later
// The log never stops the program: its queue in front of a pipe that nobody reads, and the
// program served over rigctld with its standard output and error a pipe nobody reads, a pipe
// whose reader has gone, closed, or /dev/full, under a flood of log lines.
#include "platform/log.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// A pipe, both ends closed with it.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        if (write >= 0)
            ::close(write);
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    // What the pipe holds now, without waiting.
    QByteArray drain() const
    {
        QByteArray all;
        char bytes[4096];
        pollfd readable{read, POLLIN, 0};
        while (::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN)) {
            const ssize_t n = ::read(read, bytes, sizeof bytes);
            if (n <= 0)
                break;
            all.append(bytes, n);
        }
        return all;
    }
};

// Reads the pipe until the text has come, for some seconds at most.
QByteArray ReadUntil(const Pipe &pipe, const QByteArray &text, QByteArray seen = {})
{
    QDeadlineTimer deadline(20000);
    for (;;) {
        seen += pipe.drain();
        if (seen.contains(text) || deadline.hasExpired())
            return seen;
        pollfd readable{pipe.read, POLLIN, 0}; // until more comes
        if (::poll(&readable, 1, int(deadline.remainingTime())) > 0 && readable.revents == POLLHUP)
            return seen; // every writer has gone, and nothing is left
    }
}

// Writes the line into the pipe until it takes no more; how many times it went in.
int FillPipe(int fd, const QByteArray &line)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int times = 0;
    while (::write(fd, line.constData(), size_t(line.size())) == line.size()) // short: whole or not at all
        ++times;
    const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
    ::fcntl(fd, F_SETFL, flags);
    return full ? times : -1;
}

quint16 FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// One command and its reply (one line).
QByteArray Ask(QTcpSocket &socket, const QByteArray &line, int timeoutMs = 10000)
{
    socket.write(line);
    QByteArray reply;
    QDeadlineTimer deadline(timeoutMs);
    while (!reply.endsWith('\n') && !deadline.hasExpired() && socket.waitForReadyRead(int(deadline.remainingTime())))
        reply += socket.readAll();
    return reply;
}

// What a descriptor of a process stands for: "/dev/null", "pipe:[...]", "socket:[...]".
QByteArray Descriptor(qint64 pid, int fd)
{
    char target[256];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

} // namespace

class LogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Log::PrepareStandardStreams(); }
    void linesThatDoNotFitAreDroppedAndCounted();
    void theLastStatusLineIsTheCurrentOne();
    void twoStreamsInOnePlaceKeepTheirOrder();
    void aReaderThatHasGoneCostsNothing();
    void programWhateverItsStreams_data();
    void programWhateverItsStreams();
    void terminatedAsSoonAsItCatchesSignals_data();
    void terminatedAsSoonAsItCatchesSignals();
};

// Nobody reads at first and the pipe is already full: the lines go into the queue as far as
// they fit, the rest is dropped, and no write waits. Once the reader reads, it gets the lines
// that fitted, in order, then how many were dropped, then what came after.
void LogTest::linesThatDoNotFitAreDroppedAndCounted()
{
    Pipe pipe;
    QVERIFY(pipe.write >= 0);
    QVERIFY(::fcntl(pipe.write, F_SETPIPE_SZ, 4096) > 0);
    // Full before the first line, so that the writer blocks on its first chunk whatever the
    // pipe's size and however the flood and the writer thread are scheduled.
    const QByteArray filler("filler\n");
    QVERIFY(FillPipe(pipe.write, filler) > 0);
    constexpr int kLines = 400;
    {
        Log::Sink sink(pipe.write, 1024);
        for (int k = 0; k < kLines; ++k)
            sink.write(QStringLiteral("line %1 of a flood of log lines that nobody reads\n").arg(k).toStdString());
        // Not asked here whether lines are counted as dropped now: a writer thread that first
        // runs at the last line takes what is queued, and the notice and the last lines then
        // fit. What was dropped is read back below, counted where it would have stood.

        QByteArray seen = ReadUntil(pipe, " dropped\n");
        sink.write("after the reader caught up\n");
        seen = ReadUntil(pipe, "after the reader caught up\n", seen);
        QVERIFY(sink.flush(5000));
        QCOMPARE(sink.droppedNotTold(), 0u);

        // Each line in order, or counted where it would have stood.
        QList<QByteArray> lines = seen.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // after the last line end
        QCOMPARE(lines.takeLast(), QByteArray("after the reader caught up"));
        while (!lines.isEmpty() && lines.front() + '\n' == filler)
            lines.removeFirst();
        int next = 0;
        int notices = 0;
        for (const QByteArray &line : lines) {
            if (line.endsWith(" log lines dropped") || line == "1 log line dropped") {
                ++notices;
                next += line.split(' ').front().toInt();
            } else {
                QCOMPARE(line, QStringLiteral("line %1 of a flood of log lines that nobody reads").arg(next).toUtf8());
                ++next;
            }
        }
        QCOMPARE(next, kLines);
        QVERIFY(notices > 0);
    }
}

// The status changes while the reader lags, and the line that told the last change is dropped:
// once the reader catches up, the notice of dropped lines is followed by the status as it is.
void LogTest::theLastStatusLineIsTheCurrentOne()
{
    Pipe pipe;
    QVERIFY(pipe.write >= 0);
    QVERIFY(::fcntl(pipe.write, F_SETPIPE_SZ, 4096) > 0);
    QVERIFY(FillPipe(pipe.write, QByteArray("filler\n")) > 0);
    Log::Sink sink(pipe.write, 1024);
    const auto flood = [&] {
        for (int k = 0; k < 400; ++k)
            sink.write("a line of a flood of log lines that nobody reads\n");
    };
    sink.writeStatus("USB connected\n");
    flood();
    sink.writeStatus("USB connected, not responding\n");
    flood();
    sink.writeStatus("USB not connected\n");
    flood();
    QByteArray seen = ReadUntil(pipe, " dropped\n");
    sink.write("after the reader caught up\n");
    seen = ReadUntil(pipe, "after the reader caught up\n", seen);
    QList<QByteArray> lines = seen.split('\n');
    lines.removeIf([](const QByteArray &line) { return !line.startsWith("USB"); });
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.back(), QByteArray("USB not connected"));
}

// Standard output and error in one journal: lines queued for either come out in the order they
// were queued.
void LogTest::twoStreamsInOnePlaceKeepTheirOrder()
{
    Pipe pipe;
    QVERIFY(pipe.write >= 0);
    const int second = ::dup(pipe.write);
    QVERIFY(second >= 0);
    QByteArray expected;
    {
        Log::Sink out(pipe.write);
        Log::Sink err(second, Log::Sink::kDefaultBound, out);
        for (int k = 0; k < 300; ++k) {
            const std::string outLine = "out " + std::to_string(k) + "\n";
            const std::string errLine = "err " + std::to_string(k) + "\n";
            out.write(outLine);
            err.write(errLine);
            expected += QByteArray::fromStdString(outLine + errLine);
        }
        QVERIFY(out.flush(5000));
        QVERIFY(err.flush(5000));
    }
    ::close(second);
    QCOMPARE(pipe.drain(), expected);
}

void LogTest::aReaderThatHasGoneCostsNothing()
{
    Pipe pipe;
    pipe.closeRead();
    Log::Sink sink(pipe.write);
    for (int k = 0; k < 1000; ++k)
        sink.write("nobody reads this\n");
    QVERIFY(sink.flush(5000)); // given up, without a signal that ends the process
}

void LogTest::programWhateverItsStreams_data()
{
    QTest::addColumn<QString>("streams");
    QTest::newRow("a pipe that nobody reads") << "unread pipe";
    QTest::newRow("output unread, error read") << "unread output";
    QTest::newRow("a pipe whose reader has gone (| head -1)") << "reader gone";
    QTest::newRow("closed") << "closed";
    QTest::newRow("/dev/full") << "full";
}

// The program served on loopback, no transmitter claimed, so that every set is refused and
// told: a client floods it with sets while another one asks for the frequency. Whatever its
// standard output and error are, both clients are answered, nothing it opened took descriptor
// 1 or 2, and SIGTERM ends it with exit code 0. With its output unread to the end, standard
// error tells as it ends how many lines did not go out.
void LogTest::programWhateverItsStreams()
{
    QFETCH(QString, streams);
    Pipe pipe;
    QVERIFY(pipe.write >= 0);
    const int out = pipe.write;
    const int in = pipe.read;
    Pipe errors;
    QVERIFY(errors.write >= 0);
    const int err = errors.write;
    const int errIn = errors.read;
    const quint16 port = FreePort();
    QVERIFY(port != 0);

    QProcess program;
    program.setStandardInputFile(QProcess::nullDevice());
    program.setChildProcessModifier([&streams, out, in, err, errIn] {
        ::close(errIn);
        if (streams == QLatin1String("closed")) {
            ::close(1);
            ::close(2);
            return;
        }
        int to = out;
        if (streams == QLatin1String("full"))
            to = ::open("/dev/full", O_WRONLY);
        ::dup2(to, 1);
        ::dup2(streams == QLatin1String("unread output") ? err : to, 2);
        ::close(in);
    });
    program.start(QStringLiteral(MAIN_PROGRAM),
                  {"-platform", "offscreen", QStringLiteral("--rigctld=127.0.0.1:%1").arg(port)});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    if (streams != QLatin1String("unread pipe") && streams != QLatin1String("unread output"))
        pipe.closeRead();
    ::close(errors.write);
    errors.write = -1;

    QTcpSocket polite;
    const QDeadlineTimer started(20000);
    for (;;) {
        polite.connectToHost(QHostAddress::LocalHost, port);
        if (polite.waitForConnected(1000) || started.hasExpired() || program.state() != QProcess::Running)
            break;
        polite.abort();
        QTest::qWait(50);
    }
    QVERIFY2(polite.state() == QAbstractSocket::ConnectedState, "the program did not listen");

    // Far more refusals than a pipe holds (64 KiB): every one of them told.
    constexpr int kSets = 3000;
    QTcpSocket flood;
    flood.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(flood.waitForConnected(5000));
    flood.write(QByteArray("F 7100000\n").repeated(kSets));
    qsizetype replies = 0;
    QDeadlineTimer deadline(60000);
    while (replies < kSets && !deadline.hasExpired() && flood.waitForReadyRead(int(deadline.remainingTime())))
        replies += flood.readAll().count('\n');
    QCOMPARE(replies, kSets);
    QCOMPARE(Ask(polite, "f\n"), QByteArray("0\n"));

    if (QFile::exists(QStringLiteral("/proc/self/fd"))) {
        for (int fd : {1, 2})
            QVERIFY2(!Descriptor(program.processId(), fd).startsWith("socket:"),
                     Descriptor(program.processId(), fd).constData());
    }
    if (streams == QLatin1String("unread pipe")) {
        // The reader catches up: it hears how many lines it missed.
        const QByteArray seen = ReadUntil(pipe, " dropped\n");
        QVERIFY2(seen.contains(" dropped\n"), seen.right(200).constData());
        QVERIFY2(seen.contains("rigctld: listening on 127.0.0.1:"), seen.left(500).constData());
    }

    program.terminate();
    const bool ended = program.waitForFinished(20000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY2(ended, "SIGTERM did not end it");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    if (streams == QLatin1String("unread output")) {
        const QByteArray told = errors.drain();
        QVERIFY2(QRegularExpression(QStringLiteral("\\n?\\d+ log lines dropped\\n$"))
                     .match(QString::fromLocal8Bit(told))
                     .hasMatch(),
                 told.right(300).constData());
    }
}

void LogTest::terminatedAsSoonAsItCatchesSignals_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("drm-tx-control") << QStringLiteral(MAIN_PROGRAM);
    QTest::newRow("drm-tx-control-demo") << QStringLiteral(DEMO_PROGRAM);
}

// SIGTERM the moment the program has caught it, before it has done anything else: its usual
// close, exit code 0.
void LogTest::terminatedAsSoonAsItCatchesSignals()
{
    QFETCH(QString, program);
    if (!QFile::exists(QStringLiteral("/proc/self/status")))
        QSKIP("no /proc: the moment cannot be seen");
    QFile status;
    for (int run = 0; run < 3; ++run) {
        QProcess process;
        process.start(program, {"-platform", "offscreen", "--rigctld=127.0.0.1:0"});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        status.setFileName(QStringLiteral("/proc/%1/status").arg(process.processId()));
        const auto caught = [&] {
            if (!status.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = status.readAll();
            status.close();
            const qsizetype at = text.indexOf("\nSigCgt:");
            return at >= 0 && (text.mid(at + 9, 17).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
        };
        QDeadlineTimer deadline(20000);
        while (!caught() && !deadline.hasExpired() && process.state() == QProcess::Running) {}
        QVERIFY(caught());
        process.terminate();
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
}

QTEST_GUILESS_MAIN(LogTest)
#include "test_log.moc"
