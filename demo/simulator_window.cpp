// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/simulator_window.h"

#include "demo/transmitter_model.h"
#include "link/reports.h"
#include "platform/placement.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// A value of the window: framed in the highlight colour while it has the focus, which its
// caret alone, thin and blinking, would not show.
class ValueLabel : public QLabel {
public:
    explicit ValueLabel(QWidget *parent) : QLabel(parent) { setContentsMargins(1, 1, 1, 1); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Active, QPalette::Highlight));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

SimulatorWindow::SimulatorWindow(TransmitterModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("Simulated transmitter"));
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *values = new QFormLayout;
    m_values = values;
    const auto addValue = [&](const QString &name) {
        auto *value = new ValueLabel(this);
        // Selectable by keyboard too, so that Tab reaches each value and a screen reader reads it.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        value->setFocusPolicy(Qt::StrongFocus); // a label given its flags takes the focus by click only
        values->addRow(name, value);
        return value;
    };
    frequencyValue = addValue(QStringLiteral("Frequency:"));
    sidebandValue = addValue(QStringLiteral("Sideband:"));
    onAirValue = addValue(QStringLiteral("On the air:"));
    controlReportValue = addValue(QStringLiteral("Last control report:"));
    cableValue = addValue(QStringLiteral("USB cable:"));

    plugInButton = new QPushButton(QStringLiteral("Plug in"), this);
    pullOutButton = new QPushButton(QStringLiteral("Pull out"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(plugInButton);
    buttons->addWidget(pullOutButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(values);
    layout->addLayout(buttons);

    connect(plugInButton, &QPushButton::clicked, this, [this] { m_model.plugIn(); });
    connect(pullOutButton, &QPushButton::clicked, this, [this] { m_model.pullOut(); });
    connect(&m_model, &TransmitterModel::stateChanged, this, &SimulatorWindow::showState);
    showState();
}

void SimulatorWindow::showState()
{
    showValue(frequencyValue, FormatKHz(m_model.frequencyWord()) + QStringLiteral(" kHz"));
    showValue(sidebandValue, m_model.usb() ? QStringLiteral("USB") : QStringLiteral("LSB"));
    showValue(onAirValue, m_model.onAir() ? QStringLiteral("yes") : QStringLiteral("no"));
    if (m_model.controlReportsReceived() == 0) {
        showValue(controlReportValue, QStringLiteral("none yet"));
    } else {
        const ControlReportBytes report = m_model.lastControlReport();
        showValue(controlReportValue,
                  QByteArray(reinterpret_cast<const char *>(report.data()), report.size()).toHex(' ').toUpper());
    }
    const bool pluggedIn = m_model.reporting();
    showValue(cableValue, pluggedIn ? QStringLiteral("plugged in") : QStringLiteral("pulled out"));
    // The button pressed gives way to the other one, and so does the focus: on its own it
    // would go on to the top of the window.
    QPushButton *offered = pluggedIn ? pullOutButton : plugInButton;
    QPushButton *done = pluggedIn ? plugInButton : pullOutButton;
    const bool focusMoves = done->hasFocus();
    offered->setEnabled(true);
    if (focusMoves)
        offered->setFocus(Qt::OtherFocusReason);
    done->setEnabled(false);
}

// A value is read as its row reads: "Frequency: 1840.00 kHz", not the bare number.
void SimulatorWindow::showValue(QLabel *value, const QString &text)
{
    value->setText(text);
    const auto *name = qobject_cast<QLabel *>(m_values->labelForField(value));
    value->setAccessibleName(name ? name->text() + QLatin1Char(' ') + text : text);
}

void SimulatorWindow::placeBeside(const QWidget &other)
{
    constexpr int gap = 16;
    // Settles the size from the layout first, since the tests below depend on the width.
    adjustSize();
    const QRect beside = other.frameGeometry();
    const QSize size = frameGeometry().size();
    const QScreen *screen = other.screen();
    // Without a screen this is a null rectangle, isValid() fails and the window stays on the
    // right.
    const QRect room = screen ? screen->availableGeometry() : QRect();

    // QRect::right() is left + width - 1, hence the + 1: left 100 and width 800 give right() 899
    // and x = 916.
    QPoint at(beside.right() + 1 + gap, beside.top());
    if (room.isValid() && at.x() + size.width() > room.right() + 1) {
        at.setX(beside.left() - gap - size.width());
        // With no room on the left either, the window goes below `other`, left edges aligned.
        if (at.x() < room.left())
            at = QPoint(beside.left(), beside.bottom() + 1 + gap);
    }
    PlaceWindow(this, at); // on the screen, as the main window
}
