// SPDX-License-Identifier: GPL-3.0-or-later
// The window under load on simulated transmitters: thousands of plug and pull-out cycles while
// reports flow and commands go out, thousands of shut-downs with a report in flight, and
// transmitters that vanish while an operator message is open or a write is under way.
// DRMTX_STRESS_CYCLES sets the number of plug cycles (default 10000); the other loops take a
// share of it. Sanitizer runs and the Windows build under wine set a smaller number.
#include "form_fixture.h"
#include "wait.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {

int plugCycles()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("DRMTX_STRESS_CYCLES", &ok);
    return ok && n > 0 ? n : 10000;
}

// The kHz text of a frequency word, worked out here the plain way.
QString kHz(uint32_t word)
{
    return QString::asprintf("%u.%02u", word / 100, word % 100);
}

Bytes statusReport(uint32_t word, bool onAir)
{
    return {uint8_t(word), uint8_t(word >> 8), uint8_t((word >> 16) | (onAir ? 0x80 : 0))};
}

uint32_t wordOf(const ControlReportBytes &r)
{
    return r[1] | uint32_t(r[2]) << 8 | uint32_t(r[3] & 0x3F) << 16;
}

// The device the window has claimed, or nullptr.
HidDevice *claimed(const TForm1 &f)
{
    for (int i = 0; i < f.HIDCtl->Count(); ++i) {
        if (f.HIDCtl->Device(i)->IsCheckedOut())
            return f.HIDCtl->Device(i);
    }
    return nullptr;
}

} // namespace

#define VERIFY_ATTACHED(f, tx)                                          \
    do {                                                                \
        QCOMPARE((f).status(), QStringLiteral("USB connected"));        \
        QVERIFY(allEnabled(*(f).form, true));                           \
        QVERIFY((tx).isOpen());                                         \
        QVERIFY(claimed(*(f).form) && claimed(*(f).form)->IsReading()); \
    } while (false)

#define VERIFY_DETACHED(f, tx)                                                    \
    do {                                                                          \
        QCOMPARE((f).status(), QStringLiteral("USB not connected"));              \
        QVERIFY(allEnabled(*(f).form, false));                                    \
        QVERIFY(!(tx).isOpen());                                                  \
        QCOMPARE((f).form->HIDCtl->Count(), 0); /* the vanished device is gone */ \
    } while (false)

class StressTest : public QObject {
    Q_OBJECT
private slots:
    void plugAndPullOutWhileReportsAndCommandsFlow();
    void shutDownWithAHandOverInFlight();
    void pulledOutWhileAMessageIsOpen_data();
    void pulledOutWhileAMessageIsOpen();
    void pulledOutDuringAWrite_data();
    void pulledOutDuringAWrite();
};

// Each cycle plugs a transmitter in, lets a status report through, sends a command and pulls
// the transmitter out again, in one of several orders: after everything was handled; with a
// report still queued; with a report read and its hand-over not served yet (the report must
// then be shown all the same); with a command sent after the pull-out but before the window
// heard of it (nothing reaches the device, and the failed write has the window look at the
// list); with the next transmitter plugged in at once (the window goes straight on to it); or
// replugged on the same path, both changes seen in one look at the list (the window drops the
// dead attachment and claims the new one).
void StressTest::plugAndPullOutWhileReportsAndCommandsFlow()
{
    enum PullOut { Settled, ReportQueued, HandOverInFlight, CommandAfterPullOut, Replaced, ReplugSamePath, kOrders };
    const int cycles = plugCycles();
    FormFixture f;
    f.start();
    QCOMPARE(f.status(), QStringLiteral("USB not connected"));
    SimulatedHidDevice *tx = &f.backend.plugIn(kVendor, kProduct);
    SimulatedHidDevice *gone = nullptr;

    for (int cycle = 0; cycle < cycles; ++cycle) {
        const auto order = PullOut(cycle % kOrders);
        QVERIFY2(pumpUntil([&] { return tx->isOpen() && f.status() == QLatin1String("USB connected"); }),
                 qPrintable(QStringLiteral("cycle %1: not attached").arg(cycle)));
        VERIFY_ATTACHED(f, *tx);
        QVERIFY(!gone || !gone->isOpen());
        QCOMPARE(f.form->HIDCtl->Count(), 1);

        // A status report goes through reader, hand-over and display.
        const uint32_t word = uint32_t((cycle + 1) * 7919) & kFrequencyWordMask; // never the last one
        tx->sendInputReport(statusReport(word, cycle % 2 == 1));
        QVERIFY(pumpUntil([&] { return ReportedFrequency == word; }));
        QCOMPARE(f.form->Edit2->text(), kHz(word));
        QCOMPARE(f.form->Edit4->text(), cycle % 2 == 1 ? QStringLiteral("ON AIR") : QString());

        // A command; the whole report reaches the device.
        const size_t writesBefore = tx->writes().size();
        const uint32_t entry = 1840 + uint32_t(cycle % 161); // kHz on the "1,8 MHz" band
        if (cycle % 3 == 0)
            f.setFrequency(QString::number(entry));
        else if (cycle % 3 == 1)
            f.form->Button2->click();
        else
            FormFixture::type(f.form->ComboBox2, f.form->ComboBox2->ItemIndex() == 0 ? "L" : "U");
        if (cycle % 3 == 0)
            QCOMPARE(wordOf(ControlReport), entry * 100);
        QCOMPARE(tx->writes().size(), writesBefore + 1);
        QCOMPARE(tx->writes().back(), Bytes(ControlReport.begin(), ControlReport.end()));
        QCOMPARE(ControlReport[3] >> 7, int(KeyingOn));

        // Out it goes.
        const uint32_t lastWord = order == HandOverInFlight ? (word + 1) & kFrequencyWordMask : word;
        if (order == ReportQueued)
            tx->sendInputReport(statusReport(word, false));
        if (order == HandOverInFlight) {
            tx->sendInputReport(statusReport(lastWord, false));
            QVERIFY(waitWithoutEvents([&] { return tx->pendingInputReports() == 0; }));
        }
        gone = tx;
        if (order == ReplugSamePath) {
            tx = &f.backend.replug(*gone);
            QCOMPARE(tx->path(), gone->path());
            continue; // the next cycle finds the new attachment claimed and the old one closed
        }
        f.backend.pullOut(*gone);
        if (order == CommandAfterPullOut) {
            const size_t before = gone->writes().size();
            f.form->Button2->click(); // the write fails, and the window looks at the list at once
            QCOMPARE(gone->writes().size(), before);
            QCOMPARE(f.status(), QStringLiteral("USB not connected"));
        }
        if (order == Replaced) {
            tx = &f.backend.plugIn(kVendor, kProduct);
            continue; // the next cycle finds the new transmitter attached
        }
        const QString shown = f.form->Edit2->text();
        const QString onAir = f.form->Edit4->text();
        QVERIFY(pumpUntil([&] { return f.status() == QLatin1String("USB not connected"); }));
        VERIFY_DETACHED(f, *gone);
        if (order == HandOverInFlight) {
            // Served at the latest while the device was given back.
            QCOMPARE(ReportedFrequency, lastWord);
            QCOMPARE(f.form->Edit2->text(), kHz(lastWord));
        } else if (order == ReportQueued) {
            // Read before the pull-out and shown, or lost with the device.
            QVERIFY(f.form->Edit2->text() == shown || f.form->Edit2->text() == kHz(word));
        } else {
            // The displays keep their last texts.
            QCOMPARE(f.form->Edit2->text(), shown);
            QCOMPARE(f.form->Edit4->text(), onAir);
        }
        tx = &f.backend.plugIn(kVendor, kProduct);
    }
}

// The reader has taken a report, and its hand-over waits for the GUI thread when the window is
// destroyed: the report is handled inside the shut-down exactly once, nothing runs afterwards,
// and the device ends up closed.
void StressTest::shutDownWithAHandOverInFlight()
{
    const int shutDowns = std::max(1, plugCycles() / 10);
    for (int run = 0; run < shutDowns; ++run) {
        FormFixture f;
        SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
        f.start();
        HidDevice *device = claimed(*f.form);
        QVERIFY(device);
        TForm1 *form = f.form.get(); // f.form is null while the window is destroyed
        int handled = 0;
        bool destroyed = false;
        bool calledAfterwards = false;
        device->SetDataEvent([&](HidDevice *dev, uint8_t id, const uint8_t *data, uint16_t size) {
            if (destroyed) {
                calledAfterwards = true;
                return;
            }
            ++handled;
            form->DeviceData(dev, id, data, size);
        });
        const uint32_t word = uint32_t(run * 4099 + 1) & kFrequencyWordMask;
        tx.sendInputReport(statusReport(word, true));
        QVERIFY(waitWithoutEvents([&] { return tx.pendingInputReports() == 0; }));
        QCOMPARE(handled, 0);

        f.form.reset();
        destroyed = true;
        QCOMPARE(handled, 1);
        QCOMPARE(ReportedFrequency, word);
        QVERIFY(!tx.isOpen());
        QCoreApplication::processEvents(); // a hand-over left queued must not run now
        QVERIFY(!calledAfterwards);
    }
}

// A refused entry opens the band's message; while it is open the transmitter goes, and the
// window handles that. After OK the fallback word is the one last reported, and it is shown
// and kept, and sent only when another transmitter has been claimed meanwhile.
void StressTest::pulledOutWhileAMessageIsOpen_data()
{
    QTest::addColumn<bool>("reportInFlight");
    QTest::addColumn<bool>("another");
    QTest::newRow("pulled out") << false << false;
    QTest::newRow("pulled out with a report in flight") << true << false;
    QTest::newRow("pulled out, another plugged in") << false << true;
    QTest::newRow("report in flight, another plugged in") << true << true;
}

void StressTest::pulledOutWhileAMessageIsOpen()
{
    QFETCH(bool, reportInFlight);
    QFETCH(bool, another);
    const int repeats = std::max(1, plugCycles() / 50);
    for (int run = 0; run < repeats; ++run) {
        FormFixture f;
        SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
        f.start();
        tx.sendInputReport(statusReport(184000, false));
        QVERIFY(pumpUntil([&] { return ReportedFrequency == 184000; }));
        const uint32_t fallback = reportInFlight ? 710000 : 184000;
        SimulatedHidDevice *next = nullptr;
        f.whileBoxOpen = [&] {
            if (reportInFlight) {
                tx.sendInputReport(statusReport(fallback, false));
                QVERIFY(waitWithoutEvents([&] { return tx.pendingInputReports() == 0; }));
            }
            f.backend.pullOut(tx);
            if (another)
                next = &f.backend.plugIn(kVendor, kProduct);
            QVERIFY(pumpUntil([&] { return !tx.isOpen() && (!next || next->isOpen()); }));
        };
        f.setFrequency(QStringLiteral("1")); // 1 kHz: refused on "1,8 MHz"

        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].text, QStringLiteral("Frequency out of range. Set frequency between 1840 and 2000 kHz"));
        QCOMPARE(ReportedFrequency, fallback);
        QCOMPARE(f.form->Edit2->text(), kHz(fallback));
        QCOMPARE(wordOf(ControlReport), fallback);
        QVERIFY(tx.writes().empty());
        if (another) {
            VERIFY_ATTACHED(f, *next);
            QCOMPARE(next->writes(), (Writes{Bytes(ControlReport.begin(), ControlReport.end())}));
        } else {
            VERIFY_DETACHED(f, tx);
        }
    }
}

// The firmware model pulls the transmitter out from inside a write, on the writing thread (the
// GUI thread): the command completes, a command sent before the removal was announced reaches
// nothing and has the window look at the list, and it settles Detached (or on the transmitter
// plugged in).
void StressTest::pulledOutDuringAWrite_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("another");
    QTest::newRow("set frequency") << 0 << false;
    QTest::newRow("keying") << 1 << false;
    QTest::newRow("sideband") << 2 << false;
    QTest::newRow("keying, another plugged in") << 1 << true;
}

void StressTest::pulledOutDuringAWrite()
{
    QFETCH(int, command);
    QFETCH(bool, another);
    const int repeats = std::max(1, plugCycles() / 50);
    for (int run = 0; run < repeats; ++run) {
        FormFixture f;
        SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
        f.start();
        SimulatedHidDevice *next = nullptr;
        tx.setWriteHandler([&](const Bytes &) {
            f.backend.pullOut(tx);
            if (another)
                next = &f.backend.plugIn(kVendor, kProduct);
        });
        for (int i = 0; i < 4; ++i) // reports keep flowing meanwhile
            tx.sendInputReport(statusReport(705000 + i, false));
        if (command == 0)
            f.setFrequency(QStringLiteral("1900"));
        else if (command == 1)
            f.form->Button2->click();
        else
            FormFixture::type(f.form->ComboBox2, "L");
        QCOMPARE(tx.writes().size(), size_t(1));
        QVERIFY(f.boxes.empty());

        f.form->Button2->click(); // before the removal was announced: the failed write finds it
        QCOMPARE(tx.writes().size(), size_t(1));
        QCOMPARE(f.status(), another ? QStringLiteral("USB connected") : QStringLiteral("USB not connected"));

        QVERIFY(pumpUntil([&] { return !tx.isOpen() && (!next || next->isOpen()); }));
        if (another) {
            VERIFY_ATTACHED(f, *next);
            QVERIFY(next->writes().empty()); // claiming sends nothing
        } else {
            VERIFY_DETACHED(f, tx);
        }
    }
}

QTEST_MAIN(StressTest)
#include "test_stress.moc"
