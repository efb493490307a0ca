#include "window/qt/qt_launcher_entry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace {

// A bus the desktop session has: named in the environment, or at its usual place in the runtime
// folder. Without one the launcher asks for none, so it never starts a bus of its own.
bool SessionHasBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

QtLauncherEntry::QtLauncherEntry(QString desktopId, QString objectPath)
    : m_appUri(QStringLiteral("application://") + desktopId), m_objectPath(std::move(objectPath)) {}

void QtLauncherEntry::Show(std::optional<int> percent) {
    const bool visible = percent.has_value();
    if (visible == m_visible && (!visible || *percent == m_percent)) return;
    m_visible = visible;
    m_percent = percent.value_or(-1);
    if (!SessionHasBus()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(
        m_objectPath, QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    if (visible) properties.insert(QStringLiteral("progress"), *percent / 100.0);
    properties.insert(QStringLiteral("progress-visible"), visible);
    update << m_appUri << properties;
    bus.send(update);
}
