// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// One axis: the frame's start from start, its length and the area's [first, first + room).
int fittedStart(int start, int length, int first, int room)
{
    if (length >= room)
        return first;
    return std::clamp(start, first, first + room - length);
}

QRect availableAreaFor(const QWidget *window, QPoint designed)
{
    const QScreen *screen = QGuiApplication::screenAt(designed);
    if (!screen)
        screen = window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void place(QWidget *window, QPoint designed)
{
    const QRect available = availableAreaFor(window, designed);
    if (!available.isValid()) {
        window->move(designed);
        return;
    }
    const QPoint at = FittedPosition(designed, window->frameGeometry().size(), available);
    if (window->pos() != at || !window->testAttribute(Qt::WA_Moved))
        window->move(at);
}

// Places the window again once the window system has given it its frame: until then the
// frame was taken to be the window itself. Does nothing where windows have no frame (an X
// server without a window manager), and lets go after the first placement with a frame.
class FramePlacer : public QObject {
public:
    FramePlacer(QWidget *window, QPoint designed) : QObject(window), m_window(window), m_designed(designed) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && m_window->isVisible()
            && (event->type() == QEvent::Move || event->type() == QEvent::Show || event->type() == QEvent::Resize)
            && !m_done && m_window->frameGeometry().size() != m_window->size()) {
            m_done = true;
            place(m_window, m_designed);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPoint m_designed;
    bool m_done = false;
};

} // namespace

QPoint FittedPosition(QPoint designed, QSize frame, QRect available)
{
    return {fittedStart(designed.x(), frame.width(), available.left(), available.width()),
            fittedStart(designed.y(), frame.height(), available.top(), available.height())};
}

void PlaceWindow(QWidget *window, QPoint designed)
{
    place(window, designed);
    if (!window->isVisible() || window->frameGeometry().size() == window->size())
        window->installEventFilter(new FramePlacer(window, designed));
}
