// SPDX-License-Identifier: GPL-3.0-or-later
// The system's HID backend takes hid.dll and cfgmgr32.dll from the system folder, not the
// DLLs of those names that lie beside this program (planted_dll.cpp, put there by the build),
// and Qt goes on loading its own plugins.
#include "platform/hid/backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>

#include <windows.h>

#include <memory>

namespace {

QString besideTheProgram(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

QString systemFolder()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(folder, int(length))));
}

// The folder of the module loaded under this name, empty when none is.
QString loadedFrom(const QString &name)
{
    const HMODULE module = GetModuleHandleW(reinterpret_cast<const wchar_t *>(name.utf16()));
    if (!module)
        return {};
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(path, int(length)))).absolutePath();
}

} // namespace

class DllSearchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const char *name : {"hid.dll", "cfgmgr32.dll"}) {
            QVERIFY2(QFile::exists(besideTheProgram(QLatin1String(name))), name);
            QFile::remove(besideTheProgram(QLatin1String(name) + QLatin1String(".loaded")));
        }
        m_backend = CreateSystemHidBackend(); // hidapi starts, or fails to under wine
        m_backend->enumerate();
    }

    void systemDllsComeFromTheSystemFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("hid.dll") << "hid.dll";
        QTest::newRow("cfgmgr32.dll") << "cfgmgr32.dll";
    }

    void systemDllsComeFromTheSystemFolder()
    {
        QFETCH(QString, name);
        QVERIFY2(!QFile::exists(besideTheProgram(name + QLatin1String(".loaded"))), "the planted DLL was loaded");
        QCOMPARE(loadedFrom(name).toLower(), systemFolder().toLower());
    }

    // A plugin that Qt loads only now, after the backend, from its plugin folder.
    void qtStillLoadsItsPlugins()
    {
        const std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("windowsvista")));
        QVERIFY(style);
        QVERIFY(!loadedFrom(QStringLiteral("qwindowsvistastyle.dll")).isEmpty());
    }

private:
    std::unique_ptr<HidBackend> m_backend;
};

QTEST_MAIN(DllSearchTest)
#include "test_dll_search.moc"
