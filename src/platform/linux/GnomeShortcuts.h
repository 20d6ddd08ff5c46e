#pragma once

#include "IHotkeys.h"

#include <QString>
#include <QStringList>

namespace tervio {

// The nine keys as GNOME's own custom shortcuts. GNOME on Wayland lets no program hold a key (and its
// 43 has no global shortcuts portal), but its settings daemon runs a command for each entry of the
// `custom-keybindings` list of org.gnome.settings-daemon.plugins.media-keys: each of our entries runs
// `tervio-desktop --action <key>`, which hands the key to the running instance. Our entries live under
// paths of their own (…/custom-keybindings/tervio-desktop-<key>/), so taking them away again leaves the
// user's own entries as they were.
namespace GnomeShortcuts {

struct Outcome
{
    bool ok = false;
    int written = 0;     // our entries written, or removed
    QStringList skipped; // keys ("Super+Z") left out: one of the user's own entries has the combination
    QString problem;     // why nothing was done
};

// The settings schemas of GNOME's shortcuts are installed (a GNOME desktop, or its settings daemon's files).
bool Available();
// The key in GNOME's accelerator form: "<Super>z", "<Control><Alt>1".
QString Accelerator(const HotkeyDefinition& key);
// The same combination, whatever way an accelerator writes it ("<Primary><Alt>1", "<Alt><Ctrl>1",
// "<Mod4>Z" all name one of ours); empty for text that is no accelerator.
QString NormalizedAccelerator(const QString& accelerator);
// The command line of a key's entry, for the program at `program` (quoted as GNOME splits it).
QString Command(const QString& program, const HotkeyDefinition& key);
// The settings path of a key's entry.
QString EntryPath(const HotkeyDefinition& key);

// Writes the nine entries for the program at `program` (again over ours, never twice in the list); a key
// whose combination one of the user's own entries has is left out and named.
Outcome Write(const QString& program);
// Takes our entries out of the list and clears their keys; the user's own stay.
Outcome Remove();

} // namespace GnomeShortcuts

} // namespace tervio
