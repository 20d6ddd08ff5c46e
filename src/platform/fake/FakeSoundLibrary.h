#pragma once

#include "ISoundLibrary.h"

#include <QHash>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tervio {

// A sound library without sound: the test names the files it can open (with their decoded length) and moves
// the sound on with FakeSoundStream::State::advance(); the end stops the stream there, as a real one does.
class FakeSoundLibrary final : public ISoundLibrary
{
public:
    struct State
    {
        int sampleRate = 11025;
        int channels = 1;
        qint64 length = 0;
        qint64 position = 0;
        bool playing = false;
        bool paused = false;
        int tempo = 100;
        int plays = 0;
        bool freed = false;
        bool failStop = false; // stop() throws, as a library in trouble might
        std::vector<qint64> positionsSet;

        // `ms` of sound heard at the current tempo.
        void advance(qint64 ms)
        {
            if (!playing)
                return;
            const qint64 bytes = ms * sampleRate / 1000 * 2 * channels * tempo / 100;
            position = qMin(length, position + bytes - bytes % (2 * channels));
            if (position >= length)
                playing = false;
        }
    };

    class Stream final : public ISoundStream
    {
    public:
        explicit Stream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        ~Stream() override { m_state->freed = true; }
        int sampleRate() const override { return m_state->sampleRate; }
        int channels() const override { return m_state->channels; }
        qint64 length() const override { return m_state->length; }
        qint64 position() const override { return m_state->position; }
        void setPosition(qint64 bytes) override
        {
            m_state->position = qBound<qint64>(0, bytes, m_state->length);
            m_state->positionsSet.push_back(m_state->position);
        }
        bool isActive() const override { return m_state->playing; }
        void play() override
        {
            ++m_state->plays;
            m_state->playing = m_state->position < m_state->length;
            m_state->paused = false;
        }
        void pause() override
        {
            m_state->paused = m_state->playing;
            m_state->playing = false;
        }
        void stop() override
        {
            m_state->playing = m_state->paused = false;
            if (m_state->failStop)
                throw std::runtime_error("the sound library failed");
        }
        void setTempo(int percent) override { m_state->tempo = percent; }

    private:
        std::shared_ptr<State> m_state;
    };

    bool initResult = true;
    std::optional<Problem> problem;
    // Files that open, with their sound; others cannot be played.
    QHash<QString, std::shared_ptr<State>> files;
    // Files refused with a reason for the user.
    QHash<QString, QString> refusals;
    int opened = 0;

    // A file of `length` bytes of decoded sound; its state, for the test to drive.
    std::shared_ptr<State> addFile(const QString& file, qint64 length, int sampleRate = 11025, int channels = 1)
    {
        auto state = std::make_shared<State>();
        state->length = length;
        state->sampleRate = sampleRate;
        state->channels = channels;
        files.insert(file, state);
        return state;
    }

    bool init() override { return initResult; }
    std::optional<Problem> tempoLibraryProblem() override { return problem; }
    Opened openStream(const QString& file) override
    {
        ++opened;
        Opened result;
        if (refusals.contains(file))
            result.refusal = refusals.value(file);
        else if (const auto state = files.value(file))
            result.stream = std::make_unique<Stream>(state);
        return result;
    }
};

} // namespace tervio
