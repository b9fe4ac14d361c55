#pragma once
#include "platform/hid/controller.h"
#include "platform/widgets.h"
#include "ui_main.h"

#include <QWidget>
#include <array>
#include <cstdint>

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

    void HIDCtlDeviceChange(QObject *Sender);
    bool HIDCtlEnumerate(HidDevice *HidDev, int Idx);
    void FormDestroy(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void ComboBox2Change(QObject *Sender);
    void DeviceData(HidDevice *HidDev, uint8_t ReportID, const uint8_t *Data, uint16_t Size);

private:
    std::array<QWidget *, 8> OperatingControls() const;
    void ApplySidebandFromBox();
    void SendControlReport();

    HidDevice *TxDevice = nullptr;
};

extern TForm1 *Form1;
