// SPDX-License-Identifier: GPL-3.0-or-later
// The rigctld line protocol without a socket or a window: frequency text, the commands with
// the state the clients share (split, the mode as set), line framing and the bounds on what a
// client can make the parser hold.
#include "remote/rigctl_protocol.h"

#include <QtTest>
#include <string>
#include <vector>

namespace {

// Records what reaches it; every set succeeds.
struct FakeRig : RigCommands {
    // The fake does not enforce this itself: its setters succeed even when it is false. A refusal
    // with RPRT -9 must therefore come from the protocol code, and an empty call list shows that
    // the refusal came before any setter ran.
    bool claimed = true;
    // Only the setters write here, in the order they ran. Comparing the whole list shows both what
    // was sent and that nothing else was; reads leave no trace.
    std::vector<std::string> calls;
    // In steps of 10 Hz, so 7100000 Hz is held as 710000.
    uint32_t word = 0;
    bool sidebandUsb = false;
    bool keying = false;
    // Counts tunings, not changes of the word. Tests also raise it by hand to play an operator
    // tuning the transmitter, or change the word alone to play a mere report.
    uint64_t tuned = 0;

    bool transmitterClaimed() const override { return claimed; }
    // The logged number is the word, not Hz: the line "F 7100000" shows up as "F710000". Setting
    // the same word twice still counts as two tunings.
    bool setFrequencyWord(uint32_t w) override
    {
        calls.push_back("F" + std::to_string(w));
        word = w;
        ++tuned;
        return true;
    }
    uint64_t tunings() const override { return tuned; }
    // Only the sideband gets this far, so PKTUSB and USB both log "USB". The difference between
    // them has to be kept on the protocol side.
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

using Lines = QList<QByteArray>;
using Calls = std::vector<std::string>;

// The size is passed explicitly, so a NUL byte inside a reply would not cut it short. Comparing
// byte arrays also lets QCOMPARE print both sides on a mismatch.
QByteArray Bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Each call starts with an empty reply, so the result holds just what this piece of input brought
// about. It is empty when no line was completed, when the lines were blank, or after a quit. An
// unfinished line stays in the session for the next call.
std::string Feed(RigctlSession &session, const QByteArray &bytes)
{
    std::string reply;
    session.receive(std::string_view(bytes.constData(), size_t(bytes.size())), reply);
    return reply;
}

} // namespace

// Qt Test runs the private slots as tests and pairs each X() with the rows of X_data() by name, so
// the two must be renamed together. Each test function builds its own rig and shared state, and a
// function with rows does so again for each row.
class RigctlProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void frequencyText_data();
    void frequencyText();
    void dumpStateListsEveryBandWindow();
    void commands_data();
    void commands();
    void dataModeGivesWayToTheWindowsSideband();
    void splitIsTheSameForEveryClient();
    void splitStaysOnWhenTheWayBackIsRefused();
    void splitOffLeavesWhatElseTuned_data();
    void splitOffLeavesWhatElseTuned();
    void splitEndsWithTheClientThatTurnedItOn_data();
    void splitEndsWithTheClientThatTurnedItOn();
    void framingDoesNotDependOnHowBytesArrive();
    void lineEnds_data();
    void lineEnds();
    void overlongLineIsAnsweredOnceAndDropped();
    void nothingIsReadAfterQuit_data();
    void nothingIsReadAfterQuit();
};

void RigctlProtocolTest::frequencyText_data()
{
    QTest::addColumn<QByteArray>("text");
    // The type is wider than the 32-bit word, so -1 cannot collide with an accepted value.
    QTest::addColumn<qint64>("word");  // -1: refused
    // Not compared for refused rows; the false there is only a filler.
    QTest::addColumn<bool>("partCut"); // a part of a 10 Hz step was cut off

    QTest::newRow("whole Hz") << QByteArray("7100000") << qint64(710000) << false;
    QTest::newRow("%f text") << QByteArray("7100000.000000") << qint64(710000) << false;
    // 7074009.999999 Hz is 707400.9999999 steps. Cutting gives 707400, rounding would give 707401,
    // a frequency above the one asked for.
    QTest::newRow("cut toward zero, not rounded") << QByteArray("7074009.999999") << qint64(707400) << true;
    QTest::newRow("+55 Hz probe") << QByteArray("7100055.000000") << qint64(710005) << true;
    // This gives the same word as 7200000 Hz exactly, the upper edge of a band window. The flag is
    // all that tells the two apart, and the band test needs it to refuse the higher one.
    QTest::newRow("9 Hz above a step") << QByteArray("7200009") << qint64(720000) << true;
    QTest::newRow("a millionth of a Hz above a step") << QByteArray("7200000.000001") << qint64(720000) << true;
    QTest::newRow("trailing zeros after the point") << QByteArray("7200000.0000000000") << qint64(720000) << false;
    QTest::newRow("leading zeros") << QByteArray("0007100000") << qint64(710000) << false;
    QTest::newRow("plus sign") << QByteArray("+7100000") << qint64(710000) << false;
    QTest::newRow("exponent") << QByteArray("7.1e6") << qint64(710000) << false;
    // The exponent can shift the digits down as well as up: 71000000 times 0.1 is 7100000 Hz, with
    // nothing cut off.
    QTest::newRow("exponent, upper case, signed") << QByteArray("71000000E-1") << qint64(710000) << false;
    QTest::newRow("exponent that leaves a part of a step") << QByteArray("7200009e0") << qint64(720000) << true;
    // Less than one step is not refused here: 9.99 Hz gives word 0 with the part reported as cut.
    // Whether a frequency lies in a band is a separate question.
    QTest::newRow("below 10 Hz") << QByteArray("9.99") << qint64(0) << true;
    QTest::newRow("fraction only") << QByteArray(".5") << qint64(0) << true;
    QTest::newRow("zero") << QByteArray("0") << qint64(0) << false;
    // The minus sign alone is no reason to refuse; a negative value other than zero is.
    QTest::newRow("negative zero") << QByteArray("-0.0") << qint64(0) << false;
    // 41943039.9 Hz is 4194303.99 steps, cut to 4194303, which is 2^22 - 1. The next row is 0.1 Hz
    // higher and gives 4194304, one too many for 22 bits.
    QTest::newRow("largest word") << QByteArray("41943039.9") << qint64(4194303) << true;
    QTest::newRow("beyond 22 bits") << QByteArray("41943040") << qint64(-1) << false;
    QTest::newRow("huge exponent") << QByteArray("1e99") << qint64(-1) << false;
    // The exponent itself does not fit 64 bits. If it wrapped around while being read, it could
    // turn into a small one and let the text pass.
    QTest::newRow("exponent that overflows any integer") << QByteArray("1e99999999999999999999") << qint64(-1) << false;
    // The counterpart with a negative sign is no error: the value falls below one step, giving
    // word 0, and since it is not zero the cut is still reported.
    QTest::newRow("tiny exponent") << QByteArray("7e-99999999999999999999") << qint64(0) << true;
    QTest::newRow("many digits, exact cut")
        << QByteArray("7100009.99999999999999999999999999999999999999999999999999999999999999999999") << qint64(710000)
        << true;
    // Beyond the digits kept: only a digit that is not zero there counts.
    QTest::newRow("a 1 beyond the digits kept")
        << QByteArray("7200000.00000000000000000000000000000000000000000000000000000000000000000001") << qint64(720000)
        << true;
    // As long as the row before, but without the final 1: length alone must not set the flag.
    QTest::newRow("zeros beyond the digits kept")
        << QByteArray("7200000.00000000000000000000000000000000000000000000000000000000000000000000") << qint64(720000)
        << false;
    QTest::newRow("negative") << QByteArray("-7100000") << qint64(-1) << false;
    QTest::newRow("nan") << QByteArray("nan") << qint64(-1) << false;
    QTest::newRow("NaN") << QByteArray("NaN") << qint64(-1) << false;
    QTest::newRow("inf") << QByteArray("inf") << qint64(-1) << false;
    QTest::newRow("-inf") << QByteArray("-inf") << qint64(-1) << false;
    QTest::newRow("not a number") << QByteArray("abc") << qint64(-1) << false;
    QTest::newRow("trailing text") << QByteArray("7100000Hz") << qint64(-1) << false;
    // 0x6c5660 is 7100000, so a parser built on strtod would take it as a valid frequency. The
    // same holds for the nan and inf rows: only plain decimal text counts.
    QTest::newRow("hex") << QByteArray("0x6c5660") << qint64(-1) << false;
    QTest::newRow("lone point") << QByteArray(".") << qint64(-1) << false;
    QTest::newRow("exponent without digits") << QByteArray("7e") << qint64(-1) << false;
    QTest::newRow("empty") << QByteArray("") << qint64(-1) << false;
    QTest::newRow("decimal comma") << QByteArray("7100000,0") << qint64(-1) << false;
}

void RigctlProtocolTest::frequencyText()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, word);
    QFETCH(bool, partCut);
    const std::optional<FrequencySteps> got = FrequencyWordFromHz(
        std::string_view(text.constData(), size_t(text.size())));
    // A refusal is mapped to -1 so that one comparison covers both outcomes and a failure shows
    // the word that was wrongly accepted.
    QCOMPARE(got ? qint64(got->word) : qint64(-1), word);
    if (got)
        QCOMPARE(got->partCut, partCut);
}

// The band windows appear twice, first with -1 -1 for power and then with 1000 10000, and a row of
// seven zeros ends each list. A reader of this format goes by position, so a changed window must
// be changed in both lists. The step of 10 matches the 10 Hz word, and 2400 is the passband that m
// reports.
void RigctlProtocolTest::dumpStateListsEveryBandWindow()
{
    // The receive ranges as the transmit ranges (without power), USB|LSB|PKTUSB|PKTLSB,
    // VFO A|B; the tuning step and the filter for the same modes.
    const QByteArray expected = "1\n2\n1\n"
                                "1840000.000000 2000000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "3600000.000000 3800000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "7050000.000000 7200000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "14101000.000000 14350000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "18111000.000000 18168000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "21110000.000000 21120000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "21151000.000000 21450000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "24931000.000000 24990000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "28300000.000000 29300000.000000 0xc0c -1 -1 0x3 0x0\n"
                                "0 0 0 0 0 0 0\n"
                                "1840000.000000 2000000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "3600000.000000 3800000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "7050000.000000 7200000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "14101000.000000 14350000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "18111000.000000 18168000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "21110000.000000 21120000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "21151000.000000 21450000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "24931000.000000 24990000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "28300000.000000 29300000.000000 0xc0c 1000 10000 0x3 0x0\n"
                                "0 0 0 0 0 0 0\n"
                                "0xc0c 10\n0 0\n0xc0c 2400\n0 0\n"
                                "0\n0\n0\n0\n\n\n"
                                "0x0\n0x0\n0x0\n0x0\n0x0\n0x0\n"
                                "vfo_ops=0x0\nptt_type=0x1\ntargetable_vfo=0x3\n"
                                "has_set_vfo=0\nhas_get_vfo=1\nhas_set_freq=1\nhas_get_freq=1\n"
                                "has_set_conf=0\nhas_get_conf=0\nhas_power2mW=0\nhas_mW2power=0\ntimeout=0\n"
                                "done\n";
    // Checked directly and again through the command, without a session: RigctlReply takes one
    // line without its line end.
    QCOMPARE(Bytes(DumpState()), expected);
    FakeRig rig;
    RigctlSharedState shared;
    QCOMPARE(Bytes(RigctlReply(rig, shared, "\\dump_state")), expected);
}

// In each row the lines go through one session in order, so later lines build on the state left by
// earlier ones. A row needs one reply for each line, while the calls are those of the whole row
// together.
void RigctlProtocolTest::commands_data()
{
    QTest::addColumn<bool>("claimed"); // a transmitter is claimed
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<Lines>("replies");
    QTest::addColumn<Calls>("calls"); // what reached the transmitter

    // A long command has no one-letter name: a NUL byte names none of them.
    QTest::newRow("a NUL byte is no command")
        << true << Lines{QByteArray("\0", 1), QByteArray(" \0 ", 3), QByteArray("\0f", 2), "f"}
        << Lines{"RPRT -11\n", "RPRT -11\n", "RPRT -11\n", "0\n"} << Calls{};
    // s reports the VFO named in the last accepted S, even when that S turned split off. No call
    // is expected, since turning split on holds the current frequency and turning it off has
    // nothing to undo when nothing was tuned.
    QTest::newRow("split on and off, with either VFO")
        << true << Lines{"s", "S 1 VFOB", "s", "S 0 VFOA", "s", "S 0 VFOB", "s", "S 1 VFOA", "s", "S 1 currVFO", "s"}
        << Lines{"0\nVFOA\n", "RPRT 0\n", "1\nVFOB\n", "RPRT 0\n", "0\nVFOA\n",   "RPRT 0\n",
                 "0\nVFOB\n", "RPRT 0\n", "1\nVFOA\n", "RPRT 0\n", "1\ncurrVFO\n"}
        << Calls{};
    // The closing s proves that none of the refused lines left half a change behind, neither the
    // flag nor the VFO name.
    QTest::newRow("split refused, and nothing changes")
        << true << Lines{"S 2 VFOB", "S -1 VFOB", "S 1 VFOZ", "S 1", "S on VFOB", "S 1 VFOB 1", "s"}
        << Lines{"RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "0\nVFOA\n"} << Calls{};
    // WSJT-X's split operation "Rig" around one transmission.
    QTest::newRow("split: I tunes the transmitter, F and f are the receive frequency")
        << true << Lines{"F 7050000", "S 1 VFOB", "f", "i",   "I 7100000", "i", "f",         "T 1",
                         "F 7060000", "f",        "i", "T 0", "S 0 VFOA",  "f", "F 7070000", "f"}
        << Lines{"RPRT 0\n", "RPRT 0\n",  "7050000\n", "7050000\n", "RPRT 0\n", "7100000\n", "7050000\n", "RPRT 0\n",
                 "RPRT 0\n", "7060000\n", "7100000\n", "RPRT 0\n",  "RPRT 0\n", "7060000\n", "RPRT 0\n",  "7070000\n"}
        << Calls{"F705000", "F710000", "T1", "T0", "F706000", "F707000"};
    // With split on, F only stores the receive frequency, so even the accepted 7200000 makes no
    // call. The checks still apply: 5000000 lies in no window and 7200009 is above the edge. A VFO
    // in front of the frequency gets -11, not the -1 of a bad value.
    QTest::newRow("split: the receive frequency is checked as a tuning is")
        << true << Lines{"S 1 VFOB", "F 5000000", "F 7200009", "F abc", "F", "F 7200000", "f", "F VFOB 7100000"}
        << Lines{"RPRT 0\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT -1\n", "RPRT 0\n", "7200000\n", "RPRT -11\n"}
        << Calls{};
    // As with a rig's VFO B: I and X with split off set nothing yet; the next S 1 sends them.
    QTest::newRow("split off: I and X are held for the next S 1")
        << true << Lines{"F 7100000", "M USB 0", "I 7101500",      "f",        "i", "X LSB 0", "x", "m", "I 5000000",
                         "X AM 0",    "i VFOA",  "I VFOB 7100000", "S 1 VFOB", "f", "i",       "x", "m", "s"}
        << Lines{"RPRT 0\n",    "RPRT 0\n",    "RPRT 0\n",  "7100000\n",   "7101500\n",   "RPRT 0\n",
                 "LSB\n2400\n", "USB\n2400\n", "RPRT -1\n", "RPRT -1\n",   "7101500\n",   "RPRT -11\n",
                 "RPRT 0\n",    "7100000\n",   "7101500\n", "LSB\n2400\n", "LSB\n2400\n", "1\nVFOB\n"}
        << Calls{"F710000", "USB", "F710150", "LSB"};
    // The refused 5000000 leaves the held 7150000 in place, and S 1 sends it as F715000. S 0
    // returns to F710000. The second S 1 sends nothing, so i reads 7100000: a held value that was
    // kept would have tuned the transmitter again. PKTUSB is then held and sent in the same way.
    QTest::newRow("split off: I is checked as a tuning is; what is held is used once")
        << true << Lines{"F 7100000", "I 7150000", "I 5000000",  "S 1 VFOB", "S 0 VFOA", "S 1 VFOB",
                         "i",         "S 0 VFOA",  "X PKTUSB 0", "S 1 VFOB", "x"}
        << Lines{"RPRT 0\n",  "RPRT 0\n", "RPRT -1\n", "RPRT 0\n", "RPRT 0\n",      "RPRT 0\n",
                 "7100000\n", "RPRT 0\n", "RPRT 0\n",  "RPRT 0\n", "PKTUSB\n2400\n"}
        << Calls{"F710000", "F715000", "F710000", "USB"};
    // A refused value must not be held either: S 1 succeeds without a transmitter, and i still
    // reads 0.
    QTest::newRow("split off, no transmitter: I and X are refused")
        << false << Lines{"I 7100000", "X USB 0", "i", "S 1 VFOB", "i"}
        << Lines{"RPRT -9\n", "RPRT -9\n", "0\n", "RPRT 0\n", "0\n"} << Calls{};
    // The rig has one sideband, so an X during split changes what m reads too. X accepts a VFO in
    // front of the mode. A passband of -1 is accepted and -2 refused, and the reply stays 2400
    // whatever was asked for.
    QTest::newRow("split: X and x work as M and m")
        << true << Lines{"S 1 VFOB", "X PKTUSB -1", "x", "m", "X VFOA LSB 2400", "x", "X", "X USB -2"}
        << Lines{"RPRT 0\n", "RPRT 0\n",    "PKTUSB\n2400\n", "PKTUSB\n2400\n",
                 "RPRT 0\n", "LSB\n2400\n", "RPRT -1\n",      "RPRT -1\n"}
        << Calls{"USB", "LSB"};
    // The passband 3000 is accepted but 2400 is read back. The last two calls are both "USB":
    // going from USB to PKTUSB is sent even though the sideband does not change.
    QTest::newRow("data modes read back as set")
        << true << Lines{"M PKTUSB -1", "m", "M PKTLSB 0", "m", "M USB 0", "m", "M PKTUSB 3000", "+m"}
        << Lines{"RPRT 0\n", "PKTUSB\n2400\n", "RPRT 0\n", "PKTLSB\n2400\n",
                 "RPRT 0\n", "USB\n2400\n",    "RPRT 0\n", "get_mode:\nMode: PKTUSB\nPassband: 2400\nRPRT 0\n"}
        << Calls{"USB", "LSB", "USB", "USB"};
    // With "+" each part of the reply stands on its own line; with ";" the parts are joined by
    // semicolons and only the final RPRT ends in a newline. The arguments of a set command are
    // echoed after its long name.
    QTest::newRow("extended replies of split")
        << true << Lines{"+S 1 VFOB", "+s", "+I 7100000", "+i", "+X PKTLSB 0", "+x", ";s"}
        << Lines{"set_split_vfo: 1 VFOB\nRPRT 0\n",
                 "get_split_vfo:\nSplit: 1\nTX VFO: VFOB\nRPRT 0\n",
                 "set_split_freq: 7100000\nRPRT 0\n",
                 "get_split_freq:\nTX Frequency: 7100000\nRPRT 0\n",
                 "set_split_mode: PKTLSB 0\nRPRT 0\n",
                 "get_split_mode:\nTX Mode: PKTLSB\nTX Passband: 2400\nRPRT 0\n",
                 "get_split_vfo:;Split: 1;TX VFO: VFOB;RPRT 0\n"}
        << Calls{"F710000", "LSB"};
    // As in the window: the exact value is tested against the band, then cut to 10 Hz.
    QTest::newRow("the band test is made on the exact frequency")
        << true << Lines{"F 7200009",    "F 7200000.000001", "F 7200000.000000", "F 7049999.99",
                         "F 7050009.99", "I 29300000.5",     "F 21120000.1",     "F 21151000"}
        << Lines{"RPRT -1\n", "RPRT -1\n", "RPRT 0\n", "RPRT -1\n", "RPRT 0\n", "RPRT -1\n", "RPRT -1\n", "RPRT 0\n"}
        << Calls{"F720000", "F705000", "F2115100"};
    // Split off again: the transmitter goes back to the receive frequency, under the rules of
    // a tuning; refused, split stays on.
    QTest::newRow("split off: back to the receive frequency")
        << true << Lines{"F 7050000", "S 1 VFOB", "S 0 VFOA", "S 1 VFOB", "I 7100000", "S 0 VFOA", "f", "s"}
        << Lines{"RPRT 0\n", "RPRT 0\n", "RPRT 0\n", "RPRT 0\n", "RPRT 0\n", "RPRT 0\n", "7050000\n", "0\nVFOA\n"}
        << Calls{"F705000", "F710000", "F705000"};
    // F 7100000 gets -9 although split is on and it would only be stored. F 5000000 gets -1
    // instead, so the band is tested before the claim. S 0 succeeds because split never tuned
    // anything that would have to be taken back.
    QTest::newRow("no transmitter: split is held, what would tune is refused, power unknown")
        << false << Lines{"\\get_powerstat", "+\\get_powerstat", "S 1 VFOB",  "s", "F 7100000",
                          "I 7100000",       "X USB 0",          "F 5000000", "f", "S 0 VFOA"}
        << Lines{"8\n",       "get_powerstat:\nPower Status: 8\nRPRT 0\n",
                 "RPRT 0\n",  "1\nVFOB\n",
                 "RPRT -9\n", "RPRT -9\n",
                 "RPRT -9\n", "RPRT -1\n",
                 "0\n",       "RPRT 0\n"}
        << Calls{};
    QTest::newRow("a transmitter claimed: powered on") << true << Lines{"\\get_powerstat"} << Lines{"1\n"} << Calls{};
}

void RigctlProtocolTest::commands()
{
    QFETCH(bool, claimed);
    QFETCH(Lines, lines);
    QFETCH(Lines, replies);
    QFETCH(Calls, calls);
    FakeRig rig;
    rig.claimed = claimed;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    for (qsizetype k = 0; k < lines.size(); ++k) {
        // The line end is added here, so each line is complete and its reply comes back from this
        // very call.
        const QByteArray reply = Bytes(Feed(session, lines[k] + '\n'));
        // QCOMPARE shows only the two replies; the warning names the line of the script that went
        // wrong.
        if (reply != replies[k])
            qWarning() << "line" << lines[k];
        QCOMPARE(reply, replies[k]);
    }
    QCOMPARE(rig.calls, calls);
}

// The operator picks the other sideband in the window after a client set a data mode: the
// plain mode is read back; a client's next M sets what is read again.
void RigctlProtocolTest::dataModeGivesWayToTheWindowsSideband()
{
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    // With split off and nothing held by X, x answers as m does.
    QCOMPARE(Bytes(Feed(session, "M PKTUSB -1\nm\nx\n")), QByteArray("RPRT 0\nPKTUSB\n2400\nPKTUSB\n2400\n"));
    // Written to the fake directly, so the session gets no notice. It can find out only by
    // comparing the remembered data mode with the rig's sideband when it is asked.
    rig.sidebandUsb = false; // "LSB" in the window
    QCOMPARE(Bytes(Feed(session, "m\nx\n")), QByteArray("LSB\n2400\nLSB\n2400\n"));
    QCOMPARE(Bytes(Feed(session, "M PKTLSB 0\nm\n")), QByteArray("RPRT 0\nPKTLSB\n2400\n"));
    // The same in the other direction: PKTLSB no longer fits a rig on USB.
    rig.sidebandUsb = true;
    QCOMPARE(Bytes(Feed(session, "m\n")), QByteArray("USB\n2400\n"));
}

// As with rigctld, the clients of one server share one rig: what one sets, another reads.
void RigctlProtocolTest::splitIsTheSameForEveryClient()
{
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession wsjtx(rig, shared);
    RigctlSession logger(rig, shared);
    QCOMPARE(Bytes(Feed(wsjtx, "F 7074000\nS 1 VFOB\nI 7075500\nM PKTUSB -1\n")), QByteArray("RPRT 0\n").repeated(4));
    QCOMPARE(Bytes(Feed(logger, "s\nf\ni\nm\n")), QByteArray("1\nVFOB\n7074000\n7075500\nPKTUSB\n2400\n"));
    // Stored only, because split is on for this client too, although the other one turned it on.
    QCOMPARE(Bytes(Feed(logger, "F 7074100\n")), QByteArray("RPRT 0\n"));
    // S 0 tunes to 7074100, the receive frequency the logger has just set, and not to the 7074000
    // from before split.
    QCOMPARE(Bytes(Feed(wsjtx, "f\nS 0 VFOA\ns\nf\n")), QByteArray("7074100\nRPRT 0\n0\nVFOA\n7074100\n"));
    QCOMPARE(rig.calls, (Calls{"F707400", "F707550", "USB", "F707410"}));
}

// Split off must take the transmitter back to the receive frequency; while it cannot, split
// stays on and f still reads the receive frequency.
void RigctlProtocolTest::splitStaysOnWhenTheWayBackIsRefused()
{
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    QCOMPARE(Bytes(Feed(session, "F 7050000\nS 1 VFOB\nI 7100000\n")), QByteArray("RPRT 0\n").repeated(3));
    // The transmitter is lost while it stands on 7100000, so S 0 would have to tune and cannot.
    rig.claimed = false;
    QCOMPARE(Bytes(Feed(session, "S 0 VFOA\ns\nf\n")), QByteArray("RPRT -9\n1\nVFOB\n7050000\n"));
    rig.claimed = true;
    // The refused attempt must have kept the receive frequency, otherwise this second one would
    // have nowhere to go back to.
    QCOMPARE(Bytes(Feed(session, "S 0 VFOA\ns\nf\n")), QByteArray("RPRT 0\n0\nVFOA\n7050000\n"));
    // The refused S 0 made no call; the last F705000 comes from the second attempt.
    QCOMPARE(rig.calls, (Calls{"F705000", "F710000", "F705000"}));
}

// S 0 goes back to the receive frequency only when the split alone has tuned the transmitter
// since split went on. "=word" stands for a tuning by someone else (the operator's Set
// frequency), "~word" for a report of a word other than the one sent, which tunes nothing.
void RigctlProtocolTest::splitOffLeavesWhatElseTuned_data()
{
    QTest::addColumn<Lines>("whileSplit");
    QTest::addColumn<Calls>("calls");
    QTest::addColumn<QByteArray>("frequency"); // f after S 0

    // The one call is the F sent before split went on. S 0 sends nothing, since the transmitter
    // never left the receive frequency.
    QTest::newRow("nothing tuned") << Lines{} << Calls{"F705000"} << QByteArray("7050000\n");
    QTest::newRow("I moved it: back") << Lines{"I 7100000"} << Calls{"F705000", "F710000", "F705000"}
                                      << QByteArray("7050000\n");
    // The way back leads straight to the newer receive frequency: F706000 follows F710000, and
    // F705000 is not sent again.
    QTest::newRow("F while split is on is the receive frequency")
        << Lines{"I 7100000", "F 7060000"} << Calls{"F705000", "F710000", "F706000"} << QByteArray("7060000\n");
    // The operator's choice wins over the stored 7050000, which is dropped: f reads the
    // transmitter once split is off.
    QTest::newRow("the operator tuned") << Lines{"=715000"} << Calls{"F705000"} << QByteArray("7150000\n");
    QTest::newRow("I, then the operator")
        << Lines{"I 7100000", "=715000"} << Calls{"F705000", "F710000"} << QByteArray("7150000\n");
    QTest::newRow("the operator, then I")
        << Lines{"=715000", "I 7100000"} << Calls{"F705000", "F710000"} << QByteArray("7100000\n");
    // The transmitter reports a word a step off the one sent: nobody tuned it.
    QTest::newRow("I, and the transmitter reports another word: back")
        << Lines{"I 7100000", "~710001"} << Calls{"F705000", "F710000", "F705000"} << QByteArray("7050000\n");
}

void RigctlProtocolTest::splitOffLeavesWhatElseTuned()
{
    QFETCH(Lines, whileSplit);
    QFETCH(Calls, calls);
    QFETCH(QByteArray, frequency);
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    QCOMPARE(Bytes(Feed(session, "F 7050000\nS 1 VFOB\n")), QByteArray("RPRT 0\nRPRT 0\n"));
    for (const QByteArray &line : whileSplit) {
        if (line.startsWith('=')) { // the operator's Set frequency
            // The number is a word, so 715000 means 7150000 Hz. Written past the setter, it does
            // not appear among the expected calls.
            rig.word = line.mid(1).toUInt();
            ++rig.tuned;
        } else if (line.startsWith('~')) { // a report
            // The tuning count stays as it is. That is what separates a report from the operator's
            // tuning above, although the word changes in both.
            rig.word = line.mid(1).toUInt();
        } else
            QCOMPARE(Bytes(Feed(session, line + '\n')), QByteArray("RPRT 0\n"));
    }
    QCOMPARE(Bytes(Feed(session, "S 0 VFOA\ns\nf\n")), "RPRT 0\n0\nVFOA\n" + frequency);
    QCOMPARE(rig.calls, calls);
}

// Split is the state of every client, but it belongs to the client that last turned it on:
// when that one goes, split ends without a report, and f reads the transmitter's frequency.
void RigctlProtocolTest::splitEndsWithTheClientThatTurnedItOn_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("aGoes"); // else b goes
    // What leave() returns: true only when the departure of this client turned split off.
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QByteArray>("read"); // s and f of a third client afterwards

    // The transmitter stays on 7100000, and f changes from the receive frequency to that value. No
    // tuning happens behind the back of the remaining clients.
    QTest::newRow("the client that turned it on goes")
        << QByteArray("S 1 VFOB\nI 7100000\n") << QByteArray() << true << true << QByteArray("0\nVFOA\n7100000\n");
    QTest::newRow("another client goes") << QByteArray("S 1 VFOB\nI 7100000\n") << QByteArray("f\n") << false << false
                                         << QByteArray("1\nVFOB\n7050000\n");
    // The second S 1 passes ownership to b although split was already on, so a can go without
    // ending it.
    QTest::newRow("the last to turn it on owns it")
        << QByteArray("S 1 VFOB\n") << QByteArray("S 1 VFOB\n") << true << false << QByteArray("1\nVFOB\n7050000\n");
    QTest::newRow("and it ends with that one")
        << QByteArray("S 1 VFOB\n") << QByteArray("S 1 VFOB\n") << false << true << QByteArray("0\nVFOA\n7050000\n");
    // a turned split on but no longer owns anything, so its departure must report false.
    QTest::newRow("turned off by another: nothing to end")
        << QByteArray("S 1 VFOB\n") << QByteArray("S 0 VFOA\n") << true << false << QByteArray("0\nVFOA\n7050000\n");
}

void RigctlProtocolTest::splitEndsWithTheClientThatTurnedItOn()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, aGoes);
    QFETCH(bool, ended);
    QFETCH(QByteArray, read);
    FakeRig rig;
    RigctlSharedState shared;
    // Declared outside the inner block so that it outlives the other two and can read the shared
    // state after they are gone.
    RigctlSession third(rig, shared);
    QCOMPARE(Bytes(Feed(third, "F 7050000\n")), QByteArray("RPRT 0\n"));
    {
        // These two are destroyed at the end of the block, which matters for the final check. In
        // the row where b leaves, leave() is never called on a, yet split must be off afterwards:
        // destroying a session has to end its split as well.
        RigctlSession first(rig, shared);
        RigctlSession second(rig, shared);
        (void)Feed(first, a);
        (void)Feed(second, b);
        const Calls before = rig.calls;
        QCOMPARE((aGoes ? first : second).leave(), ended);
        QCOMPARE(rig.calls, before); // nothing is sent when split ends so
        // Read while both sessions still exist, so this shows the effect of leave() alone.
        QCOMPARE(Bytes(Feed(third, "s\nf\n")), read);
    }
    // Once both have gone, nothing of theirs is left.
    QCOMPARE(Bytes(Feed(third, "s\nf\n")), "0\nVFOA\n" + QByteArray::number(rig.word * 10) + '\n');
}

// The same bytes give the same replies and calls whether they come at once or one by one.
void RigctlProtocolTest::framingDoesNotDependOnHowBytesArrive()
{
    // Mixes plain, long, extended, unknown and malformed commands with a blank line and a \r\n
    // end. Fed byte by byte, that \r and \n arrive in separate calls and must still give one
    // reply.
    const QByteArray script = "\\chk_vfo\n\\dump_state\nv\nf\ns\nm\n\\get_powerstat\nF 7100000.000000\r\n"
                              "\\get_lock_mode\nM LSB 0\nT 1\nt\n+f\n;m\nT 0\n\x01\xff\n\nF abc\nq\nf\n";
    FakeRig whole;
    RigctlSharedState wholeShared;
    RigctlSession atOnce(whole, wholeShared);
    const std::string expected = Feed(atOnce, script);

    // A rig and shared state of its own, so the second run starts from the same point as the
    // first.
    FakeRig split;
    RigctlSharedState splitShared;
    RigctlSession byteByByte(split, splitShared);
    std::string got;
    for (char c : script)
        got += Feed(byteByByte, QByteArray(1, c));
    QCOMPARE(Bytes(got), Bytes(expected));
    QCOMPARE(split.calls, whole.calls);
    // Agreement alone would also hold if neither run did anything, so the calls are spelled out
    // once.
    QCOMPARE(whole.calls, (std::vector<std::string>{"F710000", "LSB", "T1", "T0"}));
    QVERIFY(atOnce.quitRequested());
    // The three replies belong to the bytes 01 ff, which are no command, to "F abc" and to q. The
    // blank line between the first two gives none.
    QVERIFY(Bytes(expected).endsWith("RPRT -11\nRPRT -1\nRPRT 0\n")); // the f after q is not read
}

void RigctlProtocolTest::lineEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("\\n") << QByteArray("v\n") << QByteArray("VFOA\n");
    QTest::newRow("\\r\\n") << QByteArray("v\r\n") << QByteArray("VFOA\n");
    // A lone \r ends the line at once, without waiting to see whether a \n follows.
    QTest::newRow("\\r") << QByteArray("v\r") << QByteArray("VFOA\n");
    QTest::newRow("no end yet") << QByteArray("v") << QByteArray();
    QTest::newRow("empty lines") << QByteArray("\n\r\n  \t \n") << QByteArray();
    QTest::newRow("spaces around") << QByteArray("  v  \n") << QByteArray("VFOA\n");
    // A line holds one command: the m is taken as an argument too many for f, not as a second
    // command.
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
    // Two bytes for "F ", kMaxLineLength - 9 zeros and seven digits make exactly kMaxLineLength,
    // not counting the line end. The leading zeros leave the value at 7100000.
    QCOMPARE(Bytes(Feed(session, fits + "\n")), QByteArray("RPRT 0\n"));
    QCOMPARE(rig.calls, std::vector<std::string>{"F710000"});

    // The replies of all pieces are gathered before comparing, so the test demands one RPRT -1 for
    // the whole line but not at which piece it comes.
    QByteArray reply;
    for (int k = 0; k < 100; ++k)
        reply += Bytes(Feed(session, QByteArray(1000, 'x')));
    // " T 1" still belongs to the overlong line. If reading resumed before the line end, it would
    // key the transmitter. The t after the newline shows that the session works again and that
    // keying is off.
    reply += Bytes(Feed(session, " T 1\nt\n"));
    QCOMPARE(reply, QByteArray("RPRT -1\n0\n"));
    QCOMPARE(rig.calls, std::vector<std::string>{"F710000"});
}

void RigctlProtocolTest::nothingIsReadAfterQuit_data()
{
    QTest::addColumn<QByteArray>("quit");
    QTest::newRow("Q") << QByteArray("Q");
    QTest::newRow("q") << QByteArray("q");
    // rigctld quits at the q and reads no argument.
    QTest::newRow("q with an argument") << QByteArray("q extra");
    QTest::newRow("Q with two") << QByteArray("Q VFOA 1");
}

void RigctlProtocolTest::nothingIsReadAfterQuit()
{
    QFETCH(QByteArray, quit);
    FakeRig rig;
    RigctlSharedState shared;
    RigctlSession session(rig, shared);
    // T 1 arrives in the same piece as the quit, so the rest of a piece already received must be
    // dropped too. The single RPRT 0 answers the quit.
    QCOMPARE(Bytes(Feed(session, quit + "\nT 1\n")), QByteArray("RPRT 0\n"));
    QVERIFY(session.quitRequested());
    // Later pieces are ignored as well and get no reply, not even an error.
    QCOMPARE(Bytes(Feed(session, "T 1\n")), QByteArray());
    QVERIFY(rig.calls.empty());
}

// Builds a main() without a QCoreApplication, which is enough because nothing here needs an event
// loop.
QTEST_APPLESS_MAIN(RigctlProtocolTest)
#include "test_rigctl_protocol.moc"
