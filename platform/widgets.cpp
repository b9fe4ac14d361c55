// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/widgets.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

// ---- TPanel ------------------------------------------------------------------------------

TPanel::TPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setFocusPolicy(Qt::NoFocus);
}

// ---- TLabel ------------------------------------------------------------------------------

TLabel::TLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// ---- TEdit -------------------------------------------------------------------------------

TEdit::TEdit(QWidget *parent) : QLineEdit(parent) {}

void TEdit::setFlat(bool flat)
{
    if (m_flat == flat)
        return;
    m_flat = flat;
    // Qt's frame gives way to a one-pixel line drawn in paintEvent, inside these margins.
    setFrame(!flat);
    const int margin = flat ? 1 : 0;
    setContentsMargins(margin, margin, margin, margin);
    update();
}

void TEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        selectAll();
        break;
    case Qt::ActiveWindowFocusReason:
        if (!m_leftWithWindow)
            selectAll();
        break;
    default: // mouse, popup menu, menu bar: the caret stays where it was put
        break;
    }
    m_leftWithWindow = false;
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    m_leftWithWindow = event->reason() == Qt::ActiveWindowFocusReason;
    QLineEdit::focusOutEvent(event);
}

void TEdit::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (!m_flat)
        return;
    QPainter painter(this);
    if (hasFocus()) {
        // A read-only box shows no caret, and a flat one no focus frame of its style: the line
        // is drawn twice as wide in the highlight colour, or the focus could not be seen.
        painter.setPen(palette().color(QPalette::Active, QPalette::Highlight));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
        return;
    }
    painter.setPen(palette().color(QPalette::Active, QPalette::WindowText)); // also when disabled
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- TButton -----------------------------------------------------------------------------

TButton::TButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A button outside a dialog ignores Enter unless it is a default button; this one
        // takes it, but only because it has the focus (it gets no key events otherwise).
        event->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(event); // Space: pressed on key down, clicked on release
}

// ---- TComboBox ---------------------------------------------------------------------------

// The edit part of a TComboBox. It tells the box whether the key being handled inserts a
// character (typing completes, deleting does not) and keeps Enter from reaching Qt's own
// handling, which would insert or select items.
class TComboBoxEdit : public QLineEdit {
public:
    explicit TComboBoxEdit(TComboBox *box) : QLineEdit(box), m_box(box) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        const QString text = event->text();
        const bool inserts = !text.isEmpty() && text.at(0).isPrint()
            && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
        m_box->m_typing = inserts;
        QLineEdit::keyPressEvent(event);
        m_box->m_typing = false;
    }

private:
    TComboBox *m_box;
};

// What a screen reader reads of a TComboBox. Qt's own reading names an editable box on Linux
// by its text alone ("1,8 MHz"), leaving what the box is for to a label beside it, which it
// finds only among the box's siblings; this one gives the box's accessible name, like Qt
// everywhere else, and the text as its value. Its parts are Qt's: the list, then the edit.
class TComboBoxAccessible : public QAccessibleWidget {
public:
    explicit TComboBoxAccessible(TComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    int childCount() const override { return parts().size(); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QObject *> all = parts();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(parts().indexOf(child->object())) : -1;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return box()->currentText();
        if (t == QAccessible::Name && !box()->accessibleName().isEmpty())
            return box()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    TComboBox *box() const { return static_cast<TComboBox *>(widget()); }
    QList<QObject *> parts() const { return {box()->view(), box()->lineEdit()}; }
};

static QAccessibleInterface *AccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TComboBox") && qobject_cast<TComboBox *>(object))
        return new TComboBoxAccessible(static_cast<TComboBox *>(object));
    return nullptr;
}

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent)
{
    // Installed with the first box, for the whole program; Qt asks it before its own.
    static const bool factoryInstalled = (QAccessible::installFactory(AccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    auto *edit = new TComboBoxEdit(this);
    setLineEdit(edit);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(8);
    // Qt's own reactions to Enter and to leaving the box select items by exact text and
    // report them as activated; the selection here follows the typing rule alone.
    disconnect(edit, &QLineEdit::returnPressed, this, nullptr);
    disconnect(edit, &QLineEdit::editingFinished, this, nullptr);

    connect(edit, &QLineEdit::textEdited, this, &TComboBox::textEditedByOperator);
    // Picked from the list, or moved to with the arrow keys or the wheel.
    connect(this, &QComboBox::activated, this, [this] {
        lineEdit()->selectAll();
        emit Change();
    });
}

bool TComboBox::event(QEvent *event)
{
    // Polished before it is first shown: the form has named the box by then.
    if (event->type() == QEvent::Polish) {
        for (QWidget *part : {static_cast<QWidget *>(lineEdit()), static_cast<QWidget *>(view())}) {
            if (part->accessibleName().isEmpty())
                part->setAccessibleName(accessibleName());
        }
    }
    return QComboBox::event(event);
}

int TComboBox::PrefixMatch(const QString &text) const
{
    if (text.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

void TComboBox::textEditedByOperator(const QString &text)
{
    QLineEdit *edit = lineEdit();
    const int match = PrefixMatch(text);
    const bool atEnd = edit->cursorPosition() == text.length() && !edit->hasSelectedText();
    if (m_typing && match >= 0 && atEnd) {
        const QString full = itemText(match);
        setCurrentIndex(match);
        if (edit->text() != full)
            edit->setText(full);
        edit->setSelection(text.length(), full.length() - text.length());
    } else {
        selectKeepingText(match);
    }
    emit Change();
}

// Qt rewrites the edit text whenever the current index changes; the operator's text and
// caret stay as they were.
void TComboBox::selectKeepingText(int index)
{
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().length();
    setCurrentIndex(index);
    if (edit->text() == text)
        return;
    edit->setText(text);
    if (selLength == 0)
        edit->setCursorPosition(cursor);
    else if (cursor == selStart)
        edit->setSelection(selStart + selLength, -selLength);
    else
        edit->setSelection(selStart, selLength);
}

// ---- TStatusBar --------------------------------------------------------------------------

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    // The status bar keeps the system's status-bar font, whatever font its window has.
    QFont font = QApplication::font("QStatusBar");
    font.setResolveMask(QFont::AllPropertiesResolved);
    setFont(font);
}

void TStatusBar::setSimpleText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    showMessage(text);
    Announce(this, text);
    emit SimpleTextChanged(text);
}

bool TStatusBar::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::StatusTip)
        return true;
    return QStatusBar::event(event);
}

// ---- Announcements -----------------------------------------------------------------------

void Announce(QObject *source, const QString &message)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Screen readers take a change of name or value away from the focus for a detail not
    // worth saying; an announcement is spoken as it comes.
    QAccessibleAnnouncementEvent announcement(source, message);
    announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&announcement);
#else
    Q_UNUSED(source);
    Q_UNUSED(message);
#endif
}

void AnnounceValue(QObject *source, const QString &value, const QString &message)
{
    // A line edit tells a new text only as an edit of its text, which is read out only where
    // the caret is.
    QAccessibleValueChangeEvent changed(source, value);
    QAccessible::updateAccessibility(&changed);
    Announce(source, message);
}
