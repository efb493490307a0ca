// Listens on a bus for the launcher-entry signals that docks and task bars show as a progress bar on
// an application's icon, and keeps each as one line: "application://x.desktop 42% shown".
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <string>
#include <vector>

class LauncherEntryListener : public QObject {
    Q_OBJECT

public:
    // True when it listens on bus; a call to the bus after the listening began makes sure the bus
    // knows of it before anything else is sent.
    bool Listen(QDBusConnection& bus) {
        return bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                           QStringLiteral("Update"), this, SLOT(Update(QString, QVariantMap))) &&
               bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

    std::vector<std::string> updates;

public slots:
    void Update(const QString& appUri, const QVariantMap& properties) {
        std::string line = appUri.toStdString();
        if (properties.contains(QStringLiteral("progress")))
            line += " " +
                    std::to_string(qRound(properties.value(QStringLiteral("progress")).toDouble() * 100)) +
                    "%";
        if (properties.contains(QStringLiteral("progress-visible")))
            line += properties.value(QStringLiteral("progress-visible")).toBool() ? " shown" : " hidden";
        updates.push_back(line);
    }
};
