# SPDX-License-Identifier: GPL-3.0-or-later
# The model of the transmitter and the demo built on it.
drmtx_add_test(test_demo_model test_demo_model.cpp form_fixture.h)
