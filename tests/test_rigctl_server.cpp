// SPDX-License-Identifier: GPL-3.0-or-later
// The rigctld server over a real TCP socket on loopback, in front of the window on a
// simulated transmitter: every command with its reply bytes, the control reports that reach
// the transmitter, the refusals, several clients and what a bad client may send.
#include "form_fixture.h"
#include "rigctl_client.h"
#include "wait.h"

#include "app/form_rig_commands.h"
#include "app/program_start.h"
#include "demo/transmitter_model.h"
#include "platform/termination.h"
#include "remote/rigctl_protocol.h"
#include "remote/rigctl_server.h"

#include <QRandomGenerator>
#include <atomic>
#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using Lines = QList<QByteArray>;
using Clients = std::vector<std::unique_ptr<RigctlTestClient>>;

bool UnderWine()
{
#ifdef Q_OS_WIN
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// For waits on tens of thousands of commands, one per turn of the event loop (under the
// sanitizers too).
constexpr std::chrono::seconds kManyCommands{60};

// Keying on and off, lines times, as a script that does not wait for replies sends it.
QByteArray KeyingFlood(int lines)
{
    return QByteArray("T 1\nT 0\n").repeated(lines / 2);
}

// The window's commands, with a look at each read of the frequency (an `f`).
class WatchedCommands : public FormRigCommands {
public:
    WatchedCommands(TForm1 *form, std::function<void()> onFrequencyRead)
        : FormRigCommands(form), m_onFrequencyRead(std::move(onFrequencyRead))
    {
    }
    uint32_t frequencyWord() const override
    {
        m_onFrequencyRead();
        return FormRigCommands::frequencyWord();
    }

private:
    std::function<void()> m_onFrequencyRead;
};

class RigctlServerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FormFixture> fixture;
    FormFixture *f = nullptr;
    SimulatedHidDevice *tx = nullptr;
    std::unique_ptr<RigctlServer> server;
    QStringList log;

    // The window with a transmitter attached (or none), and the server in front of it.
    void startWith(bool transmitter)
    {
        fixture = std::make_unique<FormFixture>();
        f = fixture.get();
        tx = transmitter ? &f->backend.plugIn(kVendor, kProduct) : nullptr;
        f->start();
        server = std::make_unique<RigctlServer>();
        server->setLog([this](const QString &line) { log << line; });
        server->setCommands(std::make_unique<FormRigCommands>(f->form.get()));
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    }
    Writes writes() const { return tx ? tx->writes() : Writes{}; }
    // Counts the reports the transmitter gets from now on; then runs onWrite, if given.
    void countWrites(std::function<void()> onWrite = {})
    {
        written = 0;
        tx->setWriteHandler([this, onWrite](const std::vector<uint8_t> &) {
            ++written;
            if (onWrite)
                onWrite();
        });
    }
    Clients openClients(int n)
    {
        Clients clients;
        for (int k = 0; k < n; ++k) {
            clients.push_back(std::make_unique<RigctlTestClient>());
            if (!clients.back()->open(*server))
                return {};
        }
        return clients;
    }
    std::atomic<int> written{0};

private slots:
    void init() { log.clear(); }
    void cleanup()
    {
        server.reset();
        fixture.reset();
    }

    void commandsOnTheWire_data();
    void commandsOnTheWire();
    void windowShowsWhatARemoteCommandDid();
    void frequencyReadBackIsTheTransmittersReport();
    void wsjtxStartUpProbe();
    void setsRefusedWithoutATransmitter();
    void setsRefusedWithoutAccessChangeNothing();
    void servedWhileAMessageBoxIsOpen();
    void quitClosesTheConnection();
    void severalClientsShareOneState();
    void splitIsTheSameForEveryClient();
    void splitEndsWithItsClient_data();
    void splitEndsWithItsClient();
    void clientBeyondTheLimitIsRefused();
    void silentClientsPlaceIsTaken_data();
    void silentClientsPlaceIsTaken();
    void linesBeforeTheEndOfTheStreamRun_data();
    void linesBeforeTheEndOfTheStreamRun();
    void clientThatQuitsWithoutReadingIsClosed();
    void badInputIsAnsweredAndChangesNothing();
    void operatorComesBeforeTheNextRemoteCommand_data();
    void operatorComesBeforeTheNextRemoteCommand();
    void politeClientWaitsOneCommandOfEachOther();
    void clientThatDoesNotReadIsHeldBack_data();
    void clientThatDoesNotReadIsHeldBack();
    void closingEndsRemoteWork_data();
    void closingEndsRemoteWork();
    void slowClients_data();
    void slowClients();
    void silentClientIsClosed_data();
    void silentClientIsClosed();
    void placesOfClosedClientsAreFreeAtOnce_data();
    void placesOfClosedClientsAreFreeAtOnce();
    void peerGoneBeforeTheAcceptIsNamed();
    void hundredsOfConnections();
    void mappedIPv4_data();
    void mappedIPv4();
    void listensOnTheIPv4AddressItMaps();
};

void RigctlServerTest::commandsOnTheWire_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Lines>("replies");
    QTest::addColumn<Writes>("expected");

    QTest::newRow("set and read the frequency")
        << Lines{"F 7100000", "f"} << Lines{"RPRT 0\n", "7100000\n"} << Writes{{0x00, 0x70, 0xD5, 0x4A}};
    QTest::newRow("%f text; the +55 Hz probe cut to 10 Hz")
        << Lines{"F 7100055.000000", "f", "F 7100000.000000"} << Lines{"RPRT 0\n", "7100050\n", "RPRT 0\n"}
        << Writes{{0x00, 0x75, 0xD5, 0x4A}, {0x00, 0x70, 0xD5, 0x4A}};
    QTest::newRow("padded number") << Lines{"F   14101370", "f"} << Lines{"RPRT 0\n", "14101370\n"}
                                   << Writes{{0x00, 0x59, 0x84, 0x55}};
    QTest::newRow("band edges are inside")
        << Lines{"F 1840000", "F 2000000.00", "F 29300000"} << Lines{"RPRT 0\n", "RPRT 0\n", "RPRT 0\n"}
        << Writes{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0x40, 0x0D, 0x43}, {0x00, 0x50, 0xB5, 0x6C}};
    QTest::newRow("outside every band window")
        << Lines{"F 1839999.99", "F 2000010", "F 2000009.99", "F 21130000", "F 29300010", "F 14074000", "f"}
        << Lines{"RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "0\n"} << Writes{};
    QTest::newRow("not a frequency") << Lines{"F abc",  "F -7100000", "F nan", "F inf",
                                              "F 1e99", "F 41943040", "F",     "F 7100000 9"}
                                     << Lines(8, "RPRT -1\n") << Writes{};
    QTest::newRow("VFO word before the arguments")
        << Lines{"F VFOA 7100000", "F currVFO 7100010", "f VFOA", "F VFOB 7100000", "f Sub"}
        << Lines{"RPRT 0\n", "RPRT 0\n", "7100010\n", "RPRT -11\n", "RPRT -11\n"}
        << Writes{{0x00, 0x70, 0xD5, 0x4A}, {0x00, 0x71, 0xD5, 0x4A}};
    QTest::newRow("sideband; passband -1, 0 and widths ignored")
        << Lines{"m", "M USB 0", "m", "M LSB -1", "m", "M PKTUSB 3000", "M PKTLSB 0", "M VFOA USB 2400"}
        << Lines{"LSB\n2400\n", "RPRT 0\n", "USB\n2400\n", "RPRT 0\n",
                 "LSB\n2400\n", "RPRT 0\n", "RPRT 0\n",    "RPRT 0\n"}
        << Writes{{0x00, 0x00, 0x00, 0x40},
                  {0x00, 0x00, 0x00, 0x00},
                  {0x00, 0x00, 0x00, 0x40},
                  {0x00, 0x00, 0x00, 0x00},
                  {0x00, 0x00, 0x00, 0x40}};
    QTest::newRow("modes refused") << Lines{"M AM 0", "M FM 0", "M usb 0", "M USB -2", "M USB abc", "M", "M ?"}
                                   << Lines(7, "RPRT -1\n") << Writes{};
    QTest::newRow("keying: 1, 2 and 3 are on")
        << Lines{"t", "T 1", "t", "T 0", "t", "T 2", "T 3", "T VFOA 0"}
        << Lines{"0\n", "RPRT 0\n", "1\n", "RPRT 0\n", "0\n", "RPRT 0\n", "RPRT 0\n", "RPRT 0\n"}
        << Writes{{0x00, 0x00, 0x00, 0x80},
                  {0x00, 0x00, 0x00, 0x00},
                  {0x00, 0x00, 0x00, 0x80},
                  {0x00, 0x00, 0x00, 0x80},
                  {0x00, 0x00, 0x00, 0x00}};
    QTest::newRow("keying refused") << Lines{"T 4", "T -1", "T on", "T"} << Lines(4, "RPRT -1\n") << Writes{};
    QTest::newRow("a frequency keeps the sideband and the keying")
        << Lines{"T 1", "M LSB 0", "F 7100000"} << Lines(3, "RPRT 0\n")
        << Writes{{0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x80}, {0x00, 0x70, 0xD5, 0x8A}};
    // The lock mode is answered as rigctld answers it, with an RPRT line after the value:
    // Hamlib 4.6 reads both (4.5 drops the second).
    QTest::newRow("the open of rigctl -m 2, Hamlib 4.5")
        << Lines{"\\chk_vfo", "\\dump_state", "v", "f", "s", "m", "\\get_powerstat", "\\get_lock_mode"}
        << Lines{"0\n",       QByteArray::fromStdString(DumpState()),
                 "VFOA\n",    "0\n",
                 "0\nVFOA\n", "LSB\n2400\n",
                 "1\n",       "0\nRPRT 0\n"}
        << Writes{};
    // 4.6 asks for the power status first, and reads the other VFO's frequency too.
    QTest::newRow("the open of rigctl -m 2, Hamlib 4.6")
        << Lines{"\\get_powerstat", "\\chk_vfo",       "\\dump_state", "v", "f", "f", "s", "m",
                 "\\get_powerstat", "\\get_lock_mode", "M LSB 0"}
        << Lines{"1\n",         "0\n",         QByteArray::fromStdString(DumpState()),
                 "VFOA\n",      "0\n",         "0\n",
                 "0\nVFOA\n",   "LSB\n2400\n", "1\n",
                 "0\nRPRT 0\n", "RPRT 0\n"}
        << Writes{{0x00, 0x00, 0x00, 0x00}};
    QTest::newRow("VFO and split") << Lines{"v", "V VFOA",   "V currVFO", "V VFOB",  "V bogus",
                                            "s", "S 0 VFOA", "S 1 VFOB",  "S 2 VFOA"}
                                   << Lines{"VFOA\n",    "RPRT 0\n", "RPRT 0\n", "RPRT -11\n", "RPRT -1\n",
                                            "0\nVFOA\n", "RPRT 0\n", "RPRT 0\n", "RPRT -1\n"}
                                   << Writes{};
    QTest::newRow("VFO mode asked for, never given")
        << Lines{"\\set_vfo_opt 1", "\\chk_vfo", "\\set_vfo_opt 0", "\\set_vfo_opt 2"}
        << Lines{"RPRT 0\n", "0\n", "RPRT 0\n", "RPRT -1\n"} << Writes{};
    QTest::newRow("long names")
        << Lines{"\\set_freq 7100000", "\\get_freq", "\\set_mode LSB 0", "\\get_mode",      "\\set_ptt 1",
                 "\\get_ptt",          "\\get_vfo",  "\\set_vfo VFOA",   "\\get_split_vfo", "\\set_split_vfo 0 VFOA",
                 "\\set_ptt 0"}
        << Lines{"RPRT 0\n", "7100000\n", "RPRT 0\n",  "LSB\n2400\n", "RPRT 0\n", "1\n",
                 "VFOA\n",   "RPRT 0\n",  "0\nVFOA\n", "RPRT 0\n",    "RPRT 0\n"}
        << Writes{
               {0x00, 0x70, 0xD5, 0x4A}, {0x00, 0x70, 0xD5, 0x0A}, {0x00, 0x70, 0xD5, 0x8A}, {0x00, 0x70, 0xD5, 0x0A}};
    QTest::newRow("extended replies, one record a line")
        << Lines{"+f",         "+F 7100000", "+\\get_freq",   "+m", "+M LSB 0",         "+t",
                 "+T 0",       "+v",         "+V VFOA",       "+s", "+\\get_lock_mode", "+\\chk_vfo",
                 "+F 5000000", "+\\foo",     "+\\stream_caps"}
        << Lines{"get_freq:\nFrequency: 0\nRPRT 0\n",
                 "set_freq: 7100000\nRPRT 0\n",
                 "get_freq:\nFrequency: 7100000\nRPRT 0\n",
                 "get_mode:\nMode: USB\nPassband: 2400\nRPRT 0\n",
                 "set_mode: LSB 0\nRPRT 0\n",
                 "get_ptt:\nPTT: 0\nRPRT 0\n",
                 "set_ptt: 0\nRPRT 0\n",
                 "get_vfo:\nVFO: VFOA\nRPRT 0\n",
                 "set_vfo: VFOA\nRPRT 0\n",
                 "get_split_vfo:\nSplit: 0\nTX VFO: VFOA\nRPRT 0\n",
                 "get_lock_mode:\nLocked: 0\nRPRT 0\n",
                 "chk_vfo:\nChkVFO: 0\nRPRT 0\n",
                 "set_freq: 5000000\nRPRT -1\n",
                 "RPRT -11\n",
                 "RPRT -11\n"}
        << Writes{{0x00, 0x70, 0xD5, 0x4A}, {0x00, 0x70, 0xD5, 0x0A}, {0x00, 0x70, 0xD5, 0x0A}};
    QTest::newRow("extended replies on one line") << Lines{";F 7100000", ";f", "|f", ",f", "|m", ",t", ";T 9", "; v"}
                                                  << Lines{"set_freq: 7100000;RPRT 0\n",
                                                           "get_freq:;Frequency: 7100000;RPRT 0\n",
                                                           "get_freq:|Frequency: 7100000|RPRT 0\n",
                                                           "get_freq:,Frequency: 7100000,RPRT 0\n",
                                                           "get_mode:|Mode: USB|Passband: 2400|RPRT 0\n",
                                                           "get_ptt:,PTT: 0,RPRT 0\n",
                                                           "set_ptt: 9;RPRT -1\n",
                                                           "get_vfo:;VFO: VFOA;RPRT 0\n"}
                                                  << Writes{{0x00, 0x70, 0xD5, 0x4A}};
    QTest::newRow("anything else is not available")
        << Lines{"\\dump_caps", "Z 0", "fm", "\\foo", "_", "l RFPOWER", "#comment", "\x8b", "\\set_powerstat 0"}
        << Lines(9, "RPRT -11\n") << Writes{};
}

void RigctlServerTest::commandsOnTheWire()
{
    QFETCH(Lines, lines);
    QFETCH(Lines, replies);
    QFETCH(Writes, expected);
    startWith(true);
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        QByteArray reply = client.ask(lines[k]);
        if (reply != replies[k])
            qWarning() << "line" << lines[k];
        QCOMPARE(reply, replies[k]);
    }
    QCOMPARE(writes(), expected);
}

// After a remote command the window looks as after its own: the echo, the box, no second report.
void RigctlServerTest::windowShowsWhatARemoteCommandDid()
{
    startWith(true);
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    QCOMPARE(client.ask("F 7100000"), QByteArray("RPRT 0\n"));
    QCOMPARE(f->form->Edit2->text(), QStringLiteral("7100.00"));
    QCOMPARE(client.ask("M LSB 0"), QByteArray("RPRT 0\n"));
    QCOMPARE(f->form->ComboBox2->currentText(), QStringLiteral("LSB"));
    QCOMPARE(client.ask("T 1"), QByteArray("RPRT 0\n"));
    QCOMPARE(KeyingOn, uint8_t(1));
    QCOMPARE(writes(), (Writes{{0x00, 0x70, 0xD5, 0x4A}, {0x00, 0x70, 0xD5, 0x0A}, {0x00, 0x70, 0xD5, 0x8A}}));
    QVERIFY(f->boxes.empty());
    // The operator's next command goes on from there.
    f->form->Button2->click();
    QCOMPARE(writes().back(), (Bytes{0x00, 0x70, 0xD5, 0x0A}));
}

void RigctlServerTest::frequencyReadBackIsTheTransmittersReport()
{
    startWith(true);
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    QCOMPARE(client.ask("F 7100000"), QByteArray("RPRT 0\n"));
    QCOMPARE(client.ask("f"), QByteArray("7100000\n")); // no report yet: the word sent
    tx->sendInputReport({0x50, 0xB5, 0x2C});            // the transmitter is on 29300.00 kHz
    QTRY_COMPARE(ReportedFrequency, uint32_t(2930000));
    QCOMPARE(client.ask("f"), QByteArray("29300000\n"));
    QCOMPARE(client.ask("+f"), QByteArray("get_freq:\nFrequency: 29300000\nRPRT 0\n"));
    // Sent since the last report: the new word, not the old report.
    QCOMPARE(client.ask("F 28500000"), QByteArray("RPRT 0\n"));
    QCOMPARE(client.ask("f"), QByteArray("28500000\n"));
    tx->sendInputReport({0x50, 0xB5, 0x2C});
    QTRY_COMPARE(client.ask("f"), QByteArray("29300000\n"));
}

// WSJT-X at start: read, set f - f % 100 + 55, read back at once, set f again.
void RigctlServerTest::wsjtxStartUpProbe()
{
    startWith(true);
    TransmitterModel model(f->backend);
    model.attach(tx);
    model.setReportInterval(std::chrono::milliseconds(0));
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    QCOMPARE(client.ask("F 14074000.000000"), QByteArray("RPRT -1\n")); // 14074 kHz lies below the band
    QCOMPARE(client.ask("F 14175000.000000"), QByteArray("RPRT 0\n"));
    QTRY_COMPARE(ReportedFrequency, uint32_t(1417500));
    const QByteArray start = client.ask("f");
    QCOMPARE(start, QByteArray("14175000\n"));
    const qint64 hz = start.trimmed().toLongLong();
    QCOMPARE(client.ask("F " + QByteArray::number(hz - hz % 100 + 55) + ".000000"), QByteArray("RPRT 0\n"));
    QCOMPARE(client.ask("f"), QByteArray("14175050\n")); // 5 Hz below: cut to 10 Hz
    QCOMPARE(client.ask("F " + QByteArray::number(hz) + ".000000"), QByteArray("RPRT 0\n"));
    QCOMPARE(client.ask("f"), QByteArray("14175000\n"));
    QCOMPARE(writes(), (Writes{{0x00, 0x1C, 0xA1, 0x55}, {0x00, 0x21, 0xA1, 0x55}, {0x00, 0x1C, 0xA1, 0x55}}));
}

void RigctlServerTest::setsRefusedWithoutATransmitter()
{
    startWith(false);
    QCOMPARE(f->status(), QStringLiteral("USB not connected"));
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    const Lines lines{"F 7100000", "M LSB 0", "T 1", "F 5000000", "T 9", "f", "m", "t", "v", "\\get_powerstat"};
    const Lines replies{"RPRT -9\n", "RPRT -9\n",   "RPRT -9\n", "RPRT -1\n", "RPRT -1\n",
                        "0\n",       "LSB\n2400\n", "0\n",       "VFOA\n",    "8\n"};
    for (qsizetype k = 0; k < lines.size(); ++k)
        QCOMPARE(client.ask(lines[k]), replies[k]);
    QCOMPARE(ControlReport, (ControlReportBytes{}));
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(f->form->Edit2->text(), QString());
    QCOMPARE(f->form->ComboBox2->currentText(), QStringLiteral("USB"));
    QVERIFY(f->boxes.empty());
}

// "USB connected, no access": the write is tried every time, and a report that did not go
// out leaves everything as it was; once access has come, the same command goes through.
void RigctlServerTest::setsRefusedWithoutAccessChangeNothing()
{
    fixture = std::make_unique<FormFixture>();
    f = fixture.get();
    tx = &f->backend.plugIn(kVendor, kProduct);
    tx->setAccessible(false);
    f->start();
    server = std::make_unique<RigctlServer>();
    server->setLog([this](const QString &line) { log << line; });
    server->setCommands(std::make_unique<FormRigCommands>(f->form.get()));
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));

    RigctlTestClient client;
    QVERIFY(client.open(*server));
    for (const QByteArray &line : Lines{"F 7100000", "M LSB 0", "T 1"})
        QCOMPARE(client.ask(line), QByteArray("RPRT -9\n"));
    QCOMPARE(ControlReport, (ControlReportBytes{}));
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(f->form->Edit2->text(), QString());
    QCOMPARE(f->form->ComboBox2->currentText(), QStringLiteral("USB"));
    QCOMPARE(client.ask("t"), QByteArray("0\n"));
    QCOMPARE(client.ask("m"), QByteArray("LSB\n2400\n"));
    QCOMPARE(writes(), Writes{});

    tx->setAccessible(true);
    QCOMPARE(client.ask("T 1"), QByteArray("RPRT 0\n"));
    QCOMPARE(client.ask("t"), QByteArray("1\n"));
    QCOMPARE(writes(), (Writes{{0x00, 0x00, 0x00, 0x80}}));
    QVERIFY(f->boxes.empty());
}

// The operator's refused entry has its message open: remote commands are served meanwhile,
// and after OK the operator's command sends the frequency the transmitter reports.
void RigctlServerTest::servedWhileAMessageBoxIsOpen()
{
    startWith(true);
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    Lines replies;
    f->whileBoxOpen = [&] { replies << client.ask("F 7100000") << client.ask("T 1") << client.ask("t"); };
    f->setFrequency(QStringLiteral("1,00")); // kHz on "1,8 MHz": refused
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(replies, (Lines{"RPRT 0\n", "RPRT 0\n", "1\n"}));
    QCOMPARE(writes(), (Writes{{0x00, 0x70, 0xD5, 0x4A}, {0x00, 0x70, 0xD5, 0xCA}, {0x00, 0x00, 0x00, 0xC0}}));
    QCOMPARE(f->form->Edit2->text(), QStringLiteral("0.00"));
}

void RigctlServerTest::quitClosesTheConnection()
{
    startWith(true);
    for (const QByteArray quit : {"q", "Q"}) {
        RigctlTestClient client;
        QVERIFY(client.open(*server));
        client.send(quit + "\nT 1\n");
        QVERIFY(client.waitClosed());
        QCOMPARE(client.received, QByteArray("RPRT 0\n"));
    }
    QTRY_COMPARE(server->clientCount(), 0);
    QCOMPARE(writes(), Writes{});
}

// As with rigctld: what one client sets, another reads.
void RigctlServerTest::severalClientsShareOneState()
{
    startWith(true);
    std::vector<std::unique_ptr<RigctlTestClient>> clients;
    for (int k = 0; k < RigctlServer::kMaxClients; ++k) {
        clients.push_back(std::make_unique<RigctlTestClient>());
        QVERIFY(clients.back()->open(*server));
    }
    QTRY_COMPARE(server->clientCount(), RigctlServer::kMaxClients);
    RigctlTestClient &a = *clients[0];
    RigctlTestClient &b = *clients[7];
    QCOMPARE(a.ask("F 7074000"), QByteArray("RPRT 0\n"));
    for (auto &client : clients)
        QCOMPARE(client->ask("f"), QByteArray("7074000\n"));
    QCOMPARE(b.ask("T 1"), QByteArray("RPRT 0\n"));
    QCOMPARE(a.ask("t"), QByteArray("1\n"));
    // Lines from several clients interleaved byte by byte stay apart.
    // (Two sockets keep no order between them: b's line ends once a's has been answered.)
    a.send("M L");
    b.send("T ");
    a.send("SB 0\n");
    QCOMPARE(a.take(7), QByteArray("RPRT 0\n"));
    b.send("0\n");
    QCOMPARE(b.take(7), QByteArray("RPRT 0\n"));
    QCOMPARE(
        writes(),
        (Writes{
            {0x00, 0x48, 0xCB, 0x4A}, {0x00, 0x48, 0xCB, 0xCA}, {0x00, 0x48, 0xCB, 0x8A}, {0x00, 0x48, 0xCB, 0x0A}}));

    const QString peer = QStringLiteral("127.0.0.1:%1").arg(a.socket.localPort());
    QVERIFY(log.contains(QStringLiteral("rigctld: client %1 connected").arg(peer)));
    a.socket.disconnectFromHost();
    QTRY_VERIFY(log.contains(QStringLiteral("rigctld: client %1 disconnected").arg(peer)));
    QCOMPARE(log.size(), RigctlServer::kMaxClients + 1);
}

// Split, the receive frequency it holds and the mode as set are the server's, not a client's.
void RigctlServerTest::splitIsTheSameForEveryClient()
{
    startWith(true);
    RigctlTestClient wsjtx;
    RigctlTestClient logger;
    QVERIFY(wsjtx.open(*server));
    QVERIFY(logger.open(*server));
    for (const QByteArray &line : Lines{"F 7074000", "S 1 VFOB", "I 7075500", "M PKTUSB -1"})
        QCOMPARE(wsjtx.ask(line), QByteArray("RPRT 0\n"));
    QCOMPARE(logger.ask("s"), QByteArray("1\nVFOB\n"));
    QCOMPARE(logger.ask("f"), QByteArray("7074000\n"));
    QCOMPARE(logger.ask("m"), QByteArray("PKTUSB\n2400\n"));
    QCOMPARE(logger.ask("F 7074100"), QByteArray("RPRT 0\n"));
    QCOMPARE(wsjtx.ask("f"), QByteArray("7074100\n"));
    QCOMPARE(writes(), (Writes{{0x00, 0x48, 0xCB, 0x4A}, {0x00, 0xDE, 0xCB, 0x4A}, {0x00, 0xDE, 0xCB, 0x4A}}));
}

// Client A turns split on, tunes the split frequency and goes; client B never asks for split
// (as fldigi): from then on F, f and T are the transmitter's own again. Split on and off are
// told with the client.
void RigctlServerTest::splitEndsWithItsClient_data()
{
    QTest::addColumn<QByteArray>("goes"); // A's last lines; empty: it closes its connection
    QTest::addColumn<QStringList>("told");

    QTest::newRow("A quits") << QByteArray("q\n")
                             << QStringList{"A: split on", "A turned split on and has gone: split off"};
    QTest::newRow("A closes its connection")
        << QByteArray() << QStringList{"A: split on", "A turned split on and has gone: split off"};
    QTest::newRow("A turns split off first")
        << QByteArray("S 0 VFOA\nq\n") << QStringList{"A: split on", "A: split off"};
}

void RigctlServerTest::splitEndsWithItsClient()
{
    QFETCH(QByteArray, goes);
    QFETCH(QStringList, told);
    startWith(true);
    RigctlTestClient a;
    RigctlTestClient b;
    QVERIFY(a.open(*server));
    QVERIFY(b.open(*server));
    for (const QByteArray &line : Lines{"F 7050000", "S 1 VFOB", "I 7150000"})
        QCOMPARE(a.ask(line), QByteArray("RPRT 0\n"));
    QCOMPARE(b.ask("f"), QByteArray("7050000\n")); // the receive frequency, while A's split is on
    const QString peerA = QStringLiteral("client 127.0.0.1:%1").arg(a.socket.localPort());
    if (goes.isEmpty())
        a.socket.disconnectFromHost();
    else
        a.send(goes);
    QVERIFY(a.waitClosed());
    QTRY_COMPARE(server->clientCount(), 1);
    const bool back = goes.contains("S 0"); // A's S 0 took the transmitter back
    QCOMPARE(b.ask("s"), QByteArray("0\nVFOA\n"));
    QCOMPARE(b.ask("f"), back ? QByteArray("7050000\n") : QByteArray("7150000\n"));
    QCOMPARE(b.ask("F 7100000"), QByteArray("RPRT 0\n"));
    QCOMPARE(b.ask("f"), QByteArray("7100000\n"));
    QCOMPARE(b.ask("T 1"), QByteArray("RPRT 0\n"));
    Writes expected{{0x00, 0xE8, 0xC1, 0x4A}, {0x00, 0xF8, 0xE8, 0x4A}};
    if (back)
        expected.push_back({0x00, 0xE8, 0xC1, 0x4A});
    expected.push_back({0x00, 0x70, 0xD5, 0x4A});
    expected.push_back({0x00, 0x70, 0xD5, 0xCA}); // keyed on B's frequency
    QCOMPARE(writes(), expected);

    QStringList splitLines = log.filter(QStringLiteral("split"));
    splitLines.replaceInStrings(peerA, QStringLiteral("client A"));
    for (QString &line : told)
        line.prepend(QStringLiteral("rigctld: client "));
    QCOMPARE(splitLines, told);
}

// With every place taken, a new client takes the place of the one silent longest, once that
// one has been silent long enough; a client with a line begun is not silent.
void RigctlServerTest::silentClientsPlaceIsTaken_data()
{
    QTest::addColumn<QList<int>>("asks"); // the clients that send a line, in this order
    QTest::addColumn<int>("begun");       // the client with a line begun (-1: none)
    QTest::addColumn<int>("silenceMs");   // how long a client must be silent to lose its place
    QTest::addColumn<int>("late");        // the client that sends a line as the new one connects (-1: none)
    QTest::addColumn<int>("taken");       // whose place is taken (-1: the new client is refused)

    QTest::newRow("the client silent longest") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 2} << -1 << 0 << -1 << 1;
    QTest::newRow("a line begun is no silence") << QList<int>{0, 2, 3, 4, 5, 6, 7, 0} << 1 << 0 << -1 << 2;
    QTest::newRow("nobody silent long enough: refused")
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << -1 << 3600 * 1000 << -1 << -1;
    // Its line is in the system, not yet in the program, when the new client comes.
    QTest::newRow("a line on its way is no silence") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 2} << -1 << 0 << 1 << 3;
}

void RigctlServerTest::silentClientsPlaceIsTaken()
{
    QFETCH(QList<int>, asks);
    QFETCH(int, begun);
    QFETCH(int, silenceMs);
    QFETCH(int, late);
    QFETCH(int, taken);
    startWith(true);
    server->setTakeOverSilence(std::chrono::milliseconds(silenceMs));
    Clients clients = openClients(RigctlServer::kMaxClients);
    QCOMPARE(int(clients.size()), RigctlServer::kMaxClients);
    QTRY_COMPARE(server->clientCount(), RigctlServer::kMaxClients);
    if (begun >= 0)
        clients[size_t(begun)]->send("F 71");
    for (int k : asks) // (the first answer also says that the begun line has come)
        QCOMPARE(clients[size_t(k)]->ask("v"), QByteArray("VFOA\n"));

    const quint16 takenPort = taken < 0 ? 0 : clients[size_t(taken)]->socket.localPort();
    if (late >= 0)
        clients[size_t(late)]->send("v\n"); // the server's loop does not run until the connect
    RigctlTestClient newcomer;
    newcomer.socket.connectToHost(server->address(), server->port());
    if (taken < 0) {
        QVERIFY(newcomer.waitClosed());
        QCOMPARE(newcomer.received, QByteArray());
    } else {
        QVERIFY(clients[size_t(taken)]->waitClosed());
        QTRY_COMPARE(newcomer.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(newcomer.ask("v"), QByteArray("VFOA\n"));
        const QRegularExpression told(
            QStringLiteral("^rigctld: client 127\\.0\\.0\\.1:%1: silent for \\d+ s, its place goes to client "
                           "127\\.0\\.0\\.1:%2: closed$")
                .arg(takenPort)
                .arg(newcomer.socket.localPort()));
        QVERIFY2(!log.filter(told).isEmpty(), qPrintable(log.join('\n')));
    }
    QCOMPARE(server->clientCount(), RigctlServer::kMaxClients);
    if (late >= 0)
        QCOMPARE(clients[size_t(late)]->take(5), QByteArray("VFOA\n")); // its line was not lost
    for (int k = 0; k < RigctlServer::kMaxClients; ++k) {
        if (k != taken && k != begun)
            QCOMPARE(clients[size_t(k)]->ask("v"), QByteArray("VFOA\n"));
    }
    QCOMPARE(writes(), Writes{});
}

// A script sends its lines and ends its stream: a half-close (nc -N, socat, Python's
// shutdown) or a close (bash's /dev/tcp). Keyed by an earlier line, every line it sent runs,
// in order; its replies come while it reads (after a half-close); a last line without its end
// runs too, as with rigctld; then the server closes the connection.
void RigctlServerTest::linesBeforeTheEndOfTheStreamRun_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("halfClose"); // else it closes its connection
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<Writes>("expected"); // after the T 1 before the script

    const Bytes keyed{0x00, 0x70, 0xD5, 0xCA};
    const Bytes unkeyed{0x00, 0x70, 0xD5, 0x4A};
    const Bytes unkeyedAtZero{0x00, 0x00, 0x00, 0x00};
    QTest::newRow("half-close: F and T 0")
        << QByteArray("F 7100000\nT 0\n") << true << QByteArray("RPRT 0\nRPRT 0\n") << Writes{keyed, unkeyed};
    QTest::newRow("half-close: 50 f and T 0") << QByteArray("f\n").repeated(50) + "T 0\n"
                                              << true << QByteArray("0\n").repeated(50) + "RPRT 0\n"
                                              << Writes{unkeyedAtZero};
    QTest::newRow("half-close: the last line without its end")
        << QByteArray("F 7100000\r\nT 0") << true << QByteArray("RPRT 0\nRPRT 0\n") << Writes{keyed, unkeyed};
    QTest::newRow("half-close: nothing after q")
        << QByteArray("T 0\nq\nT 1\n") << true << QByteArray("RPRT 0\nRPRT 0\n") << Writes{unkeyedAtZero};
    QTest::newRow("close right after sending")
        << QByteArray("F 7100000\nT 0\n") << false << QByteArray() << Writes{keyed, unkeyed};
    QTest::newRow("close after more lines than are taken at once") << QByteArray("f\n").repeated(200)
            + "F 7100000\nT 0\n" << false << QByteArray() << Writes{keyed, unkeyed};
}

void RigctlServerTest::linesBeforeTheEndOfTheStreamRun()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, halfClose);
    QFETCH(QByteArray, replies);
    QFETCH(Writes, expected);
    startWith(true);
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    QCOMPARE(client.ask("T 1"), QByteArray("RPRT 0\n"));
    client.send(script);
    if (halfClose) {
        client.endStream();
        QVERIFY(client.waitClosed()); // by the server, once every line has run
        QCOMPARE(client.received, replies);
    } else {
        client.socket.close();
    }
    QTRY_COMPARE(server->clientCount(), 0);
    expected.insert(expected.begin(), Bytes{0x00, 0x00, 0x00, 0x80});
    QCOMPARE(writes(), expected);
    QCOMPARE(KeyingOn, uint8_t(0));
    RigctlTestClient next;
    QVERIFY(next.open(*server));
    QCOMPARE(next.ask("t"), QByteArray("0\n"));
}

// After q the connection closes once the replies have gone out; a client that reads none of
// them is closed after the slow-client time-out, as one that does not read is, not kept
// until the idle time-out.
void RigctlServerTest::clientThatQuitsWithoutReadingIsClosed()
{
    if (UnderWine())
        QSKIP("wine takes any amount of replies into the system's buffers");
    startWith(true);
    server->setIdleTimeout(std::chrono::minutes(5));
    server->setSlowClientTimeout(std::chrono::milliseconds(300));
    QTcpSocket client;
    QVERIFY(ConnectSlowReader(client, *server, 1));
    QTRY_COMPARE(server->clientCount(), 1);
    // More replies than the system buffers, fewer than it takes to hold the client back.
    const int lines = 70 * 1000 / int(DumpState().size()) + 1;
    client.write(QByteArray("\\dump_state\n").repeated(lines) + "q\n");
    const QString peer = QStringLiteral("rigctld: client 127.0.0.1:%1").arg(client.localPort());
    QVERIFY(pumpUntil([&] { return server->clientCount() == 0; }));
    QVERIFY2(log.contains(peer + QStringLiteral(": replies unread for 0.3 s: closed")), qPrintable(log.join('\n')));
    QVERIFY(!log.contains(peer + QStringLiteral(" does not read its replies: its commands wait")));
}

void RigctlServerTest::clientBeyondTheLimitIsRefused()
{
    startWith(true);
    std::vector<std::unique_ptr<RigctlTestClient>> clients;
    for (int k = 0; k < RigctlServer::kMaxClients; ++k) {
        clients.push_back(std::make_unique<RigctlTestClient>());
        QVERIFY(clients.back()->open(*server));
    }
    QTRY_COMPARE(server->clientCount(), RigctlServer::kMaxClients);

    RigctlTestClient extra;
    extra.socket.connectToHost(server->address(), server->port());
    QVERIFY(extra.waitClosed());
    QCOMPARE(extra.received, QByteArray()); // closed before a byte
    QCOMPARE(server->clientCount(), RigctlServer::kMaxClients);
    QCOMPARE(clients[3]->ask("v"), QByteArray("VFOA\n"));

    // A place that comes free is taken again.
    clients[0]->socket.abort();
    QTRY_COMPARE(server->clientCount(), RigctlServer::kMaxClients - 1);
    RigctlTestClient next;
    QVERIFY(next.open(*server));
    QCOMPARE(next.ask("t"), QByteArray("0\n"));
    QCOMPARE(writes(), Writes{});
}

void RigctlServerTest::badInputIsAnsweredAndChangesNothing()
{
    startWith(true);
    RigctlTestClient bad;
    RigctlTestClient good;
    QVERIFY(bad.open(*server));
    QVERIFY(good.open(*server));

    QCOMPARE(bad.ask(QByteArray(5000, 'F')), QByteArray("RPRT -1\n"));         // over 1 KiB
    QCOMPARE(bad.ask("T 1" + QByteArray(2000, ' ')), QByteArray("RPRT -1\n")); // no shorter once trimmed
    QCOMPARE(bad.ask(QByteArray("\x00\xff\x8b T 1", 7)), QByteArray("RPRT -11\n"));
    QCOMPARE(bad.ask(QByteArray("T\x00"
                                "1",
                                3)),
             QByteArray("RPRT -11\n"));
    QCOMPARE(bad.ask("F 7100000\x01"), QByteArray("RPRT -1\n"));

    // Random bytes outside printable ASCII, with line ends among them.
    QRandomGenerator random(11);
    QByteArray junk;
    for (int k = 0; k < 20000; ++k) {
        const uint r = random.bounded(140);
        junk += r < 8 ? '\n' : r < 12 ? '\r' : char(r < 40 ? r - 12 : 0x80 + r - 40);
    }
    bad.send(junk + "\nv\n");
    QCOMPARE(good.ask("t"), QByteArray("0\n")); // served meanwhile
    // Every junk line's reply, in order, then that of the last line.
    QVERIFY(pumpUntil([&] {
        bad.received += bad.socket.readAll();
        return bad.received.endsWith("VFOA\n");
    }));
    QByteArray replies = bad.received;
    replies.chop(5);
    QVERIFY(!replies.isEmpty());
    QCOMPARE(replies, QByteArray("RPRT -11\n").repeated(replies.size() / 9));

    QCOMPARE(writes(), Writes{});
    QCOMPARE(ControlReport, (ControlReportBytes{}));
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(f->form->Edit2->text(), QString());
    QVERIFY(f->boxes.empty());
}

// The operator presses "Keying" while the first remote command is written: the click is
// queued behind it and comes before any client's next command, however much they have sent.
void RigctlServerTest::operatorComesBeforeTheNextRemoteCommand_data()
{
    QTest::addColumn<int>("clients");
    QTest::newRow("one client") << 1;
    QTest::newRow("seven clients") << 7;
}

void RigctlServerTest::operatorComesBeforeTheNextRemoteCommand()
{
    QFETCH(int, clients);
    startWith(true);
    Clients flood = openClients(clients);
    QCOMPARE(int(flood.size()), clients);
    int writesAtClick = -1;
    countWrites([&] {
        if (written == 1) {
            QMetaObject::invokeMethod(
                f->form->Button2,
                [&] {
                    writesAtClick = written;
                    f->form->Button2->click();
                },
                Qt::QueuedConnection);
        }
    });
    constexpr int kLines = 1000;
    for (auto &client : flood)
        client->send(KeyingFlood(kLines));
    QVERIFY(pumpUntil(
        [&] {
            return std::all_of(flood.begin(), flood.end(), [](auto &client) {
                client->received += client->socket.readAll();
                return client->received.size() == kLines * 7;
            });
        },
        kManyCommands));
    QCOMPARE(writesAtClick, 1);
    QCOMPARE(int(written), clients * kLines + 1);
    for (auto &client : flood)
        QCOMPARE(client->received, QByteArray("RPRT 0\n").repeated(kLines));
}

// With seven clients sending without pause, a client that waits for each reply has its `f`
// served after at most one command of each of the others.
void RigctlServerTest::politeClientWaitsOneCommandOfEachOther()
{
    startWith(true);
    int writesAtRead = -1;
    server->setCommands(std::make_unique<WatchedCommands>(f->form.get(), [&] { writesAtRead = written; }));
    countWrites();
    Clients flood = openClients(7);
    QCOMPARE(int(flood.size()), 7);
    RigctlTestClient polite;
    QVERIFY(polite.open(*server));
    for (auto &client : flood)
        client->send(KeyingFlood(4000));
    QVERIFY(pumpUntil([&] { return written >= 7 * 10; })); // all of them are served
    for (int k = 0; k < 20; ++k) {
        const int before = written;
        polite.send("f\n");
        QVERIFY(pumpUntil([&] {
            polite.received += polite.socket.readAll();
            return polite.received.endsWith('\n');
        }));
        QCOMPARE(polite.received, QByteArray("0\n"));
        polite.received.clear();
        QVERIFY2(writesAtRead - before <= RigctlServer::kMaxClients,
                 qPrintable(QStringLiteral("%1 reports went out before the read").arg(writesAtRead - before)));
    }
    QVERIFY(written < 7 * 4000); // the others had not finished meanwhile
}

// A client that sends without reading: once its replies pass the bound, its commands stop
// (no more reports for it), the others are served; when it reads, it is served again, and
// when it never does, it is closed after the time-out.
void RigctlServerTest::clientThatDoesNotReadIsHeldBack_data()
{
    QTest::addColumn<bool>("readsLater");
    QTest::newRow("reads later: served to its last line") << true;
    QTest::newRow("never reads: closed") << false;
}

void RigctlServerTest::clientThatDoesNotReadIsHeldBack()
{
    QFETCH(bool, readsLater);
    // Seen with wine 8: 46000 replies (325 KB) to a client that read none went into the
    // system's buffers without a byte waiting in the program, the system's reply buffer set
    // to 16 KiB notwithstanding: the bound is reached only after megabytes.
    if (UnderWine())
        QSKIP("wine takes any amount of replies into the system's buffers");
    startWith(true);
    server->setSlowClientTimeout(readsLater ? std::chrono::minutes(5) : std::chrono::milliseconds(300));
    countWrites();
    RigctlTestClient good;
    QVERIFY(good.open(*server));
    QTcpSocket flood;
    QVERIFY(ConnectSlowReader(flood, *server, 1024));
    QTRY_COMPARE(server->clientCount(), 2);
    constexpr int kLines = 100000; // 700 KB of replies
    flood.write(KeyingFlood(kLines));

    const QString held = QStringLiteral("rigctld: client 127.0.0.1:%1 does not read its replies: its commands wait")
                             .arg(flood.localPort());
    QVERIFY(pumpUntil([&] { return log.contains(held); }, kManyCommands));
    const int heldAt = written;
    qInfo("held back after %d commands", heldAt);
    QVERIFY(heldAt < kLines / 2);
    for (int k = 0; k < 20; ++k)
        QCOMPARE(good.ask("v"), QByteArray("VFOA\n"));
    QCOMPARE(int(written), heldAt);

    if (readsLater) {
        flood.setReadBufferSize(0);
        QByteArray replies;
        QVERIFY(pumpUntil(
            [&] {
                replies += flood.readAll();
                return replies.size() >= kLines * 7;
            },
            kManyCommands));
        QCOMPARE(replies, QByteArray("RPRT 0\n").repeated(kLines));
        QCOMPARE(int(written), kLines);
        QCOMPARE(server->clientCount(), 2);
    } else {
        QVERIFY(pumpUntil([&] { return server->clientCount() == 1; }));
        QVERIFY(log.contains(
            QStringLiteral("rigctld: client 127.0.0.1:%1: replies unread for 0.3 s: closed").arg(flood.localPort())));
        QCOMPARE(int(written), heldAt);
    }
    QCOMPARE(good.ask("v"), QByteArray("VFOA\n"));
}

// Clients flood the server while the window closes: from the close request on, no command of
// theirs reaches the transmitter, they are disconnected and nobody else gets in.
void RigctlServerTest::closingEndsRemoteWork_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button, between two commands") << "queued";
    QTest::newRow("close during a command") << "direct";
#ifdef Q_OS_UNIX
    QTest::newRow("termination signal") << "signal";
#endif
}

void RigctlServerTest::closingEndsRemoteWork()
{
    QFETCH(QString, how);
    startWith(true);
    f->form->show();
    EndRemoteWorkOnClose(f->form.get(), server.get());
    struct ForgetRequests {
        ~ForgetRequests() { Termination::Forget(); }
    } forgetRequests;
    if (how == QLatin1String("signal")) { // as the program answers a signal: its window closes
        Termination::CatchSignals();
        Termination::OnRequest(f->form.get(), [this] { f->form->close(); });
    }
    int writesAtClose = -1;
    struct CloseSeen : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Close)
                seen();
            return false;
        }
    } closeSeen;
    closeSeen.seen = [&] { writesAtClose = written; };
    f->form->installEventFilter(&closeSeen);
    countWrites([&] {
        if (written != 1)
            return;
        if (how == QLatin1String("queued"))
            QMetaObject::invokeMethod(f->form.get(), &QWidget::close, Qt::QueuedConnection);
        else if (how == QLatin1String("direct"))
            f->form->close();
        else
            std::raise(SIGTERM);
    });
    Clients flood = openClients(RigctlServer::kMaxClients);
    QCOMPARE(int(flood.size()), RigctlServer::kMaxClients);
    for (auto &client : flood)
        client->send(KeyingFlood(1000));
    QVERIFY(pumpUntil(
        [&] {
            return std::all_of(flood.begin(), flood.end(), [](auto &client) {
                client->received += client->socket.readAll();
                return client->socket.state() == QAbstractSocket::UnconnectedState;
            });
        },
        kManyCommands));
    QVERIFY(!f->form->isVisible());
    QVERIFY(writesAtClose >= 1);
    if (how != QLatin1String("signal")) // a signal comes when the event loop gets to it
        QCOMPARE(writesAtClose, 1);
    QCOMPARE(int(written), writesAtClose);
    QCOMPARE(server->clientCount(), 0);

    RigctlTestClient late;
    late.socket.connectToHost(server->address(), server->port());
    QVERIFY(late.waitClosed());
    QCOMPARE(late.received, QByteArray());
    QCOMPARE(int(written), writesAtClose);
    f->form->removeEventFilter(&closeSeen);
}

// A line must be complete within the slow-client time-out of its first byte; the idle
// time-out counts from the last complete line, whatever bytes come in between. The time-outs
// are a hundred times the drip's 20 ms, so that the pauses of a loaded machine stay far below
// them: a drip that comes late neither closes a client that sends a line at a time nor lets
// one through that should be closed.
constexpr int kDripMs = 20;
constexpr int kShortMs = 100 * kDripMs; // "2 s" in the server's messages
constexpr int kLongMs = 10 * 60 * 1000; // never reached here

void RigctlServerTest::slowClients_data()
{
    QTest::addColumn<QByteArray>("first"); // sent at once
    QTest::addColumn<QByteArray>("drip");  // then sent every kDripMs
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<int>("slowMs");
    QTest::addColumn<QString>("closedFor"); // empty: kept open

    QTest::newRow("a line never finished")
        << QByteArray("F 71") << QByteArray() << kLongMs << kShortMs << "a line not complete after 2 s: closed";
    QTest::newRow("one byte at a time") << QByteArray() << QByteArray("F") << kLongMs << kShortMs
                                        << "a line not complete after 2 s: closed";
    QTest::newRow("bytes without a line end are no command")
        << QByteArray("t\n") << QByteArray(" ") << kShortMs << kLongMs << "no command for 2 s: closed";
    QTest::newRow("a line at a time keeps it open")
        << QByteArray() << QByteArray("t\n") << kShortMs << kShortMs << QString();
}

void RigctlServerTest::slowClients()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, drip);
    QFETCH(int, idleMs);
    QFETCH(int, slowMs);
    QFETCH(QString, closedFor);
    startWith(true);
    server->setIdleTimeout(std::chrono::milliseconds(idleMs));
    server->setSlowClientTimeout(std::chrono::milliseconds(slowMs));
    RigctlTestClient client;
    QVERIFY(client.open(*server));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.socket.localPort());
    client.send(first);
    int dripped = 0;
    QTimer dripping;
    connect(&dripping, &QTimer::timeout, this, [&] {
        client.send(drip);
        ++dripped;
    });
    if (!drip.isEmpty())
        dripping.start(kDripMs);
    if (closedFor.isEmpty()) {
        // Lines for three times the time-outs: every line answered, still open.
        const int lines = 3 * std::max(idleMs, slowMs) / kDripMs;
        QVERIFY(pumpUntil(
            [&] {
                client.received += client.socket.readAll();
                return client.received.size() >= lines * 2 || client.socket.state() != QAbstractSocket::ConnectedState;
            },
            kManyCommands));
        dripping.stop();
        QVERIFY2(log.filter(QStringLiteral(": closed")).isEmpty(), qPrintable(log.join('\n')));
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(server->clientCount(), 1);
        QVERIFY(pumpUntil([&] {
            client.received += client.socket.readAll();
            return client.received.size() >= dripped * 2;
        }));
        QCOMPARE(client.received, QByteArray("0\n").repeated(dripped));
    } else {
        QVERIFY(client.waitClosed(15 * kShortMs));
        QVERIFY2(log.contains(QStringLiteral("rigctld: client %1: %2").arg(peer, closedFor)),
                 qPrintable(log.join('\n')));
        QTRY_COMPARE(server->clientCount(), 0);
    }
    QCOMPARE(writes(), Writes{});
}

// A client that sends nothing, or nothing but empty lines, is closed after the idle time-out.
void RigctlServerTest::silentClientIsClosed_data()
{
    QTest::addColumn<QByteArray>("keepAlive"); // sent again and again until it is closed
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("empty lines") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("blanks") << QByteArray(" \t \n");
}

void RigctlServerTest::silentClientIsClosed()
{
    QFETCH(QByteArray, keepAlive);
    startWith(true);
    server->setIdleTimeout(std::chrono::milliseconds(300));
    RigctlTestClient silent;
    QVERIFY(silent.open(*server));
    QTimer again;
    if (!keepAlive.isEmpty()) {
        connect(&again, &QTimer::timeout, &silent.socket, [&] { silent.send(keepAlive); });
        again.start(20);
    }
    QVERIFY(silent.waitClosed());
    QCOMPARE(silent.received, QByteArray());
    QTRY_COMPARE(server->clientCount(), 0);
    QVERIFY2(!log.filter(QStringLiteral("no command for 0.3 s: closed")).isEmpty(), qPrintable(log.join('\n')));
    RigctlTestClient next;
    QVERIFY(next.open(*server));
    QCOMPARE(next.ask("v"), QByteArray("VFOA\n"));
}

namespace {

// Ends the connection with a reset instead of the end of the stream.
void Reset(QTcpSocket &socket)
{
    const linger now{1, 0};
#ifdef _WIN32
    setsockopt(SOCKET(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&now),
               sizeof now);
#else
    setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
#endif
    socket.abort();
}

} // namespace

// Every place taken, all of the clients go at once (one-shot scripts, a port check), and a new
// client connects before the server's loop has seen any of them go: it is served, burst after
// burst.
void RigctlServerTest::placesOfClosedClientsAreFreeAtOnce_data()
{
    QTest::addColumn<bool>("reset"); // else they close
    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

void RigctlServerTest::placesOfClosedClientsAreFreeAtOnce()
{
    QFETCH(bool, reset);
    if (reset && UnderWine())
        QSKIP("wine does not tell the server of a connection reset by its client");
    startWith(true);
    server->setTakeOverSilence(std::chrono::hours(1));
    for (int burst = 0; burst < 5; ++burst) {
        Clients clients = openClients(RigctlServer::kMaxClients);
        QCOMPARE(int(clients.size()), RigctlServer::kMaxClients);
        QCOMPARE(clients.back()->ask("v"), QByteArray("VFOA\n")); // all of them taken in
        for (auto &client : clients) {
            if (reset)
                Reset(client->socket);
            else
                client->socket.close();
        }
        RigctlTestClient newcomer;
        QVERIFY(newcomer.open(*server));
        QCOMPARE(newcomer.ask("t"), QByteArray("0\n"));
        QVERIFY2(log.filter(QStringLiteral("refused")).isEmpty(), qPrintable(log.join('\n')));
        newcomer.send("q\n");
        QVERIFY(newcomer.waitClosed());
        QTRY_COMPARE(server->clientCount(), 0);
    }
}

// A client that resets its connection before the server has accepted it leaves no peer to name.
void RigctlServerTest::peerGoneBeforeTheAcceptIsNamed()
{
    if (UnderWine())
        QSKIP("wine does not tell the server of a connection reset by its client");
    startWith(true);
    QTcpSocket gone;
    gone.connectToHost(server->address(), server->port());
    QVERIFY(gone.waitForConnected(5000)); // the system's handshake: the server's loop has not run
    Reset(gone);
    QTRY_VERIFY(log.contains(QStringLiteral("rigctld: a client had gone before it was accepted")));
    QVERIFY2(log.filter(QStringLiteral(":0")).isEmpty(), qPrintable(log.join('\n')));
    QCOMPARE(server->clientCount(), 0);
    RigctlTestClient next;
    QVERIFY(next.open(*server));
    QCOMPARE(next.ask("v"), QByteArray("VFOA\n"));
}

void RigctlServerTest::hundredsOfConnections()
{
    // Seen with wine 8: a connection reset by its client stays with the server (5 s and more).
    if (UnderWine())
        QSKIP("wine does not tell the server of a connection reset by its client");
    startWith(true);
    constexpr int kCycles = 300;
    for (int k = 0; k < kCycles; ++k) {
        RigctlTestClient client;
        QVERIFY(client.open(*server));
        switch (k % 3) {
        case 0: // polite
            QCOMPARE(client.ask("t"), QByteArray("0\n"));
            client.send("q\n");
            QVERIFY(client.waitClosed());
            break;
        case 1: // hangs up in the middle of a line
            client.send("\\dump_st");
            client.socket.disconnectFromHost();
            break;
        default: // resets the connection
            client.send("\\dump_state\n");
            client.socket.abort();
            break;
        }
        // Each one gone before the next comes: the count of clients is bounded, and Windows
        // tells the server of a hang-up later than Linux does.
        QTRY_COMPARE(server->clientCount(), 0);
    }
    QTRY_COMPARE(server->clientCount(), 0);
    QTRY_COMPARE(log.size(), 2 * kCycles);
    QCOMPARE(log.filter(QStringLiteral(" disconnected")).size(), kCycles);
    RigctlTestClient last;
    QVERIFY(last.open(*server));
    QCOMPARE(last.ask("T 1"), QByteArray("RPRT 0\n"));
    QCOMPARE(writes(), (Writes{{0x00, 0x00, 0x00, 0x80}}));
}

void RigctlServerTest::mappedIPv4_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("ipv4"); // empty: none
    QTest::newRow("loopback") << "::ffff:127.0.0.1"
                              << "127.0.0.1";
    QTest::newRow("a network address") << "::ffff:10.1.2.3"
                                       << "10.1.2.3";
    QTest::newRow("IPv6 any, which Qt takes for mapped") << "::" << QString();
    QTest::newRow("IPv6 loopback") << "::1" << QString();
    QTest::newRow("IPv4-compatible, not mapped") << "::127.0.0.1" << QString();
    QTest::newRow("IPv4 itself") << "127.0.0.1" << QString();
}

void RigctlServerTest::mappedIPv4()
{
    QFETCH(QString, address);
    QFETCH(QString, ipv4);
    const std::optional<QHostAddress> mapped = MappedIPv4(QHostAddress(address));
    QCOMPARE(mapped ? mapped->toString() : QString(), ipv4);
}

void RigctlServerTest::listensOnTheIPv4AddressItMaps()
{
    startWith(true);
    RigctlServer mapped;
    mapped.setLog([](const QString &) {});
    QVERIFY2(mapped.listen(QHostAddress(QStringLiteral("::ffff:127.0.0.1")), 0), qPrintable(mapped.errorString()));
    QCOMPARE(mapped.address(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(EndpointText(mapped.address(), mapped.port()), QStringLiteral("127.0.0.1:%1").arg(mapped.port()));
    RigctlTestClient client;
    QVERIFY(client.open(mapped));
    QCOMPARE(client.ask("v"), QByteArray("VFOA\n"));
}

QTEST_MAIN(RigctlServerTest)
#include "test_rigctl_server.moc"
