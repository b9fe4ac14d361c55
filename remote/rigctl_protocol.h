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

// One client's connection: its partial line and whether it has asked to quit.
class RigctlSession {
public:
    // A line longer than this is answered with RPRT -1 once and dropped up to its end.
    static constexpr size_t kMaxLineLength = 1024;

    explicit RigctlSession(RigCommands &rig) : m_rig(rig) {}

    // Takes bytes as they came from the client and appends the replies of every line they
    // complete to reply. After a quit ("q"), nothing more is read.
    void receive(std::string_view bytes, std::string &reply);
    bool quitRequested() const { return m_quit; }

private:
    RigCommands &m_rig;
    std::string m_line;
    bool m_discarding = false;
    bool m_quit = false;
};

// The reply to one command line (without its end); quit is set when the line asks to quit.
std::string RigctlReply(RigCommands &rig, std::string_view line, bool *quit = nullptr);

// A frequency in Hz as a client writes it ("7100000", "7100000.000000", "  14074000",
// "7.1e6") as a frequency word, cut toward zero to the 10 Hz step, read exactly from its
// digits. nullopt for anything that is not such a number, a negative number, or a word
// beyond 22 bits.
std::optional<uint32_t> FrequencyWordFromHz(std::string_view text);

// The reply to \dump_state: protocol 1, the band windows as the transmit ranges, USB and
// LSB, the 10 Hz step, no VFO switching.
std::string DumpState();
