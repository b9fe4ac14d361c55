// SPDX-License-Identifier: GPL-3.0-or-later
// The system's HID backend (hidapi and a udev monitor) against devices emulated under
// umockdev: listing with each device's attachment, opening, report framing in both
// directions, hot-plug, a replug on the same node, failing transfers, and what a handle does
// once its device is gone.
#include "bytes.h"
#include "platform/hid/backend.h"
#include "umockdev_transmitter.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Long enough never to run out in a passing test: a read that returns before it with
// anything but a report proves it did not wait for the time-out.
constexpr int kLongMs = 30000;

const HidDeviceInfo *find(const std::vector<HidDeviceInfo> &list, const std::string &path)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const auto &d) { return d.path == path; });
    return it == list.end() ? nullptr : &*it;
}

// The count at the end of a hid device's name ("0003:16C0:05DF.0007" -> 7), or -1.
int attachmentNumber(const std::string &attachment)
{
    const auto dot = attachment.rfind('.');
    if (dot == std::string::npos || dot + 1 == attachment.size())
        return -1;
    return static_cast<int>(std::stoul(attachment.substr(dot + 1), nullptr, 16));
}

Bytes readOne(HidHandle &handle, int timeoutMs)
{
    Bytes buf(64);
    const int n = handle.read(buf.data(), buf.size(), timeoutMs);
    if (n < 0)
        return {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}; // a failure: unlike any report or time-out
    buf.resize(static_cast<size_t>(n));
    return buf;
}

} // namespace

class HidapiBackendTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsEveryHidDeviceOnceWithItsIds_data();
    void listsEveryHidDeviceOnceWithItsIds();
    void controlReportReachesTheDeviceAsWritten();
    void inputReportsComeBackOneReadEach_data();
    void inputReportsComeBackOneReadEach();
    void writeDoesNotWaitForAPendingRead();
    void closingTheHandleClosesTheNode();
    void removalIsAnnouncedAndFailsTheOpenHandle();
    void arrivalIsAnnouncedAndListed();
    void changesBeforeTheLoopRunsMakeOneNotification();
    void nodeWithoutAccessCannotBeOpened();
    void replugOnTheSameNodeIsANewAttachment();
    void failingTransfersFailTheHandleWhileListed();
    void silentRemovalIsAnnouncedOnlyLate();

private:
    std::unique_ptr<HidHandle> openTransmitter();

    std::unique_ptr<UmockdevHidBed> m_bed;
    EmulatedHidDevice *m_transmitter = nullptr;
    EmulatedHidDevice *m_keyboard = nullptr;
    EmulatedHidDevice *m_other = nullptr;
    std::unique_ptr<HidBackend> m_backend;
};

void HidapiBackendTest::initTestCase()
{
    QVERIFY2(UmockdevHidBed::preloaded(), "run this suite under umockdev-wrapper");
}

void HidapiBackendTest::init()
{
    // The testbed has to exist before the backend opens its monitor.
    m_bed = std::make_unique<UmockdevHidBed>();
    m_keyboard = &m_bed->plugIn(HidDeviceModel::keyboard());
    m_transmitter = &m_bed->plugInTransmitter();
    m_other = &m_bed->plugIn(HidDeviceModel::otherProduct());
    m_backend = CreateSystemHidBackend();
    QVERIFY(m_backend->available());
}

void HidapiBackendTest::cleanup()
{
    m_backend.reset();
    m_bed.reset();
}

std::unique_ptr<HidHandle> HidapiBackendTest::openTransmitter()
{
    const auto list = m_backend->enumerate();
    const HidDeviceInfo *info = find(list, m_transmitter->devnode());
    return info ? m_backend->open(*info) : nullptr;
}

void HidapiBackendTest::listsEveryHidDeviceOnceWithItsIds_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("attachment"); // the parent hid device, in plug-in order
    QTest::addColumn<int>("outputBytes");    // of the unnumbered output report, from sysfs
    QTest::newRow("keyboard: numbered input reports only") << 0 << 0x046D << 0xC31C << "0003:046D:C31C.0001" << 0;
    QTest::newRow("transmitter") << 1 << 0x16C0 << 0x05DF << "0003:16C0:05DF.0002" << 3;
    QTest::newRow("same vendor, other product") << 2 << 0x16C0 << 0x05DC << "0003:16C0:05DC.0003" << 8;
}

void HidapiBackendTest::listsEveryHidDeviceOnceWithItsIds()
{
    QFETCH(int, which);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, attachment);
    QFETCH(int, outputBytes);
    const EmulatedHidDevice *device = std::vector{m_keyboard, m_transmitter, m_other}.at(which);
    QCOMPARE(QString::fromStdString(device->attachment()), attachment);

    const auto list = m_backend->enumerate();
    QCOMPARE(std::count_if(list.begin(), list.end(), [&](const auto &d) { return d.path == device->devnode(); }), 1);
    const HidDeviceInfo *info = find(list, device->devnode());
    QCOMPARE(info->vendorId, vendorId);
    QCOMPARE(info->productId, productId);
    QCOMPARE(QString::fromStdString(info->attachment), attachment); // read through libudev
    QCOMPARE(info->outputReportBytes, outputBytes);                 // read without opening it
    QCOMPARE(device->openCount(), 0);
}

void HidapiBackendTest::controlReportReachesTheDeviceAsWritten()
{
    auto handle = openTransmitter();
    QVERIFY(handle);
    const Bytes report{0x00, 0xC0, 0xCE, 0x42}; // 1840 kHz, USB, not keyed
    QCOMPARE(handle->write(report.data(), report.size()), 4);
    QCOMPARE(m_transmitter->writes(), Reports{report});
    QVERIFY(m_keyboard->writes().empty());
    QVERIFY(m_other->writes().empty());
}

void HidapiBackendTest::inputReportsComeBackOneReadEach_data()
{
    QTest::addColumn<Reports>("reports");
    QTest::newRow("status report") << Reports{{0xC0, 0xCE, 0x82}}; // 1840.00 kHz, on the air
    QTest::newRow("two queued") << Reports{{0xC0, 0xCE, 0x82}, {0x70, 0xD5, 0x0A}};
}

void HidapiBackendTest::inputReportsComeBackOneReadEach()
{
    QFETCH(Reports, reports);
    auto handle = openTransmitter();
    QVERIFY(handle);
    for (const Bytes &r : reports)
        QVERIFY(m_transmitter->sendInputReport(r));
    for (const Bytes &r : reports)
        QCOMPARE(readOne(*handle, kLongMs), r);
    QCOMPARE(readOne(*handle, 10), Bytes{}); // nothing left: a time-out
}

void HidapiBackendTest::writeDoesNotWaitForAPendingRead()
{
    auto handle = openTransmitter();
    QVERIFY(handle);
    std::atomic<bool> reading{false}, readReturned{false};
    Bytes got;
    std::thread reader([&] {
        reading = true;
        got = readOne(*handle, kLongMs);
        readReturned = true;
    });
    QTRY_VERIFY(reading);
    const Bytes report{0x00, 0x70, 0xD5, 0x4A};
    const int written = handle->write(report.data(), report.size());
    const bool readWasPending = !readReturned;
    QVERIFY(m_transmitter->sendInputReport({0x70, 0xD5, 0x0A})); // lets the reader go
    reader.join();
    QCOMPARE(written, 4);
    QVERIFY(readWasPending);
    QCOMPARE(m_transmitter->writes(), Reports{report});
    QCOMPARE(got, (Bytes{0x70, 0xD5, 0x0A}));
}

void HidapiBackendTest::closingTheHandleClosesTheNode()
{
    auto handle = openTransmitter();
    QVERIFY(handle);
    QTRY_VERIFY(m_transmitter->openCount() > 0);
    handle.reset();
    QTRY_COMPARE(m_transmitter->openCount(), 0);
}

void HidapiBackendTest::removalIsAnnouncedAndFailsTheOpenHandle()
{
    auto handle = openTransmitter();
    QVERIFY(handle);
    QSignalSpy changed(m_backend.get(), &HidBackend::devicesChanged);

    m_bed->pullOut(*m_transmitter);

    QVERIFY(changed.wait());
    Bytes buf(64);
    QCOMPARE(handle->read(buf.data(), buf.size(), kLongMs), -1);
    const Bytes report{0x00, 0xC0, 0xCE, 0x42};
    QCOMPARE(handle->write(report.data(), report.size()), -1);
    QVERIFY(m_transmitter->writes().empty());
    QVERIFY(!find(m_backend->enumerate(), m_transmitter->devnode()));
    QVERIFY(find(m_backend->enumerate(), m_keyboard->devnode()));
}

void HidapiBackendTest::arrivalIsAnnouncedAndListed()
{
    QSignalSpy changed(m_backend.get(), &HidBackend::devicesChanged);
    EmulatedHidDevice &second = m_bed->plugInTransmitter();
    QVERIFY(changed.wait());

    const auto list = m_backend->enumerate();
    const HidDeviceInfo *info = find(list, second.devnode());
    QVERIFY(info);
    QCOMPARE(info->vendorId, 0x16C0);
    QCOMPARE(info->productId, 0x05DF);
    QVERIFY(find(list, m_transmitter->devnode()));

    auto handle = m_backend->open(*info);
    QVERIFY(handle);
    const Bytes report{0x00, 0xC0, 0xCE, 0x42};
    QCOMPARE(handle->write(report.data(), report.size()), 4);
    QCOMPARE(second.writes(), Reports{report});
    QVERIFY(m_transmitter->writes().empty());
}

void HidapiBackendTest::nodeWithoutAccessCannotBeOpened()
{
    m_transmitter->setAccessible(false);
    // Still listed: the list comes from sysfs, which anyone may read.
    QVERIFY(find(m_backend->enumerate(), m_transmitter->devnode()));
    QVERIFY(!openTransmitter());
    QCOMPARE(m_transmitter->openCount(), 0);

    m_transmitter->setAccessible(true); // access granted later
    QVERIFY(openTransmitter());
}

void HidapiBackendTest::changesBeforeTheLoopRunsMakeOneNotification()
{
    QSignalSpy changed(m_backend.get(), &HidBackend::devicesChanged);
    m_bed->pullOut(*m_transmitter);
    m_bed->pullOut(*m_other);
    m_bed->plugInTransmitter();

    QVERIFY(changed.wait());
    QCoreApplication::processEvents(); // anything left unread would be handled now
    QCOMPARE(changed.count(), 1);
}

// A quick USB reset gives the node back under its old name: the list shows the same path
// once, with the new attachment, and only a new open reaches the device again.
void HidapiBackendTest::replugOnTheSameNodeIsANewAttachment()
{
    auto before = openTransmitter();
    QVERIFY(before);
    const auto listed = m_backend->enumerate();
    const HidDeviceInfo *info = find(listed, m_transmitter->devnode());
    QVERIFY(info);
    const HidDeviceInfo old = *info;
    QCOMPARE(old.attachment, m_transmitter->attachment());
    QSignalSpy changed(m_backend.get(), &HidBackend::devicesChanged);

    EmulatedHidDevice &again = m_bed->replug(*m_transmitter); // "remove" and "add" both queued

    QCOMPARE(again.devnode(), m_transmitter->devnode());
    QVERIFY(changed.wait());
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 1); // one look at the list for both
    const auto list = m_backend->enumerate();
    QCOMPARE(std::count_if(list.begin(), list.end(), [&](const auto &d) { return d.path == old.path; }), 1);
    const HidDeviceInfo now = *find(list, old.path);
    QCOMPARE(now.attachment, again.attachment());
    QVERIFY(attachmentNumber(now.attachment) > attachmentNumber(old.attachment));
    QCOMPARE(now.vendorId, old.vendorId);
    QCOMPARE(now.productId, old.productId);
    QVERIFY(!(now == old)); // a new device to the program, although the path is the same

    // The handle of the first attachment is dead; the second one gets nothing through it.
    const Bytes report{0x00, 0xC0, 0xCE, 0x42};
    QCOMPARE(readOne(*before, kLongMs), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    QCOMPARE(before->write(report.data(), report.size()), -1);
    QVERIFY(m_transmitter->writes().empty());
    QVERIFY(again.writes().empty());

    auto after = m_backend->open(now);
    QVERIFY(after);
    QTRY_COMPARE(again.openCount(), kOpensPerHandle);
    QCOMPARE(after->write(report.data(), report.size()), 4);
    QCOMPARE(again.writes(), Reports{report});
    QVERIFY(again.sendInputReport({0x70, 0xD5, 0x0A}));
    QCOMPARE(readOne(*after, kLongMs), (Bytes{0x70, 0xD5, 0x0A}));
    QVERIFY(m_transmitter->writes().empty());
    before.reset();
    QCOMPARE(again.openCount(), kOpensPerHandle); // closing the dead handle leaves the new one alone
}

// A link that dies while the device stays listed: hidapi returns -1 at once (the node polls
// readable, the read fails), no time-out is waited for, and the handle works again after.
void HidapiBackendTest::failingTransfersFailTheHandleWhileListed()
{
    auto handle = openTransmitter();
    QVERIFY(handle);
    const Bytes report{0x00, 0xC0, 0xCE, 0x42};

    m_transmitter->setReadsFailing(true);
    QVERIFY(m_transmitter->sendInputReport({0xC0, 0xCE, 0x82})); // waits behind the failures
    QCOMPARE(readOne(*handle, kLongMs), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    QCOMPARE(readOne(*handle, kLongMs), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE})); // and again
    QCOMPARE(handle->write(report.data(), report.size()), 4);                   // only reads fail
    m_transmitter->setReadsFailing(false);
    QCOMPARE(readOne(*handle, kLongMs), (Bytes{0xC0, 0xCE, 0x82}));
    QCOMPARE(readOne(*handle, 10), Bytes{});

    m_transmitter->setWritesFailing(true);
    const Bytes keyed{0x00, 0xC0, 0xCE, 0xC2};
    QCOMPARE(handle->write(keyed.data(), keyed.size()), -1);
    QVERIFY(m_transmitter->sendInputReport({0x70, 0xD5, 0x0A}));
    QCOMPARE(readOne(*handle, kLongMs), (Bytes{0x70, 0xD5, 0x0A})); // only writes fail
    m_transmitter->setWritesFailing(false);
    QCOMPARE(handle->write(report.data(), report.size()), 4);

    QCOMPARE(m_transmitter->writes(), (Reports{report, report}));    // the refused one is not there
    QVERIFY(find(m_backend->enumerate(), m_transmitter->devnode())); // listed all along
    QCOMPARE(m_transmitter->openCount(), kOpensPerHandle);
}

// A pull-out whose "remove" does not come: the device leaves the list without a
// notification, its handle fails; the late "remove" is one notification and lists nothing.
void HidapiBackendTest::silentRemovalIsAnnouncedOnlyLate()
{
    auto handle = openTransmitter();
    QVERIFY(handle);
    QSignalSpy changed(m_backend.get(), &HidBackend::devicesChanged);

    m_bed->pullOut(*m_transmitter, UmockdevHidBed::Removal::Silent);
    QVERIFY(!find(m_backend->enumerate(), m_transmitter->devnode()));
    QCOMPARE(readOne(*handle, kLongMs), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    QCoreApplication::processEvents(); // uevents arrive at once: one sent would be handled now
    QCOMPARE(changed.count(), 0);

    const auto before = m_backend->enumerate();
    m_bed->announceRemoval(*m_transmitter);
    QVERIFY(changed.wait());
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 1);
    const auto after = m_backend->enumerate();
    QCOMPARE(after.size(), before.size());
    QVERIFY(std::equal(after.begin(), after.end(), before.begin()));
}

QTEST_GUILESS_MAIN(HidapiBackendTest)
#include "test_hidapi_backend.moc"
