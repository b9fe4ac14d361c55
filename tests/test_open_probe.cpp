// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: why a device interface cannot be opened for reading and writing, told by the
// system's own open that the HID backend makes before hidapi's. A path that is gone is no
// lack of access; a path that another program holds, or that refuses to be opened, is. And
// the claim that the probe takes, against this process and other copies of the program.
// Files and folders stand in for the interfaces: the system's open answers them the same way.
#include "platform/hid/open_probe.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

enum class Case { Free, Missing, MissingFolder, HeldWithoutSharing, HeldWithSharing, Refused };
enum class Side { ThisProcess, AnotherProgram };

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

// A file that stands in for an interface, in the folder; empty when it could not be made.
QString standIn(const QTemporaryDir &dir, const QString &name = QStringLiteral("interface"))
{
    const QString path = QDir::toNativeSeparators(dir.filePath(name));
    QFile file(path);
    return dir.isValid() && file.open(QIODevice::WriteOnly) ? path : QString();
}

} // namespace

Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(std::optional<HidOpenFailure>)

class OpenProbeTest : public QObject {
    Q_OBJECT
private slots:
    void tellsWhyAnOpenFails_data();
    void tellsWhyAnOpenFails();
    void claimHeldUntilTheProbeGoes_data();
    void claimHeldUntilTheProbeGoes();
    void claimIsThePathsInAnyCase();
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
    QString path = standIn(dir);
    QVERIFY(!path.isEmpty());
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

namespace {

// The probe and the claim of another copy of the program: a process of its own, this test
// program started with the path after kAnotherProgram. It probes, hands over to (no) handles,
// says "claimed", "no access" or "gone" on a line of its own and, when claimed, holds the
// claim until its standard input ends.
constexpr char kAnotherProgram[] = "--as-another-program";

const char *answer(const std::optional<HidOpenFailure> &failure)
{
    return !failure ? "claimed" : *failure == HidOpenFailure::NoAccess ? "no access" : "gone";
}

int actAsAnotherProgram(const char *path)
{
    OpenProbe probe(path);
    const std::optional<HidOpenFailure> failure = probe.failure();
    std::puts(answer(failure));
    std::fflush(stdout);
    if (failure)
        return 0;
    probe.yieldToTheHandles();
    while (std::fgetc(stdin) != EOF) {}
    return 0;
}

// Another program's answer, once it has given it.
QString readAnswer(QProcess &program)
{
    if (!QTest::qWaitFor([&] { return program.canReadLine() || program.state() == QProcess::NotRunning; }, 60000))
        return QStringLiteral("no answer");
    return QString::fromUtf8(program.readLine()).trimmed();
}

void startAnotherProgram(QProcess &program, const QString &path)
{
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(), {QLatin1String(kAnotherProgram), path});
}

// What a probe of another copy of the program, or of this one, makes of the path now.
QString probeFrom(Side side, const QString &path)
{
    if (side == Side::ThisProcess)
        return QLatin1String(answer(OpenProbe(path.toUtf8().constData()).failure()));
    QProcess program;
    startAnotherProgram(program, path);
    const QString told = readAnswer(program);
    program.closeWriteChannel();
    program.waitForFinished(60000);
    return told;
}

} // namespace

Q_DECLARE_METATYPE(Side)

void OpenProbeTest::claimHeldUntilTheProbeGoes_data()
{
    QTest::addColumn<Side>("holder");
    QTest::addColumn<Side>("prober");
    QTest::addColumn<bool>("holderKilled"); // the holding program ends without giving it back
    QTest::newRow("both in this process") << Side::ThisProcess << Side::ThisProcess << false;
    QTest::newRow("held here, probed by another program") << Side::ThisProcess << Side::AnotherProgram << false;
    QTest::newRow("held by another program, probed here") << Side::AnotherProgram << Side::ThisProcess << false;
    QTest::newRow("held by another program that is killed") << Side::AnotherProgram << Side::ThisProcess << true;
}

// A claim holds the interface against every other probe, of this process or another copy of
// the program, from the probe's look on: while the probe has it open alone, in the moment
// after it has let go of its open for hidapi's and before hidapi has opened it, and while
// hidapi's handles (which share) have it open. Other programs' opens that ask for the device
// alone are refused while any of this program's opens are there. It comes free when the probe
// goes, and when the program that held it ends in any way.
void OpenProbeTest::claimHeldUntilTheProbeGoes()
{
    QFETCH(Side, holder);
    QFETCH(Side, prober);
    QFETCH(bool, holderKilled);
    QTemporaryDir dir;
    const QString path = standIn(dir);
    QVERIFY(!path.isEmpty());
    const QString noAccess = QStringLiteral("no access");

    if (holder == Side::AnotherProgram) {
        QProcess program;
        startAnotherProgram(program, path);
        QCOMPARE(readAnswer(program), QStringLiteral("claimed"));
        // Handed over, and no handle of the holder has the path open: the claim alone refuses.
        QCOMPARE(probeFrom(prober, path), noAccess);
        const HANDLE shared = openShared(path); // as hidapi opens it
        QVERIFY(shared != INVALID_HANDLE_VALUE);
        QCOMPARE(probeFrom(prober, path), noAccess);
        CloseHandle(shared);
        if (holderKilled)
            program.kill();
        else
            program.closeWriteChannel();
        QVERIFY(program.waitForFinished(60000));
        QTRY_COMPARE(probeFrom(prober, path), QStringLiteral("claimed"));
        return;
    }

    const QByteArray name = path.toUtf8();
    auto probe = std::make_unique<OpenProbe>(name.constData());
    QVERIFY(!probe->failure());
    QCOMPARE(openAlone(path), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    QCOMPARE(openShared(path), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    QCOMPARE(probeFrom(prober, path), noAccess);

    probe->yieldToTheHandles();
    QCOMPARE(probeFrom(prober, path), noAccess); // between the probe's open and hidapi's
    const HANDLE handle = openShared(path);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    QCOMPARE(openAlone(path), INVALID_HANDLE_VALUE); // another program's open for the device alone
    QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    QCOMPARE(probeFrom(prober, path), noAccess);
    CloseHandle(handle);
    probe.reset(); // as hidapi's handles close and the claim goes after them
    QCOMPARE(probeFrom(prober, path), QStringLiteral("claimed"));
}

// Spelt in another case, the path names the same interface, and the same claim.
void OpenProbeTest::claimIsThePathsInAnyCase()
{
    QTemporaryDir dir;
    const QString path = standIn(dir, QStringLiteral("Interface"));
    QVERIFY(!path.isEmpty());
    OpenProbe probe(path.toUtf8().constData());
    QVERIFY(!probe.failure());
    probe.yieldToTheHandles();
    for (const QString &spelt : {path.toUpper(), path.toLower()}) {
        const std::optional<HidOpenFailure> other = OpenProbe(spelt.toUtf8().constData()).failure();
        QVERIFY2(other && *other == HidOpenFailure::NoAccess, qPrintable(spelt));
    }
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kAnotherProgram) == 0)
        return actAsAnotherProgram(argv[2]);
    QCoreApplication app(argc, argv);
    OpenProbeTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_open_probe.moc"
