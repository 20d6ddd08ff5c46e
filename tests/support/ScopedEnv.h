/*
 * Changes one environment variable and puts its earlier state back on destruction. Objects for the
 * same variable must end in reverse order of creation, or an older value is restored too early.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tervio::test {

// Sets (or, with unset(), removes) an environment variable for the object's life.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name) { qputenv(name, value); }
    static ScopedEnv unset(const char* name)
    {
        ScopedEnv env(name);
        qunsetenv(name);
        return env;
    }
    ScopedEnv(ScopedEnv&& other) noexcept : m_name(other.m_name), m_had(other.m_had), m_old(other.m_old)
    {
        // Disarms the moved-from object, so the variable is restored once, by the last holder.
        other.m_name = nullptr;
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv& operator=(ScopedEnv&&) = delete;
    ~ScopedEnv()
    {
        if (m_name == nullptr)
            return;
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Keeps set-but-empty apart from unset. Only the pointer is stored, so the name must outlive
    // the object.
    explicit ScopedEnv(const char* name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}

    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace tervio::test
