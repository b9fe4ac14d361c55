// SPDX-License-Identifier: GPL-3.0-or-later
// The window font and its stand-in: every label text of the form fits its box, in "MS Sans
// Serif" and in the family measured out when that font is missing. CTest runs it once more on
// a screen scaled by 2, where only outlines will do.
#include "app/main.h"
#include "platform/hid/simulated_backend.h"
#include "platform/window_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QtTest>

#include <memory>

namespace {

const QString kWindowFamily = QStringLiteral("MS Sans Serif");

enum class FontCase { Designed, Fallback, FamilyMissing };

// Every label whose text is wider or taller than its box, with the sizes.
QStringList overflowingLabels(const TForm1 &form)
{
    QStringList overflowing;
    for (const QLabel *label : form.findChildren<QLabel *>()) {
        const QFontMetrics metrics(label->font());
        const QSize text(metrics.horizontalAdvance(label->text()), metrics.height());
        const QSize room = label->contentsRect().size();
        if (text.width() > room.width() || text.height() > room.height())
            overflowing << QStringLiteral("%1 \"%2\": %3x%4 in %5x%6")
                               .arg(label->objectName(), label->text())
                               .arg(text.width())
                               .arg(text.height())
                               .arg(room.width())
                               .arg(room.height());
    }
    return overflowing;
}

} // namespace

Q_DECLARE_METATYPE(FontCase)

class WindowFontTest : public QObject {
    Q_OBJECT
private slots:
    void labelsFitTheirBoxes_data();
    void labelsFitTheirBoxes();
};

void WindowFontTest::labelsFitTheirBoxes_data()
{
    QTest::addColumn<FontCase>("fontCase");
    QTest::newRow("MS Sans Serif") << FontCase::Designed;
    QTest::newRow("fallback measured out") << FontCase::Fallback;
    QTest::newRow("family missing") << FontCase::FamilyMissing;
}

void WindowFontTest::labelsFitTheirBoxes()
{
    QFETCH(FontCase, fontCase);
    Application::RegisterWindowFont();
    SimulatedHidBackend backend;
    TForm1 form(&backend);

    switch (fontCase) {
    case FontCase::Designed:
        if (!QFontDatabase::hasFamily(kWindowFamily))
            QSKIP("MS Sans Serif is not installed (fonts-wine)");
        Application::FitWindowFont(&form);
        // Its faces are bitmaps: on a scaled screen an outline family stands in.
        QCOMPARE(QFontInfo(form.Label4->font()).family() == kWindowFamily, form.devicePixelRatioF() == 1);
        break;
    case FontCase::Fallback: {
        // The form as it would be without the font: DejaVu Sans, the usual stand-in, is wider.
        const QFont fallback = Application::FallbackWindowFont(&form);
        QVERIFY(fallback.family() != kWindowFamily);
        QVERIFY(QFontDatabase::hasFamily(fallback.family()));
        form.setFont(fallback);
        QCOMPARE(QFontInfo(form.Label4->font()).family(), fallback.family());
        break;
    }
    case FontCase::FamilyMissing: {
        QFont missing = form.font();
        missing.setFamilies({QStringLiteral("No Such Family 12")});
        form.setFont(missing);
        Application::FitWindowFont(&form);
        QVERIFY(form.font().family() != missing.family());
        break;
    }
    }
    QCOMPARE(form.Label4->font().pixelSize(), 11);
    QCOMPARE(overflowingLabels(form), QStringList());
    if (form.devicePixelRatioF() != 1)
        QVERIFY(QFontDatabase::isSmoothlyScalable(QFontInfo(form.Label4->font()).family()));
    // "ON AIR" in a bold outline face, whatever the window's font: no bitmap face draws bold.
    const QFontInfo onAir(form.Edit4->font());
    QVERIFY(onAir.bold());
    QVERIFY2(QFontDatabase::isSmoothlyScalable(onAir.family()), qPrintable(onAir.family()));
}

QTEST_MAIN(WindowFontTest)
#include "test_window_font.moc"
