#pragma once
#include <QString>

namespace pkq {
// Sends a freedesktop notification over the session bus. False when no bus or no notification
// service answers (the caller then writes the text somewhere else).
bool sendDesktopNotification(const QString &appName, const QString &title, const QString &body);
} // namespace pkq
