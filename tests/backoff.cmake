# SPDX-License-Identifier: GPL-3.0-or-later
# Remote sets while the transmitter's writes fail: refused without a write, but for a trial
# after a back-off that grows.
drmtx_add_test(test_write_backoff test_write_backoff.cpp form_fixture.h)
