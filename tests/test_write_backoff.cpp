// SPDX-License-Identifier: GPL-3.0-or-later
// A transmitter that takes no reports, or takes them slowly, cannot freeze the window through
// clients: while its writes fail or are slow, remote sets are refused without touching it, but
// for one trial after a back-off that grows and for an unkey once a second, all within a
// budget of time; the window's own commands always write; only a quick write that works ends
// it, a status report brings the next trial closer. Through the window's remote commands on a simulated transmitter, on
// a clock of the test's own.
#include "form_fixture.h"

#include "app/form_rig_commands.h"
#include "platform/hid/forwarding_backend.h"

namespace {

// The simulated devices, with every write through them counted, and a time each write takes
// on the test's clock.
class TimedWritesBackend : public ForwardingBackend {
public:
    WriteBackOff::Clock::time_point now{};
    std::chrono::milliseconds writeTime{0};
    int attempts = 0;

    using ForwardingBackend::ForwardingBackend;

protected:
    std::unique_ptr<HidHandle> wrap(std::unique_ptr<HidHandle> handle) override
    {
        return std::make_unique<Handle>(*this, std::move(handle));
    }

private:
    class Handle : public ForwardingHandle {
    public:
        Handle(TimedWritesBackend &backend, std::unique_ptr<HidHandle> inner)
            : ForwardingHandle(std::move(inner)), m_backend(backend)
        {
        }
        int write(const uint8_t *data, size_t size) override
        {
            ++m_backend.attempts; // on the GUI thread, as every write
            m_backend.now += m_backend.writeTime;
            return ForwardingHandle::write(data, size);
        }

    private:
        TimedWritesBackend &m_backend;
    };
};

// The window on a transmitter it has claimed, with every write counted and on the test's clock.
struct BackOffFixture {
    FormFixture f;
    TimedWritesBackend backend{f.backend};
    SimulatedHidDevice &tx = f.backend.plugIn(kVendor, kProduct);

    // The window goes before the backend it was given.
    ~BackOffFixture() { f.form.reset(); }
    bool claimed()
    {
        f.form = std::make_unique<TForm1>(&backend);
        // Every reading of the clock a little later than the one before, as a real clock's.
        f.form->RemoteWrites.setClock([this] { return backend.now += std::chrono::nanoseconds(1); });
        return QTest::qWaitFor([this] { return f.status() == QLatin1String("USB connected"); }, 5000);
    }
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
    // "remote: sent", "window: tried", "window: sent"; "remote T 1" and "remote T 0" key and
    // unkey instead of setting the frequency.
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
    QTest::newRow("a status report brings the trial closer, never ends it")
        << QStringList{"writes fail", "remote: tried", "+1000", "remote: tried", "report",
                       "+999",        "remote: held",  "+1",    "remote: tried", "remote: held"};
    QTest::newRow("slow writes that work count as slow, within a budget") << QStringList{
        "writes take 5000", "remote: sent", "remote: held", "+24999", "remote: held", "+1",    "remote: sent",
        "writes take 0",    "+24999",       "remote: held", "+1",     "remote: held", "+5000", "remote: sent",
        "remote: sent"};
    QTest::newRow("an unkey is tried once a second, within the budget") << QStringList{"writes take 5000",
                                                                                       "remote T 1: sent",
                                                                                       "writes fail",
                                                                                       "remote T 0: held",
                                                                                       "+999",
                                                                                       "remote T 0: held",
                                                                                       "+1",
                                                                                       "remote: held",
                                                                                       "remote T 0: tried",
                                                                                       "+1000",
                                                                                       "remote T 0: held",
                                                                                       "writes take 0",
                                                                                       "writes work",
                                                                                       "+52999",
                                                                                       "remote T 0: held",
                                                                                       "+1",
                                                                                       "remote T 0: sent",
                                                                                       "remote: sent"};
    QTest::newRow("an unkey goes a second after the transmitter takes writes again") << QStringList{"remote T 1: sent",
                                                                                                    "writes take 5000",
                                                                                                    "writes fail",
                                                                                                    "remote T 0: tried",
                                                                                                    "writes take 0",
                                                                                                    "writes work",
                                                                                                    "+999",
                                                                                                    "remote T 0: held",
                                                                                                    "+1",
                                                                                                    "remote T 0: sent",
                                                                                                    "remote T 0: sent",
                                                                                                    "remote: sent"};
    QTest::newRow("a keyed report that failed may have keyed it") << QStringList{
        "writes fail", "remote T 1: tried", "+1000", "remote T 1: tried", "+1000", "remote: held", "remote T 0: tried",
        "+999",        "remote T 0: held",  "+1",    "remote T 0: tried"};
    QTest::newRow("not keyed, an unkey waits as any set")
        << QStringList{"writes fail", "remote: tried", "+1000", "remote: tried", "+1000", "remote T 0: held"};
    QTest::newRow("writes that block: five times their time") << QStringList{
        "writes take 5000", "writes fail", "remote: tried", "+24999", "remote: held", "+1", "remote: tried"};
    QTest::newRow("writes that work cost nothing")
        << QStringList{"remote: sent", "remote: sent", "window: sent", "remote: sent"};
}

void WriteBackOffTest::remoteSetsWaitWhileWritesFail()
{
    QFETCH(QStringList, steps);
    BackOffFixture b;
    FormFixture &f = b.f;
    TimedWritesBackend &backend = b.backend;
    SimulatedHidDevice &tx = b.tx;
    QVERIFY(b.claimed());
    FormRigCommands commands(f.form.get());
    uint8_t reports = 0;

    for (const QString &step : steps) {
        const int before = backend.attempts;
        const auto run = [&](const QString &command) {
            if (command.startsWith(QLatin1String("window"))) {
                f.setFrequency(QStringLiteral("1840,00"));
                return f.status() == QLatin1String("USB connected");
            }
            if (command == QLatin1String("remote T 1") || command == QLatin1String("remote T 0"))
                return commands.setKeying(command.endsWith(QLatin1Char('1')));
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
            const std::vector<uint8_t> report{0xC0, 0xCE, uint8_t(++reports)};
            tx.sendInputReport(report);
            QTRY_COMPARE(f.form->Edit2->text(), FormatKHz(DecodeStatusReport(report.data()).word));
            QVERIFY(f.form->RemoteWrites.failing());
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
    BackOffFixture b;
    FormFixture &f = b.f;
    TimedWritesBackend &backend = b.backend;
    SimulatedHidDevice &tx = b.tx;
    QVERIFY(b.claimed());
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
