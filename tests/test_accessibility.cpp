// SPDX-License-Identifier: GPL-3.0-or-later
// The window and the simulator window as a screen reader meets them, through Qt's
// accessibility interfaces: what each control is called and holds, which label belongs to
// which box, what is told when the status line or the on-air state changes (seen by an
// installed update handler in place of the platform's bridge), the boxes as they open, and
// the simulator window by keyboard.
#include "demo/simulator_window.h"
#include "demo/transmitter_model.h"
#include "form_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#ifdef Q_OS_WIN
#include <windows.h>
#undef MessageBox // windows.h names MessageBoxW so; Application::MessageBox is meant here
#endif

namespace {

// An accessibility event as the handler saw it; the event itself lives only for the call.
struct Seen {
    QPointer<QObject> object;
    QAccessible::Event type;
    QString text; // the new name or value, the message of an announcement
};
std::vector<Seen> seen;

void Record(QAccessibleEvent *event)
{
    Seen s{event->object(), event->type(), {}};
    if (event->type() == QAccessible::NameChanged && event->accessibleInterface())
        s.text = event->accessibleInterface()->text(QAccessible::Name); // the name it changed to
    if (event->type() == QAccessible::ValueChanged)
        s.text = static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event->type() == QAccessible::Announcement)
        s.text = static_cast<QAccessibleAnnouncementEvent *>(event)->message();
#endif
    seen.push_back(s);
}

// The events raised for object, in order, as "Type: text" ("NameChanged: USB connected").
QStringList EventsFor(const QObject *object, const QList<QAccessible::Event> &types)
{
    QStringList events;
    for (const Seen &s : seen) {
        if (s.object != object || !types.contains(s.type))
            continue;
        const char *type = s.type == QAccessible::NameChanged ? "NameChanged"
            : s.type == QAccessible::ValueChanged             ? "ValueChanged"
                                                              : "Announcement";
        events << QLatin1String(type) + QLatin1String(": ") + s.text;
    }
    return events;
}

// What a change is told as: its event and, where Qt has announcements, the announcement.
QStringList Told(const char *type, const QString &text, const QString &announced)
{
    QStringList told{QLatin1String(type) + QLatin1String(": ") + text};
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    told << QLatin1String("Announcement: ") + announced;
#else
    Q_UNUSED(announced);
#endif
    return told;
}
QStringList Told(const char *type, const QString &text)
{
    return Told(type, text, text);
}

const QList<QAccessible::Event> kTold
{
    QAccessible::NameChanged, QAccessible::ValueChanged,
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QAccessible::Announcement
#endif
};

QAccessibleInterface *Iface(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The names of everything below iface, as a screen reader walks it.
QStringList TreeNames(QAccessibleInterface *iface)
{
    QStringList names;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        names << child->text(QAccessible::Name) << TreeNames(child);
    }
    return names;
}

// The demo as it starts: the window on a transmitter model that reports only when it is
// written to, and the model's window beside it.
struct Demo {
    FormFixture f;
    TransmitterModel model{f.backend};
    SimulatorWindow simulator{model};

    Demo()
    {
        model.setReportInterval(std::chrono::milliseconds(0));
        model.plugIn();
        f.start();
        f.form->show();
        simulator.show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QVERIFY(QTest::qWaitForWindowExposed(&simulator));
        seen.clear();
    }
    QWidget *control(const QString &name) const { return f.form->findChild<QWidget *>(name); }
};

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { seen.clear(); }
    void cleanupTestCase() { QAccessible::installUpdateHandler(nullptr); }

    void controlsNamed_data();
    void controlsNamed();
    void labelsTiedToTheirBoxes_data();
    void labelsTiedToTheirBoxes();
    void everythingThatTakesFocusNamed();
    void statusChangesTold_data();
    void statusChangesTold();
    void onAirChangesTold();
    void boxesReadWhenTheyOpen_data();
    void boxesReadWhenTheyOpen();
    void simulatorByKeyboard();
};

// Qt passes accessibility events on only while its platform's bridge is active: on xcb once it
// has joined the accessibility bus, on Windows once a client has asked a window for its
// accessible object, as a screen reader does. The offscreen platform has no bridge.
void AccessibilityTest::initTestCase()
{
    QAccessible::installUpdateHandler(Record);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
#ifdef Q_OS_WIN
    QWidget asked;
    SendMessageW(reinterpret_cast<HWND>(asked.winId()), WM_GETOBJECT, 0, OBJID_CLIENT);
#endif
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 30000);
}

// Where no bridge is active, nothing is passed on to be seen.
#define SKIP_WITHOUT_EVENTS()     \
    if (!QAccessible::isActive()) \
    QSKIP("no accessibility bridge on this platform: its events are not passed on")

void AccessibilityTest::controlsNamed_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("describedAs"); // a word of its description; empty: none needed

    const int edit = QAccessible::EditableText;
    const int combo = QAccessible::ComboBox;
    const int button = QAccessible::Button;
    QTest::newRow("entry") << "Edit1" << edit << "New Frequency"
                           << "1840,00"
                           << "unit";
    QTest::newRow("unit") << "ComboBox3" << combo << "New Frequency unit"
                          << "kHz"
                          << "";
    QTest::newRow("band") << "ComboBox1" << combo << "Band"
                          << "1,8 MHz"
                          << "";
    QTest::newRow("sideband") << "ComboBox2" << combo << "SSB mode"
                              << "USB"
                              << "";
    QTest::newRow("reported frequency") << "Edit2" << edit << "Output Frequency, kHz"
                                        << ""
                                        << "reports";
    QTest::newRow("on air") << "Edit4" << edit << "On air"
                            << ""
                            << "on the air";
    QTest::newRow("set") << "Button1" << button << "Set frequency"
                         << ""
                         << "";
    QTest::newRow("keying") << "Button2" << button << "Keying"
                            << ""
                            << "";
    QTest::newRow("status line") << "StatusBar1" << int(QAccessible::StatusBar) << "USB connected"
                                 << ""
                                 << "connection";
}

// Each control says what it is, whatever it holds; its text is its value, the visible one.
void AccessibilityTest::controlsNamed()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, describedAs);
    Demo demo;
    QAccessibleInterface *iface = Iface(demo.control(control));
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (role != QAccessible::Button)
        QCOMPARE(iface->text(QAccessible::Value), value);
    if (!describedAs.isEmpty())
        QVERIFY2(iface->text(QAccessible::Description).contains(describedAs, Qt::CaseInsensitive),
                 qPrintable(iface->text(QAccessible::Description)));
    if (auto *box = qobject_cast<TComboBox *>(demo.control(control))) {
        // Its list and its edit part are named as the box is, its items by their texts.
        QCOMPARE(Iface(box->view())->text(QAccessible::Name), name);
        QCOMPARE(Iface(box->lineEdit())->text(QAccessible::Name), name);
        QCOMPARE(TreeNames(iface).mid(1, box->count()).join('|'),
                 [&] {
                     QStringList items;
                     for (int i = 0; i < box->count(); ++i)
                         items << box->itemText(i);
                     return items;
                 }()
                     .join('|'));
    }
}

void AccessibilityTest::labelsTiedToTheirBoxes_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");
    QTest::newRow("Band") << "Label1"
                          << "Band"
                          << "ComboBox1";
    QTest::newRow("New Frequency") << "Label2"
                                   << "New Frequency"
                                   << "Edit1";
    QTest::newRow("SSB mode") << "Label3"
                              << "SSB mode"
                              << "ComboBox2";
    QTest::newRow("Output Frequency") << "Label4"
                                      << "Output Frequency"
                                      << "Edit2";
    QTest::newRow("kHz") << "Label5"
                         << "kHz"
                         << "Edit2";
}

// The labels keep their texts and label their boxes.
void AccessibilityTest::labelsTiedToTheirBoxes()
{
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QString, box);
    Demo demo;
    auto *labelWidget = qobject_cast<QLabel *>(demo.control(label));
    QVERIFY(labelWidget);
    QCOMPARE(labelWidget->text(), text);
    QCOMPARE(labelWidget->buddy(), demo.control(box));
    QAccessibleInterface *iface = Iface(labelWidget);
    QCOMPARE(iface->text(QAccessible::Name), text);
    const auto relations = iface->relations(QAccessible::Labelled);
    QVERIFY(std::any_of(relations.begin(), relations.end(),
                        [&](const auto &relation) { return relation.first->object() == demo.control(box); }));
}

// Nothing that can have the focus, in either window, is read as a blank.
void AccessibilityTest::everythingThatTakesFocusNamed()
{
    Demo demo;
    QStringList unnamed;
    int focusable = 0;
    for (QWidget *window : {static_cast<QWidget *>(demo.f.form.get()), static_cast<QWidget *>(&demo.simulator)}) {
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (w->focusPolicy() == Qt::NoFocus)
                continue;
            ++focusable;
            if (Iface(w)->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        }
    }
    QVERIFY(focusable >= 15);
    QCOMPARE(unnamed, QStringList());
    QCOMPARE(Iface(demo.simulator.frequencyValue)->text(QAccessible::Name), QStringLiteral("Frequency: 0.00 kHz"));
    QCOMPARE(Iface(demo.simulator.cableValue)->text(QAccessible::Name), QStringLiteral("USB cable: plugged in"));
}

void AccessibilityTest::statusChangesTold_data()
{
    QTest::addColumn<QString>("cable"); // what happens to it: "pull out", "pull out, plug in"
    QTest::addColumn<QStringList>("told");
    QTest::newRow("pulled out") << "pull out" << Told("NameChanged", "USB not connected");
    QTest::newRow("plugged in again") << "pull out, plug in"
                                      << Told("NameChanged", "USB not connected")
            + Told("NameChanged", "USB connected");
}

// A new status line is told once, with its text as the status line's name; the focus stays.
void AccessibilityTest::statusChangesTold()
{
    SKIP_WITHOUT_EVENTS();
    QFETCH(QString, cable);
    QFETCH(QStringList, told);
    Demo demo;
    QWidget *focus = QApplication::focusWidget();
    for (const QString &step : cable.split(QStringLiteral(", "))) {
        const QString before = demo.f.status();
        if (step == QLatin1String("pull out"))
            demo.model.pullOut();
        else
            demo.model.plugIn();
        QTRY_VERIFY(demo.f.status() != before);
    }
    QCOMPARE(EventsFor(demo.f.form->StatusBar1, kTold), told);
    QCOMPARE(QApplication::focusWidget(), focus);
}

// Keying on and off is told by the on-air box as it changes, and only then: a report that
// repeats the state tells nothing.
void AccessibilityTest::onAirChangesTold()
{
    SKIP_WITHOUT_EVENTS();
    Demo demo;
    TForm1 &form = *demo.f.form;
    form.Edit1->setText(FormFixture::entry(form.Edit1->text()));
    form.activateWindow();
    QTRY_VERIFY(form.isActiveWindow());
    form.Edit1->setFocus();
    form.Button2->click();
    QTRY_COMPARE(form.Edit4->text(), QStringLiteral("ON AIR"));
    form.Button1->click(); // answered with the same on-air state
    QTRY_COMPARE(demo.model.controlReportsReceived(), uint64_t(2));
    QTRY_COMPARE(form.Edit2->text(), QStringLiteral("1840.00"));
    form.Button2->click();
    QTRY_COMPARE(form.Edit4->text(), QString());
    QCOMPARE(EventsFor(form.Edit4, kTold),
             Told("ValueChanged", "ON AIR", "On the air") + Told("ValueChanged", "", "Off the air"));
    QCOMPARE(Iface(form.Edit4)->text(QAccessible::Name), QStringLiteral("On air"));
    // The reported frequency changed once, to "1840.00" as sent: the reports that repeat it
    // leave its text, its caret and the screen reader alone.
    const auto textUpdates = std::count_if(seen.begin(), seen.end(), [&](const Seen &s) {
        return s.object == form.Edit2 && s.type == QAccessible::TextUpdated;
    });
    QCOMPARE(textUpdates, 1);
    QCOMPARE(QApplication::focusWidget(), form.Edit1);
}

void AccessibilityTest::boxesReadWhenTheyOpen_data()
{
    QTest::addColumn<bool>("errorBox");
    QTest::addColumn<QString>("text");
    QTest::newRow("operator message") << false << "Frequency out of band limits.";
    QTest::newRow("error box") << true << "'abc' is not a valid floating point value.";
}

// An opening box is an alert that holds its text, with the focus on its OK button. The box
// runs its own event loop: it is looked at, and closed, from there.
void AccessibilityTest::boxesReadWhenTheyOpen()
{
    SKIP_WITHOUT_EVENTS();
    QFETCH(bool, errorBox);
    QFETCH(QString, text);
    Demo demo;
    Application::SetBoxPresenter(nullptr);
    bool alerted = false;
    int role = -1;
    QStringList tree;
    QString focusName;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || QApplication::focusWidget() != box->button(QMessageBox::Ok))
            return;
        poll.stop();
        alerted = std::any_of(seen.begin(), seen.end(),
                              [&](const Seen &s) { return s.object == box && s.type == QAccessible::Alert; });
        QAccessibleInterface *iface = Iface(box);
        role = iface->role();
        tree = TreeNames(iface) << iface->text(QAccessible::Value) << iface->text(QAccessible::Description);
        focusName = Iface(QApplication::focusWidget())->text(QAccessible::Name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    poll.start(10);
    if (errorBox)
        Application::ShowErrorBox(text);
    else
        QVERIFY(Application::MessageBox(text));
    QVERIFY(alerted);
    QVERIFY2(role == QAccessible::Dialog || role == QAccessible::AlertMessage, qPrintable(QString::number(role)));
    QVERIFY2(tree.contains(text), qPrintable(tree.join('|')));
    QCOMPARE(focusName, QStringLiteral("OK"));
}

// The simulator window by keyboard alone: Tab reaches every value and the cable's button,
// and Space pulls the cable out and plugs it in.
void AccessibilityTest::simulatorByKeyboard()
{
    Demo demo;
    SimulatorWindow &simulator = demo.simulator;
    simulator.activateWindow();
    QTRY_VERIFY(simulator.isActiveWindow());
    simulator.frequencyValue->setFocus(Qt::TabFocusReason);
    QStringList walked;
    for (int i = 0; i < 6; ++i) {
        walked << Iface(QApplication::focusWidget())->text(QAccessible::Name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(walked,
             QStringList({"Frequency: 0.00 kHz", "Sideband: LSB", "On the air: no", "Last control report: none yet",
                          "USB cable: plugged in", "Pull out"}));
    QCOMPARE(QApplication::focusWidget(), simulator.frequencyValue); // round again
    simulator.pullOutButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(simulator.pullOutButton, Qt::Key_Space);
    QTRY_COMPARE(demo.f.status(), QStringLiteral("USB not connected"));
    QTRY_COMPARE(QApplication::focusWidget(), simulator.plugInButton);
    QTest::keyClick(simulator.plugInButton, Qt::Key_Space);
    QTRY_COMPARE(demo.f.status(), QStringLiteral("USB connected"));
}

QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
