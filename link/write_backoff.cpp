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
    if (m_now() < m_nextTrial)
        return false;
    m_trial = true;
    return true;
}

void WriteBackOff::writeFailed(std::chrono::milliseconds took)
{
    if (m_failing && !m_trial)
        return; // the window's own command: the schedule of trials stays
    m_backOff = m_failing ? std::min(m_backOff * 2, kLongest) : kFirst;
    m_failing = true;
    m_trial = false;
    // A write that blocked for 5 s puts the next trial 25 s off, even after a first failure.
    m_nextTrial = m_now() + std::max(m_backOff, took * kWriteTimeFactor);
}

void WriteBackOff::linkWorks()
{
    m_failing = false;
    m_trial = false;
    m_backOff = std::chrono::milliseconds(0);
}

std::chrono::milliseconds WriteBackOff::untilTrial() const
{
    if (!m_failing)
        return std::chrono::milliseconds(0);
    // Rounded up, so 0.4 ms left gives 1, not a 0 that would come too early.
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(m_nextTrial - m_now()));
}
