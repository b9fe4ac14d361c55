// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as its form description builds it, before and right after it is shown.
#include "app/main.h"
#include "platform/application.h"
#include "platform/hid/simulated_backend.h"

#include <QApplication>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// A window on a simulated backend whose boxes are recorded instead of shown.
struct Window {
    // Declared before the form, which is given a pointer to it, so the backend outlives the form.
    SimulatedHidBackend backend;
    std::vector<Application::BoxRequest> boxes;
    std::unique_ptr<TForm1> form;

    // The order matters: the presenter and the simulated device are in place before the form is
    // built, so a box raised by its constructor is recorded too. The presenter keeps a pointer to
    // this object, which therefore must not move.
    explicit Window(bool transmitter)
    {
        Application::SetBoxPresenter([this](const Application::BoxRequest &b) { boxes.push_back(b); });
        if (transmitter)
            backend.plugIn(0x16C0, 0x05DF);
        form = std::make_unique<TForm1>(&backend);
    }
    // The form goes first, while its boxes can still be recorded; then the presenter is cleared,
    // because it would otherwise point to a destroyed object when the next test runs.
    ~Window()
    {
        form.reset();
        Application::SetBoxPresenter(nullptr);
    }
    // Searches by object name at any depth, so labels inside a panel are found as well. Gives null
    // for an unknown name.
    QWidget *control(const QString &name) const { return form->findChild<QWidget *>(name); }
};

// Tries one kind after another, since the widgets have no common way to ask for their text. Any
// other kind gives an empty text.
QString shownText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *button = qobject_cast<QPushButton *>(w))
        return button->text();
    if (auto *box = qobject_cast<QComboBox *>(w))
        return box->currentText();
    if (auto *bar = qobject_cast<TStatusBar *>(w))
        return bar->SimpleText();
    return QString();
}

// Keeps the order of the widgets; comparing names makes a failed check readable, where pointers
// would not be.
QStringList names(const QList<QWidget *> &widgets)
{
    QStringList result;
    for (QWidget *w : widgets)
        result << w->objectName();
    return result;
}

const QStringList kBands{"1,8 MHz", "3,5 MHz", "7 MHz", "14 MHz", "18 MHz", "21 MHz", "24 MHz", "28 MHz"};
// Serves both as the expected order and as the filter for the focus chain, which holds other
// widgets too.
const QStringList kTabOrder{"Edit2", "Edit1", "Button1", "Button2", "Edit4", "ComboBox1", "ComboBox2", "ComboBox3"};

} // namespace

// Each test, and each row of a table, builds a fresh window, so no state passes from one to the
// next.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void windowSettings();
    void creationAndStackingOrder();
    void tabOrder();
    void focusAtStart();
};

void WindowTest::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("items");

    // The form's object name; the "parent" column is compared with the object name of the parent
    // widget.
    const QString window = "TForm1";
    QTest::newRow("Panel2") << "Panel2"
                            << "TPanel" << window << QRect(16, 168, 273, 65) << "" << true << QStringList();
    QTest::newRow("Panel1") << "Panel1"
                            << "TPanel" << window << QRect(16, 0, 273, 161) << "" << true << QStringList();
    QTest::newRow("Label1") << "Label1"
                            << "TLabel"
                            << "Panel1" << QRect(8, 8, 25, 13) << "Band" << true << QStringList();
    // Positions are relative to the parent. Panel1 sits at (16, 0), so this label appears at (112,
    // 8) in the window, directly above Edit1, which is a child of the window itself at (112, 24).
    QTest::newRow("Label2") << "Label2"
                            << "TLabel"
                            << "Panel1" << QRect(96, 8, 75, 13) << "New Frequency" << true << QStringList();
    QTest::newRow("Label3") << "Label3"
                            << "TLabel"
                            << "Panel1" << QRect(8, 64, 50, 13) << "SSB mode" << true << QStringList();
    QTest::newRow("Label4") << "Label4"
                            << "TLabel"
                            << "Panel1" << QRect(96, 64, 85, 13) << "Output Frequency" << true << QStringList();
    QTest::newRow("Label5") << "Label5"
                            << "TLabel"
                            << "Panel1" << QRect(168, 82, 19, 13) << "kHz" << true << QStringList();
    // The only control that starts disabled.
    QTest::newRow("Edit2") << "Edit2"
                           << "TEdit" << window << QRect(112, 80, 57, 19) << "" << false << QStringList();
    QTest::newRow("Edit1") << "Edit1"
                           << "TEdit" << window << QRect(112, 24, 57, 21) << "1840,00" << true << QStringList();
    QTest::newRow("Button1") << "Button1"
                             << "TButton" << window << QRect(24, 120, 225, 25) << "Set frequency" << true
                             << QStringList();
    // Fills the bottom edge: 241 + 25 gives the window height of 266, and 298 is its full width.
    QTest::newRow("StatusBar1") << "StatusBar1"
                                << "TStatusBar" << window << QRect(0, 241, 298, 25) << "Hello world" << true
                                << QStringList();
    QTest::newRow("Button2") << "Button2"
                             << "TButton" << window << QRect(24, 200, 225, 25) << "Keying" << true << QStringList();
    QTest::newRow("Edit4") << "Edit4"
                           << "TEdit" << window << QRect(32, 176, 57, 19) << "" << true << QStringList();
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "TComboBox" << window << QRect(24, 24, 73, 21) << "1,8 MHz" << true << kBands;
    QTest::newRow("ComboBox2") << "ComboBox2"
                               << "TComboBox" << window << QRect(24, 80, 73, 21) << "USB" << true
                               << QStringList{"USB", "LSB"};
    QTest::newRow("ComboBox3") << "ComboBox3"
                               << "TComboBox" << window << QRect(184, 24, 65, 21) << "kHz" << true
                               << QStringList{"kHz", "MHz"};
}

// Every control as the form description gives it, before the event loop has run.
void WindowTest::controlsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    // With no transmitter attached.
    Window w(false);
    QWidget *c = w.control(name);
    // Ends the test on a wrong name before the pointer is used.
    QVERIFY(c);

    // The class name comes from the meta-object, so it must be exactly this kind; a base class
    // would not pass.
    QTEST(QString(c->metaObject()->className()), "kind");
    QTEST(c->parentWidget()->objectName(), "parent");
    QTEST(c->geometry(), "geometry");
    QTEST(shownText(c), "text");
    QTEST(c->isEnabled(), "enabled");
    // The form has not been shown, so isVisible() would be false for every control. isVisibleTo()
    // asks whether the control would appear once the form does.
    QVERIFY(c->isVisibleTo(w.form.get()));

    // The "items" column is checked only here; for other kinds the empty list is just a filler.
    if (auto *box = qobject_cast<TComboBox *>(c)) {
        QStringList actual;
        for (int i = 0; i < box->count(); ++i)
            actual << box->itemText(i);
        QCOMPARE(actual, items);
        QCOMPARE(box->ItemIndex(), 0);
        QCOMPARE(box->maxVisibleItems(), 8);
        QVERIFY(box->isEditable());
    }
    if (auto *edit = qobject_cast<TEdit *>(c)) {
        // Edit1 alone has a frame, Edit4 alone is read-only, and Edit1 takes at most 8 characters,
        // one more than its initial "1840,00".
        QCOMPARE(edit->isFlat(), name != "Edit1");
        QCOMPARE(edit->isReadOnly(), name == "Edit4");
        if (name == "Edit1")
            QCOMPARE(edit->maxLength(), 8);
    }
    // Building the form without a transmitter must not raise a message box.
    QCOMPARE(w.boxes.size(), size_t(0));
}

void WindowTest::windowSettings()
{
    Window w(false);
    TForm1 &form = *w.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("DRM Signal Transmitter Control"));
    QCOMPARE(form.size(), QSize(298, 266));
    // Minimum and maximum equal to the size make the window impossible to resize.
    QCOMPARE(form.minimumSize(), QSize(298, 266));
    QCOMPARE(form.maximumSize(), QSize(298, 266));
    QCOMPARE(form.pos(), QPoint(614, 417));
    QVERIFY(form.isWindow());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);

    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);
    // Label4 stands for the controls that take over the window's font; Edit4 keeps the size but is
    // bold and red.
    QCOMPARE(form.Label4->font().pixelSize(), 11);
    QVERIFY(!form.Label4->font().bold());
    QCOMPARE(form.Edit4->font().pixelSize(), 11);
    QVERIFY(form.Edit4->font().bold());
    QCOMPARE(form.Edit4->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::red));
    QVERIFY(form.Edit1->palette().color(QPalette::Active, QPalette::Text) != QColor(Qt::red));
    QCOMPARE(form.StatusBar1->font(), QApplication::font("QStatusBar"));
}

// Creation order is stacking order: the panels lie beneath everything placed over them.
void WindowTest::creationAndStackingOrder()
{
    Window w(false);
    QList<QWidget *> top;
    // children() lists the widgets from bottom to top. The filter drops children that are not
    // widgets and those that are windows of their own.
    for (QObject *child : w.form->children()) {
        if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isWindow())
            top << widget;
    }
    QCOMPARE(names(top),
             (QStringList{"Panel2", "Panel1", "Edit2", "Edit1", "Button1", "StatusBar1", "Button2", "Edit4",
                          "ComboBox1", "ComboBox2", "ComboBox3"}));
    QCOMPARE(names(w.form->Panel1->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)),
             (QStringList{"Label1", "Label2", "Label3", "Label4", "Label5"}));
}

void WindowTest::tabOrder()
{
    Window w(false);
    QList<QWidget *> chain;
    // The focus chain is a ring, so the walk ends when it is back at the form. It also passes
    // widgets that Tab does not stop at, which the name filter skips.
    for (QWidget *c = w.form->nextInFocusChain(); c != w.form.get(); c = c->nextInFocusChain()) {
        if (kTabOrder.contains(c->objectName()) && !chain.contains(c))
            chain << c;
    }
    QCOMPARE(names(chain), kTabOrder);
    // A sample of the panels, labels and status bar, none of which may take the focus.
    for (const char *name : {"Panel1", "Panel2", "Label1", "Label4", "StatusBar1"})
        QCOMPARE(w.control(name)->focusPolicy(), Qt::NoFocus);
}

// Shown with a transmitter attached: the focus starts in Edit1 with its text highlighted
// (Edit2 is still disabled then), and Tab walks the controls in tab order.
void WindowTest::focusAtStart()
{
    Window w(true);
    TForm1 &form = *w.form;
    // The device is already plugged in, yet the status text changes only after the form is shown.
    QCOMPARE(form.StatusBar1->SimpleText(), QStringLiteral("Hello world"));
    Application::ShowMainForm(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(QApplication::focusWidget(), form.Edit1);
    QCOMPARE(form.Edit1->selectedText(), QStringLiteral("1840,00"));
    // Waits with the event loop running, as the new text need not be there at once; Edit2 is
    // checked after it because it is enabled by then.
    QTRY_COMPARE(form.StatusBar1->SimpleText(), QStringLiteral("USB connected"));
    QVERIFY(form.Edit2->isEnabled());

    QStringList walked;
    // Eight Tabs for eight controls make a full circle from Edit1: past ComboBox3 the focus wraps
    // to Edit2 and ends in Edit1 again.
    for (int i = 0; i < kTabOrder.size(); ++i) {
        // The focused control is looked up anew for each key, because the previous Tab has moved
        // it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked,
             (QStringList{"Button1", "Button2", "Edit4", "ComboBox1", "ComboBox2", "ComboBox3", "Edit2", "Edit1"}));
    QCOMPARE(form.Edit1->selectedText(), QStringLiteral("1840,00"));
    // Shift+Tab arrives in Qt as the key Backtab with Shift held, so the test sends it in that
    // form.
    QTest::keyClick(form.Edit1, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), form.Edit2);
    QCOMPARE(w.boxes.size(), size_t(0));
}

QTEST_MAIN(WindowTest)
#include "test_window.moc"
