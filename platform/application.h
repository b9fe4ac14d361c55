// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <utility>

// The application shell: start-up, the message loop, the error box for exceptions that
// leave an event handler, and the operator's message box.
namespace Application {

// The program's file name without its folder, cut before its first '.', every character
// after the first in lower case: "/usr/bin/DRM-Tx.Exe" gives "Drm-tx".
QString TitleFromPath(const QString &programPath);
// The title of this process, from its executable. Captions every error box.
QString Title();

// The text of an error box for message: a "." is appended when message is not empty and
// its last character's code is above 0x2E; otherwise the message is shown as it is.
QString ErrorBoxText(const QString &message);

// For use inside catch (...): shows the error box for the exception being handled, with
// Message() for the Exception family and an empty text for anything else. Never throws.
void HandleException();
// The error box: ErrorBoxText(message), caption Title(), the stop icon and one OK button.
// Like the operator's message, closed by a request to end the program, and not shown after one.
void ShowErrorBox(const QString &message);
// The operator's message: the text, one OK button, no icon, the title "Error". Modal for
// the whole program, opened over the active window; that window and its focus are back
// afterwards. Returns true when the operator has pressed OK; events (input reports, device
// changes) go on being handled while the box is open. Returns false when a request to end the
// program (Termination) closed the box, or came before it and no box was shown: that is no
// OK, and the caller abandons what it was asking about.
[[nodiscard]] bool MessageBox(const QString &text);

namespace detail {
template <class F, class... Args>
decltype(auto) invokeHandler(F &f, Args &&...args)
{
    if constexpr (std::is_invocable_v<F &, Args...>)
        return std::invoke(f, std::forward<Args>(args)...);
    else
        return std::invoke(f); // a handler that does not want the signal's arguments
}
} // namespace detail

// Wraps an event handler: the callable it returns takes any arguments, calls f with them
// (or with none when f takes none), and shows whatever f throws in the error box, so that
// no exception travels through Qt's event loop. When f returns a value, a throwing call
// gives a value-initialised result.
template <class F>
auto Guarded(F f)
{
    return [f = std::move(f)](
        auto &&...args) mutable requires std::is_invocable_v<F &, decltype(args)...> || std::is_invocable_v<F &>
    {
        using Result = decltype(detail::invokeHandler(f, std::forward<decltype(args)>(args)...));
        try {
            return detail::invokeHandler(f, std::forward<decltype(args)>(args)...);
        } catch (...) {
            HandleException();
            if constexpr (!std::is_void_v<Result>)
                return std::remove_cvref_t<Result>{};
        }
    };
}

// Shows the main form the way the platform shows a form: visible and activated, with the
// focus on the first enabled control in tab order as the controls are enabled now, before
// any queued event can change them.
void ShowMainForm(QWidget *form);

// The program's entry: initialises the application (a QApplication unless one exists,
// application name Title(), the icon, the desktop file name, the window font's family when
// the system keeps it outside the font folders), creates the main form with
// createMainForm, gives it the fallback font when its font is missing (FitWindowFont),
// shows it with ShowMainForm, runs the event loop until the form closes, then deletes it.
// An exception on the way is shown in one error box; when it came before the form existed,
// no window is shown at all. A request to end the program (Termination, whose signals it
// catches unless main() did so earlier) closes the form as its close button does; one that
// came before the form was made, or while it was, ends Run without showing it. Returns 0 in
// every case.
int Run(int argc, char **argv, const std::function<QWidget *()> &createMainForm);

// For tests: with a presenter set, no box is shown; the presenter is given what would be
// shown and stands for the box until it returns (it may process events meanwhile, as the
// box's own event loop would). nullptr brings the real boxes back.
struct BoxRequest {
    enum Kind { ErrorBox, OperatorMessage } kind;
    QString title;
    QString text;
    QMessageBox::Icon icon;
};
void SetBoxPresenter(std::function<void(const BoxRequest &)> presenter);

} // namespace Application
