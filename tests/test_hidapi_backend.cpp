// The system's HID backend (hidapi and a udev monitor) against devices emulated under
// umockdev: listing, opening, report framing in both directions, hot-plug, and what a
// handle does once its device is gone.
#include "platform/hid/backend.h"
#include "bytes.h"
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
    QTest::newRow("keyboard") << 0 << 0x046D << 0xC31C;
    QTest::newRow("transmitter") << 1 << 0x16C0 << 0x05DF;
    QTest::newRow("same vendor, other product") << 2 << 0x16C0 << 0x05DC;
}

void HidapiBackendTest::listsEveryHidDeviceOnceWithItsIds()
{
    QFETCH(int, which);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    const EmulatedHidDevice *device = std::vector{m_keyboard, m_transmitter, m_other}.at(which);

    const auto list = m_backend->enumerate();
    QCOMPARE(std::count_if(list.begin(), list.end(),
                           [&](const auto &d) { return d.path == device->devnode(); }),
             1);
    const HidDeviceInfo *info = find(list, device->devnode());
    QCOMPARE(info->vendorId, vendorId);
    QCOMPARE(info->productId, productId);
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

QTEST_GUILESS_MAIN(HidapiBackendTest)
#include "test_hidapi_backend.moc"
