# SPDX-License-Identifier: GPL-3.0-or-later
drmtx_add_test(test_hid_layer test_hid_layer.cpp wait.h)
drmtx_add_test(test_attach test_attach.cpp form_fixture.h controls.h wait.h)
drmtx_add_test(test_commands test_commands.cpp form_fixture.h ENV LC_ALL=de_DE.UTF-8)
drmtx_add_test(test_commands_point test_commands.cpp form_fixture.h ENV LC_ALL=en_US.UTF-8)
drmtx_add_test(test_link test_link.cpp form_fixture.h controls.h wait.h)
