// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <chrono>
#include <functional>

// Whether a remote set may write to the transmitter now. A write to a transmitter that does not
// answer blocks the GUI thread for the whole of the system's time-out (5 s on Linux), and
// clients that pipeline sets would keep the window frozen. So while writes fail, remote sets
// are refused without touching the device, except for one trial after a back-off: 1 s after the
// first failure, doubling after each failed trial up to 30 s, and never less than five times
// what the failed write took, so that writes which block take no more than a sixth of the time.
// A write that works, or a status report read after the failure, ends it; the window's own
// commands always write (their failures start it, but do not lengthen it).
class WriteBackOff {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kLongest{30000};
    static constexpr int kWriteTimeFactor = 5;

    explicit WriteBackOff(Now now = &Clock::now);
    void setClock(Now now);
    Clock::time_point now() const { return m_now(); }

    // A remote set asks: true while writes work, and once the back-off has passed (the trial
    // that follows tells, through writeFailed() or linkWorks(), how it went).
    bool mayWrite();
    // A write failed after took: the back-off starts; after a trial it doubles.
    void writeFailed(std::chrono::milliseconds took);
    // A write worked, or the transmitter reported: remote sets write again.
    void linkWorks();

    bool failing() const { return m_failing; }
    // How long until the next trial (0 when a set may write now).
    std::chrono::milliseconds untilTrial() const;

private:
    Now m_now;
    bool m_failing = false;
    bool m_trial = false; // a trial was granted and has not told yet
    std::chrono::milliseconds m_backOff{0};
    Clock::time_point m_nextTrial{};
};
