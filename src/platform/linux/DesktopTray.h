#pragma once

#include <QString>

namespace tervio {

// What the session offers the agent in place of a window: a tray host to show its icon, and the
// desktop's notifications to speak when there is none.
namespace DesktopTray {

// A tray host shows icons in this session: a StatusNotifierItem watcher with a host on the session bus
// (KDE, GNOME with its AppIndicator extension), or an owner of the X11 system tray selection (XEmbed).
bool HostPresent();

// Shows a desktop notification (org.freedesktop.Notifications) without waiting for it; a failure is
// written to the log.
void Notify(const QString& summary, const QString& body);

} // namespace DesktopTray

} // namespace tervio
