/*
 * Sends one Notify call to the desktop notification service and waits for its answer. Every check
 * before the call returns false with nothing sent, so true means the service itself replied.
 */
#include "core/notification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace pkq {

bool sendDesktopNotification(const QString &appName, const QString &title, const QString &body)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    if (!bus.interface() || !bus.interface()->isServiceRegistered(service).value())
        return false;
    QDBusMessage msg = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                      service, QStringLiteral("Notify"));
    QString plain = body;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The argument types must match the Notify signature, hence the casts: uint(0) replaces no
    // earlier notification, int(-1) leaves the expiry time to the service.
    msg << appName << uint(0) << QString() << title << plain << QStringList() << QVariantMap() << int(-1);
    const QDBusMessage reply = bus.call(msg, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace pkq
