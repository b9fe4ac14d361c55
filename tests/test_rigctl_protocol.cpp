// SPDX-License-Identifier: GPL-3.0-or-later
// The rigctld line protocol without a socket or a window: frequency text, line framing and
// the bounds on what a client can make the parser hold.
#include "remote/rigctl_protocol.h"

#include <QtTest>
#include <string>
#include <vector>

namespace {

// Records what reaches it; every set succeeds.
struct FakeRig : RigCommands {
    bool claimed = true;
    std::vector<std::string> calls;
    uint32_t word = 0;
    bool sidebandUsb = false;
    bool keying = false;

    bool transmitterClaimed() const override { return claimed; }
    bool setFrequencyWord(uint32_t w) override
    {
        calls.push_back("F" + std::to_string(w));
        word = w;
        return true;
    }
    bool setSideband(bool usb) override
    {
        calls.push_back(usb ? "USB" : "LSB");
        sidebandUsb = usb;
        return true;
    }
    bool setKeying(bool on) override
    {
        calls.push_back(on ? "T1" : "T0");
        keying = on;
        return true;
    }
    uint32_t frequencyWord() const override { return word; }
    bool usb() const override { return sidebandUsb; }
    bool keyed() const override { return keying; }
};

QByteArray Bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string Feed(RigctlSession &session, const QByteArray &bytes)
{
    std::string reply;
    session.receive(std::string_view(bytes.constData(), size_t(bytes.size())), reply);
    return reply;
}

} // namespace

class RigctlProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void frequencyText_data();
    void frequencyText();
    void dumpStateListsEveryBandWindow();
    void framingDoesNotDependOnHowBytesArrive();
    void lineEnds_data();
    void lineEnds();
    void overlongLineIsAnsweredOnceAndDropped();
    void nothingIsReadAfterQuit();
};

void RigctlProtocolTest::frequencyText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("word"); // -1: refused

    QTest::newRow("whole Hz") << QByteArray("7100000") << qint64(710000);
    QTest::newRow("%f text") << QByteArray("7100000.000000") << qint64(710000);
    QTest::newRow("cut toward zero, not rounded") << QByteArray("7074009.999999") << qint64(707400);
    QTest::newRow("+55 Hz probe") << QByteArray("7100055.000000") << qint64(710005);
    QTest::newRow("leading zeros") << QByteArray("0007100000") << qint64(710000);
    QTest::newRow("plus sign") << QByteArray("+7100000") << qint64(710000);
    QTest::newRow("exponent") << QByteArray("7.1e6") << qint64(710000);
    QTest::newRow("exponent, upper case, signed") << QByteArray("71000000E-1") << qint64(710000);
    QTest::newRow("below 10 Hz") << QByteArray("9.99") << qint64(0);
    QTest::newRow("fraction only") << QByteArray(".5") << qint64(0);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("negative zero") << QByteArray("-0.0") << qint64(0);
    QTest::newRow("largest word") << QByteArray("41943039.9") << qint64(4194303);
    QTest::newRow("beyond 22 bits") << QByteArray("41943040") << qint64(-1);
    QTest::newRow("huge exponent") << QByteArray("1e99") << qint64(-1);
    QTest::newRow("exponent that overflows any integer") << QByteArray("1e99999999999999999999") << qint64(-1);
    QTest::newRow("tiny exponent") << QByteArray("7e-99999999999999999999") << qint64(0);
    QTest::newRow("many digits, exact cut")
        << QByteArray("7100009.99999999999999999999999999999999999999999999999999999999999999999999") << qint64(710000);
    QTest::newRow("negative") << QByteArray("-7100000") << qint64(-1);
    QTest::newRow("nan") << QByteArray("nan") << qint64(-1);
    QTest::newRow("NaN") << QByteArray("NaN") << qint64(-1);
    QTest::newRow("inf") << QByteArray("inf") << qint64(-1);
    QTest::newRow("-inf") << QByteArray("-inf") << qint64(-1);
    QTest::newRow("not a number") << QByteArray("abc") << qint64(-1);
    QTest::newRow("trailing text") << QByteArray("7100000Hz") << qint64(-1);
    QTest::newRow("hex") << QByteArray("0x6c5660") << qint64(-1);
    QTest::newRow("lone point") << QByteArray(".") << qint64(-1);
    QTest::newRow("exponent without digits") << QByteArray("7e") << qint64(-1);
    QTest::newRow("empty") << QByteArray("") << qint64(-1);
    QTest::newRow("decimal comma") << QByteArray("7100000,0") << qint64(-1);
}

void RigctlProtocolTest::frequencyText()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, word);
    const std::optional<FrequencySteps> got = FrequencyWordFromHz(std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(got ? qint64(got->word) : qint64(-1), word);
}

void RigctlProtocolTest::dumpStateListsEveryBandWindow()
{
    const QByteArray expected = "1\n2\n1\n0 0 0 0 0 0 0\n"
                                "1840000.000000 2000000.000000 0xc 1000 10000 0x3 0x0\n"
                                "3600000.000000 3800000.000000 0xc 1000 10000 0x3 0x0\n"
                                "7050000.000000 7200000.000000 0xc 1000 10000 0x3 0x0\n"
                                "14101000.000000 14350000.000000 0xc 1000 10000 0x3 0x0\n"
                                "18111000.000000 18168000.000000 0xc 1000 10000 0x3 0x0\n"
                                "21110000.000000 21120000.000000 0xc 1000 10000 0x3 0x0\n"
                                "21151000.000000 21450000.000000 0xc 1000 10000 0x3 0x0\n"
                                "24931000.000000 24990000.000000 0xc 1000 10000 0x3 0x0\n"
                                "28300000.000000 29300000.000000 0xc 1000 10000 0x3 0x0\n"
                                "0 0 0 0 0 0 0\n"
                                "0xc 10\n0 0\n0xc 2400\n0 0\n"
                                "0\n0\n0\n0\n\n\n"
                                "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n"
                                "vfo_ops=0x0\nptt_type=0x1\ntargetable_vfo=0x0\n"
                                "has_set_vfo=0\nhas_get_vfo=1\nhas_set_freq=1\nhas_get_freq=1\n"
                                "has_set_conf=0\nhas_get_conf=0\nhas_power2mW=0\nhas_mW2power=0\ntimeout=0\n"
                                "done\n";
    QCOMPARE(Bytes(DumpState()), expected);
    FakeRig rig;
    RigctlSharedState shared;
    QCOMPARE(Bytes(RigctlReply(rig, shared, "\\dump_state")), expected);
}

// The same bytes give the same replies and calls whether they come at once or one by one.
void RigctlProtocolTest::framingDoesNotDependOnHowBytesArrive()
{
    const QByteArray script = "\\chk_vfo\n\\dump_state\nv\nf\ns\nm\n\\get_powerstat\nF 7100000.000000\r\n"
                              "\\get_lock_mode\nM LSB 0\nT 1\nt\n+f\n;m\nT 0\n\x01\xff\n\nF abc\nq\nf\n";
    FakeRig whole;
    RigctlSharedState wholeShared;
    RigctlSession atOnce(whole, wholeShared);
    const std::string expected = Feed(atOnce, script);

    FakeRig split;
    RigctlSharedState splitShared;
    RigctlSession byteByByte(split, splitShared);
    std::string got;
    for (char c : script)
        got += Feed(byteByByte, QByteArray(1, c));
    QCOMPARE(Bytes(got), Bytes(expected));
    QCOMPARE(split.calls, whole.calls);
    QCOMPARE(whole.calls, (std::vector<std::string>{"F710000", "LSB", "T1", "T0"}));
    QVERIFY(atOnce.quitRequested());
    QVERIFY(Bytes(expected).endsWith("RPRT -11\nRPRT -1\nRPRT 0\n")); // the f after q is not read
}

void RigctlProtocolTest::lineEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("\\n") << QByteArray("v\n") << QByteArray("VFOA\n");
    QTest::newRow("\\r\\n") << QByteArray("v\r\n") << QByteArray("VFOA\n");
    QTest::newRow("\\r") << QByteArray("v\r") << QByteArray("VFOA\n");
    QTest::newRow("no end yet") << QByteArray("v") << QByteArray();
    QTest::newRow("empty lines") << QByteArray("\n\r\n  \t \n") << QByteArray();
    QTest::newRow("spaces around") << QByteArray("  v  \n") << QByteArray("VFOA\n");
    QTest::newRow("two commands on a line") << QByteArray("f m\n") << QByteArray("RPRT -1\n");
}

void RigctlProtocolTest::lineEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, reply);
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    QCOMPARE(Bytes(Feed(session, bytes)), reply);
}

void RigctlProtocolTest::overlongLineIsAnsweredOnceAndDropped()
{
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    // The length that fits, then one byte more, in pieces: a "T 1" at the end must not count.
    const QByteArray fits = "F " + QByteArray(RigctlSession::kMaxLineLength - 9, '0') + "7100000";
    QCOMPARE(Bytes(Feed(session, fits + "\n")), QByteArray("RPRT 0\n"));
    QCOMPARE(rig.calls, std::vector<std::string>{"F710000"});

    QByteArray reply;
    for (int k = 0; k < 100; ++k)
        reply += Bytes(Feed(session, QByteArray(1000, 'x')));
    reply += Bytes(Feed(session, " T 1\nt\n"));
    QCOMPARE(reply, QByteArray("RPRT -1\n0\n"));
    QCOMPARE(rig.calls, std::vector<std::string>{"F710000"});
}

void RigctlProtocolTest::nothingIsReadAfterQuit()
{
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    QCOMPARE(Bytes(Feed(session, "Q\nT 1\n")), QByteArray("RPRT 0\n"));
    QVERIFY(session.quitRequested());
    QCOMPARE(Bytes(Feed(session, "T 1\n")), QByteArray());
    QVERIFY(rig.calls.empty());
}

QTEST_APPLESS_MAIN(RigctlProtocolTest)
#include "test_rigctl_protocol.moc"
