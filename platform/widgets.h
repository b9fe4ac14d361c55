// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

// The control kinds of the main window. Each one is a Qt widget with the few behaviours
// that the window relies on and that Qt's own widgets do differently.

// A raised frame, one pixel wide, that groups controls. Takes no focus.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent = nullptr);
};

// A line of plain text (no rich text, no mnemonics), aligned to the top left.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget *parent = nullptr);
};

// A one-line edit that selects its whole text when it is entered by the keyboard (Tab,
// Shift+Tab), by code, or by the first activation of its window; a mouse click, or
// returning to a window in which it already had the focus, keeps the caret where it was.
// flat: a single-line border instead of the sunken 3-D one, drawn wider in the highlight
// colour while the edit has the focus.
class TEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool flat READ isFlat WRITE setFlat)
public:
    explicit TEdit(QWidget *parent = nullptr);

    bool isFlat() const { return m_flat; }
    void setFlat(bool flat);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_flat = false;
    bool m_leftWithWindow = false; // had the focus when its window was deactivated
};

// A push button that is never a default button: Enter, Return and Space press it only
// while it has the focus, Escape never.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// An editable drop-down list. ItemIndex() is the selected item, -1 when none is. Typing
// selects the first item (in list order, letter case ignored) whose text begins with the
// text typed so far and completes it inline, the completed part highlighted; text that
// begins no item selects none and stays as typed. Deleting never completes. Change() is
// raised once for every edit of the text and every selection made from the list, with the
// arrow keys or the mouse wheel; never by setting the box up in code. Its edit part and its
// list bear the box's accessible name, so that a screen reader names whichever of them it
// meets.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget *parent = nullptr);

    int ItemIndex() const { return currentIndex(); }
    // First item whose text begins with text (letter case ignored); -1 for none or "".
    int PrefixMatch(const QString &text) const;

signals:
    void Change();

protected:
    bool event(QEvent *event) override;

private:
    void textEditedByOperator(const QString &text);
    void selectKeepingText(int index);

    bool m_typing = false; // a key that inserts a character is being handled
    friend class TComboBoxEdit;
};

// A status bar with one line of text and no size grip. Its accessible name is that text (Qt
// tells each new one as a change of name), and a new text is announced.
class TStatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(QString SimpleText READ SimpleText WRITE setSimpleText)
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    QString SimpleText() const { return m_text; }
    void setSimpleText(const QString &text);

signals:
    // The text now differs from what it was (setting the same text again raises nothing).
    void SimpleTextChanged(const QString &text);

protected:
    bool event(QEvent *event) override;

private:
    QString m_text;
};

// Has screen readers tell message, a change that the operator did not make and that happens
// away from the focus (a status line, an indicator): from Qt 6.8 on as a polite announcement,
// which screen readers speak wherever the focus is. The change itself is told as well, by Qt
// (a new name, a new text) or by AnnounceValue.
void Announce(QObject *source, const QString &message);
// A new value of source (the text of a read-only box), told as a value change, and message
// announced.
void AnnounceValue(QObject *source, const QString &value, const QString &message);
