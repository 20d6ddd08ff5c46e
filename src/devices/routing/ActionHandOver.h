#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace tervio {

// `tervio-desktop --action play|rewind|forward|record|save` (or a key's name): where no global key can be
// held (a Wayland session), the desktop's own shortcut settings run the program with an action, and this
// hands it to the instance already running, over a socket in the user's runtime folder that only the same
// user may use. `--quit` and `--pedal` travel the same way: the tray menu's two entries, for desktops that
// show no tray icon.
class ActionHandOver : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QString& action)>;

    static const QStringList& ActionNames();
    // The nine keys by name ("TeclaPlay", "GrabRec"): each does exactly what its key does, for shortcuts
    // bound key by key (GNOME's, written by `--atajos-gnome`).
    static const QStringList& KeyNames();
    // "quit" and "pedal", handed over by `--quit` and `--pedal`.
    static const QStringList& TrayCommandNames();
    // <runtime folder>/<program>-<session>.actions, beside the instance lock.
    static QString SocketPath(const QString& programName);
    // The client side: 0 handed over, 1 no running instance took it, 2 not an action or tray command.
    static int Send(const QString& programName, const QString& action);

    // The running instance's side; call only while holding the instance lock (a stale socket is removed).
    explicit ActionHandOver(Handler handler, QObject* parent = nullptr);
    bool listen(const QString& programName);

private:
    void takeConnection();

    Handler m_handler;
    QLocalServer m_server;
};

} // namespace tervio
