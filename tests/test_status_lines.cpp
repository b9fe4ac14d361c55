// SPDX-License-Identifier: GPL-3.0-or-later
// What a served program tells on standard output when nobody sees its window: each change of
// the status line and each set the transmitter did not get, one line each, and nothing of it
// without --rigctld. The program runs on a simulated transmitter whose cable is pulled and
// plugged through its standard input.
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QByteArray kListening = "rigctld: listening on 127.0.0.1:";

// The program's lines, without what its server told before: where it listens and its clients.
QStringList AddedLines(const QByteArray &out)
{
    QStringList lines;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty() && !line.startsWith(kListening) && !line.startsWith("rigctld: client "))
            lines << QString::fromUtf8(line);
    }
    return lines;
}

} // namespace

class StatusLinesTest : public QObject {
    Q_OBJECT
private slots:
    void toldOnStandardOutput_data();
    void toldOnStandardOutput();
};

void StatusLinesTest::toldOnStandardOutput_data()
{
    QTest::addColumn<QStringList>("args");
    // A command for the simulated transmitter ("wait <text>" waits for the status line), or
    // "rigctl <line> -> <reply>": a line sent by a client and the reply it must get.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("told");

    const QStringList served{"--rigctld=127.0.0.1:0"};
    const QString connected = QStringLiteral("USB connected");
    const QString notConnected = QStringLiteral("USB not connected");
    const QStringList pullOut{"wait USB connected", "pull out", "wait USB not connected"};
    // Each claim names the node and the transmitter (the demo's first), the status line first.
    const auto claimed = [&](int node) {
        return QStringList{connected, QStringLiteral("sim:%1: claimed SIM0001, port 1-1").arg(node)};
    };

    QTest::newRow("pull-out") << served << pullOut << claimed(0) + QStringList{notConnected};
    QTest::newRow("plug-in") << served << pullOut + QStringList{"plug in", "wait USB connected"}
                             << claimed(0) + QStringList{notConnected} + claimed(1);
    QTest::newRow("plug-in without access")
        << served << pullOut + QStringList{"plug in without access", "wait USB connected, no access"}
        << claimed(0) + QStringList{notConnected} + claimed(1) + QStringList{"USB connected, no access"};
    QTest::newRow("sets refused, no transmitter claimed") << served
                                                          << pullOut
            + QStringList{"rigctl T 1 -> RPRT -9",       "rigctl F 7100000 -> RPRT -9", "rigctl t -> 0",
                          "rigctl \\get_powerstat -> 8", "rigctl S 1 VFOB -> RPRT 0",   "rigctl F 7100000 -> RPRT -9",
                          "rigctl I 7100000 -> RPRT -9"}
                                                          << claimed(0)
            + QStringList{notConnected, "rigctld: refused T 1: no transmitter is claimed",
                          "rigctld: refused F 7100000: no transmitter is claimed",
                          "rigctld: refused F 7100000: no transmitter is claimed",
                          "rigctld: refused I 7100000: no transmitter is claimed"};
    QTest::newRow("sets refused, report not written")
        << served
        << QStringList{"wait USB connected", "writes fail", "rigctl F 7100000 -> RPRT -9", "rigctl M LSB 0 -> RPRT -9",
                       "rigctl T 1 -> RPRT -9"}
        << claimed(0)
            + QStringList{"USB connected, not responding",
                          "rigctld: refused F 7100000: the control report was not written",
                          // Right after a failed write, the sets that follow are not tried.
                          "rigctld: refused M LSB 0: the transmitter is not responding: not sent, next try in 1 s",
                          "rigctld: refused T 1: the transmitter is not responding: not sent, next try in 1 s"};
    QTest::newRow("sets served and bad input: nothing told")
        << served << QStringList{"wait USB connected",   "rigctl F 7100000 -> RPRT 0", "rigctl T 1 -> RPRT 0",
                                 "rigctl T 0 -> RPRT 0", "rigctl F 100 -> RPRT -1",    "rigctl Z 0 -> RPRT -11"}
        << claimed(0);
    QTest::newRow("without --rigctld: nothing")
        << QStringList{} << pullOut + QStringList{"plug in", "wait USB connected"} << QStringList{};
}

void StatusLinesTest::toldOnStandardOutput()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, told);

    QProcess program;
    program.start(QStringLiteral(SCRIPTED_DEMO), args);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QByteArray out;
    QByteArray err;
    qsizetype answered = 0; // err up to here holds the answers to the waits so far
    const auto waitFor = [&](auto condition) {
        return QTest::qWaitFor(
            [&] {
                out += program.readAllStandardOutput();
                err += program.readAllStandardError();
                return condition() || program.state() == QProcess::NotRunning;
            },
            20000);
    };

    QTcpSocket client;
    for (const QString &step : steps) {
        if (!step.startsWith(QLatin1String("rigctl "))) {
            program.write(step.toUtf8() + '\n');
            if (step.startsWith(QLatin1String("wait "))) {
                // Each wait is answered once: an answer to an earlier wait for the same text
                // (a second "wait USB connected") does not count.
                const QByteArray reached = "reached " + step.mid(5).toUtf8() + '\n';
                QVERIFY2(waitFor([&] { return err.indexOf(reached, answered) >= 0; })
                             && err.indexOf(reached, answered) >= 0,
                         err.constData());
                answered = err.indexOf(reached, answered) + reached.size();
            }
            continue;
        }
        if (client.state() != QAbstractSocket::ConnectedState) {
            QVERIFY(waitFor([&] { return out.contains('\n'); }));
            QVERIFY2(out.startsWith(kListening), out.constData());
            client.connectToHost(QHostAddress::LocalHost, quint16(out.mid(kListening.size()).split('\n')[0].toUInt()));
            QVERIFY(client.waitForConnected(5000));
        }
        const QStringList sent = step.mid(7).split(QStringLiteral(" -> "));
        client.write(sent[0].toUtf8() + '\n');
        QByteArray reply;
        QVERIFY(waitFor([&] {
            reply += client.readAll();
            return reply.endsWith('\n');
        }));
        QCOMPARE(reply, sent[1].toUtf8() + '\n');
    }
    client.disconnectFromHost();

    // Ended as from outside (systemctl stop): the window closes and the program ends with 0.
    program.terminate();
    QVERIFY(waitFor([&] { return program.state() == QProcess::NotRunning; }));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    out += program.readAllStandardOutput();
    if (args.isEmpty())
        QCOMPARE(out, QByteArray()); // what it printed before any of this: nothing
    QCOMPARE(AddedLines(out), told);
}

QTEST_GUILESS_MAIN(StatusLinesTest)
#include "test_status_lines.moc"
