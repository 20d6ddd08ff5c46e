#pragma once

#include "IAudioConverter.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tervio {

// The saved dictations of a recorder's load, each converted from its download into the dictation WAV on a
// worker of its own while the next one downloads: several at once, up to a limit, so a list of long
// dictations is ready in about the time of the longest few instead of the sum of all.
// Each download is removed once its conversion ended, and whatever still runs when this goes away is
// cancelled and its download removed.
class DictationConversions
{
public:
    using ConverterFactory = std::function<std::unique_ptr<IAudioConverter>()>;
    // Says the load is being abandoned (the window closes): no wait goes on after it holds.
    using StopCondition = std::function<bool()>;

    struct Failure
    {
        int row;
        QString reason;
    };

    DictationConversions(ConverterFactory factory, int maxRunning);
    ~DictationConversions();
    DictationConversions(const DictationConversions&) = delete;
    DictationConversions& operator=(const DictationConversions&) = delete;

    // Starts converting `mp3` into `wav` for `row` once fewer than the limit run. False when `stop` held
    // or the program began to end while waiting for a place (nothing was started then).
    bool add(int row, const QString& mp3, const QString& wav, const StopCondition& stop);
    // Waits until no running conversion reads `mp3` or writes `wav`: rows that share one dictation (unified
    // dictation) download and convert into the same files, one after the other. False as for add.
    bool waitUntilFree(const QString& mp3, const QString& wav, const StopCondition& stop);
    // Waits for every conversion to end. False when `stop` held or the program began to end first.
    bool finish(const StopCondition& stop);
    // Stops every conversion still running; none of their events arrive any more.
    void cancelAll();
    // The rows whose conversion failed, in row order, with the converter's reason.
    QList<Failure> failures() const;

private:
    struct Conversion;
    int running() const;
    bool waitUntil(const std::function<bool()>& condition, const StopCondition& stop);

    ConverterFactory m_factory;
    int m_maxRunning;
    std::vector<std::unique_ptr<Conversion>> m_conversions;
};

} // namespace tervio
