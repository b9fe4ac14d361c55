// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/write_backoff.h"

#include <algorithm>

// Spaces out writes while they fail: mayWrite() grants a trial once m_nextTrial is reached, and
// writeFailed() or linkWorks() must then report its outcome.
WriteBackOff::WriteBackOff(Now now) : m_now(std::move(now)) {}

void WriteBackOff::setClock(Now now)
{
    m_now = std::move(now);
}

bool WriteBackOff::mayWrite()
{
    m_trial = false;
    if (!m_failing)
        return true;
    return grant(m_nextTrial);
}

bool WriteBackOff::mayUnkey()
{
    m_trial = false;
    if (!m_failing)
        return true;
    return grant(std::min(m_nextTrial, m_lastEnd + kUnkeyInterval));
}

bool WriteBackOff::grant(Clock::time_point from)
{
    const Clock::time_point now = m_now();
    if (now < std::max(from, budgetAllowsAt()))
        return false;
    m_trial = true;
    return true;
}

void WriteBackOff::writeWorked(std::chrono::milliseconds took)
{
    if (took >= kSlowWrite) {
        slow(took);
        return;
    }
    m_failing = false;
    m_trial = false;
    m_backOff = std::chrono::milliseconds(0);
}

void WriteBackOff::writeFailed(std::chrono::milliseconds took)
{
    slow(took);
}

// The schedule of trials: a window's own write that fails while the back-off runs leaves it
// as it is; its time counts all the same.
void WriteBackOff::slow(std::chrono::milliseconds took)
{
    const Clock::time_point now = m_now();
    while (!m_slowWrites.empty() && m_slowWrites.front().end < now - kBudgetWindow)
        m_slowWrites.pop_front();
    m_slowWrites.push_back({now, took});
    m_lastEnd = now;
    m_lastTook = took;
    if (m_failing && !m_trial)
        return;
    m_backOff = m_failing ? std::min(m_backOff * 2, kLongest) : kFirst;
    m_failing = true;
    m_trial = false;
    m_nextTrial = now + std::max(m_backOff, took * kWriteTimeFactor);
}

// The transmitter still answers: the next trial comes as soon as the first step of the
// back-off, or five times the last write's time, allow.
void WriteBackOff::reportRead()
{
    if (!m_failing)
        return;
    m_backOff = kFirst;
    m_nextTrial = std::min(m_nextTrial, m_lastEnd + std::max(kFirst, m_lastTook * kWriteTimeFactor));
}

void WriteBackOff::reset()
{
    m_failing = false;
    m_trial = false;
    m_backOff = std::chrono::milliseconds(0);
    m_slowWrites.clear();
}

// The earliest moment when the slow writes still in the window, with one more as long as the
// longest of them, fit into the budget.
WriteBackOff::Clock::time_point WriteBackOff::budgetAllowsAt() const
{
    const Clock::time_point now = m_now();
    const Clock::time_point windowStart = now - kBudgetWindow;
    std::chrono::milliseconds used{0};
    std::chrono::milliseconds longest{0};
    for (const SlowWrite &write : m_slowWrites) {
        if (write.end < windowStart)
            continue;
        used += write.took;
        longest = std::max(longest, write.took);
    }
    Clock::time_point at{}; // now already (and not a later reading of the clock)
    for (const SlowWrite &write : m_slowWrites) {
        if (used + longest <= kBudget)
            break;
        if (write.end < windowStart)
            continue;
        used -= write.took; // out of the window once this much time has passed
        at = write.end + kBudgetWindow;
    }
    return at;
}

std::chrono::milliseconds WriteBackOff::until(Clock::time_point from) const
{
    if (!m_failing)
        return std::chrono::milliseconds(0);
    const Clock::time_point at = std::max(from, budgetAllowsAt());
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(at - m_now()));
}

std::chrono::milliseconds WriteBackOff::untilTrial() const
{
    return until(m_nextTrial);
}

std::chrono::milliseconds WriteBackOff::untilUnkey() const
{
    return until(std::min(m_nextTrial, m_lastEnd + kUnkeyInterval));
}
