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
    // waiting) held while the probe lives; on Windows by asking for the device alone (no
    // sharing). A node that another probe holds fails as NoAccess.
    explicit OpenProbe(const char *path);
    ~OpenProbe();
    OpenProbe(const OpenProbe &) = delete;
    OpenProbe &operator=(const OpenProbe &) = delete;

    // Empty when the node is open for reading and writing, and claimed.
    std::optional<HidOpenFailure> failure() const { return m_failure; }

    // Call right before hidapi opens the node. Where the claim would refuse hidapi's own
    // opens (Windows: an open without sharing refuses every later open), the probe lets go
    // of the node: hidapi's open handles then refuse the next probe in its place, as a
    // probe that asks for the device alone fails while anyone has it open. Where it does not
    // (Linux: hidapi asks for no lock), the probe keeps the node and its lock.
    void yieldToTheHandles();

private:
    intptr_t m_handle; // a descriptor or a system handle
    std::optional<HidOpenFailure> m_failure;
};
