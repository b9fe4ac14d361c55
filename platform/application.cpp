// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/application.h"

#include "platform/exceptions.h"
#include "platform/termination.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#undef MessageBox // windows.h names MessageBoxW so; this file defines Application::MessageBox
#endif

// The icon is compiled into the static library; nothing refers to its resource object
// unless it is registered by name. Q_INIT_RESOURCE cannot stand inside a namespace.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace Application {

namespace {

std::function<void(const BoxRequest &)> &presenter()
{
    static std::function<void(const BoxRequest &)> current;
    return current;
}

void show(const BoxRequest &request)
{
    if (presenter()) {
        presenter()(request);
        return;
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return; // no box can be shown without a GUI: passed over

    const QPointer<QWidget> active = QApplication::activeWindow();
    const QPointer<QWidget> focus = QApplication::focusWidget();
    {
        QMessageBox box(request.icon, request.title, request.text, QMessageBox::Ok, active);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }
    if (active && QApplication::activeWindow() != active)
        active->activateWindow();
    if (focus && focus->window() == active && QApplication::focusWidget() != focus)
        focus->setFocus(Qt::ActiveWindowFocusReason);
}

// Ends the event loop once the main form has closed, whatever other windows exist.
class CloseWatcher : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            const QPointer<QWidget> form = qobject_cast<QWidget *>(watched);
            QMetaObject::invokeMethod(
                this,
                [form] {
                    if (form && !form->isVisible())
                        QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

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

namespace {

QWidget *firstControlInTabOrder(QWidget *form)
{
    for (QWidget *w = form->nextInFocusChain(); w && w != form; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(form))
            return w;
    }
    return nullptr;
}

} // namespace

void ShowMainForm(QWidget *form)
{
    form->show();
    form->activateWindow();
    // The window system reports the activation later, through the event loop; the control
    // is picked now, and gets the focus when the activation arrives.
    if (!form->focusWidget()) {
        if (QWidget *first = firstControlInTabOrder(form))
            first->setFocus(Qt::TabFocusReason);
    }
}

QString TitleFromPath(const QString &programPath)
{
    qsizetype folderEnd = programPath.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    // Windows separates folders with either slash.
    folderEnd = std::max(folderEnd, programPath.lastIndexOf(QLatin1Char('\\')));
#endif
    QString name = programPath.mid(folderEnd + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString Title()
{
    if (QCoreApplication::instance())
        return TitleFromPath(QCoreApplication::applicationFilePath());
#ifdef Q_OS_WIN
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return TitleFromPath(QString::fromWCharArray(path, int(length)));
#else
    return TitleFromPath(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
#endif
}

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > 0x2E)
        return message + QLatin1Char('.');
    return message;
}

void ShowErrorBox(const QString &message)
{
    show({BoxRequest::ErrorBox, Title(), ErrorBoxText(message), QMessageBox::Critical});
}

void MessageBox(const QString &text)
{
    show({BoxRequest::OperatorMessage, QStringLiteral("Error"), text, QMessageBox::NoIcon});
}

void HandleException()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    try {
        QString message;
        try {
            std::rethrow_exception(current);
        } catch (const Exception &e) {
            message = e.Message();
        } catch (...) {
            // any other thrown object is shown as an empty error box
        }
        ShowErrorBox(message);
    } catch (...) {
        // a box that cannot be shown is passed over
    }
}

void SetBoxPresenter(std::function<void(const BoxRequest &)> newPresenter)
{
    presenter() = std::move(newPresenter);
}

int Run(int argc, char **argv, const std::function<QWidget *()> &createMainForm)
{
    std::unique_ptr<QApplication> ownApplication;
    QWidget *form = nullptr;
    try {
        initResources();
        if (!QCoreApplication::instance())
            ownApplication = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setApplicationName(Title());
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/drm-tx-control.png")));
        QGuiApplication::setDesktopFileName(QStringLiteral("drm-tx-control"));
        RegisterWindowFont();

        form = createMainForm();
        if (form) {
            FitWindowFont(form);
            CloseWatcher watcher;
            form->installEventFilter(&watcher);
            CloseOnTermination termination(form);
            ShowMainForm(form);
            QApplication::exec();
            form->removeEventFilter(&watcher);
        }
    } catch (...) {
        HandleException();
    }
    try {
        delete form;
    } catch (...) {
        HandleException();
    }
    return 0;
}

} // namespace Application
