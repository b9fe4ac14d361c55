// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/application.h"

#include "platform/exceptions.h"
#include "platform/termination.h"
#include "platform/window_font.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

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

// false when the box was closed, or not shown at all, because the program is to end: a box
// waits for an OK, and once the operator has asked the program to end, nobody gives one.
bool show(const BoxRequest &request)
{
    if (Termination::Requested())
        return false;
    if (presenter()) {
        presenter()(request);
        return !Termination::Requested();
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true; // no box can be shown without a GUI: passed over

    const QPointer<QWidget> active = QApplication::activeWindow();
    const QPointer<QWidget> focus = QApplication::focusWidget();
    {
        QMessageBox box(request.icon, request.title, request.text, QMessageBox::Ok, active);
        box.setWindowModality(Qt::ApplicationModal);
        Termination::OnRequest(&box, [&box] { box.done(QMessageBox::Cancel); });
        box.exec();
    }
    if (Termination::Requested())
        return false; // the window closes as well: no focus to give back
    if (active && QApplication::activeWindow() != active)
        active->activateWindow();
    if (focus && focus->window() == active && QApplication::focusWidget() != focus)
        focus->setFocus(Qt::ActiveWindowFocusReason);
    return true;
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

bool MessageBox(const QString &text)
{
    return show({BoxRequest::OperatorMessage, QStringLiteral("Error"), text, QMessageBox::NoIcon});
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
    Termination::CatchSignals(); // done already where main() could do it earlier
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

        // Asked to end before the window is up, the program ends without opening it: nothing
        // is claimed, and no window flashes up only to close again.
        if (!Termination::Requested())
            form = createMainForm();
        if (form && !Termination::Requested()) {
            FitWindowFont(form);
            CloseWatcher watcher;
            form->installEventFilter(&watcher);
            Termination::OnRequest(form, [form] { form->close(); });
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
    Termination::Forget(); // answered: the run is over
    return 0;
}

} // namespace Application
