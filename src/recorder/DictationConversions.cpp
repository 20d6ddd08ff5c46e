/*
 * Keeps a list of audio conversions that run side by side, and lets the caller wait for a free
 * place, for free files or for the end of them all. An entry is pushed by add, marked ended by its
 * converter's events or by cancelAll, and stays in the list so that failures can still report it.
 * The waits share waitUntil, which tests the ended flags while events go on.
 */
#include "DictationConversions.h"

#include "WaitWithEvents.h"

#include <QFile>

#include <algorithm>

namespace tervio {

struct DictationConversions::Conversion
{
    int row = 0;
    QString mp3;
    QString wav;
    std::unique_ptr<IAudioConverter> converter;
    bool ended = false;
    QString failure;
};

// A limit of 0 or less becomes 1, since add would otherwise wait for a place that never comes.
DictationConversions::DictationConversions(ConverterFactory factory, int maxRunning)
    : m_factory(std::move(factory)), m_maxRunning(std::max(1, maxRunning))
{
}

DictationConversions::~DictationConversions()
{
    cancelAll();
}

bool DictationConversions::add(int row, const QString& mp3, const QString& wav, const StopCondition& stop)
{
    if (!waitUntil([this] { return running() < m_maxRunning; }, stop))
        return false;
    auto conversion = std::make_unique<Conversion>();
    Conversion* c = conversion.get();
    c->row = row;
    c->mp3 = mp3;
    c->wav = wav;
    c->converter = m_factory ? m_factory() : nullptr;
    m_conversions.push_back(std::move(conversion));
    // Without a converter the row is recorded as failed and true is returned, because false is
    // kept for an abandoned load.
    if (!c->converter) {
        c->ended = true;
        c->failure = QStringLiteral("no hay conversor de audio disponible");
        QFile::remove(mp3);
        return true;
    }
    // The events hold the raw pointer c. It stays valid as the vector grows, since the Conversion
    // is on the heap and no entry is erased.
    const auto end = [c](const QString& failure) {
        c->ended = true;
        c->failure = failure;
        QFile::remove(c->mp3);
    };
    c->converter->start(mp3, wav, {nullptr, [end] { end({}); }, end});
    return true;
}

bool DictationConversions::waitUntilFree(const QString& mp3, const QString& wav, const StopCondition& stop)
{
    return waitUntil(
        [&] {
            return std::none_of(m_conversions.begin(), m_conversions.end(), [&](const auto& c) {
                return !c->ended && (c->mp3 == mp3 || c->wav == wav);
            });
        },
        stop);
}

bool DictationConversions::finish(const StopCondition& stop)
{
    return waitUntil([this] { return running() == 0; }, stop);
}

void DictationConversions::cancelAll()
{
    for (const auto& c : m_conversions) {
        if (c->ended)
            continue;
        c->converter->cancel();
        c->ended = true;
        c->failure = QStringLiteral("la conversión se canceló");
        QFile::remove(c->mp3);
    }
}

QList<DictationConversions::Failure> DictationConversions::failures() const
{
    QList<Failure> failed;
    for (const auto& c : m_conversions)
        if (c->ended && !c->failure.isEmpty())
            failed.append({c->row, c->failure});
    std::sort(failed.begin(), failed.end(), [](const Failure& a, const Failure& b) { return a.row < b.row; });
    return failed;
}

int DictationConversions::running() const
{
    return int(std::count_if(m_conversions.begin(), m_conversions.end(), [](const auto& c) { return !c->ended; }));
}

bool DictationConversions::waitUntil(const std::function<bool()>& condition, const StopCondition& stop)
{
    // Wait as the rest of the program does: the window and the hotkeys stay alive meanwhile.
    const WaitResult result = WaitWithEvents([&] { return condition() || (stop && stop()); });
    // The wait also ends when stop holds, so stop is asked again to tell that from the condition
    // being met.
    return result == WaitResult::Done && !(stop && stop());
}

} // namespace tervio
