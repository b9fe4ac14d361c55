// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "link/reports.h"
#include "link/write_backoff.h"
#include "platform/hid/controller.h"
#include "platform/widgets.h"
#include "ui_main.h"

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

// The main window. Its controls come from the form description under their designer names;
// its event handlers carry the operator's commands, the status display and the attachment
// of the transmitter.
class TForm1 : public QWidget, public Ui_TForm1 {
    Q_OBJECT
public:
    // backend == nullptr: the system's HID devices.
    explicit TForm1(HidBackend *backend = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    HidDeviceController *HIDCtl = nullptr;
    // Whether remote sets may write now: fed by every write and by the status reports, asked
    // by the remote commands only (its clock may be set by a test).
    WriteBackOff RemoteWrites;
    // Told after each press of the window's Keying with a transmitter claimed, with whether its
    // report was written whole (the transmit watch listens: the operator is there).
    std::function<void(bool written)> OnKeyingPressed;
    // Told when keying was on and another transmitter was claimed in place of the one keyed:
    // the program's keying is off from then on, though no report said so.
    std::function<void()> OnKeyingDropped;

    void HIDCtlDeviceChange(QObject *Sender);
    bool HIDCtlEnumerate(HidDevice *HidDev, int Idx);
    void FormDestroy(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void ComboBox2Change(QObject *Sender);
    void HIDCtlDeviceStateChange(HidDevice *HidDev);
    void DeviceData(HidDevice *HidDev, uint8_t ReportID, const uint8_t *Data, uint16_t Size);

    // Commands for callers other than the window's own controls (remote control): each does
    // what the window's command does, through the same code, and returns whether the control
    // report was written whole. When it was not (no transmitter claimed, no access, the write
    // failed), the program's state is as it was before the command.
    bool SetFrequencyCommand(uint32_t word); // a word already accepted; echoes it in Edit2
    bool SetSidebandCommand(bool usb);       // shows the selection in ComboBox2, no Change fired
    bool SetKeyingCommand(bool on);          // KeyingOn and bit 7 follow only when written
    bool TransmitterClaimed() const { return TxDevice != nullptr; }
    // Whether the transmitter is, or may be, on the air: keyed by the program, reported on the
    // air, or a keyed report failed since the last one that went out whole (it may have reached
    // the transmitter all the same).
    bool MayBeKeyed() const { return KeyingOn == 1 || ReportedOnAir || KeyedReportFailed; }
    // The frequency word the transmitter stands at as far as the program knows: that of its
    // latest status report, or the word last sent while no report read after the write has
    // come (a read right after a set must not give the old frequency back).
    uint32_t CurrentFrequencyWord() const;
    // The frequency sets whose report was written, from the window or a client, so far.
    uint64_t FrequencyTunings() const { return Tunings; }

private:
    std::array<QWidget *, 8> OperatingControls() const;
    void ApplySidebandFromBox();
    bool SendFrequency(uint32_t word);
    bool SendKeying(uint8_t keyingOn);
    bool SendControlReport(const ControlReportBytes &report);
    template <class Command>
    bool UndoneUnlessSent(Command command);

    void TakeUpTheClaim();
    void NameTheTransmitter();

    HidDevice *TxDevice = nullptr;
    std::optional<HidDeviceInfo> LastClaimed; // the transmitter claimed last, gone or not
    QString BaseTitle;                        // the title that names no transmitter
    QString ToldNoMatch;                      // the last choice-matches-nothing text told
    bool ReportedSinceSent = false;
    uint64_t Tunings = 0;
    bool ReportedOnAir = false;     // what the latest status report said
    bool KeyedReportFailed = false; // since the last whole write
    uint64_t ReadBeforeSent = 0;    // the reports read when the last report had been written
    uint64_t ReadBeforeFailed = 0;  // the reports read when the last write failed
};

extern TForm1 *Form1;
