#pragma once

#include <QString>

namespace tervio {

// One running program per login session: an exclusive flock on a file in the user's runtime folder
// whose name carries the program's name and the session. The lock goes with the process (also after a
// crash or kill), and the descriptor is close-on-exec so programs we start never inherit it.
class SingleInstance
{
public:
    explicit SingleInstance(const QString& programName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock; false when another instance of the session holds it.
    // A lock file that cannot be opened at all does not stop the program (true, with a warning).
    bool tryAcquire();

    // <runtime folder>/<program>-<session>.lock; the runtime folder is $XDG_RUNTIME_DIR, else a private
    // folder of the user under the temporary folder.
    static QString lockPath(const QString& programName);
    // The login session: $XDG_SESSION_ID, else the kernel's audit session of the process, else "0".
    static QString sessionId();

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace tervio
