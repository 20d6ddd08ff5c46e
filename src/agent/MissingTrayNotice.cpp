/*
 * Polls for a tray host after start() and, when none has appeared by the end of the grace time,
 * writes a log line and sends one desktop notification. The timer stops in either outcome.
 */
#include "MissingTrayNotice.h"

#include "DesktopTray.h"
#include "TLog.h"

#include <QGuiApplication>

namespace tervio {

MissingTrayNotice::MissingTrayNotice(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &MissingTrayNotice::check);
}

void MissingTrayNotice::start()
{
    // Without a screen (offscreen, minimal) there is no desktop to tell.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // A repeated start() gets the full grace time again.
    m_waitedMs = 0;
    m_poll.start();
}

QString MissingTrayNotice::Summary()
{
    return QStringLiteral("Tervio Desktop está en marcha, sin icono en la bandeja");
}

QString MissingTrayNotice::Body()
{
    return QStringLiteral(
        "Este escritorio no muestra iconos de bandeja. Para cerrar Tervio Desktop ejecute "
        "«tervio-desktop --quit»; para la ventana del pedal, «tervio-desktop --pedal». En GNOME, "
        "active la extensión AppIndicator (paquete gnome-shell-extension-appindicator) para ver el icono.");
}

void MissingTrayNotice::check()
{
    // Checked before the time is counted, so a host that appears just at the last tick still
    // prevents the notice.
    if (DesktopTray::HostPresent()) {
        m_poll.stop();
        return;
    }
    // Counts ticks, not clock time: at 250 ms each, the 19th tick stands at 4750 and returns, the
    // 20th reaches 5000 and goes on to the notice.
    m_waitedMs += PollMs;
    if (m_waitedMs < GraceMs)
        return;
    m_poll.stop();
    AppLog().Write(QStringLiteral("Sin bandeja del sistema: el icono no se ve; cerrar con tervio-desktop --quit, "
                                  "pedal con tervio-desktop --pedal"));
    DesktopTray::Notify(Summary(), Body());
}

} // namespace tervio
