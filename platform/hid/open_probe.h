// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening a device node for reading and writing with the system's own call, to learn why an
// open fails: hidapi does not tell (its errno is not part of its interface, and on Windows it
// falls back to a handle that can neither read nor write). Each system's backend file defines
// it.
#include "platform/hid/backend.h"

#include <cstdint>
#include <optional>

class OpenProbe {
public:
    // Opens the node; it stays open while the probe lives, so that no other program can take
    // the device for itself meanwhile.
    explicit OpenProbe(const char *path);
    ~OpenProbe();
    OpenProbe(const OpenProbe &) = delete;
    OpenProbe &operator=(const OpenProbe &) = delete;

    // Empty when the node is open for reading and writing.
    std::optional<HidOpenFailure> failure() const { return m_failure; }

private:
    intptr_t m_handle; // a descriptor or a system handle
    std::optional<HidOpenFailure> m_failure;
};
