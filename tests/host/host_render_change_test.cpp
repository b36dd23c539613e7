// Changes made during a render (render --at and --at-preset), heard in the
// 32-bit float output (--float) at the block boundary they were made at.
#include "host_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

using kelpwire::test::runHost;
using ::testing::HasSubstr;

namespace
{
juce::String bundle() { return kelpwire::test::pluginBundle().getFullPathName(); }

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// With every pedal and effect off, the amplifier bypassed and the cabinet off
// the chain is a gain: the output stage's +3.47 dB and the cabinet stage's
// -6.5 dB, times the output control.
float chainGain (float outputDb) { return std::pow (10.0f, (3.47f - 6.5f + outputDb) / 20.0f); }

juce::AudioBuffer<float> sine (int samples, double hz, float level)
{
    juce::AudioBuffer<float> audio (1, samples);
    for (int i = 0; i < samples; ++i)
        audio.setSample (0, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / kRate));
    return audio;
}

int number (const std::string& output, const std::string& pattern)
{
    std::smatch match;
    EXPECT_TRUE (std::regex_search (output, match, std::regex (pattern))) << pattern << " in:\n" << output;
    return match.size() > 1 ? std::stoi (match[1].str()) : -1;
}

// The first output sample from `from` on that differs from `gain` times the
// input `latency` samples earlier by more than `tolerance`, or `to`.
int firstDeviation (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int latency, float gain,
                    int from, int to, float tolerance)
{
    for (int i = from; i < to; ++i)
        if (std::abs (out.getSample (0, i) - gain * in.getSample (0, i - latency)) > tolerance)
            return i;
    return to;
}

double rmsDb (const juce::AudioBuffer<float>& audio, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += audio.getSample (0, i) * audio.getSample (0, i);
    return 10.0 * std::log10 (sum / (to - from) + 1.0e-30);
}

// One real-time render with two changes: the output control to +12 dB at 1 s
// (a parameter change) and the "Default" preset at 2.5 s (which puts the
// output back to 0 dB and the amplifier, cabinet and chamber on). Each change
// is heard from the block boundary it was made at, not a sample earlier and
// within a block of it; the +12 dB stretch passes full scale and the float
// file keeps its overs; after the preset the sound is the "Default" preset's
// own (the level of a render that starts from it).
TEST (HostRenderChanges, ParameterAndPresetChangesAreHeardAtTheirBlockBoundary)
{
    kelpwire::test::ScratchFolder scratch;
    const auto input = sine (static_cast<int> (4.5 * kRate), 441.0, 0.5f);
    kelpwire::test::writeWav (scratch.file ("in.wav"), input, kRate);
    const auto in = kelpwire::test::readAudioFile (scratch.file ("in.wav"));

    const auto changed = runHost ({ "render", bundle(), scratch.file ("in.wav").getFullPathName(),
                                    scratch.file ("changed.wav").getFullPathName(), "--block", juce::String (kBlock),
                                    "--float", "--defaults", "--param", "ampbypass=@1", "--param", "irenable=@0",
                                    "--at", "1:output=12", "--at-preset", "2.5:Default" });
    ASSERT_EQ (changed.exitCode, 0) << changed.output;
    EXPECT_THAT (changed.output, HasSubstr ("32-bit float"));
    const int latency = number (changed.output, "latency ([0-9]+) samples");
    // 1 s is a block boundary; the preset goes at the first one after 2.5 s.
    constexpr int outputChange = 48000, presetChange = 120064;
    EXPECT_EQ (number (changed.output, "change at sample ([0-9]+) [^\n]*: Output = "), outputChange);
    EXPECT_EQ (number (changed.output, "change at sample ([0-9]+) [^\n]*: preset \"Default\""), presetChange);

    const auto out = kelpwire::test::readAudioFile (scratch.file ("changed.wav"));
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
    const float before = chainGain (0.0f), after = chainGain (12.0f);
    const float tolerance = 1.0e-3f * 0.5f * after;

    // Before the output change: the plain chain, exactly (the input gate has
    // opened within the first 50 ms).
    EXPECT_EQ (firstDeviation (out, in, latency, before, 2400, outputChange + latency, tolerance),
               outputChange + latency);
    // The change starts at its boundary and within a block of it.
    const int heard = firstDeviation (out, in, latency, before, outputChange + latency, presetChange, tolerance);
    EXPECT_LE (heard, outputChange + latency + kBlock);
    // Settled at +12 dB from 100 ms on, until the preset's boundary.
    const int settled = outputChange + latency + 4800;
    EXPECT_EQ (firstDeviation (out, in, latency, after, settled, presetChange + latency, tolerance),
               presetChange + latency);
    // The float file keeps what passes full scale (0.5 x 2.8 = 1.4).
    EXPECT_GT (out.getMagnitude (0, settled, presetChange - settled), 1.3f);

    // The preset is heard from its boundary on: not before it, and within a
    // few blocks (the plug-in loads it as a state at the bottom of a dip that
    // starts at the first block it processes after reading the state, while
    // the audio plays on).
    const int presetHeard = firstDeviation (out, in, latency, after, presetChange + latency, out.getNumSamples(), tolerance);
    EXPECT_LE (presetHeard, presetChange + latency + 8 * kBlock);

    // A second later the sound is the preset's: the level of a render that
    // starts from "Default" (the instance's start-up preset).
    const auto reference = runHost ({ "render", bundle(), scratch.file ("in.wav").getFullPathName(),
                                      scratch.file ("default.wav").getFullPathName(), "--block", juce::String (kBlock),
                                      "--float" });
    ASSERT_EQ (reference.exitCode, 0) << reference.output;
    const auto fromDefault = kelpwire::test::readAudioFile (scratch.file ("default.wav"));
    const int from = static_cast<int> (3.5 * kRate), to = out.getNumSamples();
    EXPECT_NEAR (rmsDb (out, from, to), rmsDb (fromDefault, from, to), 0.5);
}
} // namespace

namespace
{
// The largest sample-to-sample step and the largest magnitude of both
// channels over [from, to).
struct Stretch
{
    float step = 0.0f;
    float peak = 0.0f;
};

Stretch measure (const juce::AudioBuffer<float>& audio, int from, int to)
{
    Stretch s;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = std::max (from, 1); i < to; ++i)
        {
            s.step = std::max (s.step, std::abs (audio.getSample (ch, i) - audio.getSample (ch, i - 1)));
            s.peak = std::max (s.peak, std::abs (audio.getSample (ch, i)));
        }
    return s;
}

// A preset applied during a render reaches the plug-in as a state loaded
// while the audio plays, as from a host's preset browser: it is masked by the
// plug-in's dip, with the change table's limits (tests/plugin/
// change_clicks_test.cpp) on the float output. A held 110 Hz note at -18
// dBFS on "Default", then "Almost Clean" at 2 s: within 200 ms of the
// boundary (the dip starts within a few blocks of it) no step exceeds 1.5
// times the largest step of the steady note before or after (a quarter of a
// second each, settled), and no peak the louder of them by more than 1 dB.
TEST (HostRenderChanges, PresetLoadedAsAStateDipsWithoutAClick)
{
    kelpwire::test::ScratchFolder scratch;
    kelpwire::test::writeWav (scratch.file ("in.wav"), sine (static_cast<int> (3.0 * kRate), 110.0, 0.12589254f), kRate);
    const auto r = runHost ({ "render", bundle(), scratch.file ("in.wav").getFullPathName(),
                              scratch.file ("out.wav").getFullPathName(), "--block", juce::String (kBlock), "--float",
                              "--at-preset", "2:Almost Clean" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const int latency = number (r.output, "latency ([0-9]+) samples");
    const int change = number (r.output, "change at sample ([0-9]+) [^\n]*: preset \"Almost Clean\"");
    ASSERT_EQ (change, 96000);

    const auto out = kelpwire::test::readAudioFile (scratch.file ("out.wav"));
    const int heard = change + latency;
    constexpr int steady = 12288, judged = 9600;
    const auto before = measure (out, heard - steady, heard);
    const auto after = measure (out, heard + 24000, heard + 24000 + steady);
    const auto during = measure (out, heard, heard + judged);
    const float stepRatio = during.step / std::max ({ before.step, after.step, 1.0e-9f });
    const float peakDb = 20.0f * std::log10 (std::max (during.peak, 1.0e-9f) / std::max ({ before.peak, after.peak, 1.0e-9f }));
    std::printf ("[ change ] render %d  preset Almost Clean as a state: step %5.2fx  peak %+6.2f dB\n", kBlock, stepRatio,
                 peakDb);
    EXPECT_LE (stepRatio, 1.5f);
    EXPECT_LE (peakDb, 1.0f);
}

// The changes a guitarist makes while playing (a cabinet switch, the cabinet
// off, the amplifier bypassed, a preset) allocate nothing in the hosted
// process() calls, counted around the host's call as for a plain render.
TEST (HostRenderChanges, ChangesDuringPlaybackAllocateNothingInProcess)
{
    kelpwire::test::ScratchFolder scratch;
    kelpwire::test::writeWav (scratch.file ("in.wav"), sine (static_cast<int> (1.5 * kRate), 110.0, 0.125f), kRate);
    const auto r = runHost ({ "render", bundle(), scratch.file ("in.wav").getFullPathName(),
                              scratch.file ("out.wav").getFullPathName(), "--block", juce::String (kBlock),
                              "--count-allocations", "--at", "0.3:irChoice=2", "--at", "0.5:irenable=0", "--at",
                              "0.7:ampbypass=1", "--at-preset", "1:Yeah Thats Not Nice" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_THAT (r.output, HasSubstr ("preset \"Yeah Thats Not Nice\""));
    EXPECT_THAT (r.output, HasSubstr ("allocations in process: 0 in ")) << r.output;
}
} // namespace
