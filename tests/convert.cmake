# SPDX-License-Identifier: GPL-3.0-or-later
# Text-to-number conversion, under a comma and under a point, and the band decision.
drmtx_add_test(test_convert_comma test_convert.cpp ENV LC_ALL=de_DE.UTF-8)
drmtx_add_test(test_convert_point test_convert.cpp ENV LC_ALL=en_US.UTF-8)
drmtx_add_test(test_bands test_bands.cpp ENV LC_ALL=de_DE.UTF-8)
