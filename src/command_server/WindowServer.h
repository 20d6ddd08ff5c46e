#pragma once

#include <QString>

namespace tervio {

// A window talks to one web server for its whole life: the one the command gate approved. The properties
// reply that opens the window is the web server's data, so the `server` it names is held against that one.
struct WindowServer
{
    enum class Verdict {
        Same,  // the reply names the approved server (however spelled): its line now reads the approved base
        None,  // the reply names no server: the properties stay as they came
        Other, // the reply names another server: nothing may open
    };
    Verdict verdict = Verdict::None;
    QString properties; // the session properties the window gets (Same, None)
    QString named;      // the reply's server as it came (Other), for the log
};

// `properties`: the session properties built from the properties reply; `base`: the normalised server the
// gate approved. The server the windows read (the first `server` line) is compared after the same
// normalisation, with a bare host (no final "/") read as its root: letter case, a default port or a
// missing final "/" is the same server; another scheme, host, port or path is not.
WindowServer PinWindowServer(const QString& properties, const QString& base);

} // namespace tervio
