// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/bands.h"
#include "link/reports.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

#include <QtTest>

namespace {

// Unit indexes as AcceptedFrequencyWord takes them. The result is in steps of 10 Hz, so a kHz
// entry is scaled by 100 and an MHz entry by 100000: 1840 kHz and 1.84 MHz both give 184000. With
// no unit the number is already the word.
constexpr int kKhz = 0;
constexpr int kMhz = 1;
constexpr int kNoUnit = -1;
// Negative, so it cannot be mistaken for a frequency word, which is unsigned.
constexpr qint64 kRefused = -1;

// One accepted range in 10 Hz steps, both ends included. A band may own more than one: band 5 has
// two rows in the table below.
struct Window {
    int band;
    uint32_t low;
    uint32_t high;
};

// The accepted frequency words of every band item, as the band list documents them.
constexpr Window kWindows[] = {
    {0, 184000, 200000},   {1, 360000, 380000},   {2, 705000, 720000},   {3, 1410100, 1435000}, {4, 1811100, 1816800},
    {5, 2111000, 2112000}, {5, 2115100, 2145000}, {6, 2493100, 2499000}, {7, 2830000, 2930000},
};

// Table texts write the decimal separator as '#'.
QString Spelled(QString text)
{
    return text.replace(u'#', DecimalSeparator());
}

// A frequency word typed in kHz with two decimals, or in MHz with five.
QString KhzText(uint32_t word)
{
    // The fraction is padded to two digits. Word 184005 must read 1840,05; without the padding it
    // would read 1840,5, which is 184050.
    return QStringLiteral("%1%2%3").arg(word / 100).arg(DecimalSeparator()).arg(word % 100, 2, 10, QChar(u'0'));
}

QString MhzText(uint32_t word)
{
    // Five padded digits for the same reason: 705000 becomes 7,05000, while an unpadded 7,5000
    // would mean 750000.
    return QStringLiteral("%1%2%3").arg(word / 100000).arg(DecimalSeparator()).arg(word % 100000, 5, 10, QChar(u'0'));
}

// Runs text through the same two stages as an entry, conversion and then band decision, and folds
// the optional into one comparable number. Exceptions pass through, which overflow() relies on.
qint64 Decide(const QString &text, int unit, int band)
{
    const std::optional<uint32_t> word = AcceptedFrequencyWord(TextToDecimal(text, DecimalSeparator()), unit, band);
    return word ? qint64(*word) : kRefused;
}

// Shared by three data-driven tests. The limits are part of the row name, so the two windows of
// band 5 stay distinct in the test output.
void AddWindowColumns()
{
    QTest::addColumn<int>("band");
    QTest::addColumn<uint32_t>("low");
    QTest::addColumn<uint32_t>("high");
    for (const Window &w : kWindows)
        QTest::addRow("band %d, %u to %u", w.band, w.low, w.high) << w.band << w.low << w.high;
}

} // namespace

// Checks how typed text becomes a frequency word, or a refusal, for a chosen unit and band. The
// tables feed Decide(), which converts the text to an exact decimal and asks for the accepted
// word; the window tests run the same limits through the band list, the band-independent check and
// the refusal messages. Overflow is tested apart because it raises an exception instead of
// returning a refusal.
class TestBands : public QObject {
    Q_OBJECT

private slots:
    void decision_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("band");
        QTest::addColumn<qint64>("word");

        const auto row = [](const char *text, int unit, int band, qint64 word) {
            QTest::addRow("%s %d %d", text, unit, band) << QString::fromLatin1(text) << unit << band << word;
        };
        row("1840#00", kKhz, 0, 184000);
        row("1#84", kMhz, 0, 184000);
        // Half a step past the lower limit is 184000.5, which is inside the window and is cut down
        // to 184000.
        row("1840#005", kKhz, 0, 184000);
        row("184000", kNoUnit, 0, 184000);
        // A unit index past the known ones counts as no unit, just like -1.
        row("184000", 2, 0, 184000);
        row("7100", kKhz, 2, 710000);
        row("7#1", kMhz, 2, 710000);
        row(" +7100 ", kKhz, 2, 710000);
        row("14101#37", kKhz, 3, 1410137);
        // Hundredths of a kHz must survive exactly. In binary floating point 18111.03 is only
        // approximate, and cutting off 100 times that could land one step too low.
        row("18111#03", kKhz, 4, 1811103);
        row("18111#04", kKhz, 4, 1811104);
        row("18111#05", kKhz, 4, 1811105);
        row("18150#03", kKhz, 4, 1815003);
        row("18#11102", kMhz, 4, 1811102);
        row("18#11103", kMhz, 4, 1811103);
        row("1#811102E4", kKhz, 4, 1811102);
        row("21110", kKhz, 5, 2111000);
        row("21120", kKhz, 5, 2112000);
        row("21151", kKhz, 5, 2115100);
        row("21450", kKhz, 5, 2145000);
        row("28320#01", kKhz, 7, 2832001);
        row("29300", kKhz, 7, 2930000);

        // Right digits, wrong unit: as MHz this is 184000000 steps, as kHz the next row is 184,
        // and without a unit the third is 1840. All miss the 184000 to 200000 window.
        row("1840", kMhz, 0, kRefused);
        row("1#84", kKhz, 0, kRefused);
        row("1840", kNoUnit, 0, kRefused);
        row("-1840", kKhz, 0, kRefused);
        row("0", kKhz, 0, kRefused);
        row("#", kKhz, 0, kRefused);
        row("7100", kKhz, 0, kRefused);
        // One step above the first 21 MHz window, 2112001; the next row is one step below the
        // second, 2115099. The gap between them belongs to neither.
        row("21120#01", kKhz, 5, kRefused);
        row("21150#99", kKhz, 5, kRefused);
        row("21450#01", kKhz, 5, kRefused);
        // Indexes just before and just after the eight bands are refused, not used to look up a
        // window.
        row("1840", kKhz, -1, kRefused);
        row("1840", kKhz, 8, kRefused);
    }

    void decision()
    {
        QFETCH(QString, text);
        QFETCH(int, unit);
        QFETCH(int, band);
        QTEST(Decide(Spelled(text), unit, band), "word");
    }

    void boundsIncluded_data() { AddWindowColumns(); }

    void boundsIncluded()
    {
        QFETCH(int, band);
        QFETCH(uint32_t, low);
        QFETCH(uint32_t, high);
        const QString sep = DecimalSeparator();

        QCOMPARE(Decide(QString::number(low), kNoUnit, band), qint64(low));
        QCOMPARE(Decide(QString::number(high), kNoUnit, band), qint64(high));
        QCOMPARE(Decide(QString::number(low - 1), kNoUnit, band), kRefused);
        QCOMPARE(Decide(QString::number(high + 1), kNoUnit, band), kRefused);
        // Just outside by less than a step: refused, not truncated into the window.
        QCOMPARE(Decide(QString::number(low - 1) + sep + "999", kNoUnit, band), kRefused);
        // 200000.001 would become an accepted 200000 if it were cut before the comparison, so the
        // limits have to be checked on the full value.
        QCOMPARE(Decide(QString::number(high) + sep + "001", kNoUnit, band), kRefused);
        QCOMPARE(Decide(KhzText(low - 1), kKhz, band), kRefused);
        QCOMPARE(Decide(KhzText(high + 1), kKhz, band), kRefused);
        QCOMPARE(Decide(MhzText(low - 1), kMhz, band), kRefused);
        QCOMPARE(Decide(MhzText(high + 1), kMhz, band), kRefused);
    }

    // The whole-word check of remote frequencies: the same windows, whatever the band box says.
    void anyBandWindow_data() { AddWindowColumns(); }

    void anyBandWindow()
    {
        QFETCH(uint32_t, low);
        QFETCH(uint32_t, high);
        QVERIFY(InAnyBandWindow(low));
        QVERIFY(InAnyBandWindow(high));
        // The midpoint is taken from the difference, so a check that knew just the two end values
        // would fail.
        QVERIFY(InAnyBandWindow(low + (high - low) / 2));
        QVERIFY(!InAnyBandWindow(low - 1));
        QVERIFY(!InAnyBandWindow(high + 1));
    }

    void bandWindowsInBandOrder()
    {
        const std::vector<FrequencyWindow> windows = BandWindows();
        // Compared first because a failed QCOMPARE leaves the function, which keeps the loop from
        // indexing past the shorter list.
        QCOMPARE(windows.size(), std::size(kWindows));
        for (size_t k = 0; k < windows.size(); ++k) {
            QCOMPARE(windows[k].low, kWindows[k].low);
            QCOMPARE(windows[k].high, kWindows[k].high);
        }
        QVERIFY(!InAnyBandWindow(0));
        QVERIFY(!InAnyBandWindow(kFrequencyWordMask));
    }

    void refusalMessage_data()
    {
        QTest::addColumn<int>("band");
        QTest::addColumn<QString>("message");
        // The messages give the window limits in whole kHz, the word divided by 100: 2115100 reads
        // 21151.
        const QString range = QStringLiteral("Frequency out of range. Set frequency between ");
        QTest::newRow("1,8 MHz") << 0 << range + "1840 and 2000 kHz";
        QTest::newRow("3,5 MHz") << 1 << range + "3600 and 3800 kHz";
        QTest::newRow("7 MHz") << 2 << range + "7050 and 7200 kHz";
        QTest::newRow("14 MHz") << 3 << range + "14101 and 14350 kHz";
        QTest::newRow("18 MHz") << 4 << range + "18111 and 18168 kHz";
        QTest::newRow("21 MHz") << 5 << range + "21110 and 21120 kHz or between 21151 and 21450 kHz";
        QTest::newRow("24 MHz") << 6 << range + "24931 and 24990 kHz";
        QTest::newRow("28 MHz") << 7 << range + "28300 and 29300 kHz";
        QTest::newRow("none selected") << -1 << QStringLiteral("Set frequency band.");
        QTest::newRow("past the list") << 8 << QStringLiteral("Set frequency band.");
    }

    void refusalMessage()
    {
        QFETCH(int, band);
        QTEST(BandRefusalMessage(band), "message");
    }

    void overflow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("band");
        QTest::addColumn<bool>("overflows");

        const auto row = [](const char *name, const char *text, int unit, int band, bool overflows) {
            QTest::newRow(name) << QString::fromLatin1(text) << unit << band << overflows;
        };
        row("1E39 kHz", "1E39", kKhz, 0, true);
        row("1E39 MHz", "1E39", kMhz, 7, true);
        row("1E39 no unit", "1E39", kNoUnit, 3, true);
        row("-1E39", "-1E39", kKhz, 0, true);
        // The limit applies after scaling to 10 Hz steps: 1E37 kHz is 1E39 steps, above the
        // largest float of about 3.4028E38. Likewise 4E36 becomes 4E38 and overflows, while 3E36
        // becomes 3E38 and is merely out of range.
        row("1E37 kHz", "1E37", kKhz, 0, true);
        row("4E36 kHz", "4E36", kKhz, 0, true);
        row("3E36 kHz", "3E36", kKhz, 0, false);
        row("3,4E33 MHz", "3#4E33", kMhz, 0, false);
        row("largest float", "340282346638528859811704183484516925440", kNoUnit, 0, false);
        row("largest float once scaled", "3402823466385288598117041834845169254#4", kKhz, 0, false);
        // A thousandth above the largest float already overflows, so the comparison must be made
        // on decimal digits; as a float the two values would be equal.
        row("just above the largest float", "340282346638528859811704183484516925440#001", kNoUnit, 0, true);
        row("huge exponent", "1E99999999", kKhz, 0, true);
        row("exponent beyond any limit", "1E99999999999999999999999", kKhz, 0, true);
        // The exponent is 2^64 + 3. Wrapped to 64 bits it would be 3, and 1.84E3 kHz would pass as
        // a valid 1840 kHz.
        row("exponent past 64 bits", "1#84E18446744073709551619", kKhz, 0, true);
        row("tiny", "1E-99999999999999999999999", kMhz, 0, false);
        // The mirror case: -(2^64 - 3) also wraps to 3. Handled properly it is a vanishing number,
        // refused without an overflow.
        row("negative exponent past 64 bits", "1#84E-18446744073709551613", kKhz, 0, false);
        row("zero with huge exponent", "0E99999999999999999999999", kMhz, 0, false);
        // Without a valid band the answer is a plain refusal, so the band has to be checked before
        // the overflow.
        row("1E39 without band", "1E39", kKhz, -1, false);
        row("1E39 past the list", "1E39", kKhz, 8, false);
    }

    void overflow()
    {
        QFETCH(QString, text);
        QFETCH(int, unit);
        QFETCH(int, band);
        QFETCH(bool, overflows);
        try {
            // Rows that do not overflow must still be refused. When Decide() throws, control skips
            // the next check and goes to the handler.
            QCOMPARE(Decide(Spelled(text), unit, band), kRefused);
            QVERIFY2(!overflows, "no overflow raised");
        } catch (const EOverflow &error) {
            QVERIFY2(overflows, "overflow raised");
            QCOMPARE(error.Message(), QStringLiteral("Floating point overflow"));
        }
    }

    // Every entry an operator can type for a window, in kHz with two decimals and in MHz with
    // five, gives exactly its own frequency word.
    void everyEntryOfEveryWindow_data() { AddWindowColumns(); }

    void everyEntryOfEveryWindow()
    {
        QFETCH(int, band);
        QFETCH(uint32_t, low);
        QFETCH(uint32_t, high);
        // Walks the window step by step, both ends included; the 28 MHz row alone covers 100001
        // words, each in two spellings. The comparison is a plain if, so the message text is built
        // just for a failure.
        for (uint32_t word = low; word <= high; ++word) {
            for (const auto &[text, unit] : {std::pair(KhzText(word), kKhz), std::pair(MhzText(word), kMhz)}) {
                const qint64 decided = Decide(text, unit, band);
                if (decided != qint64(word))
                    QFAIL(qPrintable(
                        QStringLiteral("%1 (unit %2) gave %3, not %4").arg(text).arg(unit).arg(decided).arg(word)));
            }
        }
    }
};

// No widgets are involved, so a core application is enough.
QTEST_GUILESS_MAIN(TestBands)
#include "test_bands.moc"
