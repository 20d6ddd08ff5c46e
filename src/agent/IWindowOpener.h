#pragma once

#include <QString>

namespace tervio {

// Opens (or re-activates) the report editor or the dictation recorder for a command's session
// properties (name=value lines separated by CR LF). Runs on the main thread.
class IWindowOpener
{
public:
    virtual ~IWindowOpener() = default;
    virtual void OpenEditor(const QString& sessionProperties) = 0;
    virtual void OpenRecorder(const QString& sessionProperties) = 0;
};

} // namespace tervio
