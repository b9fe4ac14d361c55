// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "platform/hid/backend.h"

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One reader per subscribed device. It waits for input reports (waking at least every
// 100 ms to look for a stop request), hands each report over to the GUI thread and waits
// until the handler there has returned before it reads the next one. A read that fails
// (device gone) is retried after 100 ms, so a vanished device costs no busy loop.
class HidReadThread {
public:
    static constexpr int kSleepTimeMs = 100;
    // With the report's number: every report read by any reader of the process gets the next.
    using Deliver = std::function<void(const uint8_t *data, uint16_t size, uint64_t number)>;
    // Told after every failed read, with how long reads have been failing without a break,
    // and once when a read works again (failing false). Not waited for.
    using ReadFailure = std::function<void(bool failing, int forMs)>;

    // Create on the GUI thread; deliver and failure run there, never on the reader.
    HidReadThread(std::shared_ptr<HidHandle> handle, Deliver deliver, ReadFailure failure = {});
    ~HidReadThread(); // stops and joins

    // Asks the reader to stop and waits until it has ended. While waiting it serves a
    // hand-over that the reader has already begun, so neither side can wait for the other.
    // Call on the GUI thread.
    void stopAndWait();

    // The number of the latest report read by any reader so far (0 before the first).
    static uint64_t reportsReadSoFar();

private:
    struct Channel;
    static void serve(const std::shared_ptr<Channel> &channel, std::unique_lock<std::mutex> &lock);
    static void run(std::shared_ptr<Channel> channel, std::shared_ptr<HidHandle> handle);

    std::shared_ptr<Channel> m_channel;
    std::unique_ptr<QObject> m_context; // queued hand-overs die with it
    std::thread m_thread;
};
