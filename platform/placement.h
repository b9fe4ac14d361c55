// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window whose frame (title bar and border included) has the size frame stands, when
// it is meant to stand at designed, within available (a screen's area without its panels):
// at designed whenever the whole frame fits there; otherwise moved along each axis by the
// least distance that makes it fit. Along an axis on which the frame is larger than the
// area, its top or left edge lies on the area's, so that the title bar stays reachable.
QPoint FittedPosition(QPoint designed, QSize frame, QRect available);

// Moves a top-level window to FittedPosition(designed, its frame, the available area of the
// screen that holds designed, else of the window's own screen). The frame that the window
// system puts around the window is known only once the window is shown: the placement is
// made again, once, when the frame has arrived.
void PlaceWindow(QWidget *window, QPoint designed);
