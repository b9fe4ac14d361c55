// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hamlib's "NET rigctl" line protocol, as rigctld serves it to Hamlib's model 2 and to
// scripts: bytes in, reply bytes out, no networking. One command per line; a line ends at
// '\n' or '\r' (so "\r\n" is a line and an empty one, and empty lines get no reply).
#include "remote/rig_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The reply codes this server gives (Hamlib's rig_errcode_e). Only soft errors: on the hard
// ones (-5, -6, -8) Hamlib clients drop the connection.
enum RigctlCode : int {
    kRigOk = 0,
    kRigInvalidParameter = -1, // RIG_EINVAL: bad argument, frequency outside every band, mode
    kRigRejected = -9,         // RIG_ERJCTED: no transmitter, or the report was not written
    kRigNotAvailable = -11,    // RIG_ENAVAIL: unknown command, or one this transmitter lacks
};

// What the clients of one server share beyond what the transmitter holds, as the clients of
// rigctld share one rig: split operation (this transmitter has one frequency, the one it
// transmits on, so the receive frequency of a split client is only held here), and the mode
// as a client last set it, which the sideband bit alone does not tell. Split belongs to the
// client that last turned it on: it ends when that client goes.
struct RigctlSharedState {
    bool split = false;
    std::string_view txVfo = "VFOA"; // as the client named it (a word of a fixed table)
    uint32_t receiveWord = 0;        // while split is on: what f reads and F sets
    uint64_t splitTunings = 0;       // while split is on: the transmitter's tunings when split last tuned it
    bool tunedElsewhere = false;     // while split is on: something else has tuned the transmitter since
    uint64_t splitOwner = 0;         // the client that turned split on (0: none)
    uint64_t lastClient = 0;         // the number of the latest session
    std::string_view modeSet;        // "PKTUSB" and the like; empty until a mode is set
    bool modeSetUsb = false;         // the sideband modeSet stands for
};

// What one client has given that is its own: the split frequency and mode it set while split
// was off, held for its next S 1 (as a rig with two VFOs keeps VFO B), and sent only then.
struct RigctlClientState {
    uint64_t id = 0; // 0: nobody in particular (split turned on by it ends with no client)
    std::optional<uint32_t> nextSplitWord;
    std::string_view nextSplitMode; // empty: none
    bool nextSplitModeUsb = false;
};

// One client's connection: its partial line, what it holds for split and whether it has
// asked to quit.
class RigctlSession {
public:
    // A line longer than this is answered with RPRT -1 once and dropped up to its end.
    static constexpr size_t kMaxLineLength = 1024;

    RigctlSession(RigCommands &rig, RigctlSharedState &shared);
    ~RigctlSession();
    RigctlSession(const RigctlSession &) = delete;
    RigctlSession &operator=(const RigctlSession &) = delete;

    // Takes bytes as they came from the client and appends the replies of every line they
    // complete to reply. After a quit ("q"), nothing more is read.
    void receive(std::string_view bytes, std::string &reply);
    bool quitRequested() const { return m_quit; }
    // The bytes of a line not complete yet are held (its end has not come).
    bool midLine() const { return !m_line.empty() || m_discarding; }
    // The client has gone: split, when it turned it on, ends without sending anything, and
    // f reads the transmitter's frequency again. True when split ended so.
    bool leave();
    uint64_t id() const { return m_client.id; }

private:
    RigCommands &m_rig;
    RigctlSharedState &m_shared;
    RigctlClientState m_client;
    std::string m_line;
    bool m_discarding = false;
    bool m_quit = false;
};

// The reply to one command line (without its end) of a client; quit is set when the line asks
// to quit. Without a client's state, the line is that of a client that sends only it.
std::string RigctlReply(RigCommands &rig, RigctlSharedState &shared, RigctlClientState &client, std::string_view line,
                        bool *quit = nullptr);
std::string RigctlReply(RigCommands &rig, RigctlSharedState &shared, std::string_view line, bool *quit = nullptr);

// A frequency in Hz as a client writes it ("7100000", "7100000.000000", "  14074000",
// "7.1e6"), read exactly from its digits, in 10 Hz steps: the whole steps (a frequency word,
// cut toward zero) and whether the cut dropped a part of a step. nullopt for anything that is
// not such a number, a negative number, or a word beyond 22 bits.
struct FrequencySteps {
    uint32_t word;
    bool partCut;
    bool operator==(const FrequencySteps &) const = default;
};
std::optional<FrequencySteps> FrequencyWordFromHz(std::string_view text);

// The reply to \dump_state: protocol 1, the band windows as the receive and the transmit
// ranges, the modes accepted, VFO A and B (for split), the 10 Hz step, no VFO switching.
std::string DumpState();
