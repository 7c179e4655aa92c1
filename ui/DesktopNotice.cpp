#include "ui/DesktopNotice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace brisklume::ui {

void NotifyDesktop(const QString& title, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // Application, replaces id, icon (the menu entry's), summary, body,
  // actions, hints, timeout (the server's own).
  notify << QApplication::applicationName() << 0u << QStringLiteral("brisklume") << title << text
         << QStringList() << QVariantMap() << -1;
  bus.asyncCall(notify);
}

}  // namespace brisklume::ui
