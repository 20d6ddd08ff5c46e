#include "Resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace tervio {

namespace {

constexpr int ZeroCrossings = 12;       // per side, at the cut-off frequency
constexpr double PassBand = 0.92;       // cut-off as a share of the lower Nyquist frequency
constexpr std::int64_t MaxPhases = 4096; // every MP3 rate to 11025 Hz needs at most 441

double blackman(double x) // x in [-1, 1]
{
    const double a = std::numbers::pi * (x + 1.0);
    return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
}

} // namespace

float SampleToFloat(std::int16_t sample)
{
    return static_cast<float>(sample) / 32768.0f;
}

std::int16_t FloatToSample(float value)
{
    const float scaled = std::nearbyint(value * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

Resampler::Resampler(int inRate, int outRate)
{
    if (inRate <= 0 || outRate <= 0)
        return;
    if (inRate == outRate) {
        m_passThrough = true;
        m_valid = true;
        return;
    }
    const std::int64_t g = std::gcd(inRate, outRate);
    m_up = outRate / g;
    m_down = inRate / g;
    if (m_up > MaxPhases)
        return;

    // Cut-off in cycles per input sample.
    const double cutoff = 0.5 * PassBand * std::min(1.0, static_cast<double>(outRate) / inRate);
    m_half = static_cast<int>(std::ceil(ZeroCrossings / (2.0 * cutoff)));
    m_taps = 2 * m_half;
    m_table.resize(static_cast<std::size_t>(m_up) * static_cast<std::size_t>(m_taps));
    for (std::int64_t p = 0; p < m_up; ++p) {
        // Output instant = input sample (centre) + p / m_up; tap j covers input centre - m_half + 1 + j.
        const double frac = static_cast<double>(p) / static_cast<double>(m_up);
        double sum = 0.0;
        for (int j = 0; j < m_taps; ++j) {
            const double t = static_cast<double>(j - m_half + 1) - frac;
            const double x = 2.0 * cutoff * t;
            const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double w = std::abs(t) >= m_half ? 0.0 : blackman(t / m_half);
            const double v = 2.0 * cutoff * sinc * w;
            m_table[static_cast<std::size_t>(p * m_taps + j)] = static_cast<float>(v);
            sum += v;
        }
        // Unity gain at DC for every phase.
        for (int j = 0; j < m_taps; ++j)
            m_table[static_cast<std::size_t>(p * m_taps + j)] /= static_cast<float>(sum);
    }
    // Silence before the first sample.
    m_input.assign(static_cast<std::size_t>(m_half), 0.0f);
    m_base = -m_half;
    m_valid = true;
}

void Resampler::push(const float* samples, std::size_t count, std::vector<float>& out)
{
    if (!m_valid)
        return;
    if (m_passThrough) {
        out.insert(out.end(), samples, samples + count);
        m_inCount += static_cast<std::int64_t>(count);
        m_outCount += static_cast<std::int64_t>(count);
        return;
    }
    m_input.insert(m_input.end(), samples, samples + count);
    m_inCount += static_cast<std::int64_t>(count);
    produce(out, -1);
}

void Resampler::finish(std::vector<float>& out)
{
    if (!m_valid || m_passThrough)
        return;
    // Silence after the last sample, enough for the last output's filter.
    m_input.insert(m_input.end(), static_cast<std::size_t>(m_taps), 0.0f);
    const std::int64_t expected = (m_inCount * m_up * 2 + m_down) / (2 * m_down);
    produce(out, expected);
}

void Resampler::produce(std::vector<float>& out, std::int64_t limit)
{
    const std::int64_t available = m_base + static_cast<std::int64_t>(m_input.size()); // one past the last
    for (;;) {
        if (limit >= 0 && m_outCount >= limit)
            break;
        const std::int64_t position = m_outCount * m_down; // in units of 1 / m_up input samples
        const std::int64_t centre = position / m_up;
        const std::size_t phase = static_cast<std::size_t>(position % m_up);
        const std::int64_t first = centre - m_half + 1;
        const std::int64_t last = centre + m_half; // inclusive
        if (last >= available)
            break;
        const float* x = m_input.data() + (first - m_base);
        float acc = 0.0f;
        for (int j = 0; j < m_taps; ++j)
            acc += x[j] * tap(phase, j);
        out.push_back(acc);
        ++m_outCount;
    }
    // Drop the input no later output needs.
    const std::int64_t nextFirst = (m_outCount * m_down) / m_up - m_half + 1;
    const std::int64_t drop = nextFirst - m_base;
    if (drop > 65536) {
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(drop));
        m_base += drop;
    }
}

} // namespace tervio
