// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What keeps a transmitter from staying on the air for nobody: a transmit time-out, keying
// that ends with the client that keyed, and the record of every transmission. All of it only
// when the command line asks for it; without, nothing here exists.
#include "app/tx_record.h"
#include "remote/rig_commands.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TForm1;

// What the command line asks of the watch.
struct TransmitWatchOptions {
    static constexpr std::chrono::seconds kLongestTimeOut{24 * 60 * 60};

    std::optional<std::chrono::milliseconds> timeOut; // --tx-timeout
    bool unkeyOnDisconnect = false;                   // --unkey-on-disconnect
    QString txLog;                                    // --tx-log; empty: no file
    bool any() const { return timeOut || unkeyOnDisconnect || !txLog.isEmpty(); }
};

// The value of --tx-timeout: whole seconds from 1 to a day; nullopt for anything else.
std::optional<std::chrono::seconds> ParseTxTimeout(const QString &value);

// Follows the keying as the window's Keying and the clients change it. The time-out runs from
// the keyed report written (a keying that was not written never started it) to the unkeying,
// on a precise timer; then keying is held off for clients until one of them sends T 0 or the
// operator presses Keying. With unkeyOnDisconnect, the client whose T 1 keyed the transmitter
// (the latest one, unless the window keyed it) unkeys it by going. The unkeying goes out as the
// Keying command sends it; when it is not written, it is tried again every second while a
// transmitter is claimed and writes may be tried.
class TransmitWatch : public QObject {
    Q_OBJECT
public:
    using LogLine = std::function<void(const QString &line)>;

    // log: the program's log (nowhere when empty); statusLogged: the log tells each change of
    // the status line by itself, so the time-out is not told there twice.
    TransmitWatch(TForm1 *form, const TransmitWatchOptions &options, std::unique_ptr<TxRecord> record, LogLine log,
                  bool statusLogged);
    ~TransmitWatch() override;

    // A client's keying: whether it may be sent (a T 1 may not while the time-out holds keying
    // off; a T 0 ends that hold), and, once it was written, that it was.
    bool clientMayKey(bool on);
    void clientKeyingSent(bool on, uint64_t client, const QString &peer);
    // A client has gone.
    void clientGone(uint64_t client);

    // Keying is held off after a time-out.
    bool heldOff() const { return m_heldOff; }
    bool onAir() const { return m_onAir; }

    // "transmit time-out: off the air after 180 s"
    static QString TimeOutText(double secondsOnAir);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keyingPressed(bool written);
    void keyingSent(bool on, const Keyer &who);
    void timedOut();
    void unkey(const Keyer &why);
    void retryUnkey();
    TxSetting setting() const;

    QPointer<TForm1> m_form;
    TransmitWatchOptions m_options;
    std::unique_ptr<TxRecord> m_record;
    LogLine m_log;
    bool m_statusLogged = false;
    QTimer m_timeOut;
    QTimer m_retry;
    QElapsedTimer m_onAirFor;
    bool m_onAir = false;
    bool m_heldOff = false;
    bool m_closing = false;          // the window closes: nothing more is sent
    Keyer m_owner;                   // who keyed it, while on the air
    std::optional<Keyer> m_unkeyDue; // an unkeying that was not written yet
    bool m_toldUnkeyNotWritten = false;
};

// The remote commands with the watch in front of their keying: a T 1 that the time-out holds
// off is refused (RPRT -9, told in the log), and the watch hears which client keyed and which
// has gone. Everything else goes to the commands behind it as it comes.
class WatchedRigCommands : public RigCommands {
public:
    using RefusalLog = std::function<void(const QString &line)>;

    WatchedRigCommands(std::unique_ptr<RigCommands> commands, TransmitWatch *watch, RefusalLog refusalLog = {});
    ~WatchedRigCommands() override;

    bool transmitterClaimed() const override { return m_commands->transmitterClaimed(); }
    bool setFrequencyWord(uint32_t word) override { return m_commands->setFrequencyWord(word); }
    bool setSideband(bool usb) override { return m_commands->setSideband(usb); }
    bool setKeying(bool on) override;
    uint32_t frequencyWord() const override { return m_commands->frequencyWord(); }
    bool usb() const override { return m_commands->usb(); }
    bool keyed() const override { return m_commands->keyed(); }
    uint64_t tunings() const override { return m_commands->tunings(); }
    void refused(const std::string &command) override;
    void serving(uint64_t client, const std::string &peer) override;
    void gone(uint64_t client) override;

private:
    std::unique_ptr<RigCommands> m_commands;
    QPointer<TransmitWatch> m_watch;
    RefusalLog m_refusalLog;
    uint64_t m_client = 0;
    QString m_peer;
    bool m_heldOff = false; // the last keying was refused by the time-out's hold
};
