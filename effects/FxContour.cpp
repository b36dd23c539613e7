/*
 * Runs each of the first two channels through a series chain of peaking filters, one per band, and
 * crossfades the result with the dry input. Setting a band gain redesigns that band's filter and
 * then recomputes a makeup gain from the response of the whole chain. Processing skips bands
 * marked inactive and reads the makeup once per block. A per-sample fade follows the on switch, so
 * the chain keeps running after switch-off until the fade has died away.
 */
#include "FxContour.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace gravik::dsp
{
void FxContour::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = newSampleRate;
    for (int band = 0; band < kNumBands; ++band)
    {
        const auto flat = rbj::peakingDb (kFreqs[static_cast<size_t> (band)], sampleRate, kQ, 0.0);
        for (auto& channel : filters)
        {
            channel[static_cast<size_t> (band)].setCoefficients (flat);
            channel[static_cast<size_t> (band)].reset();
        }
    }
    // Gains set earlier are dropped here along with their filters, so the bands must be set again
    // after each prepare.
    gains.fill (0.0f);
    active.fill (false);
    makeup = 1.0f;
    fade.setTimeConstant (0.008, sampleRate);
    fade.state = 0.0f;
}

// Gains, coefficients and makeup survive; with the fade at zero, an enabled effect blends in from
// dry again.
void FxContour::reset()
{
    for (auto& channel : filters)
        for (auto& f : channel)
            f.reset();
    fade.state = 0.0f;
}

void FxContour::setBandGain (int band, float gainDb)
{
    if (band < 0 || band >= kNumBands || std::isnan (gainDb))
        return;
    const auto b = static_cast<size_t> (band);
    const float g = std::clamp (gainDb, -kMaxGainDb, kMaxGainDb);
    // The comparison is with the last applied gain, so small moves add up: from 3.0 dB, 3.006 is
    // ignored but 3.012 is applied.
    if (std::abs (g - gains[b]) < 0.01f)
        return;

    gains[b] = g;
    active[b] = std::abs (gainDb) > kActiveThresholdDb;

    const auto coeffs = rbj::peakingDb (kFreqs[b], sampleRate, kQ, g);
    filters[0][b].setCoefficients (coeffs);
    filters[1][b].setCoefficients (coeffs);

    // Must follow the new coefficients and active flag, because the makeup is computed from both.
    updateMakeup();
}

void FxContour::setCabinet (bool cabinetOn)
{
    if (cabinetOn == cabinet)
        return;
    cabinet = cabinetOn;
    updateMakeup();
}

// Averages the chain's power response over weighted frequencies and offsets a kMakeupShare part of
// it in dB. A mean power of 4 is about +6 dB, so a full share would give a gain near 0.5. With no
// active band the mean is 1 and so is the gain.
void FxContour::updateMakeup()
{
    const double fs = std::max (sampleRate, 1.0);
    const auto& weights = cabinet ? kMakeupWeight : kMakeupWeightNoCab;

    double sumW = 0.0;
    double sumWP = 0.0;
    for (int i = 0; i < kMakeupPoints; ++i)
    {
        const double w = kTwoPi * makeupFrequency (i) / fs;
        double power = 1.0;
        // Bands in series multiply their power responses. Channel 0 stands for both, since both
        // get the same coefficients.
        for (int band = 0; band < kNumBands; ++band)
            if (active[static_cast<size_t> (band)])
                power *= filters[0][static_cast<size_t> (band)].powerResponse (w);
        const double weight = weights[static_cast<size_t> (i)];
        sumW += weight;
        sumWP += weight * power;
    }

    const double mean = sumW > 0.0 ? sumWP / sumW : 1.0;
    const double x = mean > 1.0e-20 ? -10.0 * std::log10 (mean) * kMakeupShare : 0.0;
    makeup = static_cast<float> (std::pow (10.0, x / 20.0));
}

void FxContour::process (juce::AudioBuffer<float>& buffer)
{
    if (! on && fade.state <= 1.0e-5f)
        return;
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const float target = on ? 1.0f : 0.0f;
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    if (numChannels < 1)
    {
        // With no channels the fade still advances, keeping its timing.
        for (int i = 0; i < n; ++i)
            fade.step (target);
        return;
    }

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    // The active bands, in band order.
    std::array<int, kNumBands> bands {};
    int numActive = 0;
    // Packs the active indices to the front: bands 0 and 2 give 0, 2 and a count of 2.
    for (int band = 0; band < kNumBands; ++band)
        if (active[static_cast<size_t> (band)])
            bands[static_cast<size_t> (numActive++)] = band;

    if (numActive == 0)
    {
        for (int i = 0; i < n; ++i)
        {
            const float fd = fade.step (target);
            for (int c = 0; c < numChannels; ++c)
            {
                const float x = channels[c][i];
                channels[c][i] = x * (1.0f - fd) + fd * x;
            }
        }
    }
    else
    {
        const float gain = makeup;
        for (int i = 0; i < n; ++i)
        {
            // Stepped once per frame, outside the channel loop, so both channels share one fade
            // value.
            const float fd = fade.step (target);
            for (int c = 0; c < numChannels; ++c)
            {
                auto& chain = filters[static_cast<size_t> (c)];
                const float x = channels[c][i];
                float y = x;
                for (int k = 0; k < numActive; ++k)
                    y = chain[static_cast<size_t> (bands[static_cast<size_t> (k)])].process (y);
                // Makeup scales only the filtered part: at a fade of 0.25 the output is 0.75 x +
                // 0.25 y * gain.
                channels[c][i] = x * (1.0f - fd) + y * gain * fd;
            }
        }
    }

    buffer.setNotClear();
}
} // namespace gravik::dsp
