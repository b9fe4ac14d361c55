#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A python3-hamlib client (Hamlib model 2, NET rigctl) against the server on 127.0.0.1:PORT.

Sets and reads back frequency, sideband and keying, then the same in split operation, with the
client's cache off, so every read reaches the server, and checks error_status after every call.
With "none" after the port, no transmitter is claimed: the client opens and reads, and its sets
are refused. Prints one line per step and exits 1 at the first step that does not give what it
should.
"""
import sys
import time

import Hamlib


def main(port, transmitter):
    Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
    rig = open_rig(port)
    if not transmitter:
        without_transmitter(rig)
    else:
        sets_and_reads(rig)
        split(rig, port)
    rig.close()
    print("done")


def open_rig(port):
    rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
    rig.set_conf("rig_pathname", "127.0.0.1:%d" % port)
    rig.open()
    check("open", rig.error_status, 0)
    Hamlib.rig_set_cache_timeout_ms(rig.rig, Hamlib.HAMLIB_CACHE_ALL, 0)
    return rig


def sets_and_reads(rig):
    check("get_powerstat", (rig.get_powerstat(), rig.error_status), (Hamlib.RIG_POWER_ON, 0))
    rig.set_freq(Hamlib.RIG_VFO_CURR, 7100000)
    check("set_freq 7100000", rig.error_status, 0)
    check("get_freq", read_until(rig, rig.get_freq, 7100000), (7100000, 0))

    rig.set_mode(Hamlib.RIG_MODE_LSB, 0)
    check("set_mode LSB", rig.error_status, 0)
    mode, width = rig.get_mode()
    check("get_mode", (Hamlib.rig_strrmode(mode), width, rig.error_status), ("LSB", 2400, 0))

    rig.set_ptt(Hamlib.RIG_VFO_CURR, Hamlib.RIG_PTT_ON)
    check("set_ptt on", rig.error_status, 0)
    check("get_ptt", (rig.get_ptt(Hamlib.RIG_VFO_CURR), rig.error_status), (1, 0))
    rig.set_ptt(Hamlib.RIG_VFO_CURR, Hamlib.RIG_PTT_OFF)
    check("set_ptt off", rig.error_status, 0)
    check("get_ptt", (rig.get_ptt(Hamlib.RIG_VFO_CURR), rig.error_status), (0, 0))

    rig.set_freq(Hamlib.RIG_VFO_CURR, 5000000)
    check("set_freq 5000000 (no band)", (rig.error_status, Hamlib.rigerror2(rig.error_status).strip()),
          (-1, "Invalid parameter"))
    rig.set_mode(Hamlib.RIG_MODE_AM, 0)
    check("set_mode AM", rig.error_status, -1)
    check("get_vfo", (rig.get_vfo(), rig.error_status), (Hamlib.RIG_VFO_A, 0))


# WSJT-X's split operation "Rig": the receive frequency stays, the transmitter is tuned by
# set_split_freq and keyed. (get_split_vfo of this binding wants pointers: left out.)
def split(rig, port):
    rig.set_freq(Hamlib.RIG_VFO_CURR, 7050000)
    check("set_freq 7050000", rig.error_status, 0)
    check("get_freq", read_until(rig, rig.get_freq, 7050000), (7050000, 0))
    rig.set_split_vfo(Hamlib.RIG_SPLIT_ON, Hamlib.RIG_VFO_B)
    check("set_split_vfo on, VFO B", rig.error_status, 0)
    rig.set_split_freq(Hamlib.RIG_VFO_CURR, 7100000)
    check("set_split_freq 7100000", rig.error_status, 0)
    rig.set_ptt(Hamlib.RIG_VFO_CURR, Hamlib.RIG_PTT_ON)
    check("set_ptt on", rig.error_status, 0)
    check("get_split_freq", (rig.get_split_freq(Hamlib.RIG_VFO_CURR), rig.error_status), (7100000, 0))
    check("get_freq (receive)", (rig.get_freq(), rig.error_status), (7050000, 0))
    rig.set_ptt(Hamlib.RIG_VFO_CURR, Hamlib.RIG_PTT_OFF)
    check("set_ptt off", rig.error_status, 0)
    rig.set_split_mode(Hamlib.RIG_MODE_PKTUSB, -1)  # -1: passband unchanged
    check("set_split_mode PKTUSB", rig.error_status, 0)
    mode, width = rig.get_split_mode()
    check("get_split_mode", (Hamlib.rig_strrmode(mode), width, rig.error_status), ("PKTUSB", 2400, 0))
    # The transmitter has one mode. Hamlib 4.6 answers get_mode itself here, with what it set on
    # VFO A: another client reads it from the server.
    other = open_rig(port)
    mode, width = other.get_mode()
    check("get_mode (another client)", (Hamlib.rig_strrmode(mode), width, other.error_status), ("PKTUSB", 2400, 0))
    other.close()
    rig.set_split_vfo(Hamlib.RIG_SPLIT_OFF, Hamlib.RIG_VFO_A)
    check("set_split_vfo off, VFO A", rig.error_status, 0)
    # Split off: the transmitter transmits on the receive frequency again.
    check("get_freq (the transmitter's, back on the receive frequency)", (rig.get_freq(), rig.error_status),
          (7050000, 0))


def without_transmitter(rig):
    # Not off, after which Hamlib 4.6's rigctl would refuse the reads too: 4.6 reads "unknown"
    # (4.5 takes any value for on).
    power = rig.get_powerstat()
    check("get_powerstat, not off", (power in (Hamlib.RIG_POWER_UNKNOWN, Hamlib.RIG_POWER_ON), rig.error_status),
          (True, 0))
    check("get_freq", (rig.get_freq(), rig.error_status), (0, 0))
    mode, width = rig.get_mode()
    check("get_mode", (Hamlib.rig_strrmode(mode), width, rig.error_status), ("LSB", 2400, 0))
    rig.set_freq(Hamlib.RIG_VFO_CURR, 7100000)
    check("set_freq 7100000", (rig.error_status, Hamlib.rigerror2(rig.error_status).strip()),
          (-9, "Command rejected by the rig"))
    rig.set_ptt(Hamlib.RIG_VFO_CURR, Hamlib.RIG_PTT_ON)
    check("set_ptt on", rig.error_status, -9)
    check("get_ptt", (rig.get_ptt(Hamlib.RIG_VFO_CURR), rig.error_status), (0, 0))


# The frequency read back is the transmitter's report of a new one: it comes a moment later.
def read_until(rig, read, expected):
    deadline = time.monotonic() + 5
    value = read()
    while value != expected and time.monotonic() < deadline:
        time.sleep(0.01)
        value = read()
    return value, rig.error_status


def check(step, got, expected):
    print("%s: %r" % (step, got))
    if got != expected:
        print("%s: expected %r" % (step, expected))
        sys.exit(1)


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2:] != ["none"])
