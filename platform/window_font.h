// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window font and the stand-in measured out for it where it is missing.
#include <QFont>
#include <QWidget>

namespace Application {

// Makes the window font, "MS Sans Serif", and Tahoma, an outline stand-in for it, known to
// Qt where the system keeps them outside the font folders (Debian's fonts-wine). Run() does
// this before it creates the main form.
void RegisterWindowFont();
// The stand-in for the form's font family when that is missing or, on a scaled screen, has
// bitmap faces only: of the installed families (outlines only, on a scaled screen),
// the one whose label texts fit every label box of the form at the form's font size,
// condensed only as far as needed when no family fits as it is; of those that fit alike,
// the one whose texts fill their boxes most. Chosen by measuring the texts; the form's font
// when nothing fits.
QFont FallbackWindowFont(const QWidget *form);
// Gives the form FallbackWindowFont() when its font family is not installed, or has bitmap
// faces only and the form is on a scaled screen (device pixel ratio other than 1).
void FitWindowFont(QWidget *form);

} // namespace Application
