#pragma once

#include <QString>

namespace tervio {

struct RecorderHost;
class TfRecorder;

// The main window's side of the recorder command.
namespace RecorderOpener {

// The open recorder a command would re-use: none when its `server` or `id` is empty, else the first
// open recorder whatever its properties (there is at most one at a time).
TfRecorder* FindOpenRecorder(const QString& commandText);

// Re-uses, replaces or creates the recorder for a command's session properties. The same properties
// again only bring the open recorder to the front; other ones close it first (its close question may
// keep it, and the command is then dropped). A new recorder loads its studies before this returns; a
// failed load ends with the load's exception. Returns the recorder now open for the command, if any.
TfRecorder* OpenRecorder(RecorderHost& host, const QString& commandText);

} // namespace RecorderOpener
} // namespace tervio
