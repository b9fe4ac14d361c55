// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record of every transmission: a line in the log as the transmitter goes on the air and
// as it goes off, and with --tx-log a CSV line in a file, written at that moment.
#include <QFile>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// Who keyed or unkeyed the transmitter.
struct Keyer {
    enum Kind {
        Window,     // the window's Keying
        Client,     // a rigctld client's T
        TimeOut,    // the transmit time-out
        ClientGone, // the client that keyed has gone
        Claim,      // another transmitter was claimed, which starts unkeyed
    } kind
        = Window;
    uint64_t client = 0; // Client, ClientGone: the server's number for it
    QString peer;        // Client, ClientGone: its address and port, "127.0.0.1:43956"

    // As the CSV file names it: "window", "client 127.0.0.1:43956", "time-out",
    // "client 127.0.0.1:43956 gone", "another transmitter".
    QString csvText() const;
};

// What the transmitter was set to when the keying changed.
struct TxSetting {
    uint32_t word = 0; // the frequency word
    bool usb = false;
};

class TxRecord {
public:
    using LogLine = std::function<void(const QString &line)>;
    static constexpr const char *kCsvHeader = "time_utc,event,frequency_khz,sideband,who,seconds_on_air";

    // log: where the lines go (nowhere when empty).
    explicit TxRecord(LogLine log = {});
    ~TxRecord();
    TxRecord(const TxRecord &) = delete;
    TxRecord &operator=(const TxRecord &) = delete;

    // The CSV file, appended to: created readable by its owner and group only (0640), with the
    // header line when it is new. False, with why, when it cannot be opened for writing.
    bool open(const QString &path, QString *why);
    void setLog(LogLine log) { m_log = std::move(log); }

    void onAir(const TxSetting &setting, const Keyer &who);
    void offAir(const TxSetting &setting, const Keyer &who, double secondsOnAir);

    // The log's lines: "on the air: 7100.00 kHz USB, keyed by client 127.0.0.1:43956",
    // "off the air after 12.3 s: 7100.00 kHz USB, unkeyed by the transmit time-out".
    static QString OnAirLine(const TxSetting &setting, const Keyer &who);
    static QString OffAirLine(const TxSetting &setting, const Keyer &who, double secondsOnAir);

private:
    void append(const QString &event, const TxSetting &setting, const Keyer &who, const QString &seconds);

    LogLine m_log;
    std::unique_ptr<QFile> m_file;
    bool m_toldFailure = false;
};
