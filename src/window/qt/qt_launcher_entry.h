// The window's progress on the launcher's icon in the task bar or dock: the launcher-entry signal on
// the session bus, which docks and task managers (Plasma, Dash to Dock, Unity) show as a bar over
// the icon of the application with that desktop entry.
#pragma once

#include <QString>
#include <optional>

class QtLauncherEntry {
public:
    // desktopId names the desktop entry ("velmora-launcher.desktop"); the signal comes from objectPath.
    QtLauncherEntry(QString desktopId, QString objectPath);

    // Shows percent (0 to 100) on the icon, or no progress at all; a state already shown sends
    // nothing. Without a session bus nothing is sent.
    void Show(std::optional<int> percent);

private:
    QString m_appUri;
    QString m_objectPath;
    bool m_visible = false;
    int m_percent = -1;
};
