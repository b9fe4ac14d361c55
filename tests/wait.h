// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

// Waits for a condition WITHOUT running the event loop, so that anything queued to the GUI
// thread (a reader's hand-over) stays queued. True when the condition came true in time.
template <class Condition>
bool waitWithoutEvents(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the event loop until a condition holds, returning as soon as it does: it wakes for
// every event that arrives (a reader's hand-over, a device notification, a socket) and at
// least every few milliseconds. Unlike QTest::qWaitFor, which pauses 10 ms after each pass, it
// lets work that takes one step per pass (the rigctld server's commands) go at its own pace.
// false when timeout passed first.
template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const QDeadlineTimer deadline(timeout);
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Delivers the events posted to this thread (queued calls: a device notification, a reader's
// hand-over) until a condition holds, but fires no timer: what the condition shows came of
// those events, however slow the machine, not of a timer that ran out meanwhile. false when
// timeout passed first.
template <class Condition>
bool deliverPostedUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
