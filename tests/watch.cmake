# SPDX-License-Identifier: GPL-3.0-or-later
# The transmit watch (time-out, keying that ends with its client, the record of each
# transmission) in front of the window on a simulated transmitter, served over loopback.
drmtx_add_test(test_transmit_watch test_transmit_watch.cpp form_fixture.h rigctl_client.h)
