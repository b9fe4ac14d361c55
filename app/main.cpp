// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main.h"

#include "link/attach.h"
#include "link/bands.h"
#include "link/reports.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/placement.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(HidBackend *backend, QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    // Qt's form description knows font sizes in points only; the window's font is 11 pixels.
    QFont windowFont = font();
    windowFont.setPixelSize(11);
    setFont(windowFont);
    // What a form description cannot say for a top-level window: where it stands and
    // that it offers no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    PlaceWindow(this, {614, 417});
    BaseTitle = windowTitle();

    using Application::Guarded;
    connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(this); }));
    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(this); }));
    connect(ComboBox2, &TComboBox::Change, this, Guarded([this] { ComboBox2Change(this); }));

    HIDCtl = new HidDeviceController(this, backend);
    HIDCtl->OnEnumerate = [this](HidDevice *HidDev, int Idx) { return HIDCtlEnumerate(HidDev, Idx); };
    HIDCtl->OnDeviceChange = Guarded([this](QObject *Sender) { HIDCtlDeviceChange(Sender); });
    HIDCtl->OnDeviceStateChange = Guarded([this](HidDevice *HidDev) { HIDCtlDeviceStateChange(HidDev); });
}

TForm1::~TForm1()
{
    HIDCtl->BeginDestroy();
    hide();
    Application::Guarded([this] { FormDestroy(this); })();
    delete HIDCtl; // before the other components
    HIDCtl = nullptr;
}

// ---- Device attachment --------------------------------------------------------------

void TForm1::HIDCtlDeviceChange(QObject *)
{
    // Still there, it stays claimed; unless another program holds it (or this user may not
    // open it) while a free transmitter has come: that one is taken instead.
    if (TxDevice && TxDevice->IsPluggedIn()
        && (TxDevice->LinkState() != HidLinkState::NoAccess || !AnotherTransmitterIsFree(*HIDCtl))) {
        NameTheTransmitter();
        return;
    }
    if (TxDevice)
        HIDCtl->CheckIn(TxDevice); // vanished, or left for a free one: give it back
    HIDCtl->Enumerate();
    if (TxDevice) {
        TakeUpTheClaim();
        TxDevice->SetDataEvent(
            Application::Guarded([this](HidDevice *HidDev, uint8_t ReportID, const uint8_t *Data, uint16_t Size) {
                DeviceData(HidDev, ReportID, Data, Size);
            }));
        StatusBar1->setSimpleText(ConnectedText(*TxDevice));
        SetControlsEnabled(OperatingControls(), true);
        RemoteWrites.reset(); // a transmitter claimed anew: what the last one did tells nothing
    } else {
        StatusBar1->setSimpleText(kUsbNotConnected);
        SetControlsEnabled(OperatingControls(), false);
    }
    NameTheTransmitter();
}

// Keying never moves from one transmitter to another: another one than the program held
// before starts unkeyed, and nothing keyed reaches it with the next command. The same one
// plugged in again is taken up as it was left.
void TForm1::TakeUpTheClaim()
{
    const HidDeviceInfo &claimed = TxDevice->Info();
    const bool another = LastClaimed && !SameTransmitter(claimed, *LastClaimed);
    if (OnDeviceNotice)
        OnDeviceNotice(ClaimText(claimed, LastClaimed ? &*LastClaimed : nullptr));
    if (another) {
        const bool wasKeyed = KeyingOn == 1;
        KeyingOn = 0;
        SetKeyingBit(ControlReport, KeyingOn);
        if (wasKeyed && OnKeyingDropped)
            OnKeyingDropped();
    }
    LastClaimed = claimed;
}

// Where there could be doubt which transmitter the window controls (it was chosen, or several
// devices with its IDs are attached), the title names it. A choice that picks none of the
// devices attached is told, each time what is attached changes.
void TForm1::NameTheTransmitter()
{
    const std::vector<HidDeviceInfo> attached = AttachedWithTheIds(*HIDCtl);
    const bool chosen = ChosenTransmitter.by != DeviceChoice::By::Any;
    const QString name = TxDevice ? TitleName(TxDevice->Info()) : QString();
    setWindowTitle(!name.isEmpty() && (chosen || attached.size() > 1) ? BaseTitle + QStringLiteral(" - ") + name
                                                                      : BaseTitle);
    const QString noMatch = chosen && !TxDevice && !attached.empty() && !PicksAny(ChosenTransmitter, attached)
        ? NoMatchText(ChosenTransmitter, attached)
        : QString();
    if (noMatch != ToldNoMatch && !noMatch.isEmpty() && OnDeviceNotice)
        OnDeviceNotice(noMatch);
    ToldNoMatch = noMatch;
}

// The first transmitter in list order that --device picks and no other program holds is
// claimed (when all of those are held, the first, which shows no access); later ones stay
// free, so one of them can be claimed when the first one goes.
bool TForm1::HIDCtlEnumerate(HidDevice *, int Idx)
{
    if (!TxDevice && IsTransmitterToClaim(*HIDCtl, Idx)) {
        StatusBar1->setSimpleText(kUsbConnected);
        HIDCtl->CheckOutByIndex(TxDevice, Idx);
    }
    return true;
}

void TForm1::FormDestroy(QObject *)
{
    if (TxDevice)
        HIDCtl->CheckIn(TxDevice);
}

// Access came, the transmitter stopped answering or answers again: the status line says so.
void TForm1::HIDCtlDeviceStateChange(HidDevice *HidDev)
{
    if (HidDev == TxDevice)
        StatusBar1->setSimpleText(ConnectedText(*TxDevice));
}

// ---- Operator commands --------------------------------------------------------------

void TForm1::Button1Click(QObject *)
{
    // Not a number: the conversion error ends the command before anything changes.
    const DecimalNumber entry = TextToDecimal(Edit1->text(), DecimalSeparator());
    const int band = ComboBox1->ItemIndex();
    std::optional<uint32_t> word = AcceptedFrequencyWord(entry, ComboBox3->ItemIndex(), band);
    if (!word) {
        // Closed by a request to end the program, the message was not answered with OK: the
        // command is abandoned, and the closing window sends nothing.
        if (!Application::MessageBox(BandRefusalMessage(band)))
            return;
        // Read only now: status reports keep arriving while the message is open.
        word = ReportedFrequency;
    }
    SendFrequency(*word);
}

void TForm1::Button2Click(QObject *)
{
    if (!TxDevice) {
        StatusBar1->setSimpleText(kUsbNotConnected);
        return;
    }
    const bool written = SendKeying(KeyingOn == 1 ? 0 : 1);
    if (OnKeyingPressed)
        OnKeyingPressed(written);
}

void TForm1::ComboBox2Change(QObject *)
{
    ApplySidebandFromBox();
    if (TxDevice)
        SendControlReport(ControlReport);
}

bool TForm1::SetFrequencyCommand(uint32_t word)
{
    return UndoneUnlessSent([&] { return SendFrequency(word); });
}

bool TForm1::SetSidebandCommand(bool usb)
{
    return UndoneUnlessSent([&] {
        ComboBox2->setCurrentIndex(usb ? 0 : 1); // set in code: raises no Change
        ApplySidebandFromBox();
        return SendControlReport(ControlReport);
    });
}

bool TForm1::SetKeyingCommand(bool on)
{
    return UndoneUnlessSent([&] { return SendKeying(on ? 1 : 0); });
}

// A remote command either reaches the transmitter or leaves everything as it was: the
// caller is told it was refused and must not find a half-done change afterwards.
template <class Command>
bool TForm1::UndoneUnlessSent(Command command)
{
    if (!TxDevice)
        return false;
    const ControlReportBytes report = ControlReport;
    const QString echo = Edit2->text();
    const int sideband = ComboBox2->currentIndex();
    const QString sidebandText = ComboBox2->currentText();
    if (command())
        return true;
    ControlReport = report;
    Edit2->setText(echo);
    ComboBox2->setCurrentIndex(sideband);
    ComboBox2->setEditText(sidebandText);
    return false;
}

std::array<QWidget *, 8> TForm1::OperatingControls() const
{
    return {Edit1, Edit2, Edit4, Button1, Button2, ComboBox1, ComboBox2, ComboBox3};
}

// No item selected (the operator is editing the box's text) leaves the bit as it is.
void TForm1::ApplySidebandFromBox()
{
    if (ComboBox2->ItemIndex() == 0)
        SetSidebandBit(ControlReport, true);
    if (ComboBox2->ItemIndex() == 1)
        SetSidebandBit(ControlReport, false);
}

// The word is echoed, placed in the report with the sideband and keying as they stand, and
// the whole report goes out.
bool TForm1::SendFrequency(uint32_t word)
{
    Edit2->setText(FormatKHz(word));
    ControlReport[0] = 0;
    PlaceFrequencyWord(ControlReport, word);
    ApplySidebandFromBox();
    SetKeyingBit(ControlReport, KeyingOn);
    if (!SendControlReport(ControlReport))
        return false;
    ++Tunings;
    return true;
}

// Keying counts only once the transmitter has it: a report that did not go out whole leaves
// KeyingOn and the keying bit as they were, so no later command keys it unasked.
bool TForm1::SendKeying(uint8_t keyingOn)
{
    ControlReportBytes report = ControlReport;
    SetKeyingBit(report, keyingOn);
    if (!SendControlReport(report))
        return false;
    KeyingOn = keyingOn;
    SetKeyingBit(ControlReport, KeyingOn);
    return true;
}

// True when all of the report was written. TxDevice is looked at only now: a message box may
// have been open since the command began. The status line tells why a report did not go out.
bool TForm1::SendControlReport(const ControlReportBytes &report)
{
    if (!TxDevice)
        return false;
    uint32_t written = 0;
    const WriteBackOff::Clock::time_point began = RemoteWrites.now();
    const bool whole = TxDevice->WriteFile(report.data(), report.size(), written) && written == report.size();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(RemoteWrites.now() - began);
    if (whole) {
        RemoteWrites.writeWorked(took); // a slow one goes on counting as slow
        KeyedReportFailed = false;
    } else {
        KeyedReportFailed = KeyedReportFailed || (report[3] & 0x80) != 0;
        if (TxDevice && TxDevice->LinkState() == HidLinkState::NotResponding)
            RemoteWrites.writeFailed(took);
    }
    if (!whole || took >= WriteBackOff::kSlowWrite)
        ReadBeforeFailed = HidDevice::ReportsReadSoFar();
    // A failed write has the list looked at again: a transmitter that has gone is given back
    // by now, and the status line says so already.
    if (TxDevice)
        StatusBar1->setSimpleText(ConnectedText(*TxDevice));
    if (whole) {
        // A report that the reader had read before the write returned tells of the old state,
        // even when it is handed over afterwards.
        ReportedSinceSent = false;
        ReadBeforeSent = HidDevice::ReportsReadSoFar();
    }
    return whole;
}

uint32_t TForm1::CurrentFrequencyWord() const
{
    if (ReportedSinceSent)
        return ReportedFrequency;
    return FrequencyWordOf(ControlReport.data() + 1);
}

// ---- Status display -----------------------------------------------------------------

void TForm1::DeviceData(HidDevice *HidDev, uint8_t, const uint8_t *Data, uint16_t Size)
{
    if (Size < kStatusReportSize)
        return; // not a status report: nothing to read
    const StatusReport status = DecodeStatusReport(Data);
    ReportedFrequency = status.word;
    if (!HidDev || HidDev->HandedOverReport() > ReadBeforeSent)
        ReportedSinceSent = true; // read after the last write returned
    ReportedOnAir = status.onAir;
    // The transmitter answers, which tells nothing of its writes: the next trial may come sooner.
    if (RemoteWrites.failing() && (!HidDev || HidDev->HandedOverReport() > ReadBeforeFailed))
        RemoteWrites.reportRead();
    const QString onAir = status.onAir ? QStringLiteral("ON AIR") : QString();
    if (Edit4->text() != onAir) {
        Edit4->setText(onAir);
        AnnounceValue(Edit4, onAir, status.onAir ? QStringLiteral("On the air") : QStringLiteral("Off the air"));
    }
    // Rewritten only when it changes: a report comes many times a second, and each new text
    // would take the operator's caret and selection and be read out again by a screen reader.
    const QString reported = FormatKHz(ReportedFrequency);
    if (Edit2->text() != reported)
        Edit2->setText(reported);
}
