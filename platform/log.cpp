// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/log.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace Log {

// One thread writes out what the sinks that share it have queued, in the order it was queued,
// so that lines for two descriptors that end up in one place (the journal) keep their order.
struct Writer {
    struct Chunk {
        std::shared_ptr<Sink::State> sink;
        std::string bytes;
    };
    std::mutex mutex;
    std::condition_variable work;    // something to write, or the end
    std::condition_variable drained; // the writer has written what it took
    std::deque<Chunk> queue;
    int sinks = 0; // that share it; the thread ends with the last
    bool stop = false;
};

struct Sink::State {
    State(int fd, size_t bound, std::shared_ptr<Writer> writer) : fd(fd), bound(bound), writer(std::move(writer)) {}

    const int fd;
    const size_t bound;
    const std::shared_ptr<Writer> writer;
    // The rest under the writer's mutex.
    size_t queued = 0;    // bytes of this sink in the writer's queue
    std::string status;   // repeated after each notice of dropped lines
    bool writing = false; // the writer holds bytes of this sink that it has taken from the queue
    uint64_t dropped = 0; // lines not told yet
};

namespace {

std::string DroppedNotice(uint64_t lines)
{
    return std::to_string(lines) + (lines == 1 ? " log line dropped\n" : " log lines dropped\n");
}

// Everything of bytes, unless the descriptor refuses it (a reader that has gone, a full disk,
// a stream that is not there): then the rest is given up. Blocks as long as the reader does
// not read: only ever on the log's own thread.
void WriteOut(int fd, const std::string &bytes)
{
#ifdef Q_OS_UNIX
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone sharing the stream made it non-blocking: wait here until it takes more.
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR)
                return;
        } else {
            return;
        }
    }
#else
    FILE *stream = fd == 2 ? stderr : stdout;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
    std::clearerr(stream);
#endif
}

// Under the writer's mutex.
void Queue(const std::shared_ptr<Sink::State> &sink, std::string bytes)
{
    Writer &w = *sink->writer;
    sink->queued += bytes.size();
    if (!w.queue.empty() && w.queue.back().sink == sink)
        w.queue.back().bytes += bytes;
    else
        w.queue.push_back({sink, std::move(bytes)});
    w.work.notify_one();
}

void Run(const std::shared_ptr<Writer> &writer)
{
    Writer &w = *writer;
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.work.wait(lock, [&] { return w.stop || !w.queue.empty(); });
        if (w.stop)
            return;
        Writer::Chunk chunk = std::move(w.queue.front());
        w.queue.pop_front();
        Sink::State &s = *chunk.sink;
        s.writing = true;
        lock.unlock();
        WriteOut(s.fd, chunk.bytes);
        lock.lock();
        s.queued -= chunk.bytes.size();
        s.writing = false;
        // Caught up: what could not be queued meanwhile is told now, when nothing came since.
        if (s.queued == 0 && s.dropped > 0) {
            Queue(chunk.sink, DroppedNotice(s.dropped) + s.status);
            s.dropped = 0;
        }
        w.drained.notify_all();
    }
}

std::shared_ptr<Writer> StartWriter()
{
    auto writer = std::make_shared<Writer>();
    std::thread(Run, writer).detach();
    return writer;
}

} // namespace

Sink::Sink(int fd, size_t bound) : m_state(std::make_shared<State>(fd, bound, StartWriter()))
{
    m_state->writer->sinks = 1;
}

Sink::Sink(int fd, size_t bound, Sink &sharedWith)
    : m_state(std::make_shared<State>(fd, bound, sharedWith.m_state->writer))
{
    std::lock_guard lock(m_state->writer->mutex);
    ++m_state->writer->sinks;
}

Sink::~Sink()
{
    Writer &w = *m_state->writer;
    std::lock_guard lock(w.mutex);
    if (--w.sinks == 0) {
        w.stop = true;
        w.work.notify_all();
    }
}

void Sink::write(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::lock_guard lock(m_state->writer->mutex);
    queue(bytes);
}

void Sink::writeStatus(std::string_view line)
{
    std::lock_guard lock(m_state->writer->mutex);
    m_state->status = line;
    queue(line);
}

// Under the writer's mutex.
void Sink::queue(std::string_view bytes)
{
    State &s = *m_state;
    // Lines dropped before this one are told in their place, before it, with the status line
    // unless this is the status line.
    std::string notice = s.dropped > 0 ? DroppedNotice(s.dropped) : std::string();
    if (!notice.empty() && bytes != s.status)
        notice += s.status;
    if (s.queued + notice.size() + bytes.size() > s.bound) {
        s.dropped += std::max<uint64_t>(1, uint64_t(std::count(bytes.begin(), bytes.end(), '\n')));
        return;
    }
    Queue(m_state, notice + std::string(bytes));
    s.dropped = 0;
}

bool Sink::flush(int timeoutMs)
{
    Writer &w = *m_state->writer;
    std::unique_lock lock(w.mutex);
    return w.drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_state->queued == 0 && !m_state->writing && m_state->dropped == 0; });
}

uint64_t Sink::droppedNotTold() const
{
    std::lock_guard lock(m_state->writer->mutex);
    return m_state->dropped;
}

uint64_t Sink::linesNotWritten() const
{
    std::lock_guard lock(m_state->writer->mutex);
    uint64_t lines = m_state->dropped;
    for (const Writer::Chunk &chunk : m_state->writer->queue) {
        if (chunk.sink == m_state)
            lines += uint64_t(std::count(chunk.bytes.begin(), chunk.bytes.end(), '\n'));
    }
    return lines;
}

namespace {

// The end of the program waits this long in all for the readers of both streams.
constexpr int kExitWaitMs = 200;

// Written by the exiting thread itself, and only when standard error takes it at once: its
// writer may be blocked, and nothing waits any longer.
void TellNotWrittenAtExit(uint64_t lines)
{
    if (lines == 0)
        return;
    const std::string notice = DroppedNotice(lines);
#ifdef Q_OS_UNIX
    pollfd writable{2, POLLOUT, 0};
    if (::poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT))
        (void)!::write(2, notice.data(), notice.size());
#else
    std::fputs(notice.c_str(), stderr);
    std::fflush(stderr);
#endif
}

Sink &Stream(int fd)
{
    // Made on first use and never destroyed: their writers may be blocked in write() when the
    // program ends, and must find their state intact until the process is gone.
    static Sink *const out = new Sink(1);
    static Sink *const err = new Sink(2, Sink::kDefaultBound, *out);
    static const bool flushedAtExit = [] {
        // What is queued goes out if the readers take it soon: the end of the program never
        // waits long for a reader that does not read.
        std::atexit([] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
            const auto left = [&] {
                return int(std::max<int64_t>(
                    0,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count()));
            };
            const bool outWent = out->flush(kExitWaitMs);
            const bool errWent = err->flush(left());
            if (!outWent || !errWent)
                TellNotWrittenAtExit(out->linesNotWritten() + err->linesNotWritten());
        });
        return true;
    }();
    (void)flushedAtExit;
    return fd == 2 ? *err : *out;
}

#ifdef Q_OS_UNIX
void QtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message) + QLatin1Char('\n');
    if (type == QtFatalMsg) { // the program ends right after this: said at once, whatever it costs
        std::fputs(qPrintable(line), stderr);
        std::fflush(stderr);
        return;
    }
    Err(line);
}
#endif

} // namespace

void PrepareStandardStreams()
{
#ifdef Q_OS_UNIX
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void Out(const QString &text)
{
    if (!text.isEmpty())
        Stream(1).write(text.toLocal8Bit().toStdString());
}

void Err(const QString &text)
{
    if (!text.isEmpty())
        Stream(2).write(text.toLocal8Bit().toStdString());
}

void OutLine(const QString &line)
{
    Out(line + QLatin1Char('\n'));
}

void StatusLine(const QString &line)
{
    Stream(1).writeStatus((line + QLatin1Char('\n')).toLocal8Bit().toStdString());
}

void CaptureQtMessages()
{
#ifdef Q_OS_UNIX // on Windows Qt tells the debugger when there is no console
    qInstallMessageHandler(QtMessage);
#endif
}

bool Flush(int timeoutMs)
{
    const bool out = Stream(1).flush(timeoutMs);
    const bool err = Stream(2).flush(timeoutMs);
    return out && err;
}

} // namespace Log
