// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/transmit_watch.h"

#include "app/main.h"
#include "link/reports.h"

#include <QEvent>
#include <cmath>

namespace {

constexpr std::chrono::milliseconds kUnkeyRetry{1000};

} // namespace

std::optional<std::chrono::seconds> ParseTxTimeout(const QString &value)
{
    bool number = false;
    const qlonglong seconds = value.toLongLong(&number);
    if (!number || seconds < 1 || seconds > TransmitWatchOptions::kLongestTimeOut.count())
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

QString TransmitWatch::TimeOutText(double secondsOnAir)
{
    return QStringLiteral("transmit time-out: off the air after %1 s").arg(std::llround(secondsOnAir));
}

TransmitWatch::TransmitWatch(TForm1 *form, const TransmitWatchOptions &options, std::unique_ptr<TxRecord> record,
                             LogLine log, bool statusLogged)
    : QObject(form), m_form(form), m_options(options), m_record(std::move(record)), m_log(std::move(log)),
      m_statusLogged(statusLogged)
{
    if (!m_record)
        m_record = std::make_unique<TxRecord>();
    m_record->setLog(m_log);
    m_timeOut.setSingleShot(true);
    m_timeOut.setTimerType(Qt::PreciseTimer);
    connect(&m_timeOut, &QTimer::timeout, this, &TransmitWatch::timedOut);
    m_retry.setInterval(kUnkeyRetry);
    connect(&m_retry, &QTimer::timeout, this, &TransmitWatch::retryUnkey);
    form->OnKeyingPressed = [watch = QPointer<TransmitWatch>(this)](bool written) {
        if (watch)
            watch->keyingPressed(written);
    };
    form->OnKeyingDropped = [watch = QPointer<TransmitWatch>(this)] {
        if (watch)
            watch->keyingSent(false, Keyer{Keyer::Claim, 0, {}});
    };
    form->installEventFilter(this);
}

TransmitWatch::~TransmitWatch() = default;

// A closing window sends nothing: from its close on, no time-out and no retry runs.
bool TransmitWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form && event->type() == QEvent::Close) {
        m_closing = true;
        m_timeOut.stop();
        m_retry.stop();
    }
    return false;
}

TxSetting TransmitWatch::setting() const
{
    if (!m_form)
        return {};
    return {m_form->CurrentFrequencyWord(), (ControlReport[3] & 0x40) != 0};
}

// The operator is there: whatever the press did, keying is no longer held off.
void TransmitWatch::keyingPressed(bool written)
{
    m_heldOff = false;
    if (written)
        keyingSent(KeyingOn == 1, Keyer{Keyer::Window, 0, {}});
}

bool TransmitWatch::clientMayKey(bool on)
{
    if (!on) {
        m_heldOff = false; // the release
        return true;
    }
    return !m_heldOff;
}

void TransmitWatch::clientKeyingSent(bool on, uint64_t client, const QString &peer)
{
    keyingSent(on, Keyer{Keyer::Client, client, peer});
}

// On the air from the first keyed report written to the first unkeyed one. A T 1 while keyed
// is no break: the time-out runs on, and the client becomes the owner, unless the window keyed.
void TransmitWatch::keyingSent(bool on, const Keyer &who)
{
    if (on && m_onAir) {
        if (who.kind == Keyer::Client && m_owner.kind != Keyer::Window) {
            m_owner = who;
            m_unkeyDue.reset(); // someone keys it now: a gone client's unkeying is void
        }
        return;
    }
    if (on) {
        m_onAir = true;
        m_owner = who;
        m_onAirFor.start();
        if (m_options.timeOut && !m_closing)
            m_timeOut.start(*m_options.timeOut);
        m_record->onAir(setting(), who);
        return;
    }
    if (!m_onAir)
        return;
    m_onAir = false;
    m_timeOut.stop();
    m_retry.stop();
    m_unkeyDue.reset();
    m_toldUnkeyNotWritten = false;
    m_record->offAir(setting(), who, double(m_onAirFor.nsecsElapsed()) / 1e9);
}

void TransmitWatch::timedOut()
{
    if (!m_onAir || m_closing)
        return;
    m_heldOff = true;
    unkey(Keyer{Keyer::TimeOut, 0, {}});
}

void TransmitWatch::clientGone(uint64_t client)
{
    if (!m_options.unkeyOnDisconnect || m_closing || !m_onAir || m_owner.kind != Keyer::Client
        || m_owner.client != client)
        return;
    unkey(Keyer{Keyer::ClientGone, client, m_owner.peer});
}

// As the Keying command unkeys: the report with the keying bit off, and KeyingOn 0 once it is
// written, so that the window's next press keys again.
void TransmitWatch::unkey(const Keyer &why)
{
    const double seconds = double(m_onAirFor.nsecsElapsed()) / 1e9;
    const bool timeOut = why.kind == Keyer::TimeOut;
    const QString cause = timeOut ? QStringLiteral("transmit time-out")
                                  : QStringLiteral("rigctld: client %1 keyed and has gone").arg(why.peer);
    if (!m_form || !m_form->SetKeyingCommand(false)) {
        m_unkeyDue = why;
        if (!m_retry.isActive())
            m_retry.start();
        if (!std::exchange(m_toldUnkeyNotWritten, true) && m_log)
            m_log(cause + QStringLiteral(": the control report was not written; tried again every second"));
        return;
    }
    if (timeOut) {
        const QString text = TimeOutText(seconds);
        m_form->StatusBar1->setSimpleText(text);
        if (!m_statusLogged && m_log)
            m_log(text);
    } else if (m_log) {
        m_log(cause + QStringLiteral(": off the air"));
    }
    keyingSent(false, why);
}

// Tried again while it is due and a transmitter may be written to: as a client's T 0, at most
// once a second while writes fail and within the budget of slow writes, so the window does not
// wait long.
void TransmitWatch::retryUnkey()
{
    if (!m_unkeyDue || !m_onAir || KeyingOn == 0 || m_closing) {
        m_retry.stop();
        m_unkeyDue.reset();
        return;
    }
    if (!m_form || !m_form->TransmitterClaimed() || !m_form->RemoteWrites.mayUnkey())
        return;
    const Keyer why = *m_unkeyDue;
    unkey(why);
}

WatchedRigCommands::WatchedRigCommands(std::unique_ptr<RigCommands> commands, TransmitWatch *watch,
                                       RefusalLog refusalLog)
    : m_commands(std::move(commands)), m_watch(watch), m_refusalLog(std::move(refusalLog))
{
}

WatchedRigCommands::~WatchedRigCommands() = default;

bool WatchedRigCommands::setKeying(bool on)
{
    if (m_watch && !m_watch->clientMayKey(on)) {
        m_heldOff = true;
        return false;
    }
    const bool written = m_commands->setKeying(on);
    if (written && m_watch)
        m_watch->clientKeyingSent(on, m_client, m_peer);
    return written;
}

void WatchedRigCommands::refused(const std::string &command)
{
    if (!m_heldOff) {
        m_commands->refused(command);
        return;
    }
    if (m_refusalLog)
        m_refusalLog(QStringLiteral("rigctld: refused %1: transmit time-out: keying is held off until a client "
                                    "sends T 0 or the operator presses Keying")
                         .arg(QString::fromStdString(command)));
}

void WatchedRigCommands::serving(uint64_t client, const std::string &peer)
{
    m_heldOff = false;
    if (client != m_client || m_peer.isEmpty()) {
        m_client = client;
        m_peer = QString::fromStdString(peer);
    }
    m_commands->serving(client, peer);
}

void WatchedRigCommands::gone(uint64_t client)
{
    if (m_watch)
        m_watch->clientGone(client);
    m_commands->gone(client);
}
