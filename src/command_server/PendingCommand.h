#pragma once

#include <QString>

#include <mutex>
#include <optional>

namespace tervio {

// A command of the web page waiting for the main thread: "/editor" or "/recorder", its parameters as
// name=value lines separated by CR LF, its table (`tabla`, may be empty) and the origin of the page that
// sent it (from its Origin or Referer header; none when it carried neither, "null" when they name none).
struct Command
{
    QString path;
    QString parameters;
    QString table;
    std::optional<QString> askingOrigin;
};

// The one-command slot shared by the server's request threads and the main thread. A newer command
// replaces one not taken yet, so only the latest runs.
class PendingCommandSlot
{
public:
    void store(Command command)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_command = std::move(command);
    }
    std::optional<Command> take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::optional<Command> taken = std::move(m_command);
        m_command.reset();
        return taken;
    }
    bool isEmpty() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return !m_command.has_value();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Command> m_command;
};

} // namespace tervio
