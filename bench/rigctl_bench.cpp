// SPDX-License-Identifier: GPL-3.0-or-later
// drmtx-bench-rigctl: the remote-control server, in one run. Prints Markdown tables
// (docs/performance.md):
// - one client on loopback sends F+f and T 1+T 0 pairs, each command waiting for its reply,
//   first to this program's server (the window on a simulated transmitter) and then to
//   `rigctld -m 1 -P RIG` (Hamlib's dummy rig, no I/O);
// - the round trip of `f` set against a bare loopback echo on the same event loop;
// - the operator's window and a polite client while seven clients pipeline T 1/T 0, with
//   writes to the transmitter that take 1 ms as on USB;
// - the transmit time-out while seven clients pipeline frequency sets: how late past its limit
//   the unkeyed report is written;
// - a stuck transmitter under eight clients pipelining T 1/T 0: each write blocks 5 s and fails
//   with no status report, or with reports every 100 ms, or each write takes 5 s and works:
//   the share of the time the GUI thread spends in writes, its longest wait;
// - SIGTERM to the demo while eight clients flood it: how long the program takes to end.
//   drmtx-bench-rigctl [--brief] [--pairs N] [--rigctld-pairs N] [--rigctld PATH] [--hidden]
//                      [--load-ms MS] [--round-trips N] [--demo PATH] [--shutdowns N]
//                      [--stuck-ms MS] [--time-outs N]
// --brief: small sizes (a few seconds in all), to see that every measurement ends; its
// figures mean little. Sizes given as well count over it.
#include "app/form_rig_commands.h"
#include "app/main.h"
#include "app/transmit_watch.h"
#include "demo/transmitter_model.h"
#include "platform/hid/forwarding_backend.h"
#include "remote/rigctl_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double pairsPerSecond = 0;
    double p50us = 0;
    double p99us = 0;
    bool ok = false;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t k = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[k];
}

// One command and its reply: a reply ends with a line for each value a get gives, or RPRT.
bool Exchange(QTcpSocket &socket, const QByteArray &command, int replyLines)
{
    socket.write(command);
    int lines = 0;
    while (lines < replyLines) {
        if (!socket.canReadLine() && !socket.waitForReadyRead(5000))
            return false;
        while (lines < replyLines && socket.canReadLine()) {
            socket.readLine();
            ++lines;
        }
    }
    return true;
}

// A client on a thread of its own, connected to the port: body gets its socket. Whichever
// server it is, the calling thread's event loop runs meanwhile (this program's server lives
// on it), sleeping until a socket or a report wakes it, as in the program.
void RunClient(quint16 port, const std::function<void(QTcpSocket &)> &body)
{
    QEventLoop loop;
    std::thread client([&] {
        struct Done {
            QEventLoop &loop;
            ~Done() { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); }
        } doneOnExit{loop};
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return;
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        body(socket);
    });
    loop.exec();
    client.join();
}

// The client, on a thread of its own: pairs of commands, each pair timed. beforeFirst runs
// just before the first command of each timed pair goes out.
Figures MeasurePairs(quint16 port, const QByteArray &first, int firstLines, const QByteArray &second, int secondLines,
                     int pairs, const std::function<void()> &beforeFirst = {})
{
    Figures figures;
    RunClient(port, [&](QTcpSocket &socket) {
        for (int k = 0; k < std::max(pairs / 10, 1); ++k) { // warm-up
            if (!Exchange(socket, first, firstLines) || !Exchange(socket, second, secondLines))
                return;
        }
        std::vector<double> latencies;
        latencies.reserve(size_t(pairs));
        const Clock::time_point start = Clock::now();
        for (int k = 0; k < pairs; ++k) {
            const Clock::time_point t0 = Clock::now();
            if (beforeFirst)
                beforeFirst();
            if (!Exchange(socket, first, firstLines) || !Exchange(socket, second, secondLines))
                return;
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.pairsPerSecond = pairs / seconds;
        figures.p50us = Percentile(latencies, 0.50);
        figures.p99us = Percentile(latencies, 0.99);
        figures.ok = true;
        socket.write("q\n");
        socket.waitForBytesWritten(1000);
    });
    return figures;
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Marks when a keying command reaches the window's command code.
class TimedCommands : public FormRigCommands {
public:
    TimedCommands(TForm1 *form, std::atomic<int64_t> &enteredAt) : FormRigCommands(form), m_enteredAt(enteredAt) {}
    bool setKeying(bool on) override
    {
        if (on)
            m_enteredAt = NowNs();
        return FormRigCommands::setKeying(on);
    }

private:
    std::atomic<int64_t> &m_enteredAt;
};

struct Row {
    const char *figure;
    QString ours;
    QString theirs;
    const char *goal;
};

QString Us(double us)
{
    return QStringLiteral("%1 us").arg(us, 0, 'f', 1);
}

QString PerSecond(double n)
{
    return QStringLiteral("%1 /s").arg(n, 0, 'f', 0);
}

// Hamlib's dummy rig behind its own server, on a free port of the loopback.
std::optional<quint16> StartRigctld(QProcess &process, const QString &program)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return std::nullopt;
    const quint16 port = probe.serverPort();
    probe.close();
    process.start(program, {"-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", QString::number(port)});
    if (!process.waitForStarted(5000))
        return std::nullopt;
    for (int k = 0; k < 500; ++k) { // until it accepts connections
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100)) {
            socket.disconnectFromHost();
            return port;
        }
        if (process.state() != QProcess::Running)
            return std::nullopt;
        QThread::msleep(10);
    }
    return std::nullopt;
}

// The simulated backend with writes that take a while, as on USB, where each control report
// waits for the bus (about 1 ms at full speed).
class SlowWriteBackend : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    void setWriteTime(std::chrono::microseconds time) { m_writeTime = time; }
    // The time the GUI thread has spent in writes so far, and the longest write.
    struct Blocked {
        std::atomic<int64_t> totalNs{0};
        std::atomic<int64_t> longestNs{0};
        std::atomic<long> writes{0};
    };
    Blocked &blocked() { return m_blocked; }

protected:
    std::unique_ptr<HidHandle> wrap(std::unique_ptr<HidHandle> handle) override
    {
        return std::make_unique<Handle>(std::move(handle), m_writeTime, m_blocked);
    }

private:
    class Handle : public ForwardingHandle {
    public:
        Handle(std::unique_ptr<HidHandle> inner, const std::atomic<std::chrono::microseconds> &writeTime,
               Blocked &blocked)
            : ForwardingHandle(std::move(inner)), m_writeTime(writeTime), m_blocked(blocked)
        {
        }
        int write(const uint8_t *data, size_t size) override
        {
            const int64_t began = NowNs();
            const std::chrono::microseconds time = m_writeTime;
            if (time.count() > 0)
                std::this_thread::sleep_for(time);
            const int n = ForwardingHandle::write(data, size);
            const int64_t took = NowNs() - began;
            m_blocked.totalNs += took;
            m_blocked.longestNs = std::max<int64_t>(m_blocked.longestNs, took);
            ++m_blocked.writes;
            return n;
        }

    private:
        const std::atomic<std::chrono::microseconds> &m_writeTime;
        Blocked &m_blocked;
    };

    std::atomic<std::chrono::microseconds> m_writeTime{std::chrono::microseconds(0)};
    Blocked m_blocked;
};

// When the event loop last took up a socket that has something to read: the moment the
// program has a client's bytes in hand.
class ReadNotifications : public QObject {
public:
    std::atomic<int64_t> lastAt{0};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct) {
            const auto *notifier = qobject_cast<QSocketNotifier *>(watched);
            if (notifier && notifier->type() == QSocketNotifier::Read)
                lastAt = NowNs();
        }
        return false;
    }
};

// Round trips of one line, each waiting for its one-line reply, on a thread of its own; the
// calling thread's event loop runs meanwhile (the server lives on it).
std::vector<double> RoundTrips(quint16 port, const QByteArray &line, int count)
{
    std::vector<double> latencies;
    RunClient(port, [&](QTcpSocket &socket) {
        for (int k = 0; k < count / 10 + 1; ++k) { // warm-up
            if (!Exchange(socket, line, 1))
                return;
        }
        latencies.reserve(size_t(count));
        for (int k = 0; k < count; ++k) {
            const Clock::time_point t0 = Clock::now();
            if (!Exchange(socket, line, 1)) {
                latencies.clear();
                return;
            }
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    });
    return latencies;
}

// A loopback TCP echo on this thread's event loop and nothing else: the floor under any
// round trip through a server on the event loop.
class EchoServer : public QTcpServer {
public:
    EchoServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

struct RoundTripFigures {
    double echoP50 = 0, echoP99 = 0, serverP50 = 0, serverP99 = 0;
    bool ok = false;
};

// Blocks of echo and server round trips taken in turn, so that a change of the machine's
// speed during the run falls on both alike.
RoundTripFigures CompareWithEcho(quint16 serverPort, int roundTrips)
{
    EchoServer echo;
    RoundTripFigures figures;
    if (!echo.listen(QHostAddress::LocalHost, 0))
        return figures;
    std::vector<double> echoes, served;
    constexpr int kBlocks = 5;
    for (int block = 0; block < kBlocks; ++block) {
        const std::vector<double> e = RoundTrips(echo.serverPort(), "f\n", roundTrips / kBlocks);
        const std::vector<double> s = RoundTrips(serverPort, "f\n", roundTrips / kBlocks);
        if (e.empty() || s.empty())
            return figures;
        echoes.insert(echoes.end(), e.begin(), e.end());
        served.insert(served.end(), s.begin(), s.end());
    }
    figures.echoP50 = Percentile(echoes, 0.50);
    figures.echoP99 = Percentile(echoes, 0.99);
    figures.serverP50 = Percentile(served, 0.50);
    figures.serverP99 = Percentile(served, 0.99);
    figures.ok = true;
    return figures;
}

// A client that pipelines a pair of sets (keying on and off unless told otherwise): up to ahead
// lines ahead of its replies, reading them as they come (it reads, so it is not held back).
void Flood(quint16 port, qint64 ahead, const std::atomic<bool> &stop, std::atomic<long> &served,
           const QByteArray &pair = "T 1\nT 0\n")
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return;
    const QByteArray batch = pair.repeated(32);
    qint64 unanswered = 0;
    while (!stop && socket.state() == QAbstractSocket::ConnectedState) {
        if (unanswered < ahead) {
            socket.write(batch);
            unanswered += 64;
        }
        socket.flush();
        if (unanswered >= ahead)
            socket.waitForReadyRead(20);
        const qint64 replies = socket.readAll().count('\n');
        unanswered -= replies;
        served += long(replies);
    }
    socket.abort();
}

struct LoadFigures {
    double stallMaxMs = 0; // the longest an event posted to the GUI thread waited
    double stallP99Ms = 0;
    double pollP50Ms = 0; // a polite client's `f`
    double pollP99Ms = 0;
    double floodPerSecond = 0; // commands of the flooding clients served
    bool ok = false;
};

// For a while: flooders clients pipelining, one polite client sending `f` and waiting for
// each reply, and a probe thread posting an event to the GUI thread every millisecond.
LoadFigures MeasureUnderLoad(const RigctlServer &server, int flooders, std::chrono::milliseconds duration)
{
    LoadFigures figures;
    std::atomic<bool> stop{false};
    std::atomic<long> floodServed{0};
    std::vector<std::thread> flood;
    for (int k = 0; k < flooders; ++k)
        flood.emplace_back([&] { Flood(server.port(), 512, stop, floodServed); });
    while (server.clientCount() < flooders) // every flooder connected before the clock starts
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    QObject receiver;
    std::vector<double> stalls;
    std::atomic<bool> probing{true};
    std::atomic<bool> probed{false};
    std::thread probe([&] {
        while (probing) {
            const Clock::time_point posted = Clock::now();
            QMetaObject::invokeMethod(
                &receiver,
                [&stalls, posted] {
                    stalls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        probed = true;
    });

    std::vector<double> polls;
    const long floodBefore = floodServed;
    const Clock::time_point start = Clock::now();
    RunClient(server.port(), [&](QTcpSocket &socket) {
        const Clock::time_point end = Clock::now() + duration;
        while (Clock::now() < end) {
            const Clock::time_point t0 = Clock::now();
            if (!Exchange(socket, "f\n", 1)) {
                polls.clear();
                return;
            }
            polls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long floodAfter = floodServed;
    // The probe ends first, its last events handled while the GUI thread waits for nothing
    // else (joining the flooders takes a while).
    probing = false;
    while (!probed)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    probe.join();
    QCoreApplication::processEvents();
    stop = true;
    for (std::thread &thread : flood)
        thread.join();
    while (server.clientCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    if (polls.empty() || stalls.empty())
        return figures;
    figures.stallMaxMs = *std::max_element(stalls.begin(), stalls.end());
    figures.stallP99Ms = Percentile(stalls, 0.99);
    figures.pollP50Ms = Percentile(polls, 0.50);
    figures.pollP99Ms = Percentile(polls, 0.99);
    figures.floodPerSecond = double(floodAfter - floodBefore) / seconds;
    figures.ok = true;
    return figures;
}

struct TimeOutFigures {
    std::vector<double> latenessMs; // of each unkeying, past the limit
    bool ok = false;
};

// The transmit time-out while flooders clients pipeline frequency sets (each one a write): the
// window keys, and the watch unkeys at the limit. How late the unkeyed report is written,
// counted from the keyed report written. keyedAt and unkeyedAt are set by the device's write
// handler once armed is set, on the GUI thread.
TimeOutFigures MeasureTimeOut(const RigctlServer &server, int flooders, int runs, std::chrono::milliseconds limit,
                              std::atomic<int> &armed, std::atomic<int64_t> &keyedAt, std::atomic<int64_t> &unkeyedAt)
{
    TimeOutFigures figures;
    TransmitWatchOptions options;
    options.timeOut = limit;
    TransmitWatch watch(Form1, options, nullptr, {}, true);
    std::atomic<bool> stop{false};
    std::atomic<long> served{0};
    std::vector<std::thread> flood;
    for (int k = 0; k < flooders; ++k)
        flood.emplace_back([&] { Flood(server.port(), 512, stop, served, "F 7100000\nF 7050000\n"); });
    while (server.clientCount() < flooders)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (served < 64L * flooders) // the flooders under way
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int run = 0; run < runs; ++run) {
        armed = 1;
        Form1->Button2->click(); // keys: the watch's time-out starts
        const QDeadlineTimer deadline(limit * 4 + std::chrono::seconds(5));
        while (armed != 3 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (armed != 3 || KeyingOn != 0)
            break;
        figures.latenessMs.push_back(double(unkeyedAt - keyedAt) / 1e6 - double(limit.count()));
    }
    armed = 0;
    stop = true;
    for (std::thread &thread : flood)
        thread.join();
    while (server.clientCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    figures.ok = int(figures.latenessMs.size()) == runs;
    return figures;
}

struct StuckFigures {
    double blockedShare = 0; // of the time, the GUI thread in writes
    double longestWriteMs = 0;
    double stallMaxMs = 0; // the longest an event posted to the GUI thread waited
    long writes = 0;       // that reached the device
    double refusedPerSecond = 0;
    bool ok = false;
};

// How a stuck transmitter behaves: every write blocks for writeTime, then fails or works;
// status reports come every reportEvery, or (0) only for the writes that work.
struct Stuck {
    const char *name;
    bool writesFail;
    std::chrono::milliseconds reportEvery;
};

// Eight clients pipeline T 1/T 0 for the whole run, while a probe thread posts an event to the
// GUI thread every millisecond. The back-off starts afresh.
StuckFigures MeasureStuckTransmitter(const RigctlServer &server, SlowWriteBackend &backend, SimulatedHidDevice &device,
                                     const Stuck &stuck, std::chrono::microseconds writeTime,
                                     std::chrono::milliseconds duration)
{
    StuckFigures figures;
    Form1->RemoteWrites.reset();
    device.setWritesFail(stuck.writesFail);
    backend.setWriteTime(writeTime);
    // The status reports of the runs before are read and handled first: from here on none comes.
    while (device.pendingInputReports() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (const Clock::time_point settled = Clock::now(); Clock::now() - settled < std::chrono::milliseconds(200);)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject receiver;
    std::atomic<int64_t> stallMaxNs{0};
    std::atomic<bool> probing{true};
    std::thread probe([&] {
        while (probing) {
            const int64_t posted = NowNs();
            QMetaObject::invokeMethod(
                &receiver, [&stallMaxNs, posted] { stallMaxNs = std::max<int64_t>(stallMaxNs, NowNs() - posted); },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::atomic<bool> reporting{stuck.reportEvery.count() > 0};
    std::thread reporter([&] {
        while (reporting) {
            device.sendInputReport({0xC0, 0xCE, 0x02});
            std::this_thread::sleep_for(stuck.reportEvery);
        }
    });
    SlowWriteBackend::Blocked &blocked = backend.blocked();
    const int64_t blockedBefore = blocked.totalNs;
    const long writesBefore = blocked.writes;
    blocked.longestNs = 0;
    // The clock runs from before the clients connect: the first write, which blocks, counts.
    const Clock::time_point start = Clock::now();
    std::atomic<bool> stop{false};
    std::atomic<long> served{0};
    std::vector<std::thread> flood;
    for (int k = 0; k < RigctlServer::kMaxClients; ++k)
        flood.emplace_back([&] { Flood(server.port(), 512, stop, served); });
    while (Clock::now() - start < duration)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.blockedShare = double(blocked.totalNs - blockedBefore) / 1e9 / seconds;
    figures.longestWriteMs = double(blocked.longestNs) / 1e6;
    figures.writes = blocked.writes - writesBefore;
    figures.refusedPerSecond = double(served) / seconds;
    probing = false;
    probe.join();
    reporting = false;
    reporter.join();
    QCoreApplication::processEvents();
    figures.stallMaxMs = double(stallMaxNs) / 1e6;
    stop = true;
    for (std::thread &thread : flood)
        thread.join();
    backend.setWriteTime(std::chrono::microseconds(0));
    device.setWritesFail(false);
    while (server.clientCount() > 0 || device.pendingInputReports() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    figures.ok = true;
    return figures;
}

struct ShutdownFigures {
    std::vector<double> exitMs;    // SIGTERM to the end of the process, per run
    std::vector<double> refusedMs; // a client beyond the limit: connect to closed, per run
    int exitCodesNotZero = 0;
    QString failure;
};

// The demo with --rigctld on a free port, eight clients flooding it with keying as fast as
// they can write, then a ninth that is refused, then SIGTERM: how long until the process
// has ended.
ShutdownFigures MeasureShutdown(const QString &demo, int runs)
{
    ShutdownFigures figures;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(demo, {QStringLiteral("--rigctld=0")});
        if (!process.waitForStarted(5000)) {
            figures.failure = QStringLiteral("cannot start %1").arg(demo);
            return figures;
        }
        QByteArray out;
        quint16 port = 0;
        QElapsedTimer waited;
        waited.start();
        while (port == 0 && waited.elapsed() < 10000 && process.waitForReadyRead(1000)) {
            out += process.readAllStandardOutput();
            const qsizetype at = out.indexOf("listening on 127.0.0.1:");
            const qsizetype end = out.indexOf('\n', at);
            if (at >= 0 && end > at)
                port = quint16(out.mid(at + 23, end - at - 23).toUInt());
        }
        if (port == 0) {
            figures.failure = QStringLiteral("the demo told no port: %1").arg(QString::fromLocal8Bit(out));
            process.kill();
            process.waitForFinished();
            return figures;
        }
        std::atomic<bool> stop{false};
        std::atomic<long> served{0};
        std::vector<std::thread> flood;
        for (int k = 0; k < RigctlServer::kMaxClients; ++k)
            flood.emplace_back([&] { Flood(port, 200000, stop, served); }); // 1.6 MB ahead
        while (served < 20000 && process.state() == QProcess::Running)      // all of them going
            process.waitForReadyRead(10);

        QTcpSocket extra;
        const Clock::time_point connectAt = Clock::now();
        extra.connectToHost(QHostAddress::LocalHost, port);
        if (extra.waitForConnected(5000) && extra.waitForDisconnected(10000))
            figures.refusedMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - connectAt).count());

        const Clock::time_point signalled = Clock::now();
        process.terminate(); // SIGTERM
        const bool ended = process.waitForFinished(30000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
        stop = true;
        for (std::thread &thread : flood)
            thread.join();
        if (!ended) {
            figures.failure = QStringLiteral("the demo did not end within 30 s of SIGTERM");
            process.kill();
            process.waitForFinished();
            return figures;
        }
        figures.exitMs.push_back(ms);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            ++figures.exitCodesNotZero;
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption pairsOption("pairs", "Timed pairs of commands per run (default 5000).", "N", "5000");
    const QCommandLineOption rigctldOption("rigctld", "Hamlib's rigctld (default: found on PATH).", "PATH");
    // Its dummy rig takes tens of milliseconds per set: fewer pairs keep the run short.
    const QCommandLineOption rigctldPairsOption("rigctld-pairs", "Timed pairs against rigctld (default 200).", "N",
                                                "200");
    const QCommandLineOption hiddenOption("hidden", "The window is not shown (nothing is painted).");
    const QCommandLineOption roundTripsOption("round-trips", "Round trips each of `f` and of the echo (default 5000).",
                                              "N", "5000");
    const QCommandLineOption loadOption("load-ms", "Length of each run under load (default 5000).", "MS", "5000");
    const QCommandLineOption demoOption("demo", "The demo program for the shutdown runs (default: beside this one).",
                                        "PATH");
    const QCommandLineOption stuckOption("stuck-ms",
                                         "Length of the run on a transmitter whose writes block 5 s and fail "
                                         "(default 60000; 0: none).",
                                         "MS", "60000");
    const QCommandLineOption shutdownsOption("shutdowns", "Shutdown runs of the demo (default 5; 0: none).", "N", "5");
    const QCommandLineOption timeOutsOption("time-outs",
                                            "Transmit time-outs of 250 ms timed under 7 flooding clients "
                                            "(default 40; 0: none).",
                                            "N", "40");
    const QCommandLineOption briefOption("brief", "Small sizes, to see that every measurement ends.");
    for (const QCommandLineOption &option :
         {pairsOption, rigctldOption, rigctldPairsOption, hiddenOption, roundTripsOption, loadOption, demoOption,
          shutdownsOption, stuckOption, timeOutsOption, briefOption})
        parser.addOption(option);
    parser.addHelpOption();
    parser.process(app);
    const bool brief = parser.isSet(briefOption);
    // The value given, else the brief size or the default.
    const auto size = [&](const QCommandLineOption &option, int briefSize) {
        return brief && !parser.isSet(option) ? briefSize : parser.value(option).toInt();
    };
    const int pairs = std::max(size(pairsOption, 100), 10);
    const int rigctldPairs = std::max(size(rigctldPairsOption, 10), 10);
    const int roundTrips = std::max(size(roundTripsOption, 100), 50);
    const std::chrono::milliseconds loadTime(std::max(size(loadOption, 300), 100));
    const int shutdowns = std::max(size(shutdownsOption, 1), 0);
    const int timeOuts = std::max(size(timeOutsOption, 3), 0);
    // Long enough for the first write, which blocks 5 s, and the refusals after it.
    const std::chrono::milliseconds stuckTime(std::max(size(stuckOption, 6000), 0));
    const QString demo = parser.isSet(demoOption)
        ? parser.value(demoOption)
        : QCoreApplication::applicationDirPath() + QStringLiteral("/drm-tx-control-demo");

    // This program: the window on a simulated transmitter, which answers every control report
    // with a status report, as the demo's model does; its writes take no time unless set to.
    SimulatedHidBackend simulated;
    SlowWriteBackend backend(simulated);
    SimulatedHidDevice &device = simulated.plugIn(0x16C0, 0x05DF);
    ReadNotifications reads;
    std::atomic<bool> timingKeying{false};
    std::atomic<int64_t> sentAt{0};
    std::atomic<int64_t> enteredAt{0};
    std::mutex mutex;
    std::vector<double> sentToWritten;
    std::vector<double> receivedToWritten;
    std::vector<double> commandToWritten;
    std::atomic<int> timeOutArmed{0}; // 1: a keyed report is awaited, 2: an unkeyed one, 3: both came
    std::atomic<int64_t> timeOutKeyedAt{0};
    std::atomic<int64_t> timeOutUnkeyedAt{0};
    device.setWriteHandler([&](const std::vector<uint8_t> &report) {
        const int64_t now = NowNs();
        const bool keyed = report.size() == 4 && (report[3] & 0x80) != 0;
        if (timeOutArmed == 1 && keyed) {
            timeOutKeyedAt = now;
            timeOutArmed = 2;
        } else if (timeOutArmed == 2 && !keyed) {
            timeOutUnkeyedAt = now;
            timeOutArmed = 3;
        }
        if (timingKeying && report.size() == 4 && (report[3] & 0x80) != 0) {
            std::lock_guard lock(mutex);
            sentToWritten.push_back(double(now - sentAt) / 1000.0);
            receivedToWritten.push_back(double(now - reads.lastAt) / 1000.0);
            commandToWritten.push_back(double(now - enteredAt) / 1000.0);
        }
        device.sendInputReport({report[1], report[2], uint8_t((report[3] & 0x3F) | (report[3] & 0x80))});
    });
    Form1 = new TForm1(&backend);
    if (!parser.isSet(hiddenOption))
        Form1->show();
    while (!Form1->TransmitterClaimed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    RigctlServer server;
    server.setLog([](const QString &) {});
    server.setCommands(std::make_unique<TimedCommands>(Form1, enteredAt));
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const Figures oursFreq = MeasurePairs(server.port(), "F 7100000\n", 1, "f\n", 1, pairs);
    app.installEventFilter(&reads);
    timingKeying = true;
    const Figures oursPtt = MeasurePairs(server.port(), "T 1\n", 1, "T 0\n", 1, pairs, [&] { sentAt = NowNs(); });
    timingKeying = false;
    app.removeEventFilter(&reads);
    std::vector<double> keyedSent, keyedReceived, keyedCommand;
    {
        std::lock_guard lock(mutex);
        // The warm-up pairs came before the clock: only the timed ones count.
        const size_t skip = sentToWritten.size() > size_t(pairs) ? sentToWritten.size() - size_t(pairs) : 0;
        keyedSent.assign(sentToWritten.begin() + long(skip), sentToWritten.end());
        keyedReceived.assign(receivedToWritten.begin() + long(skip), receivedToWritten.end());
        keyedCommand.assign(commandToWritten.begin() + long(skip), commandToWritten.end());
    }

    const RoundTripFigures echo = CompareWithEcho(server.port(), roundTrips);

    backend.setWriteTime(std::chrono::milliseconds(1));
    const LoadFigures idleSlow = MeasureUnderLoad(server, 0, loadTime);
    const LoadFigures floodSlow = MeasureUnderLoad(server, 7, loadTime);
    constexpr std::chrono::milliseconds kTimeOutLimit{250};
    const TimeOutFigures timeOut = timeOuts > 0
        ? MeasureTimeOut(server, 7, timeOuts, kTimeOutLimit, timeOutArmed, timeOutKeyedAt, timeOutUnkeyedAt)
        : TimeOutFigures{};
    backend.setWriteTime(std::chrono::microseconds(0));
    const LoadFigures floodFast = MeasureUnderLoad(server, 7, loadTime);
    const std::vector<Stuck> stuckKinds{
        {"Writes block 5 s and fail, no status report", true, std::chrono::milliseconds(0)},
        {"Writes block 5 s and fail, status reports every 100 ms", true, std::chrono::milliseconds(100)},
        {"Writes take 5 s and work", false, std::chrono::milliseconds(0)},
    };
    std::vector<StuckFigures> stuck;
    for (const Stuck &kind : stuckKinds) {
        if (stuckTime.count() > 0)
            stuck.push_back(MeasureStuckTransmitter(server, backend, device, kind, std::chrono::seconds(5), stuckTime));
    }

    // Hamlib's rigctld with its dummy rig.
    const QString rigctld = parser.isSet(rigctldOption) ? parser.value(rigctldOption)
                                                        : QStandardPaths::findExecutable(QStringLiteral("rigctld"));
    Figures theirsFreq, theirsPtt;
    QProcess process;
    if (!rigctld.isEmpty()) {
        if (const std::optional<quint16> port = StartRigctld(process, rigctld)) {
            // A run that lost its connection is run once more.
            for (int attempt = 0; attempt < 2 && !theirsFreq.ok; ++attempt)
                theirsFreq = MeasurePairs(*port, "F 7100000\n", 1, "f\n", 1, rigctldPairs);
            for (int attempt = 0; attempt < 2 && !theirsPtt.ok; ++attempt)
                theirsPtt = MeasurePairs(*port, "T 1\n", 1, "T 0\n", 1, rigctldPairs);
        }
        process.kill();
        process.waitForFinished(5000);
    }
    delete Form1;
    Form1 = nullptr;

    const ShutdownFigures shutdown = shutdowns > 0 ? MeasureShutdown(demo, shutdowns) : ShutdownFigures{};

    auto pairsText = [](const Figures &f) { return f.ok ? PerSecond(f.pairsPerSecond) : QStringLiteral("n/a"); };
    auto p50Text = [](const Figures &f) { return f.ok ? Us(f.p50us) : QStringLiteral("n/a"); };
    auto p99Text = [](const Figures &f) { return f.ok ? Us(f.p99us) : QStringLiteral("n/a"); };
    const std::vector<Row> rows{
        {"`F 7100000` + `f`: pairs per second", pairsText(oursFreq), pairsText(theirsFreq), "at least rigctld's"},
        {"`F 7100000` + `f`: p50 of a pair", p50Text(oursFreq), p50Text(theirsFreq), ""},
        {"`F 7100000` + `f`: p99 of a pair", p99Text(oursFreq), p99Text(theirsFreq), "no worse than rigctld's"},
        {"`T 1` + `T 0`: pairs per second", pairsText(oursPtt), pairsText(theirsPtt), "at least rigctld's"},
        {"`T 1` + `T 0`: p50 of a pair", p50Text(oursPtt), p50Text(theirsPtt), ""},
        {"`T 1` + `T 0`: p99 of a pair", p99Text(oursPtt), p99Text(theirsPtt), "no worse than rigctld's"},
        {"`T 1` sent by the client to report written: p50", Us(Percentile(keyedSent, 0.50)), "", ""},
        {"`T 1` sent by the client to report written: p99", Us(Percentile(keyedSent, 0.99)), "", ""},
        {"`T 1` received by the program to report written: p50", Us(Percentile(keyedReceived, 0.50)), "", ""},
        {"`T 1` received by the program to report written: p99", Us(Percentile(keyedReceived, 0.99)), "",
         "under 200 us"},
        {"`T 1` at the window's command to report written: p99", Us(Percentile(keyedCommand, 0.99)), "", ""},
    };
    std::printf("%d timed pairs per run against this program, %d against rigctld, %zu keyings timed\n\n", pairs,
                rigctldPairs, keyedSent.size());
    std::printf("| Figure | This program's server | `rigctld -m 1 -P RIG` | Goal |\n|---|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %s | %s | %s | %s |\n", row.figure, qPrintable(row.ours), qPrintable(row.theirs), row.goal);

    std::printf("\n%d round trips of `f` each, in 5 blocks taken in turn\n\n", roundTrips);
    std::printf("| Round trip of `f` | p50 | p99 |\n|---|---|---|\n");
    if (echo.ok) {
        std::printf("| Bare loopback echo on the event loop | %.1f us | %.1f us |\n", echo.echoP50, echo.echoP99);
        std::printf("| This program's server (no load) | %.1f us | %.1f us |\n", echo.serverP50, echo.serverP99);
        std::printf("| Ratio (goal: within 2x) | %.2fx | %.2fx |\n", echo.serverP50 / echo.echoP50,
                    echo.serverP99 / echo.echoP99);
    } else {
        std::printf("| (failed) | | |\n");
    }

    auto ms = [](const LoadFigures &f, double value) {
        return f.ok ? QStringLiteral("%1 ms").arg(value, 0, 'f', 2) : QStringLiteral("n/a");
    };
    struct LoadRow {
        const char *figure;
        std::function<QString(const LoadFigures &)> value;
        const char *goal;
    };
    const std::vector<LoadRow> loadRows{
        {"Longest wait of an event posted to the GUI thread", [&](const LoadFigures &f) { return ms(f, f.stallMaxMs); },
         "under 50 ms"},
        {"The same, p99", [&](const LoadFigures &f) { return ms(f, f.stallP99Ms); }, ""},
        {"A polite client's `f`: p50", [&](const LoadFigures &f) { return ms(f, f.pollP50Ms); }, ""},
        {"A polite client's `f`: p99", [&](const LoadFigures &f) { return ms(f, f.pollP99Ms); }, "under 50 ms"},
        {"Commands of the flooding clients served",
         [](const LoadFigures &f) { return f.ok ? PerSecond(f.floodPerSecond) : QStringLiteral("n/a"); }, ""},
    };
    std::printf("\n%lld ms per run, one polite client sending `f` after `f`\n\n", (long long)loadTime.count());
    std::printf("| Figure | No load, 1 ms writes | 7 clients pipelining `T 1`/`T 0`, 1 ms writes | The same, "
                "immediate writes | Goal |\n|---|---|---|---|---|\n");
    for (const LoadRow &row : loadRows)
        std::printf("| %s | %s | %s | %s | %s |\n", row.figure, qPrintable(row.value(idleSlow)),
                    qPrintable(row.value(floodSlow)), qPrintable(row.value(floodFast)), row.goal);

    if (timeOuts > 0) {
        std::printf("\nThe transmit time-out (--tx-timeout), %lld ms, keyed from the window %d times while 7 "
                    "clients pipeline `F` sets, 1 ms writes: the unkeyed report written past the limit, "
                    "counted from the keyed report written\n\n",
                    (long long)kTimeOutLimit.count(), timeOuts);
        std::printf("| Figure | Measured | Goal |\n|---|---|---|\n");
        if (timeOut.ok) {
            const std::vector<double> &late = timeOut.latenessMs;
            std::printf("| Lateness: p50 | %.2f ms | |\n", Percentile(late, 0.50));
            std::printf("| Lateness: p99 | %.2f ms | under 100 ms |\n", Percentile(late, 0.99));
            std::printf("| Lateness: most | %.2f ms | |\n", *std::max_element(late.begin(), late.end()));
            std::printf("| Lateness: least | %.2f ms | at least 0 |\n", *std::min_element(late.begin(), late.end()));
        } else {
            std::printf("| (failed) | %zu of %d unkeyed | |\n", timeOut.latenessMs.size(), timeOuts);
        }
    }

    if (!stuck.empty()) {
        std::printf("\nA stuck transmitter, 8 clients pipelining `T 1`/`T 0` for %lld s\n\n",
                    (long long)(stuckTime.count() / 1000));
        std::printf("| Transmitter | Share of the time the GUI thread spent in writes | Longest write | Longest wait "
                    "of an event posted to the GUI thread | Writes that reached the device | Sets refused at once "
                    "(`RPRT -9`) |\n|---|---|---|---|---|---|\n");
        std::printf("| Goal | under 20 %% | | at most one write's time-out (5000 ms) | | |\n");
        for (size_t k = 0; k < stuck.size(); ++k) {
            const StuckFigures &f = stuck[k];
            std::printf("| %s | %.1f %% | %.0f ms | %.0f ms | %ld | %s |\n", stuckKinds[k].name, f.blockedShare * 100,
                        f.longestWriteMs, f.stallMaxMs, f.writes, qPrintable(PerSecond(f.refusedPerSecond)));
        }
    }

    if (shutdowns > 0) {
        std::printf("\nThe demo (%s), 8 clients flooding it with `T 1`/`T 0`, then SIGTERM; %d runs\n\n",
                    qPrintable(demo), shutdowns);
        if (!shutdown.failure.isEmpty()) {
            std::printf("failed: %s\n", qPrintable(shutdown.failure));
        } else {
            auto range = [](const std::vector<double> &v) {
                if (v.empty())
                    return QStringLiteral("n/a");
                return QStringLiteral("%1 ms (median %2 ms, longest %3 ms)")
                    .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 1)
                    .arg(Percentile(v, 0.5), 0, 'f', 1)
                    .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 1);
            };
            std::printf("| Figure | Shortest | Goal |\n|---|---|---|\n");
            std::printf("| SIGTERM to the end of the process | %s | under 200 ms |\n",
                        qPrintable(range(shutdown.exitMs)));
            std::printf("| A 9th client: connected to refused | %s | |\n", qPrintable(range(shutdown.refusedMs)));
            std::printf("| Runs that did not exit with 0 | %d | 0 |\n", shutdown.exitCodesNotZero);
        }
    }
    return oursFreq.ok && oursPtt.ok && echo.ok && idleSlow.ok && floodSlow.ok && floodFast.ok
            && (timeOuts == 0 || timeOut.ok) && shutdown.failure.isEmpty()
        ? 0
        : 1;
}
