/*
 * Runs a six-biquad tone stack and derives gains that offset part of the loudness change it
 * causes. prepare() gives each left and right filter pair one shared coefficient object, so
 * update() writes a design once, through the left filter, and process() applies it to both
 * channels. update() compares the scaled controls with the values behind the current designs and
 * redesigns the stages that differ. When tone stages change, it measures the new curves with
 * weightedPower() and turns the results into gains with makeupFor().
 */
#include "EqStage.h"

#include "effects/MakeupWeights.h"

#include <cmath>
#include <complex>

namespace kelpwire
{
namespace
{
using Designs = juce::dsp::IIR::ArrayCoefficients<float>;

float dbToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

bool moved (float value, float cached) noexcept
{
    // The cached value is the one last designed for, so slow drift adds up until it crosses the
    // threshold instead of being missed.
    return std::abs (value - cached) >= 1.0e-4f;
}

// |H| of a normalised biquad [b0, b1, b2, a1, a2] at f. Unlike the framework's
// own evaluation this accepts frequencies above half the rate (the make-up
// measure runs to 16 kHz at any rate), where it reads the aliased response.
double biquadMagnitude (const juce::dsp::IIR::Coefficients<float>& c, double f, double rate) noexcept
{
    const auto* k = c.coefficients.begin();
    if (c.coefficients.size() < 5)
        return c.coefficients.size() > 0 ? std::abs (static_cast<double> (k[0])) : 1.0;
    const std::complex<double> z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    const auto num = static_cast<double> (k[0]) + static_cast<double> (k[1]) * z1 + static_cast<double> (k[2]) * z2;
    const auto den = 1.0 + static_cast<double> (k[3]) * z1 + static_cast<double> (k[4]) * z2;
    return std::abs (num / den);
}
} // namespace

void EqStage::prepare()
{
    constexpr std::array<float, 6> identity { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    for (int stage = 0; stage < numStages; ++stage)
    {
        auto& left = filter (stage, 0);
        auto& right = filter (stage, 1);
        left.reset();
        right.reset();
        if (left.coefficients == nullptr)
            left.coefficients = new juce::dsp::IIR::Coefficients<float>();
        // Only when not yet second order: a prepared design is kept.
        if (left.coefficients->getFilterOrder() != 2)
            *left.coefficients = identity;
        right.coefficients = left.coefficients;
        // The second reset runs with the second-order design in place, so the state storage is
        // sized for it here and not on the audio thread.
        left.reset();
        right.reset();
    }
    // update() rejects rates of zero or less, so the next accepted rate differs from 0 and forces
    // every stage to be redesigned.
    rateCache = 0.0;
}

void EqStage::update (double rate, float low, float mid, float high, float tight, float tame, float presence,
                      float depth) noexcept
{
    if (rate <= 0.0)
        return;

    const float lowS = 0.5f * low;
    const float midS = 0.5f * mid;
    const float highS = 0.5f * high;
    // Boost and cut scale differently: +6 dB becomes about +5 dB, while -6 dB becomes -3 dB.
    const float presenceS = presence * (presence < 0.0f ? 0.5f : 0.8333333f);

    const bool all = rate != rateCache;
    const bool doLow = all || moved (lowS, paramCache[pLow]);
    const bool doMid = all || moved (midS, paramCache[pMid]) || moved (depth, paramCache[pDepth]);
    const bool doHigh = all || moved (highS, paramCache[pHigh]);
    const bool doPresence = all || moved (presenceS, paramCache[pPresence]);
    const bool doTight = all || moved (tight, paramCache[pTight]);
    const bool doTame = all || moved (tame, paramCache[pTame]);
    if (! (doLow || doMid || doHigh || doPresence || doTight || doTame))
        return;

    rateCache = rate;
    const double nyq = 0.5 * rate;
    // Corner frequencies stay below half the rate: at 8 kHz the limit is 3920 Hz, so the 5 kHz
    // presence peak moves down to it.
    const float lim = static_cast<float> (0.49 * rate);

    if (doLow)
    {
        *filter (Low, 0).coefficients = Designs::makeLowShelf (rate, std::min (lim, 190.0f), 0.65f, dbToGain (lowS));
        paramCache[pLow] = lowS;
    }
    if (doMid)
    {
        // Depth 0.5 gives a Q of 0.17 and depth 1 gives 1.02; depth 0 would give about 0.028 and
        // is held at 0.15.
        const float q = std::max (0.001f, std::clamp (0.17f * std::pow (6.0f, 2.0f * (depth - 0.5f)), 0.15f, 2.0f));
        // With mid at zero, depth also sets the gain, from -3 dB at 0 to +3 dB at 1; once mid
        // moves, depth changes the width alone.
        const float gainDb = midS + (std::abs (midS) < 1.0e-4f ? 6.0f * (depth - 0.5f) : 0.0f);
        *filter (Mid, 0).coefficients = Designs::makePeakFilter (rate, std::min (lim, 630.0f), q, dbToGain (gainDb));
        paramCache[pMid] = midS;
        paramCache[pDepth] = depth;
    }
    if (doHigh)
    {
        *filter (High, 0).coefficients = Designs::makeHighShelf (rate, std::min (lim, 850.0f), 0.707f, dbToGain (highS));
        paramCache[pHigh] = highS;
    }
    if (doPresence)
    {
        *filter (Presence, 0).coefficients =
            Designs::makePeakFilter (rate, std::min (lim, 5000.0f), 0.39f, dbToGain (presenceS));
        paramCache[pPresence] = presenceS;
    }
    if (doTight)
    {
        float f = 30.0f + 270.0f * tight;
        f = f < 20.0f ? 20.0f : std::min (lim, f);
        *filter (Tight, 0).coefficients = Designs::makeHighPass (rate, f, 0.7f);
        paramCache[pTight] = tight;
    }
    if (doTame)
    {
        // At 48 kHz, tame 0 gives 24000 Hz, which the limit below lowers to 23520; 0.5 gives 13250
        // and 1 gives 2500.
        float f = static_cast<float> (nyq - (nyq - 2500.0) * static_cast<double> (tame));
        if (! std::isfinite (f))
            f = std::min (2500.0f, lim);
        f = f < 250.0f ? 250.0f : std::min (lim, f);
        *filter (Tame, 0).coefficients = Designs::makeLowPass (rate, f, 0.7f);
        paramCache[pTame] = tame;
    }

    // Tight and tame alone leave the loudness measure as it was.
    if (all || doLow || doMid || doHigh || doPresence)
    {
        // The measure reads the coefficients just written, so it has to follow the designs above.
        makeupCab = makeupFor (weightedPower (gravik::dsp::kMakeupWeight.data(), rate));
        makeupNoCab = makeupFor (weightedPower (gravik::dsp::kMakeupWeightNoCab.data(), rate));
    }
}

double EqStage::weightedPower (const float* weights, double rate) const noexcept
{
    double weighted = 0.0;
    double weightSum = 0.0;
    for (int i = 0; i < gravik::dsp::kMakeupPoints; ++i)
    {
        const double f = gravik::dsp::makeupFrequency (i);
        double h = 1.0;
        // The stages run in series, so their magnitudes multiply; the left filters, at even
        // positions, stand for both channels.
        for (int stage : { Low, Mid, Presence, High })
            h *= biquadMagnitude (*filters[static_cast<std::size_t> (2 * stage)].coefficients, f, rate);
        weighted += static_cast<double> (weights[i]) * h * h;
        weightSum += static_cast<double> (weights[i]);
    }
    return weightSum > 0.0 ? weighted / weightSum : 1.0;
}

float EqStage::makeupFor (double power) noexcept
{
    // Answers 53 percent of the level change: a power of 2 (+3.01 dB) gives about -1.6 dB, a
    // factor of 0.83. A power near zero gets unity gain instead of a huge boost.
    const double db = power > 1.0e-20 ? -10.0 * std::log10 (power) * 0.53 : 0.0;
    return static_cast<float> (std::pow (10.0, db / 20.0));
}

void EqStage::process (juce::AudioBuffer<float>& chunk, bool stereo) noexcept
{
    const int channels = std::min (chunk.getNumChannels(), stereo ? 2 : 1);
    if (chunk.getNumSamples() <= 0)
        return;
    juce::dsp::AudioBlock<float> block (chunk);
    for (int side = 0; side < channels; ++side)
    {
        auto channel = block.getSingleChannelBlock (static_cast<std::size_t> (side));
        for (int stage = 0; stage < numStages; ++stage)
        {
            auto& f = filter (stage, side);
            f.process (juce::dsp::ProcessContextReplacing<float> (channel));
            f.snapToZero();
        }
    }
}
} // namespace kelpwire
