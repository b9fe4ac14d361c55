// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "app/main.h"

#include <algorithm>
#include <iterator>

// Whether the eight operating controls all stand at enabled, as they are always switched.
inline bool allEnabled(const TForm1 &f, bool enabled)
{
    const QWidget *controls[] = {f.Edit1,   f.Edit2,     f.Edit4,     f.Button1,
                                 f.Button2, f.ComboBox1, f.ComboBox2, f.ComboBox3};
    return std::all_of(std::begin(controls), std::end(controls),
                       [&](const QWidget *w) { return w->isEnabled() == enabled; });
}
