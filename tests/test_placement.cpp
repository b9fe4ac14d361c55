// SPDX-License-Identifier: GPL-3.0-or-later
// Where the windows stand: as designed whenever they fit the screen, else moved the least
// distance onto it.
#include "app/main.h"
#include "demo/simulator_window.h"
#include "demo/transmitter_model.h"
#include "platform/application.h"
#include "platform/hid/simulated_backend.h"
#include "platform/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

namespace {
// With the size below, the designed frame ends at 614 + 306 = 920 and 417 + 300 = 717, so a screen
// that starts at 0,0 must offer 920x717 for the window to stay here.
const QPoint kDesigned(614, 417);
const QSize kFrame(306, 300); // the window's outer size as designed
} // namespace

class PlacementTest : public QObject {
    Q_OBJECT
private slots:
    void fittedPosition_data();
    void fittedPosition();
    void windowsOnThisScreen();
};

// The expected places treat each axis alone. A frame past the right or bottom edge moves back to
// that edge less its size, as 800 - 306 = 494 and 480 - 300 = 180 on 800x480.
void PlacementTest::fittedPosition_data()
{
    QTest::addColumn<QPoint>("designed");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");

    QTest::newRow("large screen: as designed") << kDesigned << kFrame << QRect(0, 0, 1920, 1050) << kDesigned;
    QTest::newRow("fits to the pixel") << kDesigned << kFrame << QRect(0, 0, 920, 717) << kDesigned;
    QTest::newRow("800x480") << kDesigned << kFrame << QRect(0, 0, 800, 480) << QPoint(494, 180);
    QTest::newRow("1024x600: up only") << kDesigned << kFrame << QRect(0, 0, 1024, 600) << QPoint(614, 300);
    QTest::newRow("1280x1024 at a scale of 2") << kDesigned << kFrame << QRect(0, 0, 640, 512) << QPoint(334, 212);
    QTest::newRow("panel at the left") << QPoint(10, 10) << kFrame << QRect(64, 0, 736, 480) << QPoint(64, 10);
    // 280 - 306 and 200 - 300 are negative, so the frame cannot fit; the left and top edges win
    // over the right and bottom ones.
    QTest::newRow("smaller than the window") << kDesigned << kFrame << QRect(0, 0, 280, 200) << QPoint(0, 0);
    QTest::newRow("too low only: top stays on it") << kDesigned << kFrame << QRect(0, 24, 1024, 250) << QPoint(614, 24);
    // The area need not start at 0: 614 lies left of 1920 and becomes 1920, and y becomes 480 -
    // 300 = 180.
    QTest::newRow("second screen, left of it") << kDesigned << kFrame << QRect(1920, 0, 800, 480) << QPoint(1920, 180);
    QTest::newRow("second screen, on it")
        << QPoint(2000, 100) << kFrame << QRect(1920, 0, 800, 480) << QPoint(2000, 100);
}

void PlacementTest::fittedPosition()
{
    QFETCH(QPoint, designed);
    QFETCH(QSize, frame);
    QFETCH(QRect, available);
    QTEST(FittedPosition(designed, frame, available), "expected");
}

// The main window and the demo's simulator window, shown on the screen this test runs on
// (CTest runs it on 1280x1024 and on 800x480): each frame whole on the screen, the main
// window where FittedPosition puts its frame.
void PlacementTest::windowsOnThisScreen()
{
    SimulatedHidBackend backend;
    TransmitterModel model(backend);
    TForm1 form(&backend);
    SimulatorWindow simulator(model);
    simulator.placeBeside(form);
    simulator.show();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(QTest::qWaitForWindowExposed(&simulator));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Retried, since a window manager may still move or frame the window after it is exposed.
    QTRY_VERIFY2(available.contains(form.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(form.frameGeometry().x())
                                .arg(form.frameGeometry().y())
                                .arg(form.frameGeometry().width())
                                .arg(form.frameGeometry().height())));
    // The real frame size is used, not kFrame, because decorations differ between window systems.
    QCOMPARE(form.frameGeometry().topLeft(), FittedPosition(kDesigned, form.frameGeometry().size(), available));
    // Compared with the constant itself, so that a mistake inside FittedPosition cannot hide by
    // standing on both sides of the comparison.
    if (available.contains(QRect(kDesigned, form.frameGeometry().size())))
        QCOMPARE(form.pos(), kDesigned);
    QTRY_VERIFY(available.contains(simulator.frameGeometry()));
    QVERIFY(!simulator.frameGeometry().intersects(form.frameGeometry()));
}

QTEST_MAIN(PlacementTest)
#include "test_placement.moc"
