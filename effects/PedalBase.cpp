/*
 * Surrounds a pedal's processCore() with input high-pass filtering, oversampling, output gain,
 * soft limiting, a wet/dry mix and a click-free on/off fade. prepareBase() sizes the buffers and
 * sets the rates, and must come first: until then process() leaves the audio unchanged. Two dry
 * copies are kept, one at the host rate for the on/off fade and one at the oversampled rate for
 * the mix. The smoothers carry their state from block to block, and process() also reads it to
 * skip work that would not be heard.
 */
#include "effects/PedalBase.h"

namespace gravik::dsp
{
//==============================================================================
void Oversampler::prepare (int numChannels, int maxBlockSize, int log2Factor)
{
    // The factor is an exponent: 2 means 4x. The last argument leaves the latency unrounded, so it
    // may be a fraction of a sample.
    oversampling = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) numChannels,
                                                                      (size_t) log2Factor,
                                                                      juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                                      true,
                                                                      false);
    oversampling->initProcessing ((size_t) maxBlockSize);
    oversampling->reset();
}

void Oversampler::reset() noexcept
{
    // A reset before the first prepare has no oversampler to clear.
    if (oversampling != nullptr)
        oversampling->reset();
}

//==============================================================================
void PedalBase::prepareBase (double newSampleRate, int newMaxBlockSize, int log2Factor)
{
    sampleRate = newSampleRate;
    // At least 1, because process() advances by this amount and a step of 0 would never end its
    // loop.
    maxBlockSize = std::max (1, newMaxBlockSize);
    oversamplingFactor = 1 << log2Factor;

    const auto hp = rbj::highPass (kInputHighPassHz, sampleRate);
    for (auto& f : inputHighPass)
    {
        f.setCoefficients (hp);
        f.reset();
    }

    const auto oversampledRate = getOversampledRate();
    dcBlocker.prepare (oversampledRate);

    oversampler.prepare (kMaxChannels, maxBlockSize, log2Factor);

    // The mix and gain glides step once per oversampled sample and the on/off fade once per host
    // sample, so each needs its own rate to last the intended time.
    mixSmoother.setTimeConstant (kMixAndGainGlideSeconds, oversampledRate);
    gainSmoother.setTimeConstant (kMixAndGainGlideSeconds, oversampledRate);
    crossfade.setTimeConstant (kOnOffFadeSeconds, sampleRate);

    dryBuffer.setSize (kMaxChannels, maxBlockSize, false, true, true);
    oversampledDryBuffer.setSize (kMaxChannels, maxBlockSize * oversamplingFactor + 8, false, true, true);
}

void PedalBase::reset()
{
    ++resetCount;
    for (auto& f : inputHighPass)
        f.reset();
    dcBlocker.reset();
    oversampler.reset();
    mixSmoother.state = 1.0;
    gainSmoother.state = 1.0;
    // Starting from 0 makes a pedal that is already on fade in from the dry signal.
    crossfade.state = 0.0;
    oversampledDryBuffer.clear();
}

float PedalBase::getLatencyInSamples() const noexcept
{
    auto* os = const_cast<Oversampler&> (oversampler).get();
    return os != nullptr ? os->getLatencyInSamples() : 0.0f;
}

//==============================================================================
void PedalBase::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int total = buffer.getNumSamples();
    // Channels beyond kMaxChannels pass through untouched.
    const int numChannels = std::min (buffer.getNumChannels(), kMaxChannels);
    if (total <= 0 || numChannels <= 0)
        return;

    auto* os = oversampler.get();
    if (os == nullptr) // never prepared: nothing to run
        return;

    if (! on && crossfade.state <= (double) kSmootherSnap)
    {
        // Off and faded out, nothing of the pedal is heard: its mix and level
        // glides have nothing to smooth, so that the pedal comes in at its
        // settings rather than gliding from where it stood (fully wet at unity
        // after a reset, a burst at every first switch-on).
        mixSmoother.state = (double) mixTarget;
        gainSmoother.state = (double) outputGain;
        return;
    }

    const juce::ScopedNoDenormals noDenormals;
    auto* const* channels = buffer.getArrayOfWritePointers();

    // Blocks longer than prepared are processed in chunks rather than
    // overrunning the buffers; the result is the same sample for sample.
    for (int start = 0; start < total; start += maxBlockSize)
    {
        // A fade-out can finish in an earlier chunk; the rest of the block then stays as the dry
        // input.
        if (! on && crossfade.state <= (double) kSmootherSnap)
            return;

        // With 512 prepared, a block of 1200 runs as 512, 512 and 176.
        const int n = std::min (maxBlockSize, total - start);
        const float fadeTarget = on ? 1.0f : 0.0f;
        const bool crossfading = ! (on && crossfade.state == 1.0);

        // Copied before the high-pass, so that a pedal fading out returns to the unfiltered input.
        if (crossfading)
            for (int c = 0; c < numChannels; ++c)
                dryBuffer.copyFrom (c, 0, channels[c] + start, n);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& hp = inputHighPass[(size_t) c];
            auto* x = channels[c] + start;
            for (int i = 0; i < n; ++i)
                x[i] = hp.process (x[i]);
        }

        juce::dsp::AudioBlock<float> baseBlock (channels, (size_t) numChannels, (size_t) start, (size_t) n);
        auto upsampled = os->processSamplesUp (baseBlock);
        const int N = n * oversamplingFactor;

        // Both target and state must be 1: a glide in either direction still needs the dry copy.
        // It has to be taken now, since processCore() works in place on the upsampled block.
        const bool fullyWet = mixTarget == 1.0f && mixSmoother.state == 1.0;
        if (! fullyWet)
            for (int c = 0; c < numChannels; ++c)
                oversampledDryBuffer.copyFrom (c, 0, upsampled.getChannelPointer ((size_t) c), N);

        processCore (upsampled, N, numChannels);

        float* wet[kMaxChannels] = { upsampled.getChannelPointer (0),
                                     numChannels > 1 ? upsampled.getChannelPointer (1) : nullptr };
        const float* dry[kMaxChannels] = { oversampledDryBuffer.getReadPointer (0), oversampledDryBuffer.getReadPointer (1) };

        const bool settled = mixSmoother.state == (double) mixTarget && gainSmoother.state == (double) outputGain;
        if (settled)
        {
            // Both glides are over: constant mix and gain, one channel at a time.
            const float mix = mixTarget;
            const float g = outputGain;
            for (int c = 0; c < numChannels; ++c)
            {
                auto* w = wet[c];
                const auto* d = dry[c];
                // Gain and limiter act on the wet signal only. At mix 0.25, a limited wet sample
                // of 0.8 and a dry one of 0.4 give 0.2 + 0.3 = 0.5.
                if (fullyWet)
                    for (int k = 0; k < N; ++k)
                        w[k] = softLimit (w[k] * g);
                else
                    for (int k = 0; k < N; ++k)
                        w[k] = softLimit (w[k] * g) * mix + d[k] * (1.0f - mix);
            }
        }
        else
        {
            // Samples form the outer loop so that the channels share one smoother step; stepping
            // per channel would double the glide speed in stereo.
            for (int k = 0; k < N; ++k)
            {
                const float mix = mixSmoother.step (mixTarget);
                const float g = gainSmoother.step (outputGain);
                for (int c = 0; c < numChannels; ++c)
                {
                    const float limited = softLimit (wet[c][k] * g);
                    wet[c][k] = fullyWet ? limited : limited * mix + dry[c][k] * (1.0f - mix);
                }
            }
        }

        // Writes the result back over this chunk of the host buffer, which baseBlock refers to.
        os->processSamplesDown (baseBlock);

        if (crossfading)
        {
            const float* dryIn[kMaxChannels] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
            for (int i = 0; i < n; ++i)
            {
                // One step per host sample, shared by the channels to keep their fades identical.
                const float f = crossfade.step (fadeTarget);
                for (int c = 0; c < numChannels; ++c)
                {
                    auto& out = channels[c][start + i];
                    out = out * f + dryIn[c][i] * (1.0f - f);
                }
            }
        }
    }
}

} // namespace gravik::dsp
