// SPDX-License-Identifier: GPL-3.0-or-later
// A transmitter that takes no reports cannot freeze the window through clients: while its
// writes fail, remote sets are refused without touching it, but for one trial after a
// back-off that grows; the window's own commands always write; a write that works or a status
// report ends it. Through the window's remote commands on a simulated transmitter, on a clock
// of the test's own.
#include "form_fixture.h"

#include "app/form_rig_commands.h"

#include <QScopeGuard>

namespace {

// The simulated devices, with every write through them counted, and a time each write takes
// on the test's clock.
class TimedWritesBackend : public HidBackend {
public:
    WriteBackOff::Clock::time_point now{};
    std::chrono::milliseconds writeTime{0};
    int attempts = 0;

    explicit TimedWritesBackend(SimulatedHidBackend &inner) : m_inner(inner)
    {
        connect(&inner, &HidBackend::devicesChanged, this, &HidBackend::devicesChanged);
    }
    bool available() const override { return m_inner.available(); }
    std::vector<HidDeviceInfo> enumerate() override { return m_inner.enumerate(); }
    std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) override { return tryOpen(device).handle; }
    HidOpened tryOpen(const HidDeviceInfo &device) override
    {
        HidOpened opened = m_inner.tryOpen(device);
        if (opened.handle)
            opened.handle = std::make_unique<Handle>(*this, std::move(opened.handle));
        return opened;
    }

private:
    class Handle : public HidHandle {
    public:
        Handle(TimedWritesBackend &backend, std::unique_ptr<HidHandle> inner)
            : m_backend(backend), m_inner(std::move(inner))
        {
        }
        int read(uint8_t *buf, size_t size, int timeoutMs) override { return m_inner->read(buf, size, timeoutMs); }
        int write(const uint8_t *data, size_t size) override
        {
            ++m_backend.attempts; // on the GUI thread, as every write
            m_backend.now += m_backend.writeTime;
            return m_inner->write(data, size);
        }

    private:
        TimedWritesBackend &m_backend;
        std::unique_ptr<HidHandle> m_inner;
    };

    SimulatedHidBackend &m_inner;
};

} // namespace

class WriteBackOffTest : public QObject {
    Q_OBJECT
private slots:
    void remoteSetsWaitWhileWritesFail_data();
    void remoteSetsWaitWhileWritesFail();
    void heldBackSetsAreTold();
};

void WriteBackOffTest::remoteSetsWaitWhileWritesFail_data()
{
    // Steps: "writes fail", "writes work", "writes take MS", "+MS" (the clock goes on),
    // "report" (a status report comes), and the commands with what must happen:
    // "remote: held" (refused, nothing written), "remote: tried" (written, refused),
    // "remote: sent", "window: tried", "window: sent".
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("1 s, doubling to 30 s") << QStringList{"writes fail",   "remote: tried",
                                                          "remote: held",  "+999",
                                                          "remote: held",  "+1",
                                                          "remote: tried", "+1999",
                                                          "remote: held",  "+1",
                                                          "remote: tried", "+4000",
                                                          "remote: tried", "+8000",
                                                          "remote: tried", "+16000",
                                                          "remote: tried", "+29999",
                                                          "remote: held",  "+1",
                                                          "remote: tried", "+30000",
                                                          "remote: tried"};
    QTest::newRow("a trial that works ends it") << QStringList{
        "writes fail", "remote: tried", "remote: held", "writes work", "+1000", "remote: sent", "remote: sent"};
    QTest::newRow("the window always writes, and a write of its own that works ends it")
        << QStringList{"writes fail",   "remote: tried", "window: tried", "window: tried", "remote: held", "+1000",
                       "remote: tried", "remote: held",  "writes work",   "window: sent",  "remote: sent"};
    QTest::newRow("a failed write of the window starts it")
        << QStringList{"writes fail", "window: tried", "remote: held", "+1000", "remote: tried"};
    QTest::newRow("a status report ends it")
        << QStringList{"writes fail", "remote: tried", "remote: held", "report", "remote: tried", "remote: held"};
    QTest::newRow("writes that block: five times their time") << QStringList{
        "writes take 5000", "writes fail", "remote: tried", "+24999", "remote: held", "+1", "remote: tried"};
    QTest::newRow("writes that work cost nothing")
        << QStringList{"remote: sent", "remote: sent", "window: sent", "remote: sent"};
}

void WriteBackOffTest::remoteSetsWaitWhileWritesFail()
{
    QFETCH(QStringList, steps);
    FormFixture f;
    TimedWritesBackend backend(f.backend);
    // The window goes before the backend it was given, however the test ends.
    const auto closeWindow = qScopeGuard([&f] { f.form.reset(); });
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    f.form = std::make_unique<TForm1>(&backend);
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    f.form->RemoteWrites.setClock([&backend] { return backend.now; });
    FormRigCommands commands(f.form.get());

    for (const QString &step : steps) {
        const int before = backend.attempts;
        const auto run = [&](const QString &command) {
            if (command.startsWith(QLatin1String("window"))) {
                f.setFrequency(QStringLiteral("1840,00"));
                return f.status() == QLatin1String("USB connected");
            }
            return commands.setFrequencyWord(184000);
        };
        if (step == QLatin1String("writes fail")) {
            tx.setWritesFail(true);
        } else if (step == QLatin1String("writes work")) {
            tx.setWritesFail(false);
        } else if (step.startsWith(QLatin1String("writes take "))) {
            backend.writeTime = std::chrono::milliseconds(step.mid(12).toInt());
        } else if (step.startsWith(QLatin1Char('+'))) {
            backend.now += std::chrono::milliseconds(step.mid(1).toInt());
        } else if (step == QLatin1String("report")) {
            tx.sendInputReport({0xC0, 0xCE, 0x02});
            QTRY_VERIFY(!f.form->RemoteWrites.failing());
        } else {
            const QStringList parts = step.split(QStringLiteral(": "));
            const bool sent = run(parts[0]);
            const bool wrote = backend.attempts > before;
            QVERIFY2(wrote == (parts[1] != QLatin1String("held")), qPrintable(step));
            QVERIFY2(sent == (parts[1] == QLatin1String("sent")), qPrintable(step));
        }
    }
}

// A set held back is told with the time until the next trial.
void WriteBackOffTest::heldBackSetsAreTold()
{
    FormFixture f;
    TimedWritesBackend backend(f.backend);
    // The window goes before the backend it was given, however the test ends.
    const auto closeWindow = qScopeGuard([&f] { f.form.reset(); });
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);
    f.form = std::make_unique<TForm1>(&backend);
    QTRY_COMPARE(f.status(), QStringLiteral("USB connected"));
    f.form->RemoteWrites.setClock([&backend] { return backend.now; });
    QStringList told;
    FormRigCommands commands(f.form.get(), [&told](const QString &line) { told << line; });

    tx.setWritesFail(true);
    QVERIFY(!commands.setKeying(true));
    commands.refused("T 1");
    backend.now += std::chrono::milliseconds(200);
    QVERIFY(!commands.setKeying(true));
    commands.refused("T 1");
    QCOMPARE(told,
             (QStringList{"rigctld: refused T 1: the control report was not written",
                          "rigctld: refused T 1: the transmitter is not responding: not sent, next try in 1 s"}));
    QCOMPARE(f.status(), QStringLiteral("USB connected, not responding"));
    QCOMPARE(KeyingOn, uint8_t(0));
}

QTEST_MAIN(WriteBackOffTest)
#include "test_write_backoff.moc"
