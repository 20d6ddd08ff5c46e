#pragma once

#include "GnomeShortcuts.h"

#include <QProcessEnvironment>
#include <QString>
#include <functional>

namespace tervio {

// GNOME on Wayland holds no key for a program: at the first start in such a session the user is asked,
// once, whether the nine keys may go into GNOME's own shortcuts. The answer (or a use of the command-line
// entries) is kept in escritorio.ini of the program's folder, so the question never comes again.
class GnomeShortcutOffer
{
public:
    using Writer = std::function<GnomeShortcuts::Outcome()>;
    using Check = std::function<bool()>;

    // writer: writes the entries (GnomeShortcuts::Write for this program); available: GNOME's shortcut
    // settings exist here.
    GnomeShortcutOffer(QString iniPath, Writer writer, Check available = &GnomeShortcuts::Available);

    // escritorio.ini in the program's folder.
    static QString IniPath();
    // A GNOME desktop (XDG_CURRENT_DESKTOP names it) in a Wayland session.
    static bool IsGnomeWayland(const QProcessEnvironment& environment);

    // Asks when this is the first start on GNOME on Wayland, writes the entries on "Sí" and says how it
    // went; returns true when the question was asked.
    bool OfferOnce(const QProcessEnvironment& environment);
    // Marks the question as answered (the user wrote or removed the entries from the command line).
    void Remember(const QString& answer);

    // `--atajos-gnome` (write) and `--quitar-atajos-gnome`: says on the terminal what was done; 0 done,
    // 1 not possible here.
    int CommandLine(bool write, const std::function<GnomeShortcuts::Outcome()>& remove = &GnomeShortcuts::Remove);

    static QString Question();
    // What a write did, for the user ("Se añadieron 9 teclas…") or why it failed.
    static QString Report(const GnomeShortcuts::Outcome& outcome);

private:
    QString m_iniPath;
    Writer m_writer;
    Check m_available;
};

} // namespace tervio
