// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tx_record.h"

#include "link/reports.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <utility>

namespace {

QString SidebandText(const TxSetting &setting)
{
    return setting.usb ? QStringLiteral("USB") : QStringLiteral("LSB");
}

// Both log lines share this text, such as "7100.00 kHz USB"; the CSV line keeps frequency and
// sideband as separate columns instead.
QString SettingText(const TxSetting &setting)
{
    return FormatKHz(setting.word) + QStringLiteral(" kHz ") + SidebandText(setting);
}

// A field as CSV wants it: quoted, with its quotes doubled, when it holds a separator.
QString CsvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // The quotes inside are doubled before the outer pair goes on, or that pair would be doubled
    // too: a,"b" becomes "a,""b""".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

constexpr QFileDevice::Permissions kCreatedPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup;

} // namespace

QString Keyer::csvText() const
{
    // No default here, so a compiler can warn when a new Kind has no text; the empty return below
    // serves only a value outside the enum.
    switch (kind) {
    case Window:
        return QStringLiteral("window");
    case Client:
        return QStringLiteral("client ") + peer;
    case TimeOut:
        return QStringLiteral("time-out");
    case ClientGone:
        return QStringLiteral("client %1 gone").arg(peer);
    case Claim:
        return QStringLiteral("another transmitter");
    }
    return {};
}

TxRecord::TxRecord(LogLine log) : m_log(std::move(log)) {}

TxRecord::~TxRecord() = default;

bool TxRecord::open(const QString &path, QString *why)
{
    const QFileInfo info(path);
    // Asked before the open, which creates a missing file and would make every path look as if it
    // had existed.
    const bool existed = info.exists();
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: each line goes to the system in one write as it is made, and a crash of the
    // program loses none that came before it. A file is appended to; what is no file (a pipe,
    // a device) cannot be.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    // Append also keeps the earlier records, since Qt truncates a file opened with WriteOnly
    // alone. A path that does not exist yet will become a regular file, so it gets Append too.
    if (!existed || info.isFile())
        mode |= QIODevice::Append;
    if (!file->open(mode, kCreatedPermissions)) {
        if (why)
            *why = file->errorString();
        return false;
    }
    if (!existed)
        file->setPermissions(kCreatedPermissions); // whatever the umask took away or left
    // Taken over only once it is open: a failed open leaves m_file as it was.
    m_file = std::move(file);
    // Size decides here, not existed: an empty file that was already there gets the header as
    // well, and one with content gets no second header. A pipe has no size to go by and gets none.
    if (!m_file->isSequential() && m_file->size() == 0) {
        const QByteArray header = QByteArray(kCsvHeader) + '\n';
        if (m_file->write(header) != header.size()) {
            if (why)
                *why = m_file->errorString();
            // Only after errorString() is read, as this destroys the file. With m_file null,
            // append() writes nothing.
            m_file.reset();
            return false;
        }
    }
    return true;
}

QString TxRecord::OnAirLine(const TxSetting &setting, const Keyer &who)
{
    QString by;
    switch (who.kind) {
    case Keyer::Window:
        by = QStringLiteral("keyed by the window");
        break;
    // TransmitWatch reports going on the air with Window or Client only, so this is the client's
    // case.
    default:
        by = QStringLiteral("keyed by client ") + who.peer;
        break;
    }
    return QStringLiteral("on the air: %1, %2").arg(SettingText(setting), by);
}

QString TxRecord::OffAirLine(const TxSetting &setting, const Keyer &who, double secondsOnAir)
{
    QString by;
    switch (who.kind) {
    case Keyer::Window:
        by = QStringLiteral("unkeyed by the window");
        break;
    case Keyer::Client:
        by = QStringLiteral("unkeyed by client ") + who.peer;
        break;
    case Keyer::TimeOut:
        by = QStringLiteral("unkeyed by the transmit time-out");
        break;
    case Keyer::ClientGone:
        by = QStringLiteral("unkeyed as client %1, which keyed, has gone").arg(who.peer);
        break;
    case Keyer::Claim:
        by = QStringLiteral("keying off as another transmitter was claimed");
        break;
    }
    // One arg() call fills all three places in a single pass, so a % sequence within the peer's
    // text is not taken for a place marker.
    return QStringLiteral("off the air after %1 s: %2, %3")
        .arg(QString::number(secondsOnAir, 'f', 1), SettingText(setting), by);
}

void TxRecord::onAir(const TxSetting &setting, const Keyer &who)
{
    if (m_log)
        m_log(OnAirLine(setting, who));
    // The duration is not known yet; its empty field still keeps the line at six columns.
    append(QStringLiteral("on"), setting, who, QString());
}

void TxRecord::offAir(const TxSetting &setting, const Keyer &who, double secondsOnAir)
{
    if (m_log)
        m_log(OffAirLine(setting, who, secondsOnAir));
    // Three decimals here against one in the log: 12.345 s on the air is 12.345 in the file.
    append(QStringLiteral("off"), setting, who, QString::number(secondsOnAir, 'f', 3));
}

// One line in one write. A write that fails is told once; later events are tried all the
// same, so that the record goes on once the disk has room again.
void TxRecord::append(const QString &event, const TxSetting &setting, const Keyer &who, const QString &seconds)
{
    // No file was opened, as with the record TransmitWatch makes when it is given none; the log
    // lines are told all the same.
    if (!m_file)
        return;
    // The order must match kCsvHeader. Only the who field is quoted at need, as it carries the
    // peer's text.
    const QString line = QStringList{QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                     event,
                                     FormatKHz(setting.word),
                                     SidebandText(setting),
                                     CsvField(who.csvText()),
                                     seconds}
                             .join(QLatin1Char(','))
        + QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    // A short write counts as failed. The exchange runs only after a failure: the first one finds
    // false and goes on to the message, later ones find true and return.
    if (m_file->write(bytes) == bytes.size() || std::exchange(m_toldFailure, true))
        return;
    const QString told = QStringLiteral("cannot write the transmission record to %1: %2; the program goes on")
                             .arg(m_file->fileName(), m_file->errorString());
    Log::Err(QCoreApplication::applicationName() + QStringLiteral(": ") + told + QLatin1Char('\n'));
    if (m_log)
        m_log(told);
}
