// SPDX-License-Identifier: GPL-3.0-or-later
// The control kinds of the main window: how they answer the operator's keys and clicks.
#include "platform/widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The order is part of the tests: the rows below give indexes into this list, and a prefix that
// begins several items takes the first of them, so "2" means "21 MHz" at 5, not "24 MHz" at 6.
const QStringList kBands{"1,8 MHz", "3,5 MHz", "7 MHz", "14 MHz", "18 MHz", "21 MHz", "24 MHz", "28 MHz"};
const QStringList kSidebands{"USB", "LSB"};

// A shown, active window holding the widgets under test.
struct Host {
    // The window must stay declared before the layout. Members are destroyed in reverse order, so
    // the layout detaches itself first; the other way round the window would delete a child that
    // is not on the heap.
    QWidget window;
    QVBoxLayout layout{&window};

    // Creates the control as a child of the window, which owns and deletes it. The order of the
    // calls is the order from top to bottom and also the Tab order.
    template <class W>
    W *add()
    {
        auto *w = new W(&window);
        layout.addWidget(w);
        return w;
    }
    // Blocks until the window is active, since keyboard focus reaches a control only in an active
    // window. Returns false when the wait times out, so callers wrap it in QVERIFY.
    bool showActive()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

// The keys of a test row: '\b' stands for Backspace, '\x7f' for Delete.
void press(QWidget *target, const QString &keys)
{
    // One key click for each character, so the box can complete its text between two keys, as it
    // does when someone types by hand.
    for (const QChar c : keys) {
        if (c == QLatin1Char('\b'))
            QTest::keyClick(target, Qt::Key_Backspace);
        else if (c == QChar(0x7f))
            QTest::keyClick(target, Qt::Key_Delete);
        else
            QTest::keyClicks(target, QString(c));
    }
}

// A box set up the way the form description sets one up: items, then item 0.
void setUp(TComboBox *box, const QStringList &items)
{
    box->addItems(items);
    box->setCurrentIndex(0);
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row; each run builds its own widgets.
class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void comboTyping_data();
    void comboTyping();
    void comboSelectionFromList_data();
    void comboSelectionFromList();
    void comboSetupRaisesNoChange();
    void comboEnterInsertsNothing_data();
    void comboEnterInsertsNothing();
    void buttonKeys_data();
    void buttonKeys();
    void editSelectsOnEntry_data();
    void editSelectsOnEntry();
    void editKeepsCaretWhenWindowComesBack();
    void statusBar();
};

// "text" is the whole content afterwards, "highlighted" the completed tail that the next key
// replaces, "index" the selected item or -1, and "changes" the number of Change signals for all
// the keys together.
void WidgetsTest::comboTyping_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("highlighted");
    QTest::addColumn<int>("changes");

    QTest::newRow("7 selects 7 MHz") << kBands << "7"
                                     << "7 MHz" << 2 << " MHz" << 1;
    QTest::newRow("2 selects 21 MHz") << kBands << "2"
                                      << "21 MHz" << 5 << "1 MHz" << 1;
    // "2" gives "21 MHz" with "1 MHz" highlighted; "4" replaces that tail, the text becomes "24"
    // and is completed to "24 MHz". That is two keys and two changes.
    QTest::newRow("4 after 2 selects 24 MHz") << kBands << "24"
                                              << "24 MHz" << 6 << " MHz" << 2;
    QTest::newRow("1 selects the first match in list order") << kBands << "1"
                                                             << "1,8 MHz" << 0 << ",8 MHz" << 1;
    QTest::newRow("14") << kBands << "14"
                        << "14 MHz" << 3 << " MHz" << 2;
    // The item is found at the second key, yet all six keys count: Change follows each edit of the
    // text, not only a new index.
    QTest::newRow("whole text typed") << kBands << "28 MHz"
                                      << "28 MHz" << 7 << "" << 6;
    // Without a match the typed text stays as it is and the selection is dropped to -1, which
    // still counts as a change.
    QTest::newRow("9 begins no item and stays") << kBands << "9"
                                                << "9" << -1 << "" << 1;
    QTest::newRow("typing on after no match") << kBands << "95"
                                              << "95" << -1 << "" << 2;
    // The completed text takes the letter case of the item: the typed "m" ends up as the "M" of "7
    // MHz", and only "Hz" is left highlighted.
    QTest::newRow("letter case ignored") << kBands << "7 m"
                                         << "7 MHz" << 2 << "Hz" << 3;
    QTest::newRow("lower-case l selects LSB") << kSidebands << "l"
                                              << "LSB" << 1 << "SB" << 1;
    QTest::newRow("mixed case uS selects USB") << kSidebands << "uS"
                                               << "USB" << 0 << "B" << 2;
    QTest::newRow("x begins no sideband") << kSidebands << "x"
                                          << "x" << -1 << "" << 1;
    // Backspace deletes the highlighted "1 MHz" and must not complete again, or the text could
    // never get shorter. The item stays selected, because "2" still begins "21 MHz".
    QTest::newRow("backspace removes the completion only") << kBands << "2\b"
                                                           << "2" << 5 << "" << 2;
    // An empty text would match the start of every item, so it is a case of its own: nothing is
    // selected.
    QTest::newRow("backspace to empty selects nothing") << kBands << "2\b\b"
                                                        << "" << -1 << "" << 3;
    QTest::newRow("backspace after 24") << kBands << "24\b"
                                        << "24" << 6 << "" << 3;
    QTest::newRow("delete removes the completion only") << kBands << "7\x7f"
                                                        << "7" << 2 << "" << 2;
    QTest::newRow("backspace into a text of no item") << kBands << "95\b"
                                                      << "9" << -1 << "" << 3;
    // Completion is held back only for the deleting key itself. The "1" typed next makes "21",
    // which is completed as usual.
    QTest::newRow("typing after a backspace completes again") << kBands << "2\b1"
                                                              << "21 MHz" << 5 << " MHz" << 3;
    // What remains is "U", not the typed "u", because the completion had already put in the item's
    // own text.
    QTest::newRow("backspace in USB") << kSidebands << "u\b"
                                      << "U" << 0 << "" << 2;
}

// The operator moves to the box with Tab (its text highlighted) and types.
void WidgetsTest::comboTyping()
{
    QFETCH(QStringList, items);
    QFETCH(QString, keys);

    Host host;
    // Added ahead of the box so that one Tab leads from here into it.
    auto *before = host.add<QLineEdit>();
    auto *box = host.add<TComboBox>();
    setUp(box, items);
    QVERIFY(host.showActive());
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    // The first key has to replace the old text. Were it not highlighted, "7" would be added to
    // "1,8 MHz" instead of starting a new text.
    QCOMPARE(box->lineEdit()->selectedText(), items.first());

    // Attached only after the setup and the Tab, so the count holds nothing but the effects of the
    // keys.
    QSignalSpy changes(box, &TComboBox::Change);
    press(box, keys);

    QTEST(box->currentText(), "text");
    QTEST(box->ItemIndex(), "index");
    QTEST(box->lineEdit()->selectedText(), "highlighted");
    QTEST(int(changes.count()), "changes");
    // Typed text must not have become an item.
    QCOMPARE(box->count(), items.size());
}

void WidgetsTest::comboSelectionFromList_data()
{
    QTest::addColumn<QString>("typed"); // typed first, before the selection
    QTest::addColumn<QString>("how");   // "popup:<row>", "down", "up"
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("changes");

    QTest::newRow("pick another item") << QString() << "popup:3" << 3 << 1;
    // Picking the item that is already selected still raises Change, although the index stays at
    // 0.
    QTest::newRow("pick the selected item again") << QString() << "popup:0" << 0 << 1;
    QTest::newRow("pick after typing no item") << "9"
                                               << "popup:2" << 2 << 1;
    QTest::newRow("arrow down") << QString() << "down" << 1 << 1;
    // "2" selects 21 MHz at index 5, and the arrow goes on from there to 6, not from the item 0 of
    // the setup.
    QTest::newRow("arrow down from 21 MHz") << "2"
                                            << "down" << 6 << 1;
    // There is nothing above item 0, so neither the index nor the signal count moves.
    QTest::newRow("arrow up on the first item") << QString() << "up" << 0 << 0;
}

void WidgetsTest::comboSelectionFromList()
{
    QFETCH(QString, typed);
    QFETCH(QString, how);

    Host host;
    auto *box = host.add<TComboBox>();
    setUp(box, kBands);
    QVERIFY(host.showActive());
    box->setFocus();
    // Makes the typed text replace "1,8 MHz"; in the rows that type nothing it has no bearing on
    // the result.
    box->lineEdit()->selectAll();
    press(box, typed);

    QSignalSpy changes(box, &TComboBox::Change);
    if (how.startsWith("popup:")) {
        // Cuts off the six characters of "popup:", so "popup:3" gives row 3.
        const int row = how.mid(6).toInt();
        box->showPopup();
        QAbstractItemView *list = box->view();
        QTRY_VERIFY(list->isVisible());
        // This only moves the highlight within the list; the Return that follows makes the choice
        // and closes the popup.
        list->setCurrentIndex(list->model()->index(row, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
    } else {
        QTest::keyClick(box, how == "down" ? Qt::Key_Down : Qt::Key_Up);
    }

    QTEST(box->ItemIndex(), "index");
    // QTEST leaves the function on a mismatch, so the index is the row's expected one here, never
    // -1, and at() stays within the list.
    QCOMPARE(box->currentText(), kBands.at(box->ItemIndex()));
    QTEST(int(changes.count()), "changes");
}

// Change is for what the operator does. Filling the box, setting the index and setting the text
// from code must all stay silent, or setting up a form would run its change handlers.
void WidgetsTest::comboSetupRaisesNoChange()
{
    TComboBox box;
    QSignalSpy changes(&box, &TComboBox::Change);
    setUp(&box, kBands);
    box.setCurrentIndex(4);
    box.setEditText("7 MHz");
    QCOMPARE(changes.count(), 0);
    QCOMPARE(box.maxVisibleItems(), 8);
    QCOMPARE(box.insertPolicy(), QComboBox::NoInsert);
    QVERIFY(box.isEditable());
}

void WidgetsTest::comboEnterInsertsNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("paste"); // pasted text is not completed
    QTest::addColumn<int>("index");

    QTest::newRow("typed, begins no item") << "LSB x" << false << -1;
    // The index follows the text without regard to letter case, so "lsb" selects LSB at 1 while
    // the text itself keeps its small letters.
    QTest::newRow("pasted, an item in other letter case") << "lsb" << true << 1;
}

// Enter neither adds the text as an item nor selects one by it; leaving the box keeps the
// operator's text and selection and raises nothing.
void WidgetsTest::comboEnterInsertsNothing()
{
    QFETCH(QString, text);
    QFETCH(bool, paste);

    Host host;
    auto *box = host.add<TComboBox>();
    auto *after = host.add<QLineEdit>();
    setUp(box, kSidebands);
    QVERIFY(host.showActive());
    box->setFocus();
    box->lineEdit()->selectAll();
    if (paste) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(box, text);
    }
    // Pins the starting point: the pasted "lsb" has not been turned into "LSB" before Enter is
    // pressed.
    QCOMPARE(box->currentText(), text);

    QSignalSpy changes(box, &TComboBox::Change);
    QTest::keyClick(box, Qt::Key_Return);
    // The keypad key is a separate key code in Qt and needs its own check beside Return.
    QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    // Leaving the box ends the edit a second time, by another way than Enter, so the checks come
    // after both.
    after->setFocus();
    QTRY_VERIFY(after->hasFocus());
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->currentText(), text);
    QTEST(box->ItemIndex(), "index");
    QCOMPARE(changes.count(), 0);
}

// A button answers Return, Enter and Space only while it has the focus. In an edit the same keys
// must click nothing, which means that the window has no default button.
void WidgetsTest::buttonKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("buttonHasFocus");
    QTest::addColumn<int>("clicks");

    QTest::newRow("Return on the button") << int(Qt::Key_Return) << true << 1;
    QTest::newRow("Enter on the button") << int(Qt::Key_Enter) << true << 1;
    QTest::newRow("Space on the button") << int(Qt::Key_Space) << true << 1;
    QTest::newRow("Escape on the button") << int(Qt::Key_Escape) << true << 0;
    QTest::newRow("Return in an edit") << int(Qt::Key_Return) << false << 0;
    QTest::newRow("Enter in an edit") << int(Qt::Key_Enter) << false << 0;
    QTest::newRow("Escape in an edit") << int(Qt::Key_Escape) << false << 0;
}

// The key goes where the system sends it: to the focused control.
void WidgetsTest::buttonKeys()
{
    QFETCH(int, key);
    QFETCH(bool, buttonHasFocus);

    Host host;
    auto *edit = host.add<TEdit>();
    auto *button = host.add<TButton>();
    // A second button, never focused, shows whether a key clicks some button other than the
    // focused one.
    auto *other = host.add<TButton>();
    QVERIFY(host.showActive());
    (buttonHasFocus ? static_cast<QWidget *>(button) : edit)->setFocus();
    QSignalSpy clicks(button, &QPushButton::clicked);
    QSignalSpy otherClicks(other, &QPushButton::clicked);

    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);

    QTEST(int(clicks.count()), "clicks");
    QCOMPARE(otherClicks.count(), 0);
    // A default or auto-default button could be clicked by Enter pressed in another control.
    QVERIFY(!button->isDefault());
    QVERIFY(!button->autoDefault());
}

// Coming in by keyboard or by code selects the whole text; a mouse click or a closing popup menu
// leaves the selection alone.
void WidgetsTest::editSelectsOnEntry_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("selected");

    QTest::newRow("Tab") << int(Qt::TabFocusReason) << true;
    QTest::newRow("Shift+Tab") << int(Qt::BacktabFocusReason) << true;
    QTest::newRow("shortcut") << int(Qt::ShortcutFocusReason) << true;
    QTest::newRow("by code") << int(Qt::OtherFocusReason) << true;
    QTest::newRow("mouse click") << int(Qt::MouseFocusReason) << false;
    QTest::newRow("popup menu closed") << int(Qt::PopupFocusReason) << false;
}

void WidgetsTest::editSelectsOnEntry()
{
    QFETCH(int, reason);

    Host host;
    auto *other = host.add<QLineEdit>();
    auto *edit = host.add<TEdit>();
    edit->setText("1840,00");
    QVERIFY(host.showActive());
    // The edit must be without focus first, since setFocus on the control that already has it
    // brings no new focus event.
    other->setFocus();
    // Puts the caret inside the text with nothing selected, so a full selection found later can
    // only come from gaining the focus.
    edit->setCursorPosition(2);

    edit->setFocus(Qt::FocusReason(reason));
    QVERIFY(edit->hasFocus());
    QTEST(edit->selectedText() == edit->text(), "selected");
}

// The first activation of a window selects the text of the edit that gets the focus; going
// to another window and back keeps the caret the operator placed.
void WidgetsTest::editKeepsCaretWhenWindowComesBack()
{
    Host host;
    // Added first, so it is the control that gets the focus when the window is activated.
    auto *edit = host.add<TEdit>();
    host.add<TButton>();
    edit->setText("1840,00");
    QVERIFY(host.showActive());
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(edit->selectedText(), QStringLiteral("1840,00"));

    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3, edit->height() / 2));
    QVERIFY(!edit->hasSelectedText());
    // Read back instead of assumed: which position a click at x = 3 gives depends on font and
    // margins.
    const int caret = edit->cursorPosition();

    // A top-level window of its own, so activating it takes the focus from the edit without any
    // other control of the host being entered.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    host.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host.window));
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    QVERIFY(!edit->hasSelectedText());
    QCOMPARE(edit->cursorPosition(), caret);
}

void WidgetsTest::statusBar()
{
    QWidget window;
    QFont windowFont("MS Sans Serif");
    windowFont.setPixelSize(11);
    // Set before the bar is created, so the bar is born into a window with a font of its own that
    // a child would normally inherit.
    window.setFont(windowFont);
    auto *bar = new TStatusBar(&window);

    QSignalSpy shown(bar, &QStatusBar::messageChanged);
    bar->setSimpleText("Hello world");
    QCOMPARE(bar->SimpleText(), QStringLiteral("Hello world"));
    QCOMPARE(bar->currentMessage(), QStringLiteral("Hello world"));
    // Setting the same text again must raise no messageChanged: the count stays at 1 here and
    // reaches 2 only with the new text below.
    bar->setSimpleText("Hello world");
    QCOMPARE(shown.count(), 1);
    bar->setSimpleText("USB connected");
    QCOMPARE(bar->currentMessage(), QStringLiteral("USB connected"));
    QCOMPARE(shown.count(), 2);

    // The text is also readable by name through Qt's property system.
    QCOMPARE(bar->property("SimpleText").toString(), QStringLiteral("USB connected"));
    QVERIFY(!bar->isSizeGripEnabled());
    // The window's font does not reach the status line.
    QCOMPARE(bar->font(), QApplication::font("QStatusBar"));
    // Without this the comparison above would prove nothing, as it would also hold if both fonts
    // happened to be equal.
    QVERIFY(bar->font() != window.font());
}

// Creates the QApplication that widgets and clipboard need. The .moc include after it is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(WidgetsTest)
#include "test_widgets.moc"
