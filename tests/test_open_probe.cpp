// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: why a device interface cannot be opened for reading and writing, told by the
// system's own open that the HID backend makes before hidapi's. A path that is gone is no
// lack of access; a path that another program holds, or that refuses to be opened, is.
// Files and folders stand in for the interfaces: the system's open answers them the same way.
#include "platform/hid/open_probe.h"

#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

namespace {

enum class Case { Free, Missing, MissingFolder, HeldWithoutSharing, HeldWithSharing, Refused };

HANDLE openAlone(const QString &path)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// As hidapi opens an interface.
HANDLE openShared(const QString &path)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(std::optional<HidOpenFailure>)

class OpenProbeTest : public QObject {
    Q_OBJECT
private slots:
    void tellsWhyAnOpenFails_data();
    void tellsWhyAnOpenFails();
    void heldUntilItYieldsToTheHandles();
};

void OpenProbeTest::tellsWhyAnOpenFails_data()
{
    QTest::addColumn<Case>("what");
    QTest::addColumn<std::optional<HidOpenFailure>>("failure");
    QTest::newRow("free") << Case::Free << std::optional<HidOpenFailure>();
    QTest::newRow("file not found: gone") << Case::Missing << std::optional(HidOpenFailure::Gone);
    QTest::newRow("path not found: gone") << Case::MissingFolder << std::optional(HidOpenFailure::Gone);
    QTest::newRow("held without sharing: no access")
        << Case::HeldWithoutSharing << std::optional(HidOpenFailure::NoAccess);
    // As another program's hidapi handles hold a transmitter that it claimed.
    QTest::newRow("held with sharing: no access") << Case::HeldWithSharing << std::optional(HidOpenFailure::NoAccess);
    // A folder refuses to be opened as a file (access denied), whoever asks.
    QTest::newRow("access denied: no access") << Case::Refused << std::optional(HidOpenFailure::NoAccess);
}

void OpenProbeTest::tellsWhyAnOpenFails()
{
    QFETCH(Case, what);
    QFETCH(std::optional<HidOpenFailure>, failure);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("interface")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (what == Case::Missing)
        path += QStringLiteral("-gone");
    if (what == Case::MissingFolder)
        path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("gone/interface")));
    if (what == Case::HeldWithoutSharing || what == Case::HeldWithSharing) {
        holder = what == Case::HeldWithSharing ? openShared(path) : openAlone(path);
        QVERIFY(holder != INVALID_HANDLE_VALUE);
    }
    if (what == Case::Refused)
        path = QDir::toNativeSeparators(dir.path());

    const std::optional<HidOpenFailure> told = OpenProbe(path.toUtf8().constData()).failure();
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
    QCOMPARE(told.has_value(), failure.has_value());
    if (failure)
        QCOMPARE(int(*told), int(*failure));
}

// The probe holds the interface for itself, against any other open, until hidapi is about to
// open it; then hidapi's opens (which share) go through, and while they are open the next
// program's probe finds the interface held.
void OpenProbeTest::heldUntilItYieldsToTheHandles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("interface")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray name = path.toUtf8();
    OpenProbe probe(name.constData());
    QVERIFY(!probe.failure());
    QCOMPARE(openAlone(path), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    QCOMPARE(openShared(path), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));

    probe.yieldToTheHandles();
    const HANDLE handle = openShared(path);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    const std::optional<HidOpenFailure> next = OpenProbe(name.constData()).failure();
    CloseHandle(handle);
    QVERIFY(next.has_value());
    QCOMPARE(int(*next), int(HidOpenFailure::NoAccess));
    QVERIFY(!OpenProbe(name.constData()).failure()); // free again once hidapi's handle is closed
}

QTEST_GUILESS_MAIN(OpenProbeTest)
#include "test_open_probe.moc"
