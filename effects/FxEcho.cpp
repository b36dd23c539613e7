#include "FxEcho.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace gravik::dsp
{
namespace
{
struct Division
{
    const char* name;
    double beats;
};

// Triplet (T), plain and dotted (D) note values interleaved by length.
constexpr std::array<Division, FxEcho::kNumDivisions> kDivisions { {
    { "1/64T", 1.0 / 24.0 },
    { "1/64", 1.0 / 16.0 },
    { "1/32T", 1.0 / 12.0 },
    { "1/64D", 3.0 / 32.0 },
    { "1/32", 1.0 / 8.0 },
    { "1/16T", 1.0 / 6.0 },
    { "1/32D", 3.0 / 16.0 },
    { "1/16", 1.0 / 4.0 },
    { "1/8T", 1.0 / 3.0 },
    { "1/16D", 3.0 / 8.0 },
    { "1/8", 1.0 / 2.0 },
    { "1/4T", 2.0 / 3.0 },
    { "1/8D", 3.0 / 4.0 },
    { "1/4", 1.0 },
    { "1/2T", 4.0 / 3.0 },
    { "1/4D", 3.0 / 2.0 },
    { "1/2", 2.0 },
    { "1/1T", 8.0 / 3.0 },
    { "1/2D", 3.0 },
    { "1/1", 4.0 },
    { "1/1D", 6.0 },
} };

// Butterworth sections of the repeats' filters: alpha = sin w / 1.4142.
constexpr double kToneQ = 0.70710678;
} // namespace

const char* FxEcho::divisionName (int index)
{
    return kDivisions[static_cast<size_t> (std::clamp (index, 0, kNumDivisions - 1))].name;
}

double FxEcho::divisionBeats (int index)
{
    return kDivisions[static_cast<size_t> (std::clamp (index, 0, kNumDivisions - 1))].beats;
}

int FxEcho::divisionForTime (float time)
{
    const float t = std::clamp (time, 0.0f, 1.0f);
    return std::clamp (static_cast<int> (std::lroundf (20.0f * t)), 0, kNumDivisions - 1);
}

double FxEcho::delaySeconds (bool syncOn, float time, double bpm)
{
    const float t = std::clamp (time, 0.0f, 1.0f);
    if (syncOn)
        return divisionBeats (divisionForTime (t)) * 60.0 / bpm;
    return static_cast<double> (1.16f * t + 0.04f);
}

void FxEcho::prepare (double newSampleRate, int /*maxBlockSize*/)
{
    sampleRate = newSampleRate;
    lineLength = static_cast<int> (6.0 * sampleRate) + 8;
    for (auto& line : lines)
        line.assign (static_cast<size_t> (lineLength), 0.0f);

    for (auto& dc : dcBlocker)
        dc.prepare (sampleRate);

    delayTime.setTimeConstant (0.09, sampleRate);
    wet.setTimeConstant (0.015, sampleRate);
    feedbackGain.setTimeConstant (0.025, sampleRate);
    fade.setTimeConstant (0.008, sampleRate);
    pingPongAmount.setTimeConstant (0.02, sampleRate);

    lastTone = -1.0f;
    updateTone (0.5f);
    reset();
}

void FxEcho::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    writePos = { 0, 0 };
    for (auto& f : highPass)
        f.reset();
    for (auto& f : lowPass)
        f.reset();
    for (auto& s : saturation)
        s.reset();
    for (auto& dc : dcBlocker)
        dc.reset();
    delayTime.state = delayTarget;
    wet.state = 0.0f;
    feedbackGain.state = 0.0f;
    fade.state = 0.0f;
    pingPongInitialised = false;
    // The line was just emptied: it takes the input at full level until the
    // echo is next off.
    lineFollowsFade = false;
}

void FxEcho::updateTone (float tone)
{
    if (! std::isfinite (tone))
        return;
    tone = std::clamp (tone, 0.0f, 1.0f);
    if (std::abs (tone - lastTone) < 1.0e-4f)
        return;
    lastTone = tone;

    const float rate = static_cast<float> (sampleRate);
    const float highCorner = 100.0f * std::pow (2.5f, std::pow (tone, 1.6f));
    const float lowCorner = std::min (1450.0f * std::pow (12.0f, std::pow (tone, 1.1f)), 0.45f * rate);

    const float hp = std::max (std::min (highCorner, 0.49f * rate), 5.0f);
    const float lp = std::max (std::min (lowCorner, 0.49f * rate), 10.0f);

    const auto hpCoeffs = rbj::highPass (hp, sampleRate, kToneQ);
    const auto lpCoeffs = rbj::lowPass (lp, sampleRate, kToneQ);
    for (auto& f : highPass)
        f.setCoefficients (hpCoeffs);
    for (auto& f : lowPass)
        f.setCoefficients (lpCoeffs);
}

void FxEcho::setTempo (double bpm)
{
    if (std::isfinite (bpm) && bpm > 1.0)
        tempo = std::clamp (bpm, 20.0, 400.0);
}

void FxEcho::setTime (float time)
{
    if (! std::isfinite (time))
        return;
    const double samples = delaySeconds (sync, time, tempo) * sampleRate;
    delayTarget = static_cast<float> (std::clamp (samples, 2.0, static_cast<double> (lineLength - 4)));
}

void FxEcho::setFeedback (float value)
{
    if (std::isnan (value))
        return;
    feedbackTarget = value < 0.0f ? 0.0f : std::min (value, 1.0f) * 0.99f;
}

void FxEcho::setMix (float mix)
{
    if (std::isnan (mix))
        return;
    wetTarget = std::min (1.0f, std::clamp (mix, 0.0f, 1.0f) / 0.8f);
}

void FxEcho::setPingPongTarget (float target)
{
    pingPongTarget = target;
    if (! pingPongInitialised)
    {
        pingPongAmount.state = target;
        pingPongInitialised = true;
    }
}

void FxEcho::process (juce::AudioBuffer<float>& buffer)
{
    // Once the echo has been off, what enters the line follows the on/off
    // fade as the wet signal does: the line then holds a fade-out where the
    // echo went off and a fade-in where it came back, so a repeat of either
    // moment (the first repeat after switching on comes the echo time later)
    // starts and ends as smoothly as the switch itself, and the tail kept
    // while off joins the new repeats without a step. (While the echo is on
    // and settled the fade is exactly 1.)
    if (! on)
        lineFollowsFade = true;
    if (! on && fade.state <= 1.0e-5f)
        return;
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (n <= 0 || numChannels <= 0)
        return;

    const bool twoChannels = numChannels >= 2;
    float* left = buffer.getWritePointer (0);
    float* right = twoChannels ? buffer.getWritePointer (1) : nullptr;

    const float fadeTarget = on ? 1.0f : 0.0f;
    const float pingTarget = twoChannels ? pingPongTarget : 0.0f;
    const int length = lineLength;
    const float maxDelay = static_cast<float> (length - 4);
    float* lineL = lines[0].data();
    float* lineR = lines[1].data();

    // Linear interpolation at (write - delay). The delay is split into its
    // whole and fractional parts so the fraction keeps full precision however
    // far into the six-second line the write position is.
    // The feedback saturates at +-2: 2 tanh(s / 2), anti-aliased.
    auto saturate = [] (TanhClipper& clipper, float s) noexcept { return 2.0f * clipper.process (0.5f * s); };

    auto readTap = [length] (const float* line, int write, float delay) noexcept
    {
        const float whole = std::floor (delay);
        const float frac = delay - whole;
        int newer = write - static_cast<int> (whole);
        if (newer < 0)
            newer += length;
        if (frac == 0.0f)
            return line[newer];
        const int older = newer == 0 ? length - 1 : newer - 1;
        return line[older] + (line[newer] - line[older]) * (1.0f - frac);
    };

    for (int i = 0; i < n; ++i)
    {
        const float fd = fade.step (fadeTarget);
        const float lineIn = lineFollowsFade ? fd : 1.0f;
        const float wt = wet.step (wetTarget);
        const float g = feedbackGain.step (feedbackTarget);
        // Limited to the line (a broken target reads 2 samples, never outside).
        const float smoothed = delayTime.step (delayTarget);
        const float delay = smoothed >= 2.0f ? std::min (smoothed, maxDelay) : 2.0f;
        const float p = pingPongAmount.step (pingTarget);

        const float xL = left[i];
        const float xR = twoChannels ? right[i] : 0.0f;

        const float tapL = readTap (lineL, writePos[0], delay);
        const float fL = lowPass[0].process (highPass[0].process (tapL));

        if (! twoChannels)
        {
            const float v = saturate (saturation[0], g * fL);
            const float out = dcBlocker[0].process (v);
            lineL[writePos[0]] = flushTiny (lineIn * xL + out);
            writePos[0] = writePos[0] + 1 == length ? 0 : writePos[0] + 1;

            left[i] = xL * (1.0f - fd) + fd * (xL + wt * fL);
            continue;
        }

        const float tapR = readTap (lineR, writePos[1], delay);
        float fR = lowPass[1].process (highPass[1].process (tapR));
        // In full ping-pong the right repeats pass unfiltered.
        fR = fR + (tapR - fR) * p;

        float inL, inR;
        const float mid = 0.5f * (xL + xR);
        if (! stereo)
        {
            inL = inR = mid;
        }
        else
        {
            inL = xL + (mid - xL) * p;
            inR = (1.0f - p) * xR;
        }

        // The left-to-right crossing carries no feedback gain, so a repeat
        // that travels left, right and back is scaled by g once.
        const float gL = g * fL;
        const float gR = g * fR;
        const float sL = gL + (gR - gL) * p;
        const float sR = gR + (fL - gR) * p;

        const float outL = dcBlocker[0].process (saturate (saturation[0], sL));
        const float outR = dcBlocker[1].process (saturate (saturation[1], sR));

        lineL[writePos[0]] = flushTiny (lineIn * inL + outL);
        lineR[writePos[1]] = flushTiny (lineIn * inR + outR);
        writePos[0] = writePos[0] + 1 == length ? 0 : writePos[0] + 1;
        writePos[1] = writePos[1] + 1 == length ? 0 : writePos[1] + 1;

        left[i] = xL * (1.0f - fd) + fd * (xL + wt * fL);
        right[i] = xR * (1.0f - fd) + fd * (xR + wt * fR);
    }

    buffer.setNotClear();
}
} // namespace gravik::dsp
