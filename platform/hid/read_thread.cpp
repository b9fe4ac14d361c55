// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/read_thread.h"

#include <QMetaObject>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>

// What the reader and the GUI thread share. It outlives both sides' use of it, so a
// handler that is still on the GUI thread's stack can finish safely after a stop.
struct HidReadThread::Channel {
    enum class HandOver { None, Pending, Serving };

    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool finished = false;
    HandOver state = HandOver::None;
    std::vector<uint8_t> report;
    uint64_t number = 0; // of the report
    Deliver deliver;
    ReadFailure failure;
    QObject *context = nullptr;
};

namespace {
// Numbered as they are read, so that a report read before some moment can be told from one
// read after it, whenever either is handed over.
std::atomic<uint64_t> g_reportsRead{0};
} // namespace

uint64_t HidReadThread::reportsReadSoFar()
{
    return g_reportsRead.load();
}

HidReadThread::HidReadThread(std::shared_ptr<HidHandle> handle, Deliver deliver, ReadFailure failure)
    : m_channel(std::make_shared<Channel>()), m_context(std::make_unique<QObject>())
{
    m_channel->deliver = std::move(deliver);
    m_channel->failure = std::move(failure);
    m_channel->context = m_context.get();
    m_context->setObjectName(QStringLiteral("HID reader"));
    m_thread = std::thread(&HidReadThread::run, m_channel, std::move(handle));
}

HidReadThread::~HidReadThread()
{
    stopAndWait();
}

void HidReadThread::run(std::shared_ptr<Channel> channel, std::shared_ptr<HidHandle> handle)
{
    // Large enough for any full-speed HID report; the transmitter's has 3 data bytes.
    std::array<uint8_t, 256> buffer{};
    using Clock = std::chrono::steady_clock;
    // Since when the reads fail (a flag and a time rather than an optional time: mingw's g++
    // takes the optional's value for maybe uninitialized).
    bool readsFail = false;
    Clock::time_point failingSince{};
    // A dead link must show: the GUI thread hears of every failed read (at most one per
    // 100 ms) and of the first read that works again; a healthy link costs it nothing.
    auto tellFailure = [&](bool failing, int forMs) {
        if (!channel->failure)
            return;
        QMetaObject::invokeMethod(
            channel->context,
            [weak = std::weak_ptr(channel), failing, forMs] {
                if (auto c = weak.lock()) {
                    const ReadFailure failure = c->failure; // may end this reader while it runs
                    failure(failing, forMs);
                }
            },
            Qt::QueuedConnection);
    };
    std::unique_lock lock(channel->mutex);
    while (!channel->stop) {
        lock.unlock();
        const int n = handle->read(buffer.data(), buffer.size(), kSleepTimeMs);
        lock.lock();
        if (n >= 0 && readsFail) {
            readsFail = false;
            tellFailure(false, 0);
        }
        if (n > 0) {
            // A report that has been read is always handed over, even when a stop is
            // requested meanwhile: then the stopping side serves it.
            channel->report.assign(buffer.data(), buffer.data() + n);
            channel->number = g_reportsRead.fetch_add(1) + 1;
            channel->state = Channel::HandOver::Pending;
            QMetaObject::invokeMethod(
                channel->context,
                [weak = std::weak_ptr(channel)] {
                    if (auto c = weak.lock()) {
                        std::unique_lock l(c->mutex);
                        serve(c, l);
                    }
                },
                Qt::QueuedConnection);
            channel->changed.wait(lock, [&] { return channel->state == Channel::HandOver::None || channel->stop; });
        } else if (n < 0) {
            const Clock::time_point now = Clock::now();
            if (!readsFail) {
                readsFail = true;
                failingSince = now;
            }
            tellFailure(true, int(std::chrono::duration_cast<std::chrono::milliseconds>(now - failingSince).count()));
            channel->changed.wait_for(lock, std::chrono::milliseconds(kSleepTimeMs), [&] { return channel->stop; });
        }
    }
    channel->finished = true;
    channel->changed.notify_all();
}

// Runs the handler for a pending report, without holding the lock while it runs.
void HidReadThread::serve(const std::shared_ptr<Channel> &channel, std::unique_lock<std::mutex> &lock)
{
    if (channel->state != Channel::HandOver::Pending)
        return; // served already, by the other path
    channel->state = Channel::HandOver::Serving;
    const std::vector<uint8_t> report = std::move(channel->report);
    const uint64_t number = channel->number;
    const Deliver deliver = channel->deliver;
    lock.unlock();
    struct Done {
        const std::shared_ptr<Channel> &channel;
        std::unique_lock<std::mutex> &lock;
        ~Done()
        {
            lock.lock();
            channel->state = Channel::HandOver::None;
            channel->changed.notify_all();
        }
    } done{channel, lock};
    const auto size = std::min<size_t>(report.size(), std::numeric_limits<uint16_t>::max());
    deliver(report.data(), static_cast<uint16_t>(size), number);
}

void HidReadThread::stopAndWait()
{
    const std::shared_ptr<Channel> channel = m_channel; // kept alive while we serve
    std::unique_lock lock(channel->mutex);
    channel->stop = true;
    channel->changed.notify_all();
    for (;;) {
        if (channel->state == Channel::HandOver::Pending)
            serve(channel, lock);
        else if (channel->finished)
            break;
        else
            channel->changed.wait(lock);
    }
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
}
