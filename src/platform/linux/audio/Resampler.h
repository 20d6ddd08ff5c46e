#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervio {

// Converts a stream of mono samples from one sample rate to another with a windowed-sinc (Blackman)
// low-pass of its own, so a dictation stored at any MP3 rate joins the recording format. The output
// holds round(input count x outRate / inRate) samples once finish() has run. Equal rates pass through.
class Resampler
{
public:
    Resampler(int inRate, int outRate);

    // Appends the output that the samples so far allow to `out`.
    void push(const float* samples, std::size_t count, std::vector<float>& out);
    // Ends the stream: the remaining output, computed with silence after the last sample.
    void finish(std::vector<float>& out);

    // False when the rates cannot be handled (not positive, or a ratio too fine for the filter table).
    bool isValid() const { return m_valid; }

private:
    void produce(std::vector<float>& out, std::int64_t limit);
    float tap(std::size_t phase, int j) const { return m_table[phase * m_taps + static_cast<std::size_t>(j)]; }

    bool m_valid = false;
    bool m_passThrough = false;
    std::int64_t m_up = 1;   // output step in reduced units (outRate / gcd)
    std::int64_t m_down = 1; // input step in reduced units (inRate / gcd)
    int m_half = 0;          // filter half-width in input samples
    int m_taps = 0;          // 2 x m_half
    std::vector<float> m_table; // m_up phases x m_taps coefficients
    std::vector<float> m_input; // input kept for the filter; m_input[0] is input sample m_base
    std::int64_t m_base = 0;
    std::int64_t m_inCount = 0;
    std::int64_t m_outCount = 0;
};

// Whole-sample helpers for 16-bit PCM.
float SampleToFloat(std::int16_t sample);
std::int16_t FloatToSample(float value);

} // namespace tervio
