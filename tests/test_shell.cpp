// SPDX-License-Identifier: GPL-3.0-or-later
// The application shell: the texts of its boxes, the boxes themselves, guarded handlers
// and the entry.
#include "app/main.h"
#include "bytes.h"
#include "link/reports.h"
#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/hid/simulated_backend.h"
#include "platform/termination.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <vector>

using Application::BoxRequest;
using Thrower = std::function<void()>;
Q_DECLARE_METATYPE(Thrower)

namespace {

// Records the boxes that would be shown instead of showing them.
struct BoxRecorder {
    std::vector<BoxRequest> boxes;
    BoxRecorder()
    {
        Application::SetBoxPresenter([this](const BoxRequest &box) { boxes.push_back(box); });
    }
    ~BoxRecorder() { Application::SetBoxPresenter(nullptr); }
};

// Counts every window that is shown while it exists.
struct ShownWindows : QObject {
    int count = 0;
    ShownWindows() { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            ++count;
        return false;
    }
};

// What a real box showed, read from inside its own event loop.
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
    bool found = false;
};

// Waits (inside the box's loop) for the modal box, notes what it shows and presses OK.
void pressOkWhenShown(SeenBox &seen)
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen = {box->windowTitle(),    box->text(),         box->icon(), box->standardButtons(),
                box->windowModality(), box->parentWidget(), true};
        box->button(QMessageBox::Ok)->click();
        poll->deleteLater();
        poll->stop();
    });
    poll->start(10);
}

struct RunOutcome {
    int result = -1;
    bool loopOutlived = false; // the watchdog had to end the loop
};

// Application::Run with this factory. Should the loop outlive what ought to end it, a
// watchdog ends it and says so.
RunOutcome runProgram(const std::function<QWidget *()> &createMainForm)
{
    char name[] = "test_shell";
    char *argv[] = {name, nullptr};
    RunOutcome outcome;
    QObject watchdog;
    QTimer::singleShot(std::chrono::seconds(20), &watchdog, [&outcome] {
        outcome.loopOutlived = true;
        QCoreApplication::quit();
    });
    outcome.result = Application::Run(1, argv, createMainForm);
    return outcome;
}

#ifdef Q_OS_UNIX
using Signals = QList<int>;

// The window, raising signals at the start of its destruction, while it still holds the
// transmitter: the moment the program has closed and not yet given the transmitter back.
class SignalledOnDestruction : public TForm1 {
public:
    SignalledOnDestruction(HidBackend *backend, Signals raised, std::function<void()> beforeRaising)
        : TForm1(backend), m_raised(std::move(raised)), m_beforeRaising(std::move(beforeRaising))
    {
    }
    ~SignalledOnDestruction() override
    {
        m_beforeRaising();
        for (int signal : m_raised)
            std::raise(signal);
    }

private:
    Signals m_raised;
    std::function<void()> m_beforeRaising;
};

// A test that raised signals leaves no request behind for the next one, whatever it found.
struct ForgetRequests {
    ~ForgetRequests() { Termination::Forget(); }
};

// The window on a simulated transmitter, run to its end by a request to end the program.
struct EndedRun {
    ForgetRequests forget;
    SimulatedHidBackend backend;
    SimulatedHidDevice &tx = backend.plugIn(0x16C0, 0x05DF);
    QPointer<TForm1> form;
    RunOutcome outcome;

    // What every request to end leaves behind: exit code 0, the loop ended by the close and
    // not by the watchdog, the window gone, the transmitter given back, nothing sent.
    void verifyCleanClose() const
    {
        QCOMPARE(outcome.result, 0);
        QVERIFY(!outcome.loopOutlived);
        QVERIFY(form.isNull());
        QVERIFY(!tx.isOpen());
        QCOMPARE(tx.writes(), Reports{});
    }
};

// When a request to end comes, as seen from the start of Run.
enum class RequestStage { BeforeRun, BeforeTheWindowIsCreated, AfterItIsCreated };
#endif

} // namespace

#ifdef Q_OS_UNIX
Q_DECLARE_METATYPE(RequestStage)
#endif

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void errorBoxText_data();
    void errorBoxText();
    void titleFromPath_data();
    void titleFromPath();
    void titleOfThisProcess();
    void guardedShowsTheErrorAndTheLoopGoesOn_data();
    void guardedShowsTheErrorAndTheLoopGoesOn();
    void guardedPassesArgumentsAndResults();
    void realBoxes_data();
    void realBoxes();
    void runWithAFailingFactory_data();
    void runWithAFailingFactory();
    void runUntilTheMainFormCloses();
#ifdef Q_OS_UNIX
    void terminationSignalClosesTheWindow_data();
    void terminationSignalClosesTheWindow();
    void terminationBeforeTheWindowIsShown_data();
    void terminationBeforeTheWindowIsShown();
    void terminationWithTheMessageOpenSendsNothing_data();
    void terminationWithTheMessageOpenSendsNothing();
    void terminationIsNoOk();
#endif
};

void ShellTest::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter") << "'abc' is not a valid floating point value"
                            << "'abc' is not a valid floating point value.";
    QTest::newRow("digit") << "Error 5"
                           << "Error 5.";
    QTest::newRow("slash (0x2F)") << "a/"
                                  << "a/.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("space") << "trailing "
                           << "trailing ";
    QTest::newRow("closing parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("hyphen") << "a-"
                            << "a-";
    QTest::newRow("quotation mark") << "say \""
                                    << "say \"";
    QTest::newRow("hash") << "#"
                          << "#";
    QTest::newRow("control character") << "line\n"
                                       << "line\n";
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("Fehler: ungültig ä")
                                      << QString::fromUtf8("Fehler: ungültig ä.");
    QTest::newRow("non-ASCII symbol") << QString::fromUtf8("10 Ω") << QString::fromUtf8("10 Ω.");
    QTest::newRow("empty") << QString() << QString();
}

void ShellTest::errorBoxText()
{
    QFETCH(QString, message);
    QTEST(Application::ErrorBoxText(message), "shown");
}

void ShellTest::titleFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("folder and extension") << "/usr/bin/DRM-Tx.Exe"
                                          << "Drm-tx";
    QTest::newRow("cut before the first dot") << "/opt/Prog.tar.gz"
                                              << "Prog";
    QTest::newRow("dot in a folder") << "/opt/v1.2/drm-tx-control"
                                     << "drm-tx-control";
    QTest::newRow("no folder") << "TEST"
                               << "Test";
    QTest::newRow("first character kept") << "/x/abC"
                                          << "abc";
    QTest::newRow("one character") << "/x/q.exe"
                                   << "q";
    QTest::newRow("leading dot") << "/x/.hidden"
                                 << "";
#ifdef Q_OS_WIN
    QTest::newRow("Windows folders") << "C:\\Program Files\\drm-tx-control\\drm-tx-control.exe"
                                     << "drm-tx-control";
    QTest::newRow("Windows capitals") << "C:\\Tools\\DRM-TX-CONTROL.EXE"
                                      << "Drm-tx-control";
    QTest::newRow("both slashes") << "C:/Program Files\\x.y/Prog.exe"
                                  << "Prog";
#endif
    QTest::newRow("non-ASCII") << QString::fromUtf8("/x/ÄÖÜ.bin") << QString::fromUtf8("Äöü");
}

void ShellTest::titleFromPath()
{
    QFETCH(QString, path);
    QTEST(Application::TitleFromPath(path), "title");
}

void ShellTest::titleOfThisProcess()
{
    QCOMPARE(Application::Title(), QStringLiteral("test_shell"));
}

void ShellTest::guardedShowsTheErrorAndTheLoopGoesOn_data()
{
    QTest::addColumn<Thrower>("thrower");
    QTest::addColumn<QString>("text");

    QTest::newRow("Exception") << Thrower([] { throw Exception("Something failed"); }) << "Something failed.";
    QTest::newRow("EConvertError") << Thrower([] { throw EConvertError("'abc' is not a valid floating point value"); })
                                   << "'abc' is not a valid floating point value.";
    QTest::newRow("EOverflow") << Thrower([] { throw EOverflow("Floating point overflow"); })
                               << "Floating point overflow.";
    QTest::newRow("Exception ending in a full stop") << Thrower([] { throw Exception("Done."); }) << "Done.";
    QTest::newRow("Exception without message") << Thrower([] { throw Exception(); }) << "";
    QTest::newRow("std::runtime_error") << Thrower([] { throw std::runtime_error("not ours"); }) << "";
    QTest::newRow("an int") << Thrower([] { throw 42; }) << "";
}

void ShellTest::guardedShowsTheErrorAndTheLoopGoesOn()
{
    QFETCH(Thrower, thrower);
    BoxRecorder recorder;
    bool after = false;
    QObject context;
    QTimer::singleShot(0, &context, Application::Guarded(thrower));
    QTimer::singleShot(0, &context, [&after] { after = true; });

    QTRY_VERIFY(after);
    QCOMPARE(recorder.boxes.size(), size_t(1));
    const BoxRequest &box = recorder.boxes.front();
    QCOMPARE(box.kind, BoxRequest::ErrorBox);
    QTEST(box.text, "text");
    QCOMPARE(box.title, Application::Title());
    QCOMPARE(box.icon, QMessageBox::Critical);
}

void ShellTest::guardedPassesArgumentsAndResults()
{
    BoxRecorder recorder;
    QTimer timer;
    QString received;
    QObject::connect(&timer, &QObject::objectNameChanged,
                     Application::Guarded([&received](const QString &name) { received = name; }));
    bool called = false;
    QObject::connect(&timer, &QObject::objectNameChanged, Application::Guarded([&called] { called = true; }));
    timer.setObjectName("HIDCtl");
    QCOMPARE(received, QStringLiteral("HIDCtl"));
    QVERIFY(called);

    auto enumerate = Application::Guarded([](int index) -> bool {
        if (index > 0)
            throw Exception("stop");
        return true;
    });
    QCOMPARE(enumerate(0), true);
    QCOMPARE(recorder.boxes.size(), size_t(0));
    QCOMPARE(enumerate(1), false);
    QCOMPARE(recorder.boxes.size(), size_t(1));
    QCOMPARE(recorder.boxes.front().text, QStringLiteral("stop."));
}

void ShellTest::realBoxes_data()
{
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");

    QTest::newRow("operator message") << false << "Frequency out of band limits."
                                      << "Error"
                                      << "Frequency out of band limits." << int(QMessageBox::NoIcon);
    QTest::newRow("error box") << true << "'abc' is not a valid floating point value"
                               << "test_shell"
                               << "'abc' is not a valid floating point value." << int(QMessageBox::Critical);
    QTest::newRow("empty error box") << true << QString() << "test_shell" << QString() << int(QMessageBox::Critical);
}

// The real box over an active window: what it shows, that the caller goes on only after
// OK, and that the window and its focus are back afterwards.
void ShellTest::realBoxes()
{
    QFETCH(bool, errorBox);
    QFETCH(QString, message);

    QWidget window;
    auto *edit = new QLineEdit(&window);
    new QLineEdit(&window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);

    SeenBox seen;
    pressOkWhenShown(seen);
    bool ok = true;
    if (errorBox)
        Application::ShowErrorBox(message);
    else
        ok = Application::MessageBox(message);

    QVERIFY(ok);

    QVERIFY(seen.found); // the call returned only after OK was pressed
    QTEST(seen.title, "title");
    QTEST(seen.text, "text");
    QTEST(int(seen.icon), "icon");
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    QCOMPARE(seen.parent, &window);
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    QTRY_COMPARE(QApplication::focusWidget(), edit);
}

void ShellTest::runWithAFailingFactory_data()
{
    QTest::addColumn<Thrower>("thrower");
    QTest::addColumn<QString>("text");

    QTest::newRow("Exception") << Thrower([] { throw Exception("Cannot create the window"); })
                               << "Cannot create the window.";
    QTest::newRow("any other object") << Thrower([] { throw std::logic_error("x"); }) << "";
}

void ShellTest::runWithAFailingFactory()
{
    QFETCH(Thrower, thrower);
    BoxRecorder recorder;
    ShownWindows shown;
    char name[] = "test_shell";
    char *argv[] = {name, nullptr};

    const int result = Application::Run(1, argv, [&thrower]() -> QWidget * {
        auto half = std::make_unique<QWidget>();
        thrower();
        return half.release();
    });

    QCOMPARE(result, 0);
    QCOMPARE(recorder.boxes.size(), size_t(1));
    QCOMPARE(recorder.boxes.front().kind, BoxRequest::ErrorBox);
    QTEST(recorder.boxes.front().text, "text");
    QCOMPARE(shown.count, 0);
}

// The loop ends when the main form closes, even while another window is open; the form is
// deleted before Run returns.
void ShellTest::runUntilTheMainFormCloses()
{
    BoxRecorder recorder;
    QWidget other;
    other.show();
    QPointer<QWidget> form;
    bool wasShown = false;

    const RunOutcome run = runProgram([&]() -> QWidget * {
        form = new QWidget;
        QTimer::singleShot(0, form, [&] {
            wasShown = form->isVisible();
            form->close();
        });
        return form;
    });

    QCOMPARE(run.result, 0);
    QVERIFY(!run.loopOutlived);
    QVERIFY(wasShown);
    QVERIFY(form.isNull());
    QCOMPARE(recorder.boxes.size(), size_t(0));
    QCOMPARE(QApplication::windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("drm-tx-control"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("test_shell"));
}

#ifdef Q_OS_UNIX
void ShellTest::terminationSignalClosesTheWindow_data()
{
    QTest::addColumn<Signals>("whileOpen");
    QTest::addColumn<Signals>("whileDestroyed");

    QTest::newRow("SIGTERM") << Signals{SIGTERM} << Signals{};
    QTest::newRow("SIGINT") << Signals{SIGINT} << Signals{};
    QTest::newRow("SIGHUP") << Signals{SIGHUP} << Signals{};
    QTest::newRow("SIGTERM twice in a row") << Signals{SIGTERM, SIGTERM} << Signals{};
    QTest::newRow("SIGTERM, SIGINT and SIGHUP in a row") << Signals{SIGTERM, SIGINT, SIGHUP} << Signals{};
    QTest::newRow("SIGTERM, again as the window is destroyed") << Signals{SIGTERM} << Signals{SIGTERM};
    QTest::newRow("SIGINT, then SIGHUP and SIGTERM as the window is destroyed")
        << Signals{SIGINT} << Signals{SIGHUP, SIGTERM};
}

// Asked to end from outside, the program closes its window as the close button does: the
// window is destroyed, which gives the transmitter back, and the exit code is 0. Further
// requests, also while the window is being destroyed, end in the same close.
void ShellTest::terminationSignalClosesTheWindow()
{
    QFETCH(Signals, whileOpen);
    QFETCH(Signals, whileDestroyed);
    EndedRun ended;
    BoxRecorder recorder;
    bool claimed = false;
    bool claimedAtDestruction = false;

    ended.outcome = runProgram([&]() -> QWidget * {
        ended.form = new SignalledOnDestruction(&ended.backend, whileDestroyed,
                                                [&] { claimedAtDestruction = ended.tx.isOpen(); });
        // After the first device notification, which was queued before this.
        QTimer::singleShot(0, ended.form, [&] {
            claimed = ended.tx.isOpen();
            for (int signal : whileOpen)
                std::raise(signal);
        });
        return ended.form;
    });

    QVERIFY(claimed);
    QVERIFY(claimedAtDestruction);
    QVERIFY(recorder.boxes.empty());
    ended.verifyCleanClose();
}

void ShellTest::terminationBeforeTheWindowIsShown_data()
{
    QTest::addColumn<RequestStage>("stage");
    QTest::newRow("before Run") << RequestStage::BeforeRun;
    QTest::newRow("while the window is created, before it") << RequestStage::BeforeTheWindowIsCreated;
    QTest::newRow("while the window is created, after it") << RequestStage::AfterItIsCreated;
}

// A request that comes before the window is shown ends the program with 0 without showing
// it: the window never claims the transmitter only to close again.
void ShellTest::terminationBeforeTheWindowIsShown()
{
    QFETCH(RequestStage, stage);
    EndedRun ended;
    BoxRecorder recorder;
    ShownWindows shown;
    bool created = false;

    if (stage == RequestStage::BeforeRun) {
        Termination::CatchSignals();
        std::raise(SIGTERM);
    }
    ended.outcome = runProgram([&]() -> QWidget * {
        if (stage == RequestStage::BeforeTheWindowIsCreated)
            std::raise(SIGINT);
        ended.form = new TForm1(&ended.backend);
        created = true;
        if (stage == RequestStage::AfterItIsCreated)
            std::raise(SIGHUP);
        return ended.form;
    });

    QCOMPARE(created, stage != RequestStage::BeforeRun);
    QCOMPARE(shown.count, 0);
    QVERIFY(recorder.boxes.empty());
    QVERIFY(!Termination::Requested()); // answered: the next run starts afresh
    ended.verifyCleanClose();
}

void ShellTest::terminationWithTheMessageOpenSendsNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("reported"); // the transmitter has reported 7100.00 before
    QTest::newRow("SIGTERM, nothing reported yet") << SIGTERM << false;
    QTest::newRow("SIGINT, 7100.00 reported") << SIGINT << true;
    QTest::newRow("SIGHUP, 7100.00 reported") << SIGHUP << true;
}

// An entry out of its band opens the refusal message; a request to end while it is open is
// no OK: the command is abandoned, so neither the transmitter's last frequency nor word 0
// goes out, and the window closes and gives the transmitter back.
void ShellTest::terminationWithTheMessageOpenSendsNothing()
{
    QFETCH(int, signal);
    QFETCH(bool, reported);
    ControlReport = {};
    KeyingOn = 0;
    ReportedFrequency = 0;
    EndedRun ended;
    SimulatedHidDevice &tx = ended.tx;
    QString refusal;

    ended.outcome = runProgram([&]() -> QWidget * {
        TForm1 *form = new TForm1(&ended.backend);
        ended.form = form;
        // Steps, each once its condition holds, polled by whichever loop runs: the window's
        // or the message's own.
        auto *poll = new QTimer(form);
        QObject::connect(poll, &QTimer::timeout, form, [&, form, poll, step = 0]() mutable {
            if (step == 0 && tx.isOpen()) {
                if (reported)
                    tx.sendInputReport({0x70, 0xD5, 0x0A});
                ++step;
            } else if (step == 1 && (!reported || form->Edit2->text() == QLatin1String("7100.00"))) {
                form->Edit1->setText(QStringLiteral("5000")); // on "1,8 MHz", in kHz
                QMetaObject::invokeMethod(form->Button1, &QAbstractButton::click, Qt::QueuedConnection);
                ++step;
            } else if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                       step == 2 && box && box->isVisible()) {
                refusal = box->text();
                ++step;
                poll->stop();
                std::raise(signal);
            }
        });
        poll->start(10);
        return form;
    });

    QCOMPARE(refusal, QStringLiteral("Frequency out of range. Set frequency between 1840 and 2000 kHz"));
    QVERIFY(!QApplication::activeModalWidget());
    ended.verifyCleanClose();
}

// The operator's message tells its caller that a request to end closed it, and once one has
// come, neither it nor the error box opens to wait for an OK.
void ShellTest::terminationIsNoOk()
{
    ForgetRequests forget;
    Termination::CatchSignals();
    std::vector<BoxRequest> shown;
    bool raiseWhileOpen = true;
    Application::SetBoxPresenter([&](const BoxRequest &box) {
        shown.push_back(box);
        if (raiseWhileOpen)
            std::raise(SIGTERM);
    });
    const bool closedByTheRequest = Application::MessageBox(QStringLiteral("open"));
    raiseWhileOpen = false;
    const bool afterTheRequest = Application::MessageBox(QStringLiteral("after"));
    Application::ShowErrorBox(QStringLiteral("error after"));
    const size_t shownAfter = shown.size();
    Termination::Forget();
    const bool answeredAgain = Application::MessageBox(QStringLiteral("again"));
    Application::SetBoxPresenter(nullptr);

    QVERIFY(!closedByTheRequest);
    QVERIFY(!afterTheRequest);
    QCOMPARE(shownAfter, size_t(1));
    QVERIFY(answeredAgain);
    QCOMPARE(shown.size(), size_t(2));
}
#endif

QTEST_MAIN(ShellTest)
#include "test_shell.moc"
