// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <chrono>
#include <deque>
#include <functional>

// Whether a remote set may write to the transmitter now. A write to a transmitter that does not
// answer blocks the GUI thread for the whole of the system's time-out (5 s on Linux), and
// clients that pipeline sets would keep the window frozen. So while writes fail, or take long
// even when they work, remote sets are refused without touching the device, except for one
// trial after a back-off: 1 s after the first such write, doubling after each trial that
// fails or is slow up to 30 s, and never less than five times what the last such write took.
// Only a write that works, and works quickly, ends it: a transmitter may still send status
// reports while its writes hang, so a report read after the failure only brings the next
// trial closer (the doubling starts again), never ends it. The window's own commands always
// write (their failures start it, but do not lengthen it).
//
// An unkey is not held back by the schedule: a transmitter left on the air is worse than a
// window that waits. It may write once at least a second has passed since the last write that
// failed or was slow. What holds for every remote write, unkeys and trials alike, is a budget:
// the slow and failed writes of the last minute, with one more as long as the longest of
// them, take less than a fifth of that minute.
class WriteBackOff {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kLongest{30000};
    static constexpr int kWriteTimeFactor = 5;
    // A write that works but takes this long counts as slow, as a failed one does.
    static constexpr std::chrono::milliseconds kSlowWrite{1000};
    static constexpr std::chrono::milliseconds kUnkeyInterval{1000};
    static constexpr std::chrono::milliseconds kBudgetWindow{60000};
    // Under a fifth of the window: two writes that hang for a USB time-out (5 s and a little)
    // fit into it, a third does not.
    static constexpr std::chrono::milliseconds kBudget{kBudgetWindow * 11 / 60};

    explicit WriteBackOff(Now now = &Clock::now);
    void setClock(Now now);
    Clock::time_point now() const { return m_now(); }

    // A remote set asks: true while writes work, and once the back-off has passed and the
    // budget allows (the trial that follows tells, through writeWorked() or writeFailed(), how
    // it went).
    bool mayWrite();
    // The same for a set that takes the transmitter off the air.
    bool mayUnkey();
    // A write went out whole after took: a quick one ends the back-off, a slow one counts as a
    // failure does.
    void writeWorked(std::chrono::milliseconds took);
    // A write failed after took: the back-off starts; after a trial it doubles.
    void writeFailed(std::chrono::milliseconds took);
    // A status report was read after the last failed or slow write.
    void reportRead();
    // Another transmitter was claimed: what the last one did tells nothing.
    void reset();

    bool failing() const { return m_failing; }
    // How long until the next trial, or the next unkey (0 when a set may write now).
    std::chrono::milliseconds untilTrial() const;
    std::chrono::milliseconds untilUnkey() const;

private:
    struct SlowWrite {
        Clock::time_point end;
        std::chrono::milliseconds took;
    };
    void slow(std::chrono::milliseconds took);
    Clock::time_point budgetAllowsAt() const;
    bool grant(Clock::time_point from);
    std::chrono::milliseconds until(Clock::time_point from) const;

    Now m_now;
    bool m_failing = false;
    bool m_trial = false; // a trial was granted and has not told yet
    std::chrono::milliseconds m_backOff{0};
    std::chrono::milliseconds m_lastTook{0};
    Clock::time_point m_lastEnd{}; // of the last failed or slow write
    Clock::time_point m_nextTrial{};
    std::deque<SlowWrite> m_slowWrites; // of the budget's window, oldest first
};
