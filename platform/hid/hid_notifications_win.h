// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows' device notifications for HID interfaces, and how often each interface arrived.
#include <QHash>
#include <QObject>
#include <QString>

#include <windows.h>

// A message-only window registered for the arrival and removal of every HID device
// interface. Qt's event loop dispatches its messages, so nothing polls. The messages of one
// burst (a device with several interfaces, a hub with several devices) give one
// devicesChanged, as soon as the event loop runs again.
class HidNotificationWindow : public QObject {
    Q_OBJECT
public:
    // The window's class, by which FindWindowExW(HWND_MESSAGE, ...) finds it.
    static constexpr const wchar_t *kClassName = L"drm-tx-control HID notifications";

    explicit HidNotificationWindow(QObject *parent = nullptr);
    ~HidNotificationWindow() override;

    // False when the window or its registration could not be made: no hot-plug then.
    bool listening() const { return m_notification != nullptr; }
    HWND window() const { return m_window; }

    // How often the interface at this path arrived while the window listened. Windows keeps
    // the path of a device plugged into the same port again, so this count is what tells
    // the new attachment from the old one.
    unsigned arrivals(const QString &interfacePath) const;

signals:
    void devicesChanged();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void deviceChange(WPARAM event, LPARAM data);
    static QString key(const QString &interfacePath) { return interfacePath.toLower(); }

    HWND m_window = nullptr;
    HDEVNOTIFY m_notification = nullptr;
    QHash<QString, unsigned> m_arrivals;
    bool m_changePending = false;
};
