// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window on a simulated backend, with operator messages and error boxes caught instead of
// shown. Tests that drive the window share it.
#include "app/main.h"
#include "bytes.h"
#include "controls.h"
#include "link/attach.h"
#include "link/reports.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/hid/simulated_backend.h"

#include <QLineEdit>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

using Writes = Reports; // every buffer written to a device, in order

constexpr uint16_t kVendor = 0x16C0;
constexpr uint16_t kProduct = 0x05DF;

// The program's state that outlives a window, as a new run of the program starts with it: the
// device choice, the last control report, the keying bit, the reported frequency.
inline void ResetProgramState()
{
    ChosenTransmitter = {};
    OnClaimAmongSeveral = nullptr;
    OnDeviceNotice = nullptr;
    ControlReport = {};
    KeyingOn = 0;
    ReportedFrequency = 0;
}

struct FormFixture {
    SimulatedHidBackend backend;
    std::unique_ptr<TForm1> form;
    std::vector<Application::BoxRequest> boxes;
    // Runs while a box is "open", as its nested event loop would let things happen.
    std::function<void()> whileBoxOpen;

    FormFixture()
    {
        ResetProgramState();
        Application::SetBoxPresenter([this](const Application::BoxRequest &box) {
            boxes.push_back(box);
            if (whileBoxOpen)
                whileBoxOpen();
        });
    }
    ~FormFixture()
    {
        form.reset();
        Application::SetBoxPresenter(nullptr);
    }

    // Creates the window and lets its first device notification be handled.
    void start()
    {
        form = std::make_unique<TForm1>(&backend);
        QTRY_VERIFY(status() != QLatin1String("Hello world"));
    }
    QString status() const { return form->StatusBar1->SimpleText(); }

    // The text with the decimal separator of this process in place of every ','.
    static QString entry(QString text) { return text.replace(QLatin1Char(','), DecimalSeparator()); }

    // Types into a combo box as the operator would: its text highlighted, then the keys.
    static void type(TComboBox *box, const QString &keys)
    {
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), keys);
    }
    void setFrequency(const QString &text)
    {
        form->Edit1->setText(entry(text));
        form->Button1->click();
    }
};
