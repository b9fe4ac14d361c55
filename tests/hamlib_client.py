#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A python3-hamlib client (Hamlib model 2, NET rigctl) against the server on 127.0.0.1:PORT.

Sets and reads back frequency, sideband and keying with the client's cache off, so every read
reaches the server, and checks error_status after every call. Prints one line per step and
exits 1 at the first step that does not give what it should.
"""
import sys
import time

import Hamlib


def main(port):
    Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
    rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
    rig.set_conf("rig_pathname", "127.0.0.1:%d" % port)
    rig.open()
    check("open", rig.error_status, 0)
    Hamlib.rig_set_cache_timeout_ms(rig.rig, Hamlib.HAMLIB_CACHE_ALL, 0)

    rig.set_freq(Hamlib.RIG_VFO_CURR, 7100000)
    check("set_freq 7100000", rig.error_status, 0)
    # The read-back is the transmitter's report of the new frequency: it comes a moment later.
    deadline = time.monotonic() + 5
    freq = rig.get_freq()
    while freq != 7100000 and time.monotonic() < deadline:
        time.sleep(0.01)
        freq = rig.get_freq()
    check("get_freq", (freq, rig.error_status), (7100000, 0))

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
    rig.close()
    print("done")


def check(step, got, expected):
    print("%s: %r" % (step, got))
    if got != expected:
        print("%s: expected %r" % (step, expected))
        sys.exit(1)


if __name__ == "__main__":
    main(int(sys.argv[1]))
