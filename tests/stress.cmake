# SPDX-License-Identifier: GPL-3.0-or-later
# The window under load: plug cycles, shut-downs with reports in flight, removal during a
# message or a write. DRMTX_STRESS_CYCLES (default 10000) makes it smaller for slow builds.
drmtx_add_test(test_stress test_stress.cpp form_fixture.h wait.h)
