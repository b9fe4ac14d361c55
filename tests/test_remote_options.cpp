// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of both programs: the --rigctld value and what each command line asks for.
#include "app/program_start.h"
#include "platform/hid/backend.h"

#include <QtTest>

// Feeds option strings to ParseRigctldValue and ParseCommandLine and compares what they return
// with tables of expected results. Each test slot has a partner ending in _data that fills a
// table; Qt Test calls the slot once per row, and QFETCH picks the row's values by column name.
// The parser hands back its action, exit code and the texts for both output streams as fields, so
// refusals and warnings can be checked without starting a program or opening a port. The
// application name is the one state the slots share, and it is set before the first row runs.
class RemoteOptionsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first row. Without it the name would default to that of
    // the test executable, while the expected messages begin with "drm-tx-control".
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("drm-tx-control")); }
    void rigctldValue_data();
    void rigctldValue();
    void commandLine_data();
    void commandLine();
    void deviceOptions_data();
    void deviceOptions();
    void watchOptions_data();
    void watchOptions();
};

void RemoteOptionsTest::rigctldValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");

    // An empty value is valid and takes both defaults, so a bare --rigctld can be treated like one
    // with an empty value.
    QTest::newRow("no value: loopback, 4532") << "" << true << "127.0.0.1" << 4532;
    QTest::newRow("port") << "4533" << true << "127.0.0.1" << 4533;
    // Port 0 is kept as 0 here; the system picks a free port only when something listens on it.
    QTest::newRow("any port") << "0" << true << "127.0.0.1" << 0;
    QTest::newRow("highest port") << "65535" << true << "127.0.0.1" << 65535;
    QTest::newRow("address and port") << "0.0.0.0:4532" << true << "0.0.0.0" << 4532;
    QTest::newRow("address only") << "192.168.1.2" << true << "192.168.1.2" << 4532;
    // The name is turned into the numeric loopback address, so the result needs no look-up later.
    QTest::newRow("localhost") << "localhost:4540" << true << "127.0.0.1" << 4540;
    QTest::newRow("IPv6 in brackets with port") << "[::1]:4534" << true << "::1" << 4534;
    QTest::newRow("IPv6 in brackets") << "[::]" << true << "::" << 4532;
    // Without brackets the last colon cannot be told from a port separator, so the whole text is
    // the address and the port stays at 4532. To give a port with IPv6, the brackets are needed,
    // as in [::1]:4534.
    QTest::newRow("IPv6 without brackets: address only") << "::1" << true << "::1" << 4532;
    // One above the highest 16-bit port. Narrowed without a range check, 65536 would wrap to 0 and
    // pass as "any port".
    QTest::newRow("port too big") << "65536" << false << "" << 0;
    QTest::newRow("negative port") << "-1" << false << "" << 0;
    // Unlike localhost, a name that would need a look-up is refused.
    QTest::newRow("host name") << "example.org:4532" << false << "" << 0;
    // A number alone is a port, as 4533 above, but in front of a colon it has to be an address,
    // and 1 does not count as one.
    QTest::newRow("number as address") << "1:4532" << false << "" << 0;
    QTest::newRow("bad IPv4") << "300.1.1.1:4532" << false << "" << 0;
    // Brackets are for IPv6 alone, even when the address inside them is a valid IPv4 one.
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:4532" << false << "" << 0;
    QTest::newRow("unclosed bracket") << "[::1:4532" << false << "" << 0;
    QTest::newRow("empty port") << "127.0.0.1:" << false << "" << 0;
    QTest::newRow("text after brackets") << "[::1]4532" << false << "" << 0;
}

void RemoteOptionsTest::rigctldValue()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    QFETCH(int, port);
    // A refused value comes back as an empty optional, with no reason attached.
    const std::optional<RigctldEndpoint> endpoint = ParseRigctldValue(value);
    QCOMPARE(endpoint.has_value(), valid);
    // Refused rows hold "" and 0 only to fill their columns. QCOMPARE leaves the slot when it
    // fails, so the optional is read below only when it holds a value.
    if (valid) {
        // Compared as parsed addresses, not as text, so the spelling of an IPv6 address does not
        // matter.
        QCOMPARE(endpoint->address, QHostAddress(address));
        QCOMPARE(int(endpoint->port), port);
    }
}

void RemoteOptionsTest::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    // The action travels as an int, which Qt Test can store and print without the enum being
    // registered as a metatype.
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("endpoint"); // "" when nothing listens
    QTest::addColumn<QString>("out");      // a text standard output shows
    QTest::addColumn<QString>("err");      // a text standard error shows; "" for none at all

    // A value streamed into a row must have exactly the type of its column, so the enum values are
    // turned into int here first.
    const int run = CommandLine::RunWindow;
    const int exit = CommandLine::Exit;
    QTest::newRow("nothing: no server") << QStringList{} << run << 0 << ""
                                        << ""
                                        << "";
    QTest::newRow("bare --rigctld") << QStringList{"--rigctld"} << run << 0 << "127.0.0.1:4532"
                                    << ""
                                    << "";
    // The first option stands for the default and leaves the second one alone, which then replaces
    // it: 4532 gives way to 4600. Had the first taken the next argument as its value, the line
    // would have been refused.
    QTest::newRow("bare --rigctld takes no next argument")
        << QStringList{"--rigctld", "--rigctld=4600"} << run << 0 << "127.0.0.1:4600"
        << ""
        << "";
    QTest::newRow("port") << QStringList{"--rigctld=4533"} << run << 0 << "127.0.0.1:4533"
                          << ""
                          << "";
    // The value after the equals sign is empty, and x is not pulled in to fill it. It is left over
    // as a positional argument, which ends the start with 1.
    QTest::newRow("value as next argument") << QStringList{"--rigctld=", "x"} << exit << 1 << ""
                                            << ""
                                            << "Unexpected argument 'x'.";
    QTest::newRow("IPv6 loopback: no warning") << QStringList{"--rigctld=[::1]:4532"} << run << 0 << "[::1]:4532"
                                               << ""
                                               << "";
    // A warning does not refuse anything: the action is still to run the window, with exit code 0
    // and the endpoint set.
    QTest::newRow("all addresses: warning") << QStringList{"--rigctld=0.0.0.0:4532"} << run << 0 << "0.0.0.0:4532"
                                            << ""
                                            << "anyone who can reach this port can tune and key the transmitter";
    QTest::newRow("IPv6 any: warning") << QStringList{"--rigctld=[::]:4532"} << run << 0 << "[::]:4532"
                                       << ""
                                       << "warning: rigctld listens on [::]:4532";
    QTest::newRow("help") << QStringList{"--help"} << exit << 0 << ""
                          << "--rigctld <[ADDRESS:]PORT>"
                          << "";
    // The bad option comes first and still neither changes the exit code nor leaves a text on
    // standard error.
    QTest::newRow("help wins over a bad option") << QStringList{"--bogus", "-h"} << exit << 0 << ""
                                                 << "Usage:"
                                                 << "";
    // The text ends in a space because the version follows the name; the row leaves the version
    // itself unchecked.
    QTest::newRow("version") << QStringList{"--version"} << exit << 0 << ""
                             << "drm-tx-control "
                             << "";
    // The reason comes first, on its own line, and the usage text follows directly after the line
    // break.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << exit << 1 << ""
                                    << ""
                                    << "drm-tx-control: Unknown option 'bogus'.\nUsage:";
    QTest::newRow("bad value") << QStringList{"--rigctld=abc"} << exit << 1 << ""
                               << ""
                               << "drm-tx-control: Invalid value for --rigctld: 'abc'.";
}

void RemoteOptionsTest::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, action);
    QFETCH(int, exitCode);
    QFETCH(QString, endpoint);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The parser expects the program's name as the first item, as in argv, so it is put in front
    // of the row's arguments.
    const CommandLine line = ParseCommandLine(QStringList{"drm-tx-control"} + args, QStringLiteral("test"));
    QCOMPARE(int(line.action), action);
    QCOMPARE(line.exitCode, exitCode);
    // An empty endpoint column stands for no server, so the optional must be empty exactly then.
    QCOMPARE(line.rigctld.has_value(), !endpoint.isEmpty());
    if (line.rigctld) {
        // Rebuilds the ADDRESS:PORT form for comparison. IPv6 gets brackets, since ::1 with port
        // 4532 would otherwise read ::1:4532, which is itself a valid address.
        const QString shown = line.rigctld->address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]:%2").arg(line.rigctld->address.toString()).arg(line.rigctld->port)
            : QStringLiteral("%1:%2").arg(line.rigctld->address.toString()).arg(line.rigctld->port);
        QCOMPARE(shown, endpoint);
    }
    // Every string contains the empty one, so a row with an empty text here says nothing about
    // standard output.
    QVERIFY2(line.standardOutput.contains(out), qPrintable(line.standardOutput));
    // An empty text has to be compared for equality: with contains it would match anything, and an
    // unexpected warning would go unnoticed.
    if (err.isEmpty())
        QCOMPARE(line.standardError, QString());
    else
        QVERIFY2(line.standardError.contains(err), qPrintable(line.standardError));
}

void RemoteOptionsTest::deviceOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("device"); // the choice as a form ("" for any)
    QTest::addColumn<int>("transmitters");
    QTest::addColumn<QString>("err"); // a text standard error shows; "" for none at all

    const int run = CommandLine::RunWindow;
    const int list = CommandLine::ListDevices;
    const int exit = CommandLine::Exit;
    // Asked at run time, since only some systems tell the port of a device. It decides below which
    // of two rows the same port argument gets.
    const bool ports = SystemHidBackendTellsPorts();
    QTest::newRow("no --device: any") << QStringList{} << false << run << 0 << "" << 1 << "";
    // An empty value is the same as no option. This differs from --device with nothing after it
    // and from serial: with an empty number, both of which are refused further down.
    QTest::newRow("empty --device: any, as a unit file gives it")
        << QStringList{"--device="} << false << run << 0 << "" << 1 << "";
    QTest::newRow("serial number") << QStringList{"--device=serial:TX0001"} << false << run << 0 << "serial:TX0001" << 1
                                   << "";
    QTest::newRow("product string, as the next argument")
        << QStringList{"--device", "product:DRM Signal Transmitter"} << false << run << 0
        << "product:DRM Signal Transmitter" << 1 << "";
    // The choices are not combined: serial:B replaces serial:A.
    QTest::newRow("the last one counts") << QStringList{"--device=serial:A", "--device=serial:B"} << false << run << 0
                                         << "serial:B" << 1 << "";
    if (ports) {
        QTest::newRow("port") << QStringList{"--device=port:1-2.3"} << false << run << 0 << "port:1-2.3" << 1 << "";
    } else {
        QTest::newRow("port: not on this system")
            << QStringList{"--device=port:1-2.3"} << false << exit << 1 << "" << 1
            << "drm-tx-control: Invalid value for --device: 'port:1-2.3'. This system does not tell which port";
    }
    // The slot compares the device and the transmitter count on refused rows too, so these must
    // come back as their defaults, any device and 1.
    QTest::newRow("bad form") << QStringList{"--device=TX0001"} << false << exit << 1 << "" << 1
                              << "drm-tx-control: Invalid value for --device: 'TX0001'. Give serial:NUMBER, "
                                 "product:NAME or port:PATH";
    QTest::newRow("form without a value")
        << QStringList{"--device=serial:"} << false << exit << 1 << "" << 1 << "Invalid value for --device: 'serial:'.";
    QTest::newRow("no value at all") << QStringList{"--device"} << false << exit << 1 << "" << 1
                                     << "drm-tx-control: Missing value after '--device'.";
    QTest::newRow("list") << QStringList{"--list-devices"} << false << list << 0 << "" << 1 << "";
    // Listing does not drop the choice; it is returned along with the action.
    QTest::newRow("list what a choice claims")
        << QStringList{"--list-devices", "--device=serial:TX0002"} << false << list << 0 << "serial:TX0002" << 1 << "";
    // Options are checked for listing as well, so a bad choice turns the action into an exit with
    // 1.
    QTest::newRow("list, a bad choice refused") << QStringList{"--list-devices", "--device=x"} << false << exit << 1
                                                << "" << 1 << "Invalid value for --device: 'x'.";
    // The same address brings a warning when the window runs. Here nothing will listen, so the
    // endpoint is left empty and standard error stays silent.
    QTest::newRow("list serves nothing, warns of nothing")
        << QStringList{"--list-devices", "--rigctld=0.0.0.0:4532"} << false << list << 0 << "" << 1 << "";
    QTest::newRow("the program has no --transmitters") << QStringList{"--transmitters=2"} << false << exit << 1 << ""
                                                       << 1 << "drm-tx-control: Unknown option 'transmitters'.";
    QTest::newRow("demo: three transmitters") << QStringList{"--transmitters=3"} << true << run << 0 << "" << 3 << "";
    QTest::newRow("demo: the most") << QStringList{"--transmitters=8"} << true << run << 0 << "" << 8 << "";
    // One above the highest count. The number is refused, not cut down to 8, and the count
    // returned is the default 1.
    QTest::newRow("demo: too many") << QStringList{"--transmitters=9"} << true << exit << 1 << "" << 1
                                    << "drm-tx-control: Invalid value for --transmitters: '9'. Give a number from 1 "
                                       "to 8.";
    QTest::newRow("demo: none") << QStringList{"--transmitters=0"} << true << exit << 1 << "" << 1
                                << "Invalid value for --transmitters: '0'.";
    QTest::newRow("demo: not a number") << QStringList{"--transmitters=two"} << true << exit << 1 << "" << 1
                                        << "Invalid value for --transmitters: 'two'.";
}

void RemoteOptionsTest::deviceOptions()
{
    QFETCH(QStringList, args);
    QFETCH(bool, demo);
    QFETCH(int, action);
    QFETCH(int, exitCode);
    QFETCH(QString, device);
    QFETCH(int, transmitters);
    QFETCH(QString, err);
    // Names the program explicitly, because --transmitters is known to the demo but an unknown
    // option to the control program.
    const CommandLine line = ParseCommandLine(QStringList{"drm-tx-control"} + args, QStringLiteral("test"),
                                              demo ? Program::Demo : Program::Control);
    QCOMPARE(int(line.action), action);
    QCOMPARE(line.exitCode, exitCode);
    // Turns the parsed choice back into the form the option takes, so a row can state it as text
    // such as serial:B.
    QCOMPARE(DeviceChoiceText(line.device), device);
    QCOMPARE(line.transmitters, transmitters);
    if (action == CommandLine::ListDevices)
        QVERIFY(!line.rigctld);
    if (err.isEmpty())
        QCOMPARE(line.standardError, QString());
    else
        QVERIFY2(line.standardError.contains(err), qPrintable(line.standardError));
}

void RemoteOptionsTest::watchOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("timeOutSeconds"); // 0: none
    QTest::addColumn<bool>("unkey");
    QTest::addColumn<QString>("txLog");
    QTest::addColumn<QString>("err"); // a text standard error shows; "" for none at all

    QTest::newRow("none: no watch") << QStringList{} << 0 << 0 << false << ""
                                    << "";
    QTest::newRow("all three") << QStringList{"--tx-timeout=180", "--unkey-on-disconnect", "--tx-log=/tmp/tx.csv"} << 0
                               << 180 << true << "/tmp/tx.csv"
                               << "";
    // These options take the next argument as their value, which a bare --rigctld does not.
    QTest::newRow("values as next arguments")
        << QStringList{"--tx-timeout", "2", "--tx-log", "tx.csv"} << 0 << 2 << false << "tx.csv"
        << "";
    QTest::newRow("a day") << QStringList{"--tx-timeout=86400"} << 0 << 86400 << false << ""
                           << "";
    // Holds the whole message with a gap for the value, so that all the refused time-outs below
    // are checked against the same wording.
    const QString refused = QStringLiteral("drm-tx-control: Invalid value for --tx-timeout: '%1'. Give whole seconds "
                                           "from 1 to 86400 (a day), for instance 180.");
    // Adds a row for each value: below the range, negative, not a number, a fraction, one second
    // above the day, and empty. The empty one becomes "--tx-timeout=", an invalid value, whereas
    // the option with nothing after it is reported as missing one.
    for (const char *value : {"0", "-5", "abc", "2.5", "86401", ""})
        QTest::newRow(qPrintable(QStringLiteral("time-out '%1'").arg(QLatin1String(value))))
            << QStringList{QStringLiteral("--tx-timeout=%1").arg(QLatin1String(value))} << 1 << 0 << false << ""
            << refused.arg(QLatin1String(value));
    QTest::newRow("time-out without a value") << QStringList{"--tx-timeout"} << 1 << 0 << false << ""
                                              << "drm-tx-control: Missing value after '--tx-timeout'.";
    QTest::newRow("empty record path") << QStringList{"--tx-log="} << 1 << 0 << false << ""
                                       << "drm-tx-control: Invalid value for --tx-log: it is empty.";
    // A switch without a value refuses even =1, so nobody can write =0 and believe it is off.
    QTest::newRow("unkey takes no value") << QStringList{"--unkey-on-disconnect=1"} << 1 << 0 << false << ""
                                          << "drm-tx-control: Unexpected value after '--unkey-on-disconnect'.";
}

void RemoteOptionsTest::watchOptions()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, timeOutSeconds);
    QFETCH(bool, unkey);
    QFETCH(QString, txLog);
    QFETCH(QString, err);
    const CommandLine line = ParseCommandLine(QStringList{"drm-tx-control"} + args, QStringLiteral("test"));
    QCOMPARE(line.exitCode, exitCode);
    // No row here asks for help or a list, so the action follows from the exit code: 0 runs the
    // window, anything else exits.
    QCOMPARE(int(line.action), exitCode == 0 ? int(CommandLine::RunWindow) : int(CommandLine::Exit));
    // On refused rows the watch columns are mere fillers and are not compared.
    if (exitCode == 0) {
        QCOMPARE(line.watch.timeOut.has_value(), timeOutSeconds != 0);
        // The option is given in seconds but kept in milliseconds: 180 becomes 180000.
        if (line.watch.timeOut)
            QCOMPARE(line.watch.timeOut->count(), qint64(timeOutSeconds) * 1000);
        QCOMPARE(line.watch.unkeyOnDisconnect, unkey);
        QCOMPARE(line.watch.txLog, txLog);
        // Each accepted row with arguments sets at least one watch option, so any() must be true
        // exactly when there are arguments.
        QCOMPARE(line.watch.any(), !args.isEmpty());
    }
    // Stricter than in the other slots: the message must open standard error, not just occur in
    // it.
    if (err.isEmpty())
        QCOMPARE(line.standardError, QString());
    else
        QVERIFY2(line.standardError.startsWith(err), qPrintable(line.standardError));
}

// Creates a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(RemoteOptionsTest)
#include "test_remote_options.moc"
