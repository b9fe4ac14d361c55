// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/window_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace Application {

namespace {

struct LabelBox {
    QString text;
    QSize size;
};

// The texts of the form's labels and the room their boxes give them.
QList<LabelBox> labelBoxes(const QWidget *form)
{
    QList<LabelBox> boxes;
    for (const QLabel *label : form->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            boxes.append({label->text(), label->contentsRect().size()});
    }
    return boxes;
}

bool fitsEvery(const QFont &font, const QList<LabelBox> &boxes, const QWidget *form)
{
    const QFontMetrics metrics(font, form);
    for (const LabelBox &box : boxes) {
        if (metrics.horizontalAdvance(box.text) > box.size.width() || metrics.height() > box.size.height())
            return false;
    }
    return true;
}

// The narrowest room left for a text, as a share of the text's width: below 1 the text is
// wider than its box. 0 when a text is too tall, which no condensing mends.
double tightestShare(const QFont &font, const QList<LabelBox> &boxes, const QWidget *form)
{
    const QFontMetrics metrics(font, form);
    double share = std::numeric_limits<double>::infinity();
    for (const LabelBox &box : boxes) {
        if (metrics.height() > box.size.height())
            return 0;
        const int width = metrics.horizontalAdvance(box.text);
        if (width > 0)
            share = std::min(share, double(box.size.width()) / width);
    }
    return share;
}

int totalWidth(const QFont &font, const QList<LabelBox> &boxes, const QWidget *form)
{
    const QFontMetrics metrics(font, form);
    int total = 0;
    for (const LabelBox &box : boxes)
        total += metrics.horizontalAdvance(box.text);
    return total;
}

} // namespace

// The window font, "MS Sans Serif", is no font of the Linux desktops. Debian's fonts-wine
// has one with the same metrics, so the texts fit their labels as designed, but outside the
// folders that fontconfig reads. Where the font is a system font (Windows) it is found as it is.
// Its faces are bitmaps, of no use on a scaled screen; fonts-wine's Tahoma, the outline face
// drawn after it, is made known too, as a stand-in for FallbackWindowFont() to measure.
void RegisterWindowFont()
{
    const QString folder = QStringLiteral("/usr/share/wine/fonts/");
    const std::pair<QString, QString> fonts[] = {
        {QStringLiteral("MS Sans Serif"), QStringLiteral("ms_sans_serif.ttf")},
        // Not its bold face, tahomabd.ttf: it draws hardly heavier than the regular one.
        {QStringLiteral("Tahoma"), QStringLiteral("tahoma.ttf")},
    };
    for (const auto &[family, file] : fonts) {
        if (!QFontDatabase::hasFamily(family) && QFile::exists(folder + file))
            QFontDatabase::addApplicationFont(folder + file);
    }
}

QFont FallbackWindowFont(const QWidget *form)
{
    constexpr int kNarrowest = QFont::UltraCondensed;
    const QList<LabelBox> boxes = labelBoxes(form);
    const QFont base = form->font();
    const QString missing = base.family();
    const bool scaled = form->devicePixelRatioF() != 1;

    // Every family as it is, with the condensing its widest text asks for (an estimate:
    // rounding makes a condensed text a pixel wider or narrower than the share says).
    struct Candidate {
        QFont font;
        int stretch;
        int width;
    };
    std::vector<Candidate> candidates;
    for (const QString &family : QFontDatabase::families(QFontDatabase::Latin)) {
        if (family == missing || QFontDatabase::isPrivateFamily(family))
            continue;
        QFont font = base;
        font.setFamilies({family});
        font.setStretch(QFont::Unstretched);
        if (QFontInfo(font).family() != family)
            continue; // an alias ("Sans Serif") of a family that is listed on its own
        const double share = tightestShare(font, boxes, form);
        if (share <= 0)
            continue;
        const int stretch = share >= 1 ? int(QFont::Unstretched) : int(share * int(QFont::Unstretched));
        const bool outlines = QFontDatabase::isSmoothlyScalable(family);
        if (stretch < kNarrowest || (stretch < QFont::Unstretched && !outlines) || (scaled && !outlines))
            continue; // only outlines can be condensed, or drawn on a scaled screen
        candidates.push_back({font, stretch, totalWidth(font, boxes, form)});
    }
    // Least condensed first; of equals, the one that fills its boxes most, the nearest to
    // the designed look.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.stretch != b.stretch ? a.stretch > b.stretch : a.width > b.width;
    });

    std::optional<QFont> best;
    int bestStretch = 0;
    for (Candidate &c : candidates) {
        if (best && c.stretch <= bestStretch)
            break; // no candidate further down can beat it
        int stretch = c.stretch;
        c.font.setStretch(stretch);
        while (!fitsEvery(c.font, boxes, form) && stretch > kNarrowest)
            c.font.setStretch(--stretch);
        if (fitsEvery(c.font, boxes, form) && stretch > bestStretch) {
            best = c.font;
            bestStretch = stretch;
        }
    }
    return best.value_or(base);
}

void FitWindowFont(QWidget *form)
{
    const QString family = form->font().family();
    // Qt draws a bitmap face at its own size on a scaled screen, small letters spread over
    // the room of big ones.
    const bool scaled = form->devicePixelRatioF() != 1;
    if (!QFontDatabase::hasFamily(family) || (scaled && !QFontDatabase::isSmoothlyScalable(family)))
        form->setFont(FallbackWindowFont(form));
}

} // namespace Application
