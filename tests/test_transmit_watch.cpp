// SPDX-License-Identifier: GPL-3.0-or-later
// The transmit watch in front of the window on a simulated transmitter, with the rigctld
// server over loopback: the time-out and its hold on clients' keying, keying that ends with
// the client that keyed, and the record of every transmission in the log and the CSV file.
#include "form_fixture.h"
#include "rigctl_client.h"

#include "app/form_rig_commands.h"
#include "app/program_start.h"
#include "app/transmit_watch.h"
#include "app/tx_record.h"
#include "remote/rigctl_protocol.h"
#include "remote/rigctl_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const Bytes kKeyed{0x00, 0x70, 0xD5, 0xCA};   // 7100 kHz, USB, keyed
const Bytes kUnkeyed{0x00, 0x70, 0xD5, 0x4A}; // the same, unkeyed
constexpr std::chrono::milliseconds kTimeOut{400};
using Clients = std::vector<std::unique_ptr<RigctlTestClient>>;

} // namespace

class TransmitWatchTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FormFixture> fixture;
    SimulatedHidDevice *tx = nullptr;
    TransmitWatch *watch = nullptr;
    std::unique_ptr<RigctlServer> server;
    QStringList log;
    // When each keyed and each unkeyed report was written, from the start.
    QElapsedTimer clock;
    std::vector<std::pair<bool, qint64>> keyings;

    // The window at 7100 kHz USB, the watch on it and the server in front of both.
    void start(TransmitWatchOptions options, std::unique_ptr<TxRecord> record = {})
    {
        fixture = std::make_unique<FormFixture>();
        tx = &fixture->backend.plugIn(kVendor, kProduct);
        fixture->start();
        fixture->form->ComboBox1->setCurrentIndex(2); // 7 MHz
        fixture->setFrequency(QStringLiteral("7100"));
        QCOMPARE(tx->writes(), Writes{kUnkeyed});
        clock.start();
        keyings.clear();
        tx->setWriteHandler([this](const std::vector<uint8_t> &report) {
            keyings.emplace_back((report[3] & 0x80) != 0, clock.elapsed());
        });
        const auto toLog = [this](const QString &line) { log << line; };
        watch = new TransmitWatch(fixture->form.get(), options, std::move(record), toLog, false);
        server = std::make_unique<RigctlServer>();
        server->setLog(toLog);
        server->setCommands(std::make_unique<WatchedRigCommands>(
            std::make_unique<FormRigCommands>(fixture->form.get(), toLog), watch, toLog));
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    }
    TForm1 &form() { return *fixture->form; }
    Writes writesSinceStart() const
    {
        Writes all = tx->writes();
        all.erase(all.begin());
        return all;
    }
    static QString peerOf(const RigctlTestClient &client)
    {
        return QStringLiteral("127.0.0.1:%1").arg(client.socket.localPort());
    }
    static TransmitWatchOptions timeOut()
    {
        TransmitWatchOptions options;
        options.timeOut = kTimeOut;
        return options;
    }
    static TransmitWatchOptions unkeyOnDisconnect()
    {
        TransmitWatchOptions options;
        options.unkeyOnDisconnect = true;
        return options;
    }

private slots:
    void init() { log.clear(); }
    void cleanup()
    {
        server.reset();
        fixture.reset(); // the watch goes with its window
        watch = nullptr;
    }

    void timeOutUnkeysAndHoldsKeyingOff_data();
    void timeOutUnkeysAndHoldsKeyingOff();
    void timeOutCountsFromTheKeyedReportWritten();
    void unkeyThatWasNotWrittenIsTriedAgain();
    void keyedClientThatGoesUnkeys_data();
    void keyedClientThatGoesUnkeys();
    void othersLeavingChangeNothing_data();
    void othersLeavingChangeNothing();
    void aClosingWindowSendsNothing();
    void anotherTransmitterClaimedEndsTheTransmission();
    void splitSeesTheWindowsTuningThroughTheWatch();
    void everyTransmissionIsRecorded();
    void recordFileOpening_data();
    void recordFileOpening();
    void aFailingRecordIsToldOnce();
    void timeOutValues_data();
    void timeOutValues();
};

// Keyed from the window or by a client, the transmitter is unkeyed at the time-out; a client's
// T 1 is then refused until a client's T 0 or the operator's press lets keying go again.
void TransmitWatchTest::timeOutUnkeysAndHoldsKeyingOff_data()
{
    QTest::addColumn<bool>("byWindow");
    QTest::addColumn<QString>("release"); // "" none, "T 0" a client's, "press" the window's Keying
    QTest::newRow("client keyed, no release") << false << "";
    QTest::newRow("client keyed, released by another client's T 0") << false << "T 0";
    QTest::newRow("client keyed, released by the operator's press") << false << "press";
    QTest::newRow("window keyed, no release") << true << "";
    QTest::newRow("window keyed, released by a client's T 0") << true << "T 0";
}

void TransmitWatchTest::timeOutUnkeysAndHoldsKeyingOff()
{
    QFETCH(bool, byWindow);
    QFETCH(QString, release);
    start(timeOut());
    RigctlTestClient a;
    RigctlTestClient b;
    QVERIFY(a.open(*server));
    QVERIFY(b.open(*server));
    if (byWindow)
        form().Button2->click();
    else
        QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    QCOMPARE(a.ask("t"), QByteArray("1\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!watch->onAir(), 10000);
    QCOMPARE(writesSinceStart(), (Writes{kKeyed, kUnkeyed}));
    QCOMPARE(KeyingOn, uint8_t(0));
    QVERIFY2(fixture->status().startsWith(QStringLiteral("transmit time-out: off the air after ")),
             qPrintable(fixture->status()));
    QVERIFY(log.contains(fixture->status()));
    QCOMPARE(a.ask("t"), QByteArray("0\n"));

    // Held off: refused, told why, nothing sent; other sets go on.
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT -9\n"));
    QCOMPARE(b.ask("T 3"), QByteArray("RPRT -9\n"));
    QCOMPARE(a.ask("F 7110000"), QByteArray("RPRT 0\n"));
    QCOMPARE(log.filter(QStringLiteral("rigctld: refused T ")).size(), 2);
    QVERIFY2(log.contains(QStringLiteral("rigctld: refused T 1: transmit time-out: keying is held off until a client "
                                         "sends T 0 or the operator presses Keying")),
             qPrintable(log.join(QLatin1Char('\n'))));
    const size_t held = writesSinceStart().size();
    QCOMPARE(held, size_t(3)); // the frequency, unkeyed

    if (release == QLatin1String("T 0"))
        QCOMPARE(b.ask("T 0"), QByteArray("RPRT 0\n"));
    if (release == QLatin1String("press")) {
        form().Button2->click(); // keys: the operator is there
        QCOMPARE(KeyingOn, uint8_t(1));
        form().Button2->click();
    }
    const QByteArray again = a.ask("T 1");
    QCOMPARE(KeyingOn, uint8_t(release.isEmpty() ? 0 : 1));
    QCOMPARE(again, release.isEmpty() ? QByteArray("RPRT -9\n") : QByteArray("RPRT 0\n"));
    if (!release.isEmpty())
        QCOMPARE(writesSinceStart().back(), (Bytes{0x00, 0x58, 0xD9, 0xCA})); // 7110 kHz, keyed
}

// A keying that was not written starts nothing; the time-out runs from the keyed report
// written, and a T 1 while keyed is no break. The unkeying comes no earlier than the time-out.
void TransmitWatchTest::timeOutCountsFromTheKeyedReportWritten()
{
    start(timeOut());
    RigctlTestClient a;
    QVERIFY(a.open(*server));
    tx->setWritesFail(true);
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT -9\n"));
    QVERIFY(!watch->onAir());
    tx->setWritesFail(false);
    form().RemoteWrites.reset(); // no back-off to wait for
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    QVERIFY(watch->onAir());
    QVERIFY(QTest::qWaitFor([&] { return keyings.size() >= 4 || !watch->onAir(); }, 10000));
    QCOMPARE(a.ask("T 1"), watch->onAir() ? QByteArray("RPRT 0\n") : QByteArray("RPRT -9\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!watch->onAir(), 10000);
    QVERIFY(keyings.size() >= 2);
    QVERIFY(keyings.front().first);
    QVERIFY(!keyings.back().first);
    QVERIFY2(keyings.back().second - keyings.front().second >= kTimeOut.count(),
             qPrintable(QString::number(keyings.back().second - keyings.front().second)));
    QCOMPARE(log.filter(QStringLiteral("on the air: ")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("off the air after ")).size(), 2); // the record and the time-out
}

// The transmitter does not take the unkeying at the time-out: it stays due, keying stays held
// off, and it goes out once writes work again.
void TransmitWatchTest::unkeyThatWasNotWrittenIsTriedAgain()
{
    start(timeOut());
    RigctlTestClient a;
    QVERIFY(a.open(*server));
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    tx->setWritesFail(true);
    QTRY_VERIFY_WITH_TIMEOUT(watch->heldOff(), 10000);
    QVERIFY(watch->onAir());
    QCOMPARE(KeyingOn, uint8_t(1));
    QVERIFY2(log.contains(QStringLiteral("transmit time-out: the control report was not written; tried again every "
                                         "second")),
             qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT -9\n"));
    tx->setWritesFail(false);
    QTRY_VERIFY_WITH_TIMEOUT(!watch->onAir(), 20000);
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(writesSinceStart(), (Writes{kKeyed, kUnkeyed}));
    QVERIFY(fixture->status().startsWith(QStringLiteral("transmit time-out: off the air after ")));
}

// However the client that keyed goes, the transmitter is unkeyed, and the log says so.
void TransmitWatchTest::keyedClientThatGoesUnkeys_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("closedBecause"); // what the server's line says; empty: the client went
    QTest::newRow("q") << "q"
                       << "";
    QTest::newRow("close") << "close"
                           << "";
    QTest::newRow("reset") << "reset"
                           << "";
    QTest::newRow("idle time-out") << "idle time-out"
                                   << ": no command for 0.3 s: closed";
    QTest::newRow("line time-out") << "line time-out"
                                   << ": a line not complete after 0.3 s: closed";
    QTest::newRow("reply time-out") << "reply time-out"
                                    << ": replies unread for 0.3 s: closed";
    QTest::newRow("place taken") << "place taken"
                                 << ", its place goes to client ";
}

void TransmitWatchTest::keyedClientThatGoesUnkeys()
{
    QFETCH(QString, how);
    QFETCH(QString, closedBecause);
    start(unkeyOnDisconnect());
    if (how == QLatin1String("idle time-out"))
        server->setIdleTimeout(300ms);
    if (how == QLatin1String("line time-out") || how == QLatin1String("reply time-out"))
        server->setSlowClientTimeout(300ms);
    if (how == QLatin1String("place taken"))
        server->setTakeOverSilence(0ms);
    auto keyer = std::make_unique<RigctlTestClient>();
    if (how == QLatin1String("reply time-out")) {
#ifdef Q_OS_WIN
        QSKIP("wine takes any amount of replies into the system's buffers");
#endif
        // It keys, then asks for far more than it reads: held back, and closed after the time-out.
        QVERIFY(ConnectSlowReader(keyer->socket, *server, 1));
        keyer->send("T 1\n" + QByteArray("\\dump_state\n").repeated(300 * 1000 / int(DumpState().size())));
        QTRY_VERIFY(watch->onAir());
    } else {
        QVERIFY(keyer->open(*server));
        QCOMPARE(keyer->ask("T 1"), QByteArray("RPRT 0\n"));
    }
    const QString peer = peerOf(*keyer);
    Clients others;
    if (how == QLatin1String("q")) {
        keyer->send("q\n");
    } else if (how == QLatin1String("close")) {
        keyer->socket.disconnectFromHost();
    } else if (how == QLatin1String("reset")) {
        keyer->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        keyer->socket.abort();
    } else if (how == QLatin1String("line time-out")) {
        keyer->send("F 71");
    } else if (how == QLatin1String("place taken")) {
        // Every place taken, the keyer silent longest: a new client takes its place.
        for (int k = 1; k <= RigctlServer::kMaxClients; ++k) {
            others.push_back(std::make_unique<RigctlTestClient>());
            QVERIFY(others.back()->open(*server));
            if (k < RigctlServer::kMaxClients)
                QCOMPARE(others.back()->ask("f"), QByteArray("7100000\n"));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!watch->onAir(), 10000);
    QCOMPARE(writesSinceStart(), (Writes{kKeyed, kUnkeyed}));
    QCOMPARE(KeyingOn, uint8_t(0));
    const QString told = QStringLiteral("rigctld: client %1 keyed and has gone: off the air").arg(peer);
    QVERIFY2(log.contains(told), qPrintable(log.join(QLatin1Char('\n'))));
    // Told before the client's disconnect, after the record's line.
    QVERIFY(log.indexOf(told) < log.indexOf(QStringLiteral("rigctld: client %1 disconnected").arg(peer)));
    QCOMPARE(log.filter(QStringLiteral("off the air after ")).size(), 1);
    QVERIFY(!watch->heldOff()); // only the time-out holds keying off
    if (!closedBecause.isEmpty())
        QCOMPARE(log.filter(QStringLiteral("rigctld: client %1").arg(peer)).filter(closedBecause).size(), 1);
}

// Who did not key changes nothing by going: another client, a client whose T 1 came while the
// window had keyed, a client whose keying another client's T 1 took over, any client without
// the option; nor does a client that unkeyed itself.
void TransmitWatchTest::othersLeavingChangeNothing_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<QByteArrayList>("sendsA"); // each line asked by client A, then client B
    QTest::addColumn<QByteArrayList>("sendsB");
    QTest::addColumn<bool>("windowKeysFirst");
    QTest::addColumn<bool>("keyedAfterALeaves");
    QTest::newRow("A keyed, B did not: B leaves first")
        << true << QByteArrayList{"T 1"} << QByteArrayList{"f"} << false << true;
    QTest::newRow("the window keyed, A's T 1 takes nothing from it")
        << true << QByteArrayList{"T 1"} << QByteArrayList{"t"} << true << true;
    QTest::newRow("A keyed, B keyed last: A's going ends nothing")
        << true << QByteArrayList{"T 1"} << QByteArrayList{"T 1"} << false << true;
    QTest::newRow("without the option") << false << QByteArrayList{"T 1"} << QByteArrayList{"f"} << false << true;
    QTest::newRow("A unkeyed itself") << true << QByteArrayList{"T 1", "T 0"} << QByteArrayList{"f"} << false << false;
}

void TransmitWatchTest::othersLeavingChangeNothing()
{
    QFETCH(bool, option);
    QFETCH(QByteArrayList, sendsA);
    QFETCH(QByteArrayList, sendsB);
    QFETCH(bool, windowKeysFirst);
    QFETCH(bool, keyedAfterALeaves);
    TransmitWatchOptions options;
    options.unkeyOnDisconnect = option;
    start(options);
    RigctlTestClient a;
    RigctlTestClient b;
    QVERIFY(a.open(*server));
    QVERIFY(b.open(*server));
    if (windowKeysFirst)
        form().Button2->click();
    for (const QByteArray &line : sendsA)
        QVERIFY(a.ask(line).endsWith("\n"));
    for (const QByteArray &line : sendsB)
        QVERIFY(b.ask(line).endsWith("\n"));
    const size_t writes = writesSinceStart().size();
    const QString peerB = peerOf(b);
    const QString bDisconnected = QStringLiteral("rigctld: client %1 disconnected").arg(peerB);
    const QString aDisconnected = QStringLiteral("rigctld: client %1 disconnected").arg(peerOf(a));
    // The one that did not key (B, unless B keyed last) goes first.
    const bool bKeyedLast = sendsB.contains("T 1");
    RigctlTestClient &first = bKeyedLast ? a : b;
    first.send("q\n");
    QVERIFY(first.waitClosed());
    QTRY_VERIFY(log.contains(bKeyedLast ? aDisconnected : bDisconnected));
    QCOMPARE(watch->onAir(), keyedAfterALeaves);
    QCOMPARE(KeyingOn, uint8_t(keyedAfterALeaves ? 1 : 0));
    QCOMPARE(writesSinceStart().size(), writes);
    QCOMPARE(log.filter(QStringLiteral("keyed and has gone")).size(), 0);
    if (bKeyedLast) { // the owner goes: it ends the keying
        b.send("q\n");
        QTRY_VERIFY(!watch->onAir());
        QCOMPARE(writesSinceStart().back(), kUnkeyed);
        QVERIFY(log.contains(QStringLiteral("rigctld: client %1 keyed and has gone: off the air").arg(peerB)));
    }
}

// The window closes while a client has keyed: remote work ends, the keyed client is
// disconnected, and neither its going nor the time-out sends anything.
void TransmitWatchTest::aClosingWindowSendsNothing()
{
    TransmitWatchOptions options = timeOut();
    options.unkeyOnDisconnect = true;
    start(options);
    EndRemoteWorkOnClose(&form(), server.get());
    RigctlTestClient a;
    QVERIFY(a.open(*server));
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    form().close();
    QVERIFY(a.waitClosed());
    QTest::qWait(int(3 * kTimeOut.count())); // the time-out's time passes: nothing may come of it
    QCOMPARE(writesSinceStart(), Writes{kKeyed});
    QVERIFY(watch->onAir());
    QCOMPARE(log.filter(QStringLiteral("off the air")).size(), 0);
}

// Each time on and off the air: a line in the log, and one in the CSV file as it happens.
// A keyed transmitter pulled out, the other one is claimed unkeyed: that transmission has
// ended for the program, and the time-out has nothing left to unkey on the other one.
void TransmitWatchTest::anotherTransmitterClaimedEndsTheTransmission()
{
    start(timeOut());
    SimulatedHidDevice &other = fixture->backend.plugIn(kVendor, kProduct);
    RigctlTestClient a;
    QVERIFY(a.open(*server));
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    QVERIFY(watch->onAir());
    fixture->backend.pullOut(*tx);
    QTRY_VERIFY(form().TransmitterClaimed() && other.writes().empty() && !watch->onAir());
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(log.filter(QStringLiteral("keying off as another transmitter was claimed")).size(), 1);
    QCOMPARE(a.ask("t"), QByteArray("0\n"));
    // Past the time-out nothing went out to the other one, and clients may key it.
    QTest::qWait(int(kTimeOut.count()) * 2);
    QVERIFY(other.writes().empty());
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    QCOMPARE(other.writes().size(), size_t(1));
    QVERIFY((other.writes().back()[3] & 0x80) != 0);
}

// The watch stands in front of the commands, and the split still hears of every tuning: the
// operator's Set frequency during split is not undone by the client's S 0.
void TransmitWatchTest::splitSeesTheWindowsTuningThroughTheWatch()
{
    start(unkeyOnDisconnect());
    RigctlTestClient a;
    QVERIFY(a.open(*server));
    QCOMPARE(a.ask("S 1 VFOB"), QByteArray("RPRT 0\n"));
    QCOMPARE(a.ask("I 7150000"), QByteArray("RPRT 0\n"));
    fixture->setFrequency(QStringLiteral("7080"));
    const Bytes at7080{0x00, 0xA0, 0xCD, 0x4A};
    QCOMPARE(tx->writes().back(), at7080);
    QCOMPARE(a.ask("S 0 VFOA"), QByteArray("RPRT 0\n"));
    QCOMPARE(tx->writes().back(), at7080);
}

void TransmitWatchTest::everyTransmissionIsRecorded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("transmissions.csv"));
    auto record = std::make_unique<TxRecord>();
    QString why;
    QVERIFY2(record->open(path, &why), qPrintable(why));
#ifndef Q_OS_WIN
    QCOMPARE(QFile::permissions(path),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadUser
                 | QFileDevice::WriteUser);
#endif
    TransmitWatchOptions options = timeOut();
    options.unkeyOnDisconnect = true;
    start(options, std::move(record));
    const auto fileLines = [&] {
        QFile file(path);
        (void)file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    QCOMPARE(fileLines(), QStringList{QString::fromLatin1(TxRecord::kCsvHeader)});

    form().Button2->click();
    QCOMPARE(fileLines().size(), 2); // written at once
    form().Button2->click();
    RigctlTestClient a;
    QVERIFY(a.open(*server));
    QCOMPARE(a.ask("M LSB 0"), QByteArray("RPRT 0\n"));
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    QCOMPARE(a.ask("T 0"), QByteArray("RPRT 0\n"));
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!watch->onAir(), 10000);
    QCOMPARE(a.ask("T 0"), QByteArray("RPRT 0\n"));
    QCOMPARE(a.ask("T 1"), QByteArray("RPRT 0\n"));
    const QString peer = peerOf(a);
    a.socket.abort();
    QTRY_VERIFY(!watch->onAir());

    struct Expected {
        const char *event;
        const char *sideband;
        QString who;
    };
    const std::vector<Expected> expected{
        {"on", "USB", "window"},         {"off", "USB", "window"},
        {"on", "LSB", "client " + peer}, {"off", "LSB", "client " + peer},
        {"on", "LSB", "client " + peer}, {"off", "LSB", "time-out"},
        {"on", "LSB", "client " + peer}, {"off", "LSB", "client " + peer + " gone"},
    };
    const QStringList lines = fileLines();
    QCOMPARE(lines.size(), int(expected.size()) + 1);
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (size_t k = 0; k < expected.size(); ++k) {
        const QStringList fields = lines[int(k) + 1].split(QLatin1Char(','));
        QCOMPARE(fields.size(), 6);
        QVERIFY2(time.match(fields[0]).hasMatch(), qPrintable(fields[0]));
        QCOMPARE(fields[1], QString::fromLatin1(expected[k].event));
        QCOMPARE(fields[2], QStringLiteral("7100.00"));
        QCOMPARE(fields[3], QString::fromLatin1(expected[k].sideband));
        QCOMPARE(fields[4], expected[k].who);
        const bool off = fields[1] == QLatin1String("off");
        bool number = false;
        const double seconds = fields[5].toDouble(&number);
        QCOMPARE(number, off);
        if (fields[4] == QLatin1String("time-out"))
            QVERIFY(seconds >= double(kTimeOut.count()) / 1000);
    }
    // The log has the same, in words.
    QCOMPARE(log.filter(QStringLiteral("on the air: 7100.00 kHz")).size(), 4);
    QCOMPARE(log.first(), QStringLiteral("on the air: 7100.00 kHz USB, keyed by the window"));
    QVERIFY(log.contains(QStringLiteral("on the air: 7100.00 kHz LSB, keyed by client ") + peer));
    const QStringList offLines = log.filter(QStringLiteral("off the air after "));
    QCOMPARE(offLines.filter(QStringLiteral(": 7100.00 kHz USB, unkeyed by the window")).size(), 1);
    QCOMPARE(offLines.filter(QStringLiteral(": 7100.00 kHz LSB, unkeyed by client ") + peer).size(), 1);
    QCOMPARE(offLines.filter(QStringLiteral(": 7100.00 kHz LSB, unkeyed by the transmit time-out")).size(), 1);
    QCOMPARE(offLines.filter(QStringLiteral("unkeyed as client %1, which keyed, has gone").arg(peer)).size(), 1);

    // Opened again, the file keeps what it has and gets no second header.
    TxRecord again;
    QVERIFY(again.open(path, &why));
    again.onAir({184000, true}, Keyer{Keyer::Window, 0, {}});
    const QStringList after = fileLines();
    QCOMPARE(after.size(), lines.size() + 1);
    QCOMPARE(after.filter(QStringLiteral("time_utc,")).size(), 1);
    QVERIFY(after.back().endsWith(QStringLiteral(",on,1840.00,USB,window,")));
}

// A path that cannot be written is refused at once, with why.
void TransmitWatchTest::recordFileOpening_data()
{
    QTest::addColumn<QString>("name"); // in a fresh folder
    QTest::addColumn<bool>("opens");
    QTest::newRow("a new file") << "tx.csv" << true;
    QTest::newRow("a folder that is not there") << "missing/tx.csv" << false;
    QTest::newRow("a folder") << "." << false;
}

void TransmitWatchTest::recordFileOpening()
{
    QFETCH(QString, name);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TxRecord record;
    QString why;
    QCOMPARE(record.open(dir.filePath(name), &why), opens);
    QCOMPARE(why.isEmpty(), opens);
}

// A write that fails after the start is told once, on standard error and in the log; the
// program goes on, and keying with it.
void TransmitWatchTest::aFailingRecordIsToldOnce()
{
#ifdef Q_OS_WIN
    QSKIP("no /dev/full on Windows");
#endif
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    auto record = std::make_unique<TxRecord>();
    QString why;
    QVERIFY2(record->open(QStringLiteral("/dev/full"), &why), qPrintable(why));
    start(TransmitWatchOptions{}, std::move(record));
    for (int k = 0; k < 4; ++k)
        form().Button2->click();
    QCOMPARE(writesSinceStart(), (Writes{kKeyed, kUnkeyed, kKeyed, kUnkeyed}));
    const QStringList told = log.filter(QStringLiteral("cannot write the transmission record to /dev/full: "));
    QCOMPARE(told.size(), 1);
    QCOMPARE(log.filter(QStringLiteral("the air")).size(), 4);
}

void TransmitWatchTest::timeOutValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("seconds"); // 0: refused
    QTest::newRow("one second") << "1" << 1;
    QTest::newRow("three minutes") << "180" << 180;
    QTest::newRow("a day") << "86400" << 86400;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-5" << 0;
    QTest::newRow("not a number") << "three" << 0;
    QTest::newRow("not whole") << "1.5" << 0;
    QTest::newRow("with a unit") << "180s" << 0;
    QTest::newRow("beyond a day") << "86401" << 0;
    QTest::newRow("far beyond") << "99999999999999999999" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TransmitWatchTest::timeOutValues()
{
    QFETCH(QString, value);
    QFETCH(int, seconds);
    const std::optional<std::chrono::seconds> parsed = ParseTxTimeout(value);
    QCOMPARE(parsed.has_value(), seconds != 0);
    if (parsed)
        QCOMPARE(int(parsed->count()), seconds);
}

QTEST_MAIN(TransmitWatchTest)
#include "test_transmit_watch.moc"
