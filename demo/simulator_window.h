// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QWidget>

class QFormLayout;
class QLabel;
class QPushButton;
class TransmitterModel;

// "Simulated transmitter": what the model of the transmitter holds, and its USB cable.
// It does not keep the program running: closing the main window ends it.
class SimulatorWindow : public QWidget {
    Q_OBJECT
public:
    // The model must outlive the window.
    explicit SimulatorWindow(TransmitterModel &model, QWidget *parent = nullptr);

    // Moves the window next to `other`, to its right where the screen has room, else to its left.
    void placeBeside(const QWidget &other);

    QLabel *frequencyValue = nullptr;
    QLabel *sidebandValue = nullptr;
    QLabel *onAirValue = nullptr;
    QLabel *controlReportValue = nullptr;
    QLabel *cableValue = nullptr;
    QPushButton *plugInButton = nullptr;
    QPushButton *pullOutButton = nullptr;

private:
    void showState();
    void showValue(QLabel *value, const QString &text);

    TransmitterModel &m_model;
    QFormLayout *m_values = nullptr;
};
