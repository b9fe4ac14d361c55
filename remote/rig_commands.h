// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>

// What a remote-control client can do to the transmitter and read back. The server calls it
// on the GUI thread, one command at a time.
class RigCommands {
public:
    virtual ~RigCommands() = default;

    // Sets are refused while no transmitter is claimed.
    virtual bool transmitterClaimed() const = 0;
    // Each returns whether the control report was written whole; when it was not, the
    // program's state is as it was before.
    virtual bool setFrequencyWord(uint32_t word) = 0; // a word inside a band window
    virtual bool setSideband(bool usb) = 0;
    virtual bool setKeying(bool on) = 0;

    // The frequency word that clients read back.
    virtual uint32_t frequencyWord() const = 0;
    // The sideband and keying as the control report holds them.
    virtual bool usb() const = 0;
    virtual bool keyed() const = 0;
    // How many times the transmitter has been tuned so far, from anywhere (the window, a
    // client): a count that only grows, each frequency set whose report was written counting one.
    virtual uint64_t tunings() const = 0;

    // A set was refused because no transmitter is claimed or its report was not written:
    // command is the set as the client gave it ("F 7100000", "T 1"), printable only.
    virtual void refused(const std::string &command) { static_cast<void>(command); }

    // Who the commands that follow come from, until the next call: the server tells it before
    // each line it serves. client is the session's number, peer its address ("127.0.0.1:43956").
    virtual void serving(uint64_t client, const std::string &peer)
    {
        static_cast<void>(client);
        static_cast<void>(peer);
    }
    // That client has gone, whichever way (quit, close, reset, a time-out, its place taken).
    // Not told when the server stops: the window is closing, and a closing window sends nothing.
    virtual void gone(uint64_t client) { static_cast<void>(client); }
};

// The commands with nothing behind them to send through: no transmitter is claimed, every
// set is refused, and reads give the link's state as it stands.
class LinkStateRigCommands : public RigCommands {
public:
    bool transmitterClaimed() const override { return false; }
    bool setFrequencyWord(uint32_t) override { return false; }
    bool setSideband(bool) override { return false; }
    bool setKeying(bool) override { return false; }
    uint32_t frequencyWord() const override; // that of the latest status report
    bool usb() const override;
    bool keyed() const override;
    uint64_t tunings() const override { return 0; } // nothing to tune
};
