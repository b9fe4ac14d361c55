// SPDX-License-Identifier: GPL-3.0-or-later
// The window never says more than the link did: a transmitter replugged on the same node,
// a link whose reads fail, access that arrives by itself, commands whose report did not go
// out, writes and opens that find the transmitter gone, a write that timed out, and reports
// read before a write. Through the real window on simulated devices.
#include "form_fixture.h"
#include "wait.h"

#include "platform/hid/forwarding_backend.h"

#include <condition_variable>
#include <map>
#include <mutex>

class LinkTest : public QObject {
    Q_OBJECT
private slots:
    void replugOnTheSamePathIsANewDevice();
    void vanishedWithoutNotificationIsSeenByTheReader();
    void failingReadsShowAsNotResponding();
    void accessArrivingIsPickedUp_data();
    void accessArrivingIsPickedUp();
    void keyingThatWasNotWrittenDoesNotCount_data();
    void keyingThatWasNotWrittenDoesNotCount();
    void remoteCommandsChangeNothingUnlessSent_data();
    void remoteCommandsChangeNothingUnlessSent();
    void refusedWriteShowsUntilAWriteWorks();
    void failedWriteLooksAtTheList_data();
    void failedWriteLooksAtTheList();
    void openThatFindsTheNodeGoneIsNoLackOfAccess_data();
    void openThatFindsTheNodeGoneIsNoLackOfAccess();
    void timedOutWriteNeverGoesOutLater_data();
    void timedOutWriteNeverGoesOutLater();
    void reportReadBeforeASetDoesNotCountAfterIt();
};

namespace {

// A window on the air at 1840.00 kHz, USB, keyed, with the transmitter's report shown.
struct KeyedFixture : FormFixture {
    SimulatedHidDevice *tx = nullptr;

    KeyedFixture()
    {
        tx = &backend.plugIn(kVendor, kProduct);
        start();
        setFrequency(QStringLiteral("1840,00"));
        form->Button2->click();
        tx->sendInputReport({0xC0, 0xCE, 0x82});
        QTRY_COMPARE(form->Edit4->text(), QStringLiteral("ON AIR"));
    }
};

// Every text the status line is given, in order, also those that a later one replaces before
// the window is painted.
struct StatusLog {
    std::vector<QString> texts;
    explicit StatusLog(TForm1 &form)
    {
        QObject::connect(form.StatusBar1, &QStatusBar::messageChanged, form.StatusBar1,
                         [this](const QString &text) { texts.push_back(text); });
    }
    bool saw(const QString &text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};

// A backend on the simulated devices whose writes can time out as hidapi's do on Windows: the
// write returns -1 and, where the system does not end it, stays pending; a later write through
// the same handle lets it go out first (both wait on the same state). Cancelling it, or closing
// the handle, ends it. A read that begins while it is pending takes long (as a stop of the
// reader may: a read's time-out and a report handler): when the write is not cancelled within
// that while, the transmitter takes it meanwhile. The handles are numbered from 1 in the order
// they are opened, and what is written through each is logged. All of it on the GUI thread,
// except reads.
class PendingWriteBackend : public ForwardingBackend {
public:
    bool timeOut = false;          // writes time out
    bool endedBySystem = true;     // a timed-out write does not stay pending
    int opened = 0;                // handles
    int closed = 0;                // handles
    std::map<int, Writes> through; // the writes through each handle
    using ForwardingBackend::ForwardingBackend;

protected:
    std::unique_ptr<HidHandle> wrap(std::unique_ptr<HidHandle> handle) override
    {
        return std::make_unique<Handle>(*this, ++opened, std::move(handle));
    }

private:
    class Handle : public HidHandle {
    public:
        Handle(PendingWriteBackend &backend, int number, std::unique_ptr<HidHandle> inner)
            : m_backend(backend), m_number(number), m_inner(std::move(inner))
        {
        }
        ~Handle() override { ++m_backend.closed; }
        int read(uint8_t *buf, size_t size, int timeoutMs) override
        {
            {
                std::unique_lock lock(m_mutex);
                if (!m_pending.empty()) {
                    ++m_readsWhilePending;
                    m_changed.notify_all();
                    if (!m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_pending.empty(); })) {
                        m_inner->write(m_pending.data(), m_pending.size()); // the transmitter took it
                        m_pending.clear();
                    }
                }
            }
            return m_inner->read(buf, size, timeoutMs);
        }
        int write(const uint8_t *data, size_t size) override
        {
            std::unique_lock lock(m_mutex);
            m_backend.through[m_number].emplace_back(data, data + size);
            if (!m_pending.empty()) {
                m_inner->write(m_pending.data(), m_pending.size()); // the old one goes out now
                m_pending.clear();
            }
            if (m_backend.timeOut) {
                if (!m_backend.endedBySystem) {
                    m_pending.assign(data, data + size);
                    // The system's time-out: the reader reads meanwhile.
                    m_readsWhilePending = 0;
                    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_readsWhilePending > 0; });
                }
                return -1;
            }
            return m_inner->write(data, size);
        }
        bool keepsAfterFailedWrite() const override { return m_backend.endedBySystem; }
        void cancelPendingWrite() override
        {
            std::lock_guard lock(m_mutex);
            m_pending.clear();
            m_changed.notify_all();
        }

    private:
        PendingWriteBackend &m_backend;
        const int m_number;
        std::unique_ptr<HidHandle> m_inner;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        Bytes m_pending;
        int m_readsWhilePending = 0;
    };
};

} // namespace

void LinkTest::replugOnTheSamePathIsANewDevice()
{
    KeyedFixture f;
    SimulatedHidDevice &before = *f.tx;
    // The "remove" and the "add" reach the window as one notification: the list looks the
    // same by path and IDs, only the attachment tells.
    SimulatedHidDevice &again = f.backend.replug(before);
    QCOMPARE(again.path(), before.path());
    QTRY_VERIFY(again.isOpen());
    QVERIFY(!before.isOpen());
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QVERIFY(allEnabled(*f.form, true));
    QCOMPARE(f.form->HIDCtl->Count(), 1);
    QVERIFY(again.writes().empty()); // claiming sends nothing

    // The new attachment is the one read from and written to; the state is kept.
    again.sendInputReport({0x70, 0xD5, 0x0A});
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("7100.00"));
    f.form->Button2->click();
    QCOMPARE(again.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}}));
    QCOMPARE(before.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}}));
}

void LinkTest::vanishedWithoutNotificationIsSeenByTheReader()
{
    KeyedFixture f;
    SimulatedHidDevice &replacement = f.backend.plugIn(kVendor, kProduct);
    QTRY_COMPARE(f.form->HIDCtl->Count(), 2);
    // No notification comes for this one: its failing reads make the window look.
    f.backend.pullOut(*f.tx, false);
    QTRY_VERIFY(replacement.isOpen());
    QVERIFY(!f.tx->isOpen());
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QCOMPARE(f.form->HIDCtl->Count(), 1);

    f.backend.pullOut(replacement, false);
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*f.form, false));
    QCOMPARE(f.form->Edit4->text(), QStringLiteral("ON AIR")); // the displays keep their texts
}

void LinkTest::failingReadsShowAsNotResponding()
{
    KeyedFixture f;
    std::vector<QString> seen;
    auto record = [&] {
        if (seen.empty() || seen.back() != f.status())
            seen.push_back(f.status());
    };
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, record);
    watch.start(10);
    record();

    f.tx->setReadsFail(true); // still listed, but nothing comes back
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected, not responding"));
    QCOMPARE(seen.front(), QStringLiteral("USB connected")); // not at the first failed read
    QVERIFY(allEnabled(*f.form, true));
    QCOMPARE(f.form->Edit2->text(), QStringLiteral("1840.00")); // the displays keep their texts
    QCOMPARE(f.form->Edit4->text(), QStringLiteral("ON AIR"));

    f.tx->setReadsFail(false);
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    f.tx->sendInputReport({0x70, 0xD5, 0x0A});
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("7100.00"));
    QCOMPARE(f.form->Edit4->text(), QString());
    QCOMPARE(f.tx->writes().size(), size_t(2)); // nothing was sent on its own
}

void LinkTest::accessArrivingIsPickedUp_data()
{
    QTest::addColumn<bool>("deviceChange");
    QTest::newRow("by itself") << false;
    QTest::newRow("on a device change") << true; // udev's "change" when a rule is applied
}

void LinkTest::accessArrivingIsPickedUp()
{
    QFETCH(bool, deviceChange);
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    tx.setAccessible(false);
    f.start();
    QCOMPARE(f.status(), QStringLiteral("USB connected, no access"));

    tx.setAccessible(true);
    if (deviceChange) {
        f.backend.plugIn(0x046D, 0xC31C);
        // On the notification itself, not on the retry that comes once a second: no timer runs.
        QVERIFY2(deliverPostedUntil([&] { return f.status() == QLatin1String("USB connected"); }),
                 qPrintable(f.status()));
    } else {
        QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    }
    QVERIFY(tx.isOpen());
    QVERIFY(tx.writes().empty());           // picked up without a command: nothing sent
    tx.sendInputReport({0x70, 0xD5, 0x0A}); // the reader runs
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("7100.00"));
}

void LinkTest::keyingThatWasNotWrittenDoesNotCount_data()
{
    QTest::addColumn<bool>("noAccess"); // else the write fails
    QTest::addColumn<QString>("why");
    QTest::newRow("no access") << true << QStringLiteral("USB connected, no access");
    QTest::newRow("write fails") << false << QStringLiteral("USB connected, not responding");
}

void LinkTest::keyingThatWasNotWrittenDoesNotCount()
{
    QFETCH(bool, noAccess);
    QFETCH(QString, why);
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    tx.setAccessible(!noAccess);
    tx.setWritesFail(!noAccess);
    f.start();

    f.form->Button2->click();
    QVERIFY(tx.writes().empty());
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(ControlReport[3] & 0x80, 0);
    QCOMPARE(f.status(), why);

    // Once reports go through again, "Set frequency" does not key the transmitter.
    tx.setWritesFail(false);
    tx.setAccessible(true);
    f.setFrequency(QStringLiteral("1840,00"));
    QCOMPARE(tx.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}}));
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    f.form->Button2->click();
    QCOMPARE(tx.writes().back(), (Writes::value_type{0x00, 0xC0, 0xCE, 0xC2}));
    QCOMPARE(KeyingOn, uint8_t(1));
}

void LinkTest::remoteCommandsChangeNothingUnlessSent_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Writes::value_type>("sent");
    QTest::newRow("frequency 7100.00") << 0 << Writes::value_type{0x00, 0x70, 0xD5, 0xCA};
    QTest::newRow("sideband LSB") << 1 << Writes::value_type{0x00, 0xC0, 0xCE, 0x82};
    QTest::newRow("keying off") << 2 << Writes::value_type{0x00, 0xC0, 0xCE, 0x42};
}

void LinkTest::remoteCommandsChangeNothingUnlessSent()
{
    QFETCH(int, command);
    QFETCH(Writes::value_type, sent);
    KeyedFixture f;
    auto run = [&] {
        switch (command) {
        case 0:
            return f.form->SetFrequencyCommand(710000);
        case 1:
            return f.form->SetSidebandCommand(false);
        default:
            return f.form->SetKeyingCommand(false);
        }
    };
    const ControlReportBytes report = ControlReport;

    f.tx->setWritesFail(true);
    QVERIFY(!run());
    QCOMPARE(ControlReport, report);
    QCOMPARE(KeyingOn, uint8_t(1));
    QCOMPARE(f.form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(f.form->ComboBox2->ItemIndex(), 0);
    QCOMPARE(f.form->ComboBox2->currentText(), QStringLiteral("USB"));
    QCOMPARE(f.status(), QStringLiteral("USB connected, not responding"));

    f.tx->setWritesFail(false);
    QVERIFY(run());
    QCOMPARE(f.tx->writes().back(), sent);
    QCOMPARE(f.status(), QStringLiteral("USB connected"));

    f.backend.pullOut(*f.tx);
    QTRY_COMPARE(f.status(), QStringLiteral("USB not connected"));
    const size_t count = f.tx->writes().size();
    QVERIFY(!run()); // nothing claimed: refused, nothing sent
    QCOMPARE(f.tx->writes().size(), count);
}

// A refused write is not undone by reports: a transmitter that keeps reporting but takes no
// commands is not responding until a command goes through again.
void LinkTest::refusedWriteShowsUntilAWriteWorks()
{
    KeyedFixture f;
    f.tx->setWritesFail(true);
    f.form->Button2->click();
    QCOMPARE(f.status(), QStringLiteral("USB connected, not responding"));

    for (const Bytes &report : {Bytes{0xA8, 0xD2, 0x82}, Bytes{0x70, 0xD5, 0x8A}}) {
        f.tx->sendInputReport(report);
        QTRY_COMPARE(ReportedFrequency, FrequencyWordOf(report.data()));
        QCOMPARE(f.status(), QStringLiteral("USB connected, not responding"));
    }
    QCOMPARE(f.form->Edit2->text(), QStringLiteral("7100.00")); // the reports are shown all the same

    f.tx->setWritesFail(false);
    f.form->Button2->click();
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QCOMPARE(f.tx->writes().back(), (Writes::value_type{0x00, 0xC0, 0xCE, 0x42}));
}

void LinkTest::failedWriteLooksAtTheList_data()
{
    QTest::addColumn<bool>("another"); // a second transmitter is plugged in and waits
    QTest::newRow("no other transmitter") << false;
    QTest::newRow("another transmitter waits") << true;
}

// Pulled out without a notification, and its handles not hung up yet: the reads only time out,
// so the first thing to fail is the operator's next command. The window looks at the list
// then and there, and lets the transmitter go.
void LinkTest::failedWriteLooksAtTheList()
{
    QFETCH(bool, another);
    KeyedFixture f;
    SimulatedHidDevice *next = nullptr;
    if (another) {
        next = &f.backend.plugIn(kVendor, kProduct);
        QTRY_COMPARE(f.form->HIDCtl->Count(), 2);
    }
    f.backend.pullOut(*f.tx, false, SimulatedHidBackend::HangUp::Later);

    f.form->Button2->click(); // unkey: refused
    QCOMPARE(f.status(), another ? QStringLiteral("USB connected") : QStringLiteral("USB not connected"));
    QVERIFY(allEnabled(*f.form, another));
    // The refused command did not count; another transmitter claimed starts unkeyed.
    QCOMPARE(KeyingOn, uint8_t(another ? 0 : 1));
    QCOMPARE(ControlReport[3] & 0x80, another ? 0 : 0x80);
    QVERIFY(!f.tx->isOpen());
    QCOMPARE(f.form->HIDCtl->Count(), another ? 1 : 0);
    if (another) {
        QVERIFY(next->isOpen());
        QVERIFY(next->writes().empty()); // nothing is sent on its own
    }
    f.backend.hangUp(*f.tx);
}

void LinkTest::openThatFindsTheNodeGoneIsNoLackOfAccess_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<QString>("settles"); // the status line in the end
    QTest::newRow("pulled out between the list and the claim") << 0 << "USB not connected";
    QTest::newRow("replugged between the list and the claim") << 1 << "USB connected";
    QTest::newRow("no access, then pulled out unannounced: a command") << 2 << "USB not connected";
}

// An open that fails because the node has gone says nothing about access: the window looks at
// the list again at once, and never shows "no access" on the way.
void LinkTest::openThatFindsTheNodeGoneIsNoLackOfAccess()
{
    QFETCH(int, when);
    QFETCH(QString, settles);
    FormFixture f;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    SimulatedHidDevice *again = nullptr;
    if (when == 0)
        tx.beforeNextOpen([&] { f.backend.pullOut(tx, false); });
    if (when == 1)
        tx.beforeNextOpen([&] { again = &f.backend.replug(tx); });
    if (when == 2)
        tx.setAccessible(false);
    f.form = std::make_unique<TForm1>(&f.backend);
    const StatusLog log(*f.form);
    QTRY_VERIFY(f.status() != QLatin1String("Hello world"));
    if (when == 2) {
        QCOMPARE(f.status(), QStringLiteral("USB connected, no access")); // that one is real
        f.backend.pullOut(tx, false);
        f.form->Button2->click();
        QVERIFY(tx.writes().empty());
        QCOMPARE(KeyingOn, uint8_t(0));
    } else {
        QVERIFY2(!log.saw(QStringLiteral("USB connected, no access")), qPrintable(log.texts.back()));
    }
    QTRY_COMPARE(f.status(), settles);
    QCOMPARE(f.status(), settles); // settled at once, not changed by a later look
    QVERIFY(allEnabled(*f.form, settles == QLatin1String("USB connected")));
    if (again) {
        QTRY_VERIFY(again->isOpen());
        QVERIFY(again->writes().empty());
    }
    QCOMPARE(f.form->HIDCtl->Count(), again ? 1 : 0);
}

void LinkTest::timedOutWriteNeverGoesOutLater_data()
{
    QTest::addColumn<bool>("endedBySystem");
    QTest::newRow("the system ends a failed write: the handle stays") << true;
    QTest::newRow("a timed-out write stays pending: the handles are closed") << false;
}

// A Keying whose write timed out must not reach the transmitter later. Where the write may
// still be pending, it is cancelled at once, before the reader is stopped (the transmitter
// would take it meanwhile), the handles are closed before anything else is written, and the
// transmitter is opened anew; where the system ends it, the handle stays. Either way KeyingOn
// and the keying bit stay as they were, and the next command goes out without it.
void LinkTest::timedOutWriteNeverGoesOutLater()
{
    QFETCH(bool, endedBySystem);
    FormFixture f;
    PendingWriteBackend backend(f.backend);
    backend.endedBySystem = endedBySystem;
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    f.form = std::make_unique<TForm1>(&backend);
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    f.setFrequency(QStringLiteral("1840,00"));
    QCOMPARE(backend.opened, 1);

    backend.timeOut = true;
    f.form->Button2->click(); // key on: times out
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(ControlReport[3] & 0x80, 0);
    QCOMPARE(f.status(), QStringLiteral("USB connected, not responding"));
    QCOMPARE(backend.closed, endedBySystem ? 0 : 1); // closed before the click returned
    QCOMPARE(backend.opened, endedBySystem ? 1 : 2); // and opened anew
    tx.sendInputReport({0xC0, 0xCE, 0x42});
    QTRY_COMPARE(f.form->Edit2->text(), QStringLiteral("1840.00")); // the reader runs on it

    backend.timeOut = false;
    f.setFrequency(QStringLiteral("1850,00"));
    QCOMPARE(f.status(), QStringLiteral("USB connected"));
    QCOMPARE(tx.writes(), (Writes{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xA8, 0xD2, 0x42}})); // never keyed
    if (endedBySystem) {
        QCOMPARE(backend.through[1],
                 (Writes{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}, {0x00, 0xA8, 0xD2, 0x42}}));
    } else {
        // Nothing else went through the handle of the timed-out write.
        QCOMPARE(backend.through[1], (Writes{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}}));
        QCOMPARE(backend.through[2], (Writes{{0x00, 0xA8, 0xD2, 0x42}}));
    }
    f.form.reset();
    QCOMPARE(backend.closed, backend.opened);
}

// A status report that the reader had read before a remote set was written, but that is handed
// over only after it, tells of the old frequency: a read right after the set still answers the
// word that was sent, until a report read after the write comes.
void LinkTest::reportReadBeforeASetDoesNotCountAfterIt()
{
    KeyedFixture f;
    f.tx->sendInputReport({0xA8, 0xD2, 0x82}); // 1850.00: the transmitter before the set
    QVERIFY(waitWithoutEvents([&] { return f.tx->pendingInputReports() == 0; })); // read, not handed over

    QVERIFY(f.form->SetFrequencyCommand(710000));
    QCOMPARE(f.form->CurrentFrequencyWord(), 710000u);
    QTRY_COMPARE(ReportedFrequency, 185000u); // handed over now
    QCOMPARE(f.form->Edit2->text(), QStringLiteral("1850.00"));
    QCOMPARE(f.form->CurrentFrequencyWord(), 710000u);

    f.tx->sendInputReport({0xE8, 0xC1, 0x8A}); // 7050.00, read after the write
    QTRY_COMPARE(ReportedFrequency, 705000u);
    QCOMPARE(f.form->CurrentFrequencyWord(), 705000u);
}

QTEST_MAIN(LinkTest)
#include "test_link.moc"
