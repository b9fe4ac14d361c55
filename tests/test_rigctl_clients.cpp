// SPDX-License-Identifier: GPL-3.0-or-later
// Hamlib's own clients against the server in front of the window on a simulated transmitter
// (rigctl -m 2 and a python3-hamlib script), and the programs' command line as a user meets it.
#include "form_fixture.h"
#include "no_display.h"
#include "rigctl_client.h"

#include "app/form_rig_commands.h"
#include "app/tx_record.h"
#include "demo/transmitter_model.h"
#include "remote/rigctl_server.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>

namespace {

// Runs a program to its end while the event loop runs (the server lives on this thread), with
// input on its standard input when given.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

struct Program {
    QString path;     // empty: not there
    QStringList args; // before the run's own
};

Run RunToEnd(const Program &program, const QStringList &args, const QByteArray &input = {}, int timeoutMs = 30000)
{
    QProcess process;
    process.setWorkingDirectory(QStringLiteral("/")); // there in any root
    process.start(program.path, program.args + args);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    Run run;
    run.finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Hamlib's clients: this system's, or those of the root file system that DRMTX_HAMLIB_ROOT
// names (another Debian release made with debootstrap, holding libhamlib-utils and
// python3-hamlib), run there through chroot, which needs root; the root shares this machine's
// loopback, and so reaches the server.
QString HamlibRoot()
{
    return qEnvironmentVariable("DRMTX_HAMLIB_ROOT");
}

Program InHamlibRoot(const QString &path)
{
    const QString root = HamlibRoot();
    if (!QFileInfo(root + path).isExecutable())
        return {};
    return {QStandardPaths::findExecutable(QStringLiteral("chroot")), {root, path}};
}

bool Succeeds(const Program &program, const QStringList &args)
{
    QProcess probe;
    probe.setWorkingDirectory(QStringLiteral("/"));
    probe.start(program.path, program.args + args);
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

Program Rigctl()
{
    if (!HamlibRoot().isEmpty())
        return InHamlibRoot(QStringLiteral("/usr/bin/rigctl"));
    return {QStandardPaths::findExecutable(QStringLiteral("rigctl")), {}};
}

// A python 3 that has Debian's Hamlib binding (the system's, when another one comes first).
Program PythonWithHamlib()
{
    QList<Program> candidates;
    if (!HamlibRoot().isEmpty()) {
        candidates << InHamlibRoot(QStringLiteral("/usr/bin/python3"));
    } else {
        candidates << Program{QStringLiteral("/usr/bin/python3"), {}};
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (!onPath.isEmpty())
            candidates << Program{onPath, {}};
    }
    for (const Program &python : candidates) {
        if (!python.path.isEmpty() && Succeeds(python, {QStringLiteral("-c"), QStringLiteral("import Hamlib")}))
            return python;
    }
    return {};
}

// The python3-hamlib client, given on standard input (so that it need not be inside a root).
Run RunHamlibClient(const Program &python, const QStringList &args)
{
    QFile script(QStringLiteral(HAMLIB_CLIENT_SCRIPT));
    if (!script.open(QIODevice::ReadOnly))
        return {};
    return RunToEnd(python, QStringList{QStringLiteral("-")} + args, script.readAll());
}

// Waits for the demo's first line on standard output, taking both its streams meanwhile. The
// port from that line when it is the listening line (listening: "rigctld: listening on A:"),
// else empty.
QByteArray ListeningPort(QProcess &demo, const QByteArray &listening, QByteArray &out, QByteArray &err)
{
    const bool lineCame = QTest::qWaitFor(
        [&] {
            out += demo.readAllStandardOutput();
            err += demo.readAllStandardError();
            return out.contains('\n') || demo.state() == QProcess::NotRunning;
        },
        20000);
    if (!lineCame || !out.startsWith(listening))
        return {};
    // The lines after it (the status line) may have come in the same read.
    return out.mid(listening.size()).split('\n').front().trimmed();
}

// The program, offscreen with these arguments, ends with 1 before it prints anything on
// standard output, and says why on standard error.
void VerifyEndsBeforeTheWindow(const QString &program, const QStringList &args, const QByteArray &why)
{
    QProcess process;
    process.setProcessEnvironment(WithoutDisplay());
    process.start(program, QStringList{"-platform", "offscreen"} + args);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains(why), err.constData());
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

} // namespace

class RigctlClientsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FormFixture> fixture;
    FormFixture *f = nullptr;
    SimulatedHidDevice *tx = nullptr;
    std::unique_ptr<TransmitterModel> model;
    std::unique_ptr<RigctlServer> server;

    // The window with the simulated transmitter plugged in (or none), and the server in front of it.
    void startServer(bool transmitter = true)
    {
        fixture = std::make_unique<FormFixture>();
        f = fixture.get();
        model = std::make_unique<TransmitterModel>(f->backend);
        model->setReportInterval(std::chrono::milliseconds(0)); // it answers each control report
        tx = transmitter ? &model->plugIn() : nullptr;
        f->start();
        server = std::make_unique<RigctlServer>();
        server->setLog([](const QString &) {});
        server->setCommands(std::make_unique<FormRigCommands>(f->form.get()));
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    }
    QString rigAddress() const { return QStringLiteral("127.0.0.1:%1").arg(server->port()); }

private slots:
    // A root asked for is used, or the suite fails: its clients are not skipped as missing.
    void initTestCase()
    {
        if (HamlibRoot().isEmpty())
            return;
        QVERIFY2(!Rigctl().path.isEmpty() && Succeeds(Rigctl(), {QStringLiteral("--version")})
                     && !PythonWithHamlib().path.isEmpty(),
                 qPrintable(QStringLiteral("DRMTX_HAMLIB_ROOT=%1: its rigctl and python3-hamlib do not run here "
                                           "(libhamlib-utils and python3-hamlib in it; chroot needs root)")
                                .arg(HamlibRoot())));
    }
    void cleanup()
    {
        server.reset();
        fixture.reset();
        model.reset();
    }

    void rigctlModel2();
    void rigctlModel2Split();
    void pythonHamlib();
    void withoutATransmitter();
    void helpAndVersion_data();
    void helpAndVersion();
    void refusedCommandLines_data();
    void refusedCommandLines();
    void portInUseEndsBeforeTheWindow();
    void recordThatCannotBeOpenedEndsTheStart();
    void unattendedKeyingEndsOnItsOwn();
    void listensAndTellsItsClients_data();
    void listensAndTellsItsClients();
    void everyAddressIsWarnedWithItsPort();
};

void RigctlClientsTest::rigctlModel2()
{
    const Program rigctl = Rigctl();
    if (rigctl.path.isEmpty())
        QSKIP("rigctl is not installed (Debian package libhamlib-utils; scripts/setup-debian.sh installs it)");
    startServer();

    // The cache off (set_cache 0; rigctl 4.6 knows no \set_cache on its command line), so that
    // each read after a set reaches the server.
    const Run sets = RunToEnd(rigctl,
                              {"-m", "2", "-r", rigAddress(), "set_cache", "0", "F", "7100000", "M", "LSB",
                               "0",  "m", "T",  "1",          "t",         "T", "0", "t",       "F", "5000000"});
    QVERIFY(sets.finished);
    QCOMPARE(sets.exitCode, 0); // rigctl's exit code does not show a refused command
    QVERIFY2(!(sets.out + sets.err).contains("not found"), sets.err.constData());
    QVERIFY2(sets.out.startsWith("LSB\n2400\n1\n0\n"), sets.out.constData());
    QVERIFY2(sets.out.trimmed().endsWith("Invalid parameter"), sets.out.constData());
    QCOMPARE(
        tx->writes(),
        (Writes{
            {0x00, 0x70, 0xD5, 0x4A}, {0x00, 0x70, 0xD5, 0x0A}, {0x00, 0x70, 0xD5, 0x8A}, {0x00, 0x70, 0xD5, 0x0A}}));

    // A new rigctl reads the frequency while it opens: the one the transmitter reports.
    QTRY_COMPARE(ReportedFrequency, uint32_t(710000));
    const Run read = RunToEnd(rigctl, {"-m", "2", "-r", rigAddress(), "f", "m", "t"});
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(read.out, QByteArray("7100000\nLSB\n2400\n0\n"));
    QCOMPARE(tx->writes().size(), size_t(4));
    QCOMPARE(model->frequencyWord(), uint32_t(710000));
    QVERIFY(!model->usb());
    QVERIFY(!model->onAir());
}

// WSJT-X's split operation "Rig" as its Hamlib sends it (S 1 VFOB, X, I, T 1, T 0, S 0 VFOA):
// the split frequency and the keying reach the transmitter, and split off takes it back to the
// receive frequency. Hamlib 4.6 sends I only to a rig whose frequency is targetable per VFO, and
// reads x with x (4.5 with m, the same while split is on).
void RigctlClientsTest::rigctlModel2Split()
{
    const Program rigctl = Rigctl();
    if (rigctl.path.isEmpty())
        QSKIP("rigctl is not installed (Debian package libhamlib-utils; scripts/setup-debian.sh installs it)");
    startServer();
    // Not i: rigctl 4.5 reads the transmitting VFO's frequency with a plain f (without VFO words
    // there is no other way), which reads the receive frequency. The python3-hamlib run reads i.
    const Run run = RunToEnd(rigctl, {"-m", "2",    "-r", rigAddress(), "set_cache", "0", "F",       "7050000", "S",
                                      "1",  "VFOB", "X",  "PKTUSB",     "-1",        "I", "7100000", "T",       "1",
                                      "x",  "s",    "T",  "0",          "S",         "0", "VFOA",    "s"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!(run.out + run.err).contains("not found"), run.err.constData());
    QVERIFY2(run.out.startsWith("PKTUSB\n2400\n1\nVFOB\n"), run.out.constData());
    QVERIFY2(run.out.endsWith("\n0\nVFOA\n"), run.out.constData());
    for (const char *error : {"error", "rejected", "Invalid", "Feature not available"})
        QVERIFY2(!run.out.contains(error), run.out.constData());
    QCOMPARE(tx->writes(),
             (Writes{{0x00, 0xE8, 0xC1, 0x4A},
                     {0x00, 0xE8, 0xC1, 0x4A}, // PKTUSB: the same sideband
                     {0x00, 0x70, 0xD5, 0x4A},
                     {0x00, 0x70, 0xD5, 0xCA},
                     {0x00, 0x70, 0xD5, 0x4A},
                     {0x00, 0xE8, 0xC1, 0x4A}})); // split off: back on the receive frequency
    QTRY_COMPARE(model->frequencyWord(), uint32_t(705000));
    QVERIFY(!model->onAir());
}

void RigctlClientsTest::pythonHamlib()
{
    const Program python = PythonWithHamlib();
    if (python.path.isEmpty())
        QSKIP("python3-hamlib is not installed (scripts/setup-debian.sh installs it)");
    startServer();
    const Run run = RunHamlibClient(python, {QString::number(server->port())});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, (run.out + run.err).constData());
    QVERIFY(run.out.endsWith("done\n"));
    QCOMPARE(tx->writes(),
             (Writes{{0x00, 0x70, 0xD5, 0x4A}, // 7100 kHz
                     {0x00, 0x70, 0xD5, 0x0A}, // LSB
                     {0x00, 0x70, 0xD5, 0x8A}, // keyed
                     {0x00, 0x70, 0xD5, 0x0A},
                     // split: the receive frequency, then the split frequency and
                     // the keying; turning split on sends nothing
                     {0x00, 0xE8, 0xC1, 0x0A},
                     {0x00, 0x70, 0xD5, 0x0A},
                     {0x00, 0x70, 0xD5, 0x8A},
                     {0x00, 0x70, 0xD5, 0x0A},
                     {0x00, 0x70, 0xD5, 0x4A},    // PKTUSB as split mode
                     {0x00, 0xE8, 0xC1, 0x4A}})); // split off: back on the receive frequency
}

// The power status reads 0 while no transmitter is claimed: both clients still open, read,
// and see their sets refused (rigctl asks for it before its first command).
void RigctlClientsTest::withoutATransmitter()
{
    startServer(false);
    const Program rigctl = Rigctl();
    if (!rigctl.path.isEmpty()) {
        const Run run = RunToEnd(rigctl, {"-m", "2", "-r", rigAddress(), "f", "m", "T", "1", "t", "s"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("0\nLSB\n2400\n"), run.out.constData());
        QVERIFY2(run.out.contains("Command rejected by the rig\n"), run.out.constData());
        QVERIFY2(run.out.endsWith("\n0\n0\nVFOA\n"), run.out.constData());
    }
    const Program python = PythonWithHamlib();
    if (!python.path.isEmpty()) {
        const Run run = RunHamlibClient(python, {QString::number(server->port()), "none"});
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 0, (run.out + run.err).constData());
        QVERIFY(run.out.endsWith("done\n"));
    }
    if (rigctl.path.isEmpty() && python.path.isEmpty())
        QSKIP("neither rigctl nor python3-hamlib is installed (scripts/setup-debian.sh installs both)");
}

void RigctlClientsTest::helpAndVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("shows");
    for (const QString program : {QStringLiteral(MAIN_PROGRAM), QStringLiteral(DEMO_PROGRAM)}) {
        const QString name = QFileInfo(program).completeBaseName(); // without ".exe" on Windows
        QTest::addRow("%s --help", qPrintable(name)) << program << "--help" << QByteArray("--rigctld <[ADDRESS:]PORT>");
        QTest::addRow("%s -h", qPrintable(name)) << program << "-h" << QByteArray("Usage:");
        QTest::addRow("%s --version", qPrintable(name))
            << program << "--version" << (name + " " + QStringLiteral(DRMTX_VERSION)).toUtf8();
    }
}

// Answered without a window system: no platform is named, none is needed.
void RigctlClientsTest::helpAndVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QByteArray, shows);
    QProcess process;
    process.setProcessEnvironment(WithoutDisplay());
    process.start(program, {option});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(process.readAllStandardOutput().contains(shows), qPrintable(option));
}

void RigctlClientsTest::refusedCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("Unknown option 'bogus'.");
    QTest::newRow("unknown short option") << QStringList{"-x"} << QByteArray("Unknown option 'x'.");
    QTest::newRow("bad port") << QStringList{"--rigctld=70000"} << QByteArray("Invalid value for --rigctld: '70000'");
    QTest::newRow("name, not address") << QStringList{"--rigctld=example:4532"}
                                       << QByteArray("Invalid value for --rigctld");
    QTest::newRow("argument") << QStringList{"extra"} << QByteArray("Unexpected argument 'extra'.");
    QTest::newRow("time-out of none") << QStringList{"--tx-timeout=0"}
                                      << QByteArray("Invalid value for --tx-timeout: '0'. Give whole seconds");
    QTest::newRow("time-out beyond a day")
        << QStringList{"--rigctld=127.0.0.1:0", "--tx-timeout=90000"}
        << QByteArray("Invalid value for --tx-timeout: '90000'. Give whole seconds from 1 to 86400");
}

void RigctlClientsTest::refusedCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    QProcess process;
    process.setProcessEnvironment(WithoutDisplay());
    process.start(QStringLiteral(DEMO_PROGRAM), QStringList{"-platform", "offscreen"} + args);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
    QVERIFY2(err.contains("Usage:"), err.constData());
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void RigctlClientsTest::portInUseEndsBeforeTheWindow()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    for (const QString program : {QStringLiteral(MAIN_PROGRAM), QStringLiteral(DEMO_PROGRAM)}) {
        VerifyEndsBeforeTheWindow(
            program, {QStringLiteral("--rigctld=127.0.0.1:%1").arg(taken.serverPort())},
            QStringLiteral("rigctld: cannot listen on 127.0.0.1:%1: ").arg(taken.serverPort()).toUtf8());
    }
}

// Both programs: a --tx-log that cannot be written ends the start with 1, before anything
// listens, and says why.
void RigctlClientsTest::recordThatCannotBeOpenedEndsTheStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("missing/tx.csv"));
    for (const QString program : {QStringLiteral(MAIN_PROGRAM), QStringLiteral(DEMO_PROGRAM)}) {
        VerifyEndsBeforeTheWindow(program, {"--rigctld=127.0.0.1:0", "--tx-log=" + path},
                                  QStringLiteral(": --tx-log: cannot open %1 for writing: ").arg(path).toUtf8());
    }
}

// The demo as an unattended station runs it: a client's T 1 ends at the time-out and stays
// refused until a T 0; a client that keyed and is killed (a shell keying through bash's
// /dev/tcp) leaves the transmitter unkeyed; the log and the CSV file tell each transmission
// with the client and the frequency.
void RigctlClientsTest::unattendedKeyingEndsOnItsOwn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tx.csv"));
    QProcess demo;
    demo.setProcessEnvironment(WithoutDisplay());
    demo.start(QStringLiteral(DEMO_PROGRAM),
               {"-platform", "offscreen", "--rigctld=127.0.0.1:0", "--tx-timeout=1", "--unkey-on-disconnect",
                "--tx-log=" + path});
    QByteArray out;
    QByteArray err;
    const QByteArray portText = ListeningPort(demo, "rigctld: listening on 127.0.0.1:", out, err);
    QVERIFY2(!portText.isEmpty(), (out + err).constData());
    // Lines as they end on Linux (Windows: CR LF).
    const auto readOut = [&] {
        out += demo.readAllStandardOutput();
        out.replace("\r\n", "\n");
    };
    const auto told = [&](const QByteArray &text) {
        return QTest::qWaitFor(
            [&] {
                readOut();
                return out.contains(text);
            },
            20000);
    };
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(portText.toUInt()));
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray peer = "127.0.0.1:" + QByteArray::number(socket.localPort());
    const auto ask = [&](const QByteArray &line) {
        socket.write(line + '\n');
        QByteArray reply;
        while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return reply;
    };
    QVERIFY(QTest::qWaitFor([&] { return ask("F 7100000") == "RPRT 0\n"; }, 10000)); // once claimed
    QCOMPARE(ask("T 1"), QByteArray("RPRT 0\n"));
    QVERIFY2(told("transmit time-out: off the air after "), out.constData());
    QCOMPARE(ask("t"), QByteArray("0\n"));
    QCOMPARE(ask("T 1"), QByteArray("RPRT -9\n"));
    QCOMPARE(ask("T 0"), QByteArray("RPRT 0\n"));
    // Another client keys and is killed (on Windows: its connection reset, as the system ends a
    // killed program's).
    QByteArray keyer = peer;
#ifdef Q_OS_WIN
    QCOMPARE(ask("T 1"), QByteArray("RPRT 0\n"));
    socket.abort();
#else
    QProcess killed;
    killed.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; "
                                 "echo 'T 1' >&3; read -r reply <&3; "
                                 "echo \"$reply\"; exec sleep 600")
                      .arg(QString::fromLatin1(portText))});
    QVERIFY2(killed.waitForReadyRead(20000), killed.readAllStandardError().constData());
    QCOMPARE(killed.readAllStandardOutput(), QByteArray("RPRT 0\n"));
    killed.kill();
    QVERIFY(killed.waitForFinished(20000));
    QVERIFY2(told(" keyed and has gone: off the air\n"), out.constData());
    const QRegularExpression connected(QStringLiteral("rigctld: client (\\S+) connected"));
    for (QRegularExpressionMatchIterator it = connected.globalMatch(QString::fromUtf8(out)); it.hasNext();) {
        const QByteArray client = it.next().captured(1).toUtf8();
        if (client != peer)
            keyer = client;
    }
    QVERIFY(keyer != peer);
    QCOMPARE(ask("t"), QByteArray("0\n"));
#endif
    QVERIFY2(told("rigctld: client " + keyer + " keyed and has gone: off the air\n"), out.constData());
    demo.kill();
    demo.waitForFinished();
    readOut();
    QVERIFY2(out.contains("on the air: 7100.00 kHz USB, keyed by client " + peer + '\n'), out.constData());
    QVERIFY2(out.contains(": 7100.00 kHz USB, unkeyed by the transmit time-out\n"), out.constData());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QByteArray(TxRecord::kCsvHeader));
    const QByteArrayList tails{",on,7100.00,USB,client " + peer + ',', ",off,7100.00,USB,time-out,",
                               ",on,7100.00,USB,client " + keyer + ',', ",off,7100.00,USB,client " + keyer + " gone,"};
    for (const QByteArray &tail : tails)
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QByteArray &line) { return line.contains(tail); }),
                 tail.constData());
}

void RigctlClientsTest::listensAndTellsItsClients_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4 loopback, any port") << "127.0.0.1:0"
                                             << "127.0.0.1";
    QTest::newRow("IPv6 loopback, any port") << "[::1]:0"
                                             << "[::1]";
}

// The demo with --rigctld: on standard output the address, then each client's connect and
// disconnect and the status line as it changes, nothing else; its simulated transmitter
// takes the commands.
void RigctlClientsTest::listensAndTellsItsClients()
{
    QFETCH(QString, value);
    QFETCH(QString, address);
    if (address.startsWith(QLatin1Char('['))) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this machine has no IPv6 loopback");
    }
    QProcess demo;
    demo.setProcessEnvironment(WithoutDisplay());
    demo.start(QStringLiteral(DEMO_PROGRAM), {"-platform", "offscreen", "--rigctld=" + value});
    QByteArray out;
    QByteArray err;
    const QByteArray portText = ListeningPort(demo, "rigctld: listening on " + address.toUtf8() + ':', out, err);
    QVERIFY2(!portText.isEmpty(), (out + err).constData());
    const quint16 port = quint16(portText.toUInt());
    QVERIFY(port != 0);

    QTcpSocket socket;
    socket.connectToHost(address == QLatin1String("[::1]") ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                           : QHostAddress(QHostAddress::LocalHost),
                         port);
    QVERIFY(socket.waitForConnected(5000));
    const quint16 localPort = socket.localPort();
    // The demo's transmitter is claimed once its window has looked for devices.
    QByteArray reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
            socket.write("T 1\n");
            reply.clear();
            while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
                reply += socket.readAll();
            return reply == "RPRT 0\n";
        },
        10000));
    socket.write("t\nT 0\nq\n");
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    QCOMPARE(reply, QByteArray("RPRT 0\n1\nRPRT 0\nRPRT 0\n"));
    const QString local = (address.startsWith(QLatin1Char('[')) ? QStringLiteral("[::1]")
                                                                : QStringLiteral("127.0.0.1"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += demo.readAllStandardOutput();
            return out.count('\n') >= 5;
        },
        10000));
    demo.kill();
    demo.waitForFinished();
    out += demo.readAllStandardOutput();
    err += demo.readAllStandardError();
    QCOMPARE(err.count("warning"), 0);
    QList<QByteArray> lines = out.replace("\r\n", "\n").trimmed().split('\n'); // Windows: CR LF
    // The claim may come before or after the client's connect.
    QCOMPARE(lines.removeAll("USB connected"), 1);
    QCOMPARE(lines.removeAll("sim:0: claimed SIM0001, port 1-1"), 1);
    QCOMPARE(lines.size(), 3);
    const QByteArray peer = QStringLiteral("%1:%2").arg(local).arg(localPort).toUtf8();
    QCOMPARE(lines[1], "rigctld: client " + peer + " connected");
    QCOMPARE(lines[2], "rigctld: client " + peer + " disconnected");
}

// On every address the demo warns on standard error, with the port it got, not 0. It runs in a
// network namespace of its own, whose only interface is a loopback that is down: the demo,
// which keys a transmitter, is reachable from nowhere while it listens on 0.0.0.0.
void RigctlClientsTest::everyAddressIsWarnedWithItsPort()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is not here: the demo would listen beyond this computer");
    const QStringList alone{"--net", "--map-root-user"};
    QProcess probe;
    probe.start(unshare, alone + QStringList{"true"});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("this machine gives no network namespace of its own: the demo would listen beyond this computer");

    QProcess demo;
    demo.setProcessEnvironment(WithoutDisplay());
    demo.start(unshare, alone + QStringList{DEMO_PROGRAM, "-platform", "offscreen", "--rigctld=0.0.0.0:0"});
    QByteArray out;
    QByteArray err;
    const QByteArray port = ListeningPort(demo, "rigctld: listening on 0.0.0.0:", out, err);
    QVERIFY2(!port.isEmpty(), (out + err).constData());
    QVERIFY(port.toUInt() != 0);
    const QByteArray warning = ": warning: rigctld listens on 0.0.0.0:" + port + ", beyond this computer";
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     err += demo.readAllStandardError();
                     return err.contains(warning) || demo.state() == QProcess::NotRunning;
                 },
                 10000),
             err.constData());
    demo.kill();
    demo.waitForFinished();
    err += demo.readAllStandardError();
    QVERIFY2(err.contains(warning), err.constData());
    QCOMPARE(err.count("warning"), 1);
}

QTEST_MAIN(RigctlClientsTest)
#include "test_rigctl_clients.moc"
