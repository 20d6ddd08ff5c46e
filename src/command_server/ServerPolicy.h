#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tervio {

// The administrator's servers for every user of the machine, in a servidores.ini that users cannot
// write:
//   [permitidos]              [rechazados]
//   1=http://ris.example/     1=http://old.example/
// Entries are normalised base addresses. A line that cannot be read (outside a section, without '=',
// in an unknown section, not a usable server address) is left out and named in `problems`: a damaged
// line never allows anything.
struct ServerPolicy
{
    QStringList allowed;
    QStringList refused;
    QStringList problems; // "línea 7: ..." for each line left out

    static ServerPolicy parse(const QByteArray& content);
};

} // namespace tervio
