// SPDX-License-Identifier: GPL-3.0-or-later
// drmtx-bench: what the program costs, measured side by side in one run on the simulated
// transmitter and set against its limits. Prints a Markdown table (docs/performance.md).
//   drmtx-bench [--brief] [--reports N] [--idle-ms MS] [--startups N]
// --brief: small sizes (a few seconds in all), to see that every measurement ends; its
// figures mean little.
// Start-up, idle load and memory are measured in child processes of this same program
// (--child form|bare), so that each one starts from nothing.
#include "app/main.h"
#include "link/bands.h"
#include "link/reports.h"
#include "platform/convert.h"
#include "platform/hid/simulated_backend.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kVendor = 0x16C0;
constexpr uint16_t kProduct = 0x05DF;

// ---- Process figures ----------------------------------------------------------------

long statusField(const QString &path, const char *field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').front().toLong();
    }
    return 0;
}

long residentKiB()
{
    return statusField(QStringLiteral("/proc/self/status"), "VmRSS:");
}

// Context switches of all threads of this process: every time one of them went to sleep or
// was put aside, so every wake-up.
long wakeUps()
{
    long sum = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QStringLiteral("/proc/self/task/%1/status").arg(task);
        sum += statusField(path, "voluntary_ctxt_switches:") + statusField(path, "nonvoluntary_ctxt_switches:");
    }
    return sum;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- A backend that counts the reader's reads ---------------------------------------

std::atomic<long> g_reads{0};

class CountingHandle : public HidHandle {
public:
    explicit CountingHandle(std::unique_ptr<HidHandle> inner) : m_inner(std::move(inner)) {}
    int read(uint8_t *buf, size_t size, int timeoutMs) override
    {
        ++g_reads;
        return m_inner->read(buf, size, timeoutMs);
    }
    int write(const uint8_t *data, size_t size) override { return m_inner->write(data, size); }

private:
    std::unique_ptr<HidHandle> m_inner;
};

class CountingBackend : public HidBackend {
public:
    explicit CountingBackend(HidBackend &inner) : m_inner(inner)
    {
        connect(&inner, &HidBackend::devicesChanged, this, &HidBackend::devicesChanged);
    }
    bool available() const override { return m_inner.available(); }
    std::vector<HidDeviceInfo> enumerate() override { return m_inner.enumerate(); }
    std::unique_ptr<HidHandle> open(const HidDeviceInfo &device) override
    {
        std::unique_ptr<HidHandle> handle = m_inner.open(device);
        return handle ? std::make_unique<CountingHandle>(std::move(handle)) : nullptr;
    }

private:
    HidBackend &m_inner;
};

// Runs the event loop until done() holds. A measurement that has not ended after two
// minutes never will: the program says which one and ends with 1.
template <class Done>
void runUntil(Done done, const char *what)
{
    QTimer tick; // a wake-up now and then, in case the last event changed nothing visible
    tick.start(5);
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 120000) {
            std::fprintf(stderr, "drmtx-bench: %s did not end within 2 minutes\n", what);
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

class PaintSpy : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// ---- Child: start-up, then idle -----------------------------------------------------

// Prints "ready" once the window has been painted (and, for the form, says "USB connected"),
// then idles for idleMs and prints "idle <cpu s> <wall s> <reads> <wake-ups> <VmRSS KiB>".
int child(int argc, char **argv, bool form, int idleMs)
{
    QApplication app(argc, argv);
    SimulatedHidBackend simulated;
    CountingBackend counting(simulated);
    std::unique_ptr<QWidget> window;
    TForm1 *tform = nullptr;
    if (form) {
        simulated.plugIn(kVendor, kProduct);
        window = std::make_unique<TForm1>(&counting);
        tform = static_cast<TForm1 *>(window.get());
    } else {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Bare window"));
        window->resize(298, 266); // the size of the main window
    }
    PaintSpy spy;
    window->installEventFilter(&spy);
    window->show();
    runUntil(
        [&] { return spy.painted && (!tform || tform->StatusBar1->SimpleText() == QLatin1String("USB connected")); },
        "the child's start-up");
    std::printf("ready\n");
    std::fflush(stdout);
    if (idleMs <= 0)
        return 0;

    const long reads0 = g_reads, wake0 = wakeUps();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(idleMs, &app, &QCoreApplication::quit);
    app.exec();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    std::printf("idle %.6f %.6f %ld %ld %ld\n", cpuSeconds() - cpu0, seconds, long(g_reads) - reads0, wakeUps() - wake0,
                residentKiB());
    std::fflush(stdout);
    return 0;
}

// ---- Parent: the measurements -------------------------------------------------------

struct ChildRun {
    bool ok = false; // it came up, gave its figures and ended with 0
    double startupMs = 0;
    double cpuShare = 0, readsPerSecond = 0, wakeUpsPerSecond = 0;
    long rssKiB = 0;
};

ChildRun runChild(const QString &kind, int idleMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), kind, QStringLiteral("--idle-ms"), QString::number(idleMs)});
    ChildRun run;
    QByteArray line;
    while (!line.startsWith("ready")) {
        if (!process.canReadLine() && !process.waitForReadyRead(30000))
            break;
        if (process.canReadLine())
            line = process.readLine();
    }
    run.startupMs = double(timer.nsecsElapsed()) / 1e6;
    const bool ready = line.startsWith("ready");
    if (!process.waitForFinished(idleMs + 30000))
        process.kill();
    process.waitForFinished();
    const bool ended = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const QList<QByteArray> idle = process.readAll().trimmed().split(' ');
    const bool figures = idleMs <= 0 || (idle.size() == 6 && idle[0] == "idle");
    if (idleMs > 0 && figures) {
        const double wall = idle[2].toDouble();
        run.cpuShare = idle[1].toDouble() / wall;
        run.readsPerSecond = idle[3].toDouble() / wall;
        run.wakeUpsPerSecond = idle[4].toDouble() / wall;
        run.rssKiB = idle[5].toLong();
    }
    run.ok = ready && ended && figures;
    if (!run.ok)
        std::fprintf(stderr, "drmtx-bench: the %s child failed (%s)\n", qPrintable(kind),
                     !ready       ? "never ready"
                         : !ended ? "did not end with 0"
                                  : "no idle figures");
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Status reports through reader, hand-over, DeviceData and display. The device makes each
// report as it is read, so that the reader never waits for it (its queue holds only 64).
// shown: the window is on screen and repaints the displays; otherwise only their texts change.
double reportsPerSecond(int reports, bool shown)
{
    SimulatedHidBackend backend;
    SimulatedHidDevice &tx = backend.plugIn(kVendor, kProduct);
    TForm1 form(&backend);
    if (shown)
        form.show();
    runUntil([&] { return tx.isOpen(); }, "the window's claim of the transmitter");
    int handled = 0;
    QObject::connect(form.Edit2, &QLineEdit::textChanged, [&] { ++handled; });
    int made = 0; // on the reader's thread
    QElapsedTimer timer;
    timer.start();
    tx.setInputSource([&]() -> std::optional<std::vector<uint8_t>> {
        if (made == reports)
            return std::nullopt;
        ++made; // each word differs from the one before
        return std::vector<uint8_t>{uint8_t(made), uint8_t(made >> 8), uint8_t((made >> 16) & 0x3F)};
    });
    runUntil([&] { return handled == reports; }, "the status reports");
    return reports / (double(timer.nsecsElapsed()) / 1e9);
}

// The floor under any synchronous hand-over: a thread that posts a call to the GUI thread and
// waits until it has run, with nothing else to do on either side.
double bareHandOversPerSecond(int handOvers)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
    int served = 0; // touched on the GUI thread only
    QObject context;
    QElapsedTimer timer;
    timer.start();
    std::thread poster([&] {
        for (int i = 0; i < handOvers; ++i) {
            std::unique_lock lock(mutex);
            pending = true;
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    ++served;
                    std::lock_guard l(mutex);
                    pending = false;
                    changed.notify_all();
                },
                Qt::QueuedConnection);
            changed.wait(lock, [&] { return !pending; });
        }
    });
    runUntil([&] { return served == handOvers; }, "the bare hand-overs");
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    poster.join();
    return handOvers / seconds;
}

// Button1Click with no transmitter attached: conversion, band decision, echo, control report.
double setFrequencyNs(int clicks)
{
    SimulatedHidBackend backend; // nothing attached: no device I/O
    TForm1 form(&backend);
    runUntil([&] { return form.StatusBar1->SimpleText() == QLatin1String("USB not connected"); },
             "the window's start without a transmitter");
    const QString entries[] = {QStringLiteral("1840"), QStringLiteral("1999")};
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < clicks; ++i) {
        form.Edit1->setText(entries[i % 2]);
        form.Button1Click(&form);
    }
    return double(timer.nsecsElapsed()) / clicks;
}

double conversionNs(int runs)
{
    const QString text = QStringLiteral("18111,03");
    uint64_t sink = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        sink += AcceptedFrequencyWord(TextToDecimal(text, u','), 0, 4).value_or(0);
    const double ns = double(timer.nsecsElapsed()) / runs;
    if (sink != uint64_t(runs) * 1811103)
        std::fprintf(stderr, "unexpected word\n");
    return ns;
}

int optionValue(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool brief = args.contains(QStringLiteral("--brief"));
    const int idleMs = optionValue(args, QStringLiteral("--idle-ms"), brief ? 300 : 5000);
    if (args.size() >= 2 && args[0] == QLatin1String("--child"))
        return child(argc, argv, args[1] == QLatin1String("form"), idleMs);
    const int reports = optionValue(args, QStringLiteral("--reports"), brief ? 2000 : 200000);
    const int startups = optionValue(args, QStringLiteral("--startups"), brief ? 1 : 11);
    const int clicks = brief ? 2000 : 20000;
    const int conversions = brief ? 20000 : 200000;

    QApplication app(argc, argv);
    const double perSecond = reportsPerSecond(reports, true);
    const double hiddenPerSecond = reportsPerSecond(reports, false);
    const double bareHandOvers = bareHandOversPerSecond(reports);
    // Short loops: the best of five runs, the one least disturbed by the rest of the machine.
    double clickNs = 1e12, convertNs = 1e12;
    for (int run = 0; run < 5; ++run) {
        clickNs = std::min(clickNs, setFrequencyNs(clicks));
        convertNs = std::min(convertNs, conversionNs(conversions));
    }

    bool childrenOk = true;
    const auto runChecked = [&](const QString &kind, int ms) {
        const ChildRun run = runChild(kind, ms);
        childrenOk = childrenOk && run.ok;
        return run;
    };
    std::vector<double> formStart, bareStart;
    for (int i = 0; i < startups; ++i) {
        bareStart.push_back(runChecked(QStringLiteral("bare"), 0).startupMs);
        formStart.push_back(runChecked(QStringLiteral("form"), 0).startupMs);
    }
    const ChildRun bareIdle = runChecked(QStringLiteral("bare"), idleMs);
    const ChildRun formIdle = runChecked(QStringLiteral("form"), idleMs);
    const double bareMs = median(bareStart), formMs = median(formStart);

    std::printf("| Figure | Measured | Against | Goal |\n|---|---|---|---|\n");
    std::printf("| Status reports through reader, hand-over, DeviceData, display | %.0f /s | USB limit 1000 /s: %.1fx "
                "| at least 20x |\n",
                perSecond, perSecond / 1000);
    std::printf("| The same, window hidden (no repaint) | %.0f /s | USB limit 1000 /s: %.1fx | |\n", hiddenPerSecond,
                hiddenPerSecond / 1000);
    std::printf("| Bare hand-over to the GUI thread and back, no handler (the floor) | %.0f /s | USB limit 1000 /s: "
                "%.1fx | |\n",
                bareHandOvers, bareHandOvers / 1000);
    std::printf("| One \"Set frequency\" (Button1Click, no device I/O; best of 5) | %.2f us | | |\n", clickNs / 1000);
    std::printf("| One entry conversion and band decision (\"18111,03\" kHz; best of 5) | %.0f ns | | |\n", convertNs);
    std::printf(
        "| Start-up to \"USB connected\" and painted (median of %d) | %.1f ms | bare Qt window %.1f ms: %.2fx | |\n",
        startups, formMs, bareMs, formMs / bareMs);
    std::printf("| Idle, attached: reader reads | %.1f /s | | 10 /s |\n", formIdle.readsPerSecond);
    std::printf("| Idle, attached: wake-ups of all threads | %.1f /s | bare window %.1f /s | |\n",
                formIdle.wakeUpsPerSecond, bareIdle.wakeUpsPerSecond);
    std::printf("| Idle, attached: CPU share (over %.1f s) | %.3f %% | bare window %.3f %% | |\n", idleMs / 1000.0,
                formIdle.cpuShare * 100, bareIdle.cpuShare * 100);
    std::printf("| Resident memory (VmRSS) after idling | %ld KiB | bare window %ld KiB: %.2fx | |\n", formIdle.rssKiB,
                bareIdle.rssKiB, double(formIdle.rssKiB) / double(std::max(1L, bareIdle.rssKiB)));
    return childrenOk ? 0 : 1;
}
