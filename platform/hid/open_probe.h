// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening a device node for reading and writing with the system's own call, to learn why an
// open fails: hidapi does not tell (its errno is not part of its interface, and on Windows it
// falls back to a handle that can neither read nor write). The same open claims the device
// for this program. Each system's backend file defines it.
#include "platform/hid/backend.h"

#include <cstdint>
#include <optional>

class OpenProbe {
public:
    // Opens the node and claims it: on Linux with an advisory lock (flock, exclusive, not
    // waiting) held while the probe lives; on Windows with a named mutex made from the
    // interface path (Global\, so that copies of the program in all sessions see it) that
    // exists while the probe lives, taken first, and then by asking for the device alone (no
    // sharing), which tells that another program has it open. A node that another probe
    // holds, in this process or another, fails as NoAccess.
    explicit OpenProbe(const char *path);
    ~OpenProbe();
    OpenProbe(const OpenProbe &) = delete;
    OpenProbe &operator=(const OpenProbe &) = delete;

    // Empty when the node is open for reading and writing, and claimed.
    std::optional<HidOpenFailure> failure() const { return m_failure; }

    // Call right before hidapi opens the node. Where the open would refuse hidapi's own
    // opens (Windows: an open without sharing refuses every later open), the probe closes
    // it and keeps the claim alone, so that no other probe gets in before hidapi's handles
    // have the node; those, while they are open, refuse other programs' opens that ask for
    // the device alone. Where it does not (Linux: hidapi asks for no lock), the probe keeps
    // the node and its lock. Either way the claim lasts until the probe goes.
    void yieldToTheHandles();

private:
    intptr_t m_handle; // a descriptor or a system handle
    // Windows: the claim's mutex, which outlasts the handle (Linux locks the descriptor).
    [[maybe_unused]] intptr_t m_claim = 0;
    std::optional<HidOpenFailure> m_failure;
};
