/*
 * Follows the peak of the first two input channels with a fast-rising, slow-falling envelope, and
 * switches a target between open and closed using two thresholds and a hold. The gain glides
 * towards that target and is stored per sample, so computeGains has to run before applyGains for
 * the same block.
 */
#include "effects/BoardGate.h"

#include <algorithm>
#include <cmath>

#include "effects/DspPrimitives.h"

namespace gravik::dsp
{
void BoardGate::prepare (double rate, int maxBlockSize)
{
    // Single precision throughout, like the rest of the gate.
    const auto r = (float) rate;
    sampleRate = r;
    sampleRateCopy = r;
    // One-pole factors: the remaining distance shrinks to about 37% in the given time, so a longer
    // time gives a factor nearer 1.
    envelopeAttackCoeff = std::exp (-1.0f / (kAttackSeconds * r));
    envelopeReleaseCoeff = std::exp (-1.0f / (kReleaseSeconds * r));
    openCoeff = std::exp (-1.0f / (kOpenSeconds * r));
    closeCoeff = std::exp (-1.0f / (kCloseSeconds * r));
    holdLength = (int) (kHoldSeconds * r);
    gains.assign ((size_t) std::max (maxBlockSize, 0), 1.0f);
    resetState();
}

void BoardGate::resetState() noexcept
{
    envelope = 0.0f;
    gain = 1.0f;
    target = 1.0f;
    holdCounter = 0;
}

void BoardGate::setThresholdDb (float gateDb) noexcept
{
    // For example, -60 dB gives 0.001 for opening and 0.0004 for closing.
    openThreshold = gateDb < -100.0f ? 0.00001f : std::pow (10.0f, std::min (gateDb, 0.0f) / 20.0f);
    closeThreshold = kCloseRatio * openThreshold;
}

void BoardGate::computeGains (const juce::AudioBuffer<float>& input, int n) noexcept
{
    n = std::min (n, (int) gains.size());
    float* out = gains.data();

    if (! enabled)
    {
        for (int i = 0; i < n; ++i)
        {
            // Glides to 1 rather than jumping, which would click. The envelope is left as it was.
            gain = 1.0f + openCoeff * (gain - 1.0f);
            out[i] = gain;
        }
        target = 1.0f;
        holdCounter = 0;
        return;
    }

    const int channels = input.getNumChannels();
    const float* first = channels > 0 ? input.getReadPointer (0) : nullptr;
    const float* second = channels > 1 ? input.getReadPointer (1) : nullptr;
    if (first != nullptr)
        n = std::min (n, input.getNumSamples());

    for (int i = 0; i < n; ++i)
    {
        float x = 0.0f;
        if (first != nullptr)
            x = std::abs (first[i]);
        if (second != nullptr)
            x = std::max (x, std::abs (second[i]));

        const float c = x > envelope ? envelopeAttackCoeff : envelopeReleaseCoeff;
        envelope = flushTiny (x + c * (envelope - x));

        if (envelope > openThreshold)
        {
            target = 1.0f;
            holdCounter = holdLength;
        }
        else if (holdCounter > 0)
        {
            // Counts down whenever the envelope is not above the open threshold. Once it reaches
            // 0, an envelope between the two thresholds leaves the target unchanged, which
            // prevents chatter.
            --holdCounter;
        }
        else if (envelope < closeThreshold)
        {
            target = 0.0f;
        }

        const float c2 = target > gain ? openCoeff : closeCoeff;
        gain = flushTiny (target + c2 * (gain - target));
        out[i] = gain;
    }
}

void BoardGate::applyGains (juce::AudioBuffer<float>& buffer, int n) const noexcept
{
    // A block that does not fit is left entirely unchanged, not partly gated.
    if (n <= 0 || n > (int) gains.size() || n > buffer.getNumSamples())
        return;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), gains.data(), n);
}
} // namespace gravik::dsp
