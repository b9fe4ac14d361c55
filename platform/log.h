// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's lines on standard output and standard error: status changes, clients, refused
// sets, warnings. Whatever stands behind a stream (a terminal, the journal, a pipe that nobody
// reads, a reader that has gone, /dev/full, nothing at all), writing a line never waits: the
// line is queued and a thread of the log's own writes it out. What does not fit into the
// queue while the reader lags is dropped and counted, and "N log lines dropped" is written
// once the reader has caught up, followed by the status line as it stands now (the lines that
// told its changes may be among those dropped). At the end of the program the log waits at most
// 200 ms for its readers; what has not gone out by then is counted on standard error, when
// that still takes a line.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace Log {

// First thing in main(), before anything opens a descriptor: a standard descriptor (0, 1 or
// 2) that the program was started without is opened on the null device, so that nothing the
// program opens later (the signal socket, a device) takes its place and receives its lines;
// SIGPIPE is ignored, so that a reader that has gone ends no write and no program.
void PrepareStandardStreams();

// The text as it is, usually one or more whole lines, on standard output or standard error.
void Out(const QString &text);
void Err(const QString &text);
// One line: the text and a line end.
void OutLine(const QString &line);
// The same for a change of the status line, which is also the line repeated after a notice of
// dropped lines on standard output.
void StatusLine(const QString &line);

// Qt's own messages (its warnings) go through Err as well.
void CaptureQtMessages();

// Waits until what is queued has been written, at most for timeoutMs; false when it has not
// all gone out (a reader that does not read). Runs by itself as the program ends.
bool Flush(int timeoutMs);

// A queue in front of one descriptor (or stream), with a writer thread that it may share with
// other sinks: one thread writes the lines of all of them in the order they were queued. The
// program's two streams are two of these on one writer; tests make their own on a pipe.
class Sink {
public:
    // Bytes queued at most, on top of what the system buffers.
    static constexpr size_t kDefaultBound = 64 * 1024;

    explicit Sink(int fd, size_t bound = kDefaultBound);
    // On the writer of sharedWith.
    Sink(int fd, size_t bound, Sink &sharedWith);
    // Does not wait for the writer: a thread blocked in write() is left to itself (it ends
    // with the last sink that shares it).
    ~Sink();
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    // Queues the bytes, or drops them (counting a line for each line end, or one) when they
    // do not fit. Never waits for the writer.
    void write(std::string_view bytes);
    // The same, for the line to be repeated after each notice of dropped lines from now on.
    void writeStatus(std::string_view line);
    bool flush(int timeoutMs);
    // Lines dropped and not yet told.
    uint64_t droppedNotTold() const;
    // Lines queued and not written yet, with those dropped and not told.
    uint64_t linesNotWritten() const;

    struct State;

private:
    void queue(std::string_view bytes);
    std::shared_ptr<State> m_state;
};

} // namespace Log
