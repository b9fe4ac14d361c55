// SPDX-License-Identifier: GPL-3.0-or-later
// drmtx-bench-rigctl: the remote-control server against Hamlib's own rigctld, in one run.
// One client on loopback sends F+f and T 1+T 0 pairs, each command waiting for its reply,
// first to this program's server (the window on a simulated transmitter) and then to
// `rigctld -m 1 -P RIG` (Hamlib's dummy rig, no I/O). Prints a Markdown table
// (docs/performance.md).
//   drmtx-bench-rigctl [--pairs N] [--rigctld-pairs N] [--rigctld PATH] [--hidden]
#include "app/form_rig_commands.h"
#include "app/main.h"
#include "demo/transmitter_model.h"
#include "remote/rigctl_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

// The client, on a thread of its own: pairs of commands, each pair timed. beforeFirst runs
// just before the first command of each timed pair goes out.
Figures MeasurePairs(quint16 port, const QByteArray &first, int firstLines, const QByteArray &second, int secondLines,
                     int pairs, const std::function<void()> &beforeFirst = {})
{
    Figures figures;
    QEventLoop loop; // as in the program: it sleeps until a socket or a report wakes it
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
    // Whichever server it is, this thread's event loop runs meanwhile (this program's server
    // lives on it).
    loop.exec();
    client.join();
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
    parser.addOption(pairsOption);
    parser.addOption(rigctldOption);
    parser.addOption(rigctldPairsOption);
    const QCommandLineOption hiddenOption("hidden", "The window is not shown (nothing is painted).");
    parser.addOption(hiddenOption);
    parser.addHelpOption();
    parser.process(app);
    const int pairs = std::max(parser.value(pairsOption).toInt(), 10);
    const int rigctldPairs = std::max(parser.value(rigctldPairsOption).toInt(), 10);

    // This program: the window on a simulated transmitter, which answers every control report
    // with a status report, as the demo's model does.
    SimulatedHidBackend backend;
    SimulatedHidDevice &device = backend.plugIn(0x16C0, 0x05DF);
    std::atomic<int64_t> sentAt{0};
    std::atomic<int64_t> enteredAt{0};
    std::mutex mutex;
    std::vector<double> sentToWritten;
    std::vector<double> commandToWritten;
    device.setWriteHandler([&](const std::vector<uint8_t> &report) {
        const int64_t now = NowNs();
        if (report.size() == 4 && (report[3] & 0x80) != 0) {
            std::lock_guard lock(mutex);
            sentToWritten.push_back(double(now - sentAt) / 1000.0);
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
    {
        std::lock_guard lock(mutex);
        sentToWritten.clear();
        commandToWritten.clear();
    }
    const Figures oursPtt = MeasurePairs(server.port(), "T 1\n", 1, "T 0\n", 1, pairs, [&] { sentAt = NowNs(); });
    std::vector<double> keyedSent, keyedCommand;
    {
        std::lock_guard lock(mutex);
        // The warm-up pairs came before the clock: only the timed ones count.
        const size_t skip = sentToWritten.size() > size_t(pairs) ? sentToWritten.size() - size_t(pairs) : 0;
        keyedSent.assign(sentToWritten.begin() + long(skip), sentToWritten.end());
        keyedCommand.assign(commandToWritten.begin() + long(skip), commandToWritten.end());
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
        {"`T 1` sent by the client to report written: p99", Us(Percentile(keyedSent, 0.99)), "", "under 1 ms"},
        {"`T 1` at the window's command to report written: p99", Us(Percentile(keyedCommand, 0.99)), "", ""},
    };
    std::printf("%d timed pairs per run against this program, %d against rigctld, %zu keyings timed\n\n", pairs,
                rigctldPairs, keyedSent.size());
    std::printf("| Figure | This program's server | `rigctld -m 1 -P RIG` | Goal |\n|---|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %s | %s | %s | %s |\n", row.figure, qPrintable(row.ours), qPrintable(row.theirs), row.goal);
    return oursFreq.ok && oursPtt.ok ? 0 : 1;
}
