#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <initializer_list>
#include <utility>

namespace tervio::test {

// A process environment holding exactly the given variables, for tables of desktops and sessions.
inline QProcessEnvironment Environment(std::initializer_list<std::pair<const char*, const char*>> values)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : values)
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return environment;
}

} // namespace tervio::test
