// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated transmitter for a Windows program under wine (Linux side):
//
//   wine-hid-testbed WINE_RUN KIT PROGRAM.exe [ARGUMENT...]
//
// runs `WINE_RUN KIT PROGRAM.exe ARGUMENT...` (packaging/windows/wine-run.sh) inside a umockdev
// testbed, so that wine's HID stack (winebus's udev bus) finds the devices emulated there, and
// plays the transmitter while the program runs: every control report it receives is answered
// with the status report of the frequency and keying it carries. The program steers the
// testbed over a loopback TCP connection (port in DRMTX_TESTBED_PORT), one request a line,
// one answer a line ("ok ..." or "fail ..."):
//
//   plug transmitter|other|relay [refused] [serial=S]
//                                      a new device, its number answered once wine's driver
//                                      has opened it; "refused": that driver cannot open its
//                                      node (no access) until "grant"; "serial=S": a
//                                      transmitter with that serial number
//   grant N                            access to device N, and udev's "change" for its node
//   pullout N                          device N pulled out (announced, hung up), answered once
//                                      wine's driver has let go of it
//   replug N                           pulled out and, once wine's driver has let go of it,
//                                      plugged in on the same port and node; the new device's
//                                      number answered as for "plug"
//   report N HEX                       an input report (data bytes) from device N
//   expect N HEX,HEX...|-              the control reports device N has received, oldest
//                                      first, are these (as written, report ID first)
//   reset                              every device pulled out
//
// Must run under umockdev-wrapper; DRMTX_WINEPREFIX names the wine prefix. The exit status is
// the program's, or 1 when an expectation failed or the program could not run.
#include "umockdev_transmitter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string hex(const std::vector<Bytes> &reports)
{
    if (reports.empty())
        return "-";
    std::string s;
    for (const Bytes &r : reports) {
        if (!s.empty())
            s += ',';
        for (uint8_t b : r) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            s += two;
        }
    }
    return s;
}

bool parseReports(const std::string &text, std::vector<Bytes> &reports)
{
    reports.clear();
    if (text == "-")
        return true;
    std::istringstream in(text);
    std::string one;
    while (std::getline(in, one, ',')) {
        if (one.empty() || one.size() % 2)
            return false;
        Bytes r;
        for (size_t i = 0; i < one.size(); i += 2) {
            char *end = nullptr;
            const std::string two = one.substr(i, 2);
            const unsigned long b = std::strtoul(two.c_str(), &end, 16);
            if (*end)
                return false;
            r.push_back(uint8_t(b));
        }
        reports.push_back(std::move(r));
    }
    return !reports.empty();
}

// Runs a command line of the shell and waits for it.
int run(const std::string &command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Ends every wine process of the prefix. A wine session started outside the testbed would
// never see its devices, and one left running would keep a hold on the testbed's nodes.
void endWineSession()
{
    run("\"$(command -v wineserver || echo /usr/lib/wine/wineserver)\" -k >/dev/null 2>&1");
}

// Nodes that wine's driver may not open: the refusal library (refuse_open.cpp), preloaded
// into the wine processes, refuses a node while a file of its name is in this folder, and
// every node while "all" is there.
class Refusals {
public:
    Refusals()
    {
        char name[] = "/tmp/drmtx-refused-XXXXXX";
        if (mkdtemp(name))
            m_dir = name;
    }
    ~Refusals()
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    const std::string &dir() const { return m_dir; }
    void set(const std::string &node, bool refused)
    {
        const fs::path marker = fs::path(m_dir) / fs::path(node).filename();
        if (refused) {
            std::FILE *f = std::fopen(marker.c_str(), "w");
            if (f)
                std::fclose(f);
        } else {
            std::error_code ignored;
            fs::remove(marker, ignored);
        }
    }

private:
    std::string m_dir;
};

class Testbed {
public:
    Testbed() : m_bed(std::make_unique<UmockdevHidBed>()) {}

    const std::string &refusalDir() const { return m_refusals.dir(); }
    bool failed() const { return m_failed; }

    std::string handle(const std::string &line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "plug") {
            std::string model, refused, serial, word;
            in >> model;
            while (in >> word) {
                if (word == "refused")
                    refused = word;
                else if (word.rfind("serial=", 0) == 0)
                    serial = word.substr(7);
                else
                    return "fail unknown word " + word;
            }
            if (model != "transmitter" && model != "other" && model != "relay")
                return "fail unknown device " + model;
            // The node's name is known only once it is there; until then every node is refused.
            if (refused == "refused")
                m_refusals.set("all", true);
            EmulatedHidDevice &d = m_bed->plugIn(model == "transmitter" ? HidDeviceModel::transmitter(serial)
                                                     : model == "relay" ? HidDeviceModel::relayBoard()
                                                                        : HidDeviceModel::otherProduct());
            if (refused == "refused") {
                m_refusals.set(d.devnode(), true);
                m_refusals.set("all", false);
            } else if (!openedByWine(d)) {
                return "fail wine's driver did not open the node";
            }
            return "ok " + std::to_string(add(d));
        }
        if (verb == "reset") {
            for (EmulatedHidDevice *d : m_devices) {
                if (!pullOut(*d))
                    return "fail wine's driver kept a node open";
            }
            return "ok";
        }
        size_t n = 0;
        in >> n;
        if (!in || n >= m_devices.size())
            return "fail no such device";
        EmulatedHidDevice &d = *m_devices[n];
        if (verb == "grant") {
            m_refusals.set(d.devnode(), false);
            m_bed->announceChange(d);
            return "ok";
        }
        if (verb == "pullout")
            return pullOut(d) ? "ok" : "fail wine's driver kept the node open";
        if (verb == "replug") {
            if (!d.isPluggedIn())
                return "fail not plugged in";
            // Wine's driver must have let go of the device first: a device that comes back with
            // the same instance while wine still has the old one is never listed, and wine
            // keeps its node open (2 in 100 back-to-back replugs). A real replug takes far
            // longer than wine needs for that.
            if (!pullOut(d))
                return "fail wine's driver kept the node open";
            EmulatedHidDevice &again = m_bed->plugBackIn(d, UmockdevHidBed::Node::Same);
            if (!openedByWine(again))
                return "fail wine's driver did not open the node";
            return "ok " + std::to_string(add(again));
        }
        std::string argument;
        in >> argument;
        std::vector<Bytes> reports;
        if (verb == "report") {
            if (!parseReports(argument, reports) || reports.size() != 1)
                return "fail bad report";
            return d.sendInputReport(reports.front()) ? "ok" : "fail nobody has the node open";
        }
        if (verb == "expect") {
            if (!parseReports(argument, reports))
                return "fail bad reports";
            const std::string got = hex(d.writes());
            if (d.writes() == reports)
                return "ok";
            std::fprintf(stderr, "testbed: device %zu received %s, expected %s\n", n, got.c_str(), argument.c_str());
            m_failed = true;
            return "fail received " + got;
        }
        return "fail unknown request " + verb;
    }

private:
    size_t add(EmulatedHidDevice &d)
    {
        if (d.model().productId == HidDeviceModel::transmitter().productId) {
            // The firmware: it retunes and keys as told, and says so in its next status report.
            d.setWriteHandler([&d](const Bytes &report) {
                if (report.size() == 4 && report[0] == 0)
                    d.sendInputReport({report[1], report[2], uint8_t((report[3] & 0x3F) | (report[3] & 0x80))});
            });
        }
        m_devices.push_back(&d);
        return m_devices.size() - 1;
    }

    // Wine's driver opens a node once, when it takes the device on (its handles share that
    // file), and closes it when it lets the device go; the device's interface and wine's
    // notification follow shortly after.
    static bool openedByWine(const EmulatedHidDevice &d, bool open = true)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((d.openCount() > 0) != open) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // One device at a time, each let go by wine before the next: wine's driver takes the
    // uevents from a queue of a few datagrams.
    bool pullOut(EmulatedHidDevice &d)
    {
        m_refusals.set(d.devnode(), false);
        const bool wasPluggedIn = d.isPluggedIn();
        m_bed->pullOut(d);
        return !wasPluggedIn || openedByWine(d, false);
    }

    Refusals m_refusals;
    std::unique_ptr<UmockdevHidBed> m_bed;
    std::vector<EmulatedHidDevice *> m_devices;
    bool m_failed = false;
};

// The program's connection: lines in, lines out.
class Connection {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection() { ::close(m_fd); }
    int fd() const { return m_fd; }

    // false once the program has closed its end.
    bool serve(Testbed &testbed)
    {
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_input.append(buffer, size_t(n));
        for (size_t end; (end = m_input.find('\n')) != std::string::npos;) {
            std::string line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string answer = testbed.handle(line) + "\n";
            if (::write(m_fd, answer.data(), answer.size()) != ssize_t(answer.size()))
                return false;
        }
        return true;
    }

private:
    int m_fd;
    std::string m_input;
};

int listenOnLoopback(unsigned short &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) < 0 || ::listen(fd, 4) < 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        std::perror("testbed: listen");
        std::exit(1);
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WINE_RUN KIT PROGRAM.exe [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (!UmockdevHidBed::preloaded()) {
        std::fprintf(stderr, "testbed: run under umockdev-wrapper\n");
        return 2;
    }
    const char *prefix = std::getenv("DRMTX_WINEPREFIX");
    if (!prefix || !*prefix) {
        std::fprintf(stderr, "testbed: DRMTX_WINEPREFIX names no wine prefix\n");
        return 2;
    }
    setenv("WINEPREFIX", prefix, 1);

    // The prefix is made (or checked) before the testbed exists, and no wine process of it
    // may outlive into the testbed.
    if (run(quoted(argv[1]) + " " + quoted(argv[2])) != 0) {
        std::fprintf(stderr, "testbed: the wine prefix could not be made\n");
        return 1;
    }
    endWineSession();

    int status = 1;
    bool failed = false;
    {
        Testbed testbed;
        unsigned short port = 0;
        const int listener = listenOnLoopback(port);
        setenv("DRMTX_TESTBED_PORT", std::to_string(port).c_str(), 1);
        setenv("DRMTX_REFUSED_NODES", testbed.refusalDir().c_str(), 1);
        const fs::path refuser = fs::canonical("/proc/self/exe").parent_path() / "libwine_hid_refuse_open.so";
        setenv("LD_PRELOAD", (refuser.string() + ":" + std::getenv("LD_PRELOAD")).c_str(), 1);
        // Wine's driver host takes an emulated node (a pty) as its controlling terminal; the
        // hang-up of a pulled-out device would kill it, and every later event would be lost.
        std::signal(SIGHUP, SIG_IGN);

        const pid_t child = fork();
        if (child == 0) {
            ::close(listener);
            execv(argv[1], argv + 1);
            std::perror("testbed: exec");
            _exit(127);
        }
        // Wait for the program, not for the end of its output: wine's system processes keep
        // that open until the session ends.
        std::unique_ptr<Connection> connection;
        for (;;) {
            int waitStatus = 0;
            if (waitpid(child, &waitStatus, WNOHANG) == child) {
                status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1;
                break;
            }
            pollfd fds[2] = {{listener, POLLIN, 0}, {connection ? connection->fd() : -1, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    connection = std::make_unique<Connection>(fd); // a new one replaces the old
            }
            if (connection && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !connection->serve(testbed))
                connection.reset();
        }
        connection.reset();
        ::close(listener);
        // While the testbed still exists: wine lets go of the nodes before they vanish.
        endWineSession();
        failed = testbed.failed();
    }
    return failed ? 1 : status;
}
