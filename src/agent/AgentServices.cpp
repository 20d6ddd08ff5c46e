#include "AgentServices.h"

#include "SessionProperties.h"
#include "TLog.h"

namespace tervio {

namespace {

class NoHotkeys final : public IHotkeys
{
public:
    bool registerAll(QObject*) override { return true; }
    void unregisterAll() override {}
};

class NoSoundLibrary final : public ISoundLibrary
{
public:
    bool init() override { return true; }
    std::optional<Problem> tempoLibraryProblem() override { return std::nullopt; }
};

class NoSessionWatch final : public ISessionWatch
{
public:
    bool registerNotifications(Handler) override { return true; }
    void unregisterNotifications() override {}
};

class NoPedal final : public IPedal
{
public:
    void setDebug(bool) override {}
    void start() override {}
    void stop() override {}
};

class NoWarmUp final : public IWordProcessorWarmUp
{
public:
    void start() override {}
    void stop() override {}
};

// Until the editor and the recorder exist, the log says what would have opened.
class LoggingWindowOpener final : public IWindowOpener
{
public:
    void OpenEditor(const QString& sessionProperties) override
    {
        AppLog().Write(QStringLiteral("OpenEditor ") + LogSafeText(sessionProperties));
    }
    void OpenRecorder(const QString& sessionProperties) override
    {
        AppLog().Write(QStringLiteral("OpenRecorder ") + LogSafeText(sessionProperties));
    }
};

} // namespace

void CompleteWithStandIns(AgentServices& services)
{
    if (!services.hotkeys)
        services.hotkeys = std::make_unique<NoHotkeys>();
    if (!services.sound)
        services.sound = std::make_unique<NoSoundLibrary>();
    if (!services.sessionWatch)
        services.sessionWatch = std::make_unique<NoSessionWatch>();
    if (!services.pedal)
        services.pedal = std::make_unique<NoPedal>();
    if (!services.warmUp)
        services.warmUp = std::make_unique<NoWarmUp>();
    if (!services.opener)
        services.opener = std::make_unique<LoggingWindowOpener>();
}

AgentServices DefaultAgentServices()
{
    AgentServices services;
    CompleteWithStandIns(services);
    return services;
}

} // namespace tervio
