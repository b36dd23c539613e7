// The cabinet stage inside the processor: the switch dip sample by sample, the
// hand-over of user files, replaced engines released off the audio thread,
// preparation twice and after release, and bypass paths that keep the
// reported latency.
#include "alloc_counter.h"
#include "amp_test_support.h"
#include "test_cabinets.h"

#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace kelpwire::test;

namespace
{
class CabinetProcessor : public ::testing::Test
{
protected:
    ServeTestCabinets served;
    LayoutDefaultsProcessor p;
    juce::MidiBuffer midi;
    std::size_t allocations = 0;

    // Amplifier bypassed, gate off: the output is input x cabinet x levels.
    void SetUp() override
    {
        isolateCabinet (p, 2.0f);
        p.prepareToPlay (48000.0, 128);
        // Past the convolution's own 50 ms fade-in after preparation.
        run (40);
    }

    void select (float choice)
    {
        setPlainValue (p, "irChoice", choice);
        p.handleAsyncUpdate();
    }

    // Runs chunks of constant input 0.1 and returns the last sample of each.
    std::vector<float> run (int chunks, int n = 128)
    {
        std::vector<float> ends;
        juce::AudioBuffer<float> buffer (2, n);
        for (int k = 0; k < chunks; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f, n);
            {
                AudioThreadMarker audio;
                AllocationScope scope;
                p.processBlock (buffer, midi);
                allocations += scope.count();
            }
            ends.push_back (buffer.getSample (0, n - 1));
        }
        return ends;
    }
};

TEST_F (CabinetProcessor, SwitchDipsSampleBySample)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    // Cabinets 2 and 3 differ in impulse height, their levels by 0.007 dB.
    const float before = run (1)[0];
    select (3.0f);
    // 21.3 ms down, 10.7 ms silent, 21.3 ms up at 48 kHz: 20 chunks of 128.
    const auto ends = run (22);
    const float after = ends.back();
    EXPECT_NEAR (after / before, 0.7f / 0.6f, 2e-3f);

    // The gain at each chunk's last sample: 1 - (128k + 127) / 1024 going
    // down on the old cabinet, 0 in samples 1024 .. 1535, (sample - 1536) /
    // 1024 coming up on the new one: the switch is made in the silence.
    for (int k = 0; k < 22; ++k)
    {
        const int sample = 128 * k + 127;
        const float gain = sample < 1024 ? 1.0f - sample / 1024.0f
                         : sample < 1536 ? 0.0f
                                         : std::min (1.0f, (sample - 1536) / 1024.0f);
        EXPECT_NEAR (ends[(size_t) k] / (sample < 1024 ? before : after), gain, 3e-3f) << "chunk " << k;
    }
    EXPECT_EQ (allocations, 0u);
}

TEST_F (CabinetProcessor, SelectingTheSameCabinetAgainDoesNotDip)
{
    const float before = run (1)[0];
    select (2.4f); // rounds to 2
    for (float v : run (4))
        EXPECT_NEAR (v, before, 1e-6f);
}

TEST_F (CabinetProcessor, UserFileSwitchesOnlyWhenSelected)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    TempFolder folder;
    writeAudioFile (folder["a.wav"], impulseResponse (2, 4800, 0.5f), 48000, FileFormat::wav, 32);
    writeAudioFile (folder["b.wav"], impulseResponse (2, 4800, 0.25f, 3), 48000, FileFormat::wav, 32);

    const float builtIn = run (1)[0];
    ASSERT_TRUE (p.loadCustomIrFile (folder["a.wav"]));
    for (float v : run (5))
        EXPECT_NEAR (v, builtIn, 1e-6f); // cabinet 2 is still selected: no switch

    select (4.0f);
    auto ends = run (22);
    EXPECT_NEAR (ends[10], 0.0f, 1e-7f); // in the dip's silence
    const float user = ends.back();
    EXPECT_NE (user, builtIn);

    // A new file while the user slot is selected switches at once, and the
    // old engine is released on this thread once the audio has moved on.
    const std::weak_ptr<juce::dsp::Convolution> first = p.cabinet.getCustomIr();
    ASSERT_TRUE (p.loadCustomIrFile (folder["b.wav"]));
    EXPECT_EQ (p.cabinet.retiredCount(), 1u);
    ends = run (22);
    // The audio thread switched away from the first file's engine but did not
    // release it: that happens here, on the reclaiming thread.
    EXPECT_FALSE (first.expired());
    EXPECT_NEAR (ends[10], 0.0f, 1e-7f);
    // Both files are levelled to the same measure: same steady output.
    EXPECT_NEAR (ends.back(), user, 1e-4f);
    p.cabinet.reclaim();
    EXPECT_EQ (p.cabinet.retiredCount(), 0u);
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (allocations, 0u);
}

TEST_F (CabinetProcessor, UserSlotWithoutAFileKeepsThePreviousResponse)
{
    const float builtIn = run (1)[0];
    select (4.0f);
    EXPECT_EQ (p.cabinet.getLastIrChoice(), 4);
    // No switch and no dip: cabinet 2 keeps playing, and at cabinet 2's
    // level, not the user slot's 0 dB (which jumped 13.3 dB here).
    const auto ends = run (5);
    for (float v : ends)
        EXPECT_NEAR (v, builtIn, builtIn * 1.0e-4f);
    EXPECT_EQ (p.cabinet.activeCabinet(), 2);

    TempFolder folder;
    writeAudioFile (folder["a.wav"], impulseResponse (2, 4800, 0.5f), 48000, FileFormat::wav, 32);
    ASSERT_TRUE (p.loadCustomIrFile (folder["a.wav"]));
    EXPECT_NEAR (run (11)[10], 0.0f, 1e-7f); // switched at once, with the dip
    EXPECT_EQ (p.cabinet.activeCabinet(), 4);
}

TEST_F (CabinetProcessor, TwoSelectionsBeforeTheAudioThreadRunsSwitchToTheLast)
{
    select (1.0f);
    select (3.0f);
    run (16); // past the bottom of the dip
    p.cabinet.reclaim();
    EXPECT_EQ (p.cabinet.activeIr.load(), p.cabinet.getBuiltIn (2).get());
}

TEST_F (CabinetProcessor, PreparationChoosesAtOnceAndReleaseKeepsTheUserResponse)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    TempFolder folder;
    writeAudioFile (folder["a.wav"], impulseResponse (2, 4800, 0.5f), 48000, FileFormat::wav, 32);
    ASSERT_TRUE (p.loadCustomIrFile (folder["a.wav"]));
    setPlainValue (p, "irChoice", 4.0f);

    // Prepared again at a new rate and block size: active at once, no dip.
    p.prepareToPlay (44100.0, 300);
    EXPECT_EQ (p.cabinet.activeIr.load(), p.cabinet.getCustomIr().get());
    auto ends = run (6, 300);
    for (size_t k = 3; k < ends.size(); ++k)
        EXPECT_NEAR (ends[k], ends.back(), 1e-5f);

    // Released: buffers emptied, processing leaves the audio alone.
    p.releaseResources();
    EXPECT_EQ (p.cabinet.activeIr.load(), nullptr);
    EXPECT_EQ (p.cabinet.getBuiltIn (0), nullptr);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 3), 0.5f);

    // The user's response survives release: audible at the next preparation
    // without reading the file again.
    folder["a.wav"].deleteFile();
    p.prepareToPlay (48000.0, 128);
    EXPECT_NE (p.cabinet.getCustomIr(), nullptr);
    EXPECT_EQ (p.cabinet.activeIr.load(), p.cabinet.getCustomIr().get());
    run (4);
    EXPECT_EQ (allocations, 0u);
}

TEST (CabinetPreparation, UserSlotWithoutFileLeavesNoActiveResponse)
{
    ServeTestCabinets served;
    LayoutDefaultsProcessor p;
    setPlainValue (p, "irChoice", 4.0f);
    p.prepareToPlay (48000.0, 0);
    EXPECT_EQ (p.maxBlockSize, 1);
    EXPECT_NE (p.cabinet.getBuiltIn (0), nullptr);
    EXPECT_EQ (p.cabinet.activeIr.load(), nullptr);
    EXPECT_EQ (p.cabinet.getLastIrChoice(), 4);
}

TEST (CabinetPreparation, RemembersAPathWhoseFileAppearsLater)
{
    ServeTestCabinets served;
    TempFolder folder;
    LayoutDefaultsProcessor p;
    p.setCustomIrPath (folder["late.wav"].getFullPathName());
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (p.cabinet.getCustomIr(), nullptr);
    EXPECT_EQ (p.getCustomIrPath(), folder["late.wav"].getFullPathName());

    writeAudioFile (folder["late.wav"], impulseResponse (2, 480), 48000);
    p.prepareToPlay (48000.0, 128);
    EXPECT_NE (p.cabinet.getCustomIr(), nullptr);
}

// Index of the largest magnitude of channel 0 after an impulse at sample 0.
int impulseArrival (KELPWIREAudioProcessor& p, bool hostBypass)
{
    juce::MidiBuffer midi;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 128);
    for (int k = 0; k < 8; ++k)
    {
        buffer.clear();
        if (k == 0)
        {
            buffer.setSample (0, 0, 0.5f);
            buffer.setSample (1, 0, 0.5f);
        }
        if (hostBypass)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 128);
    }
    int best = 0;
    for (int i = 0; i < (int) out.size(); ++i)
        if (std::abs (out[(size_t) i]) > std::abs (out[(size_t) best]))
            best = i;
    return best;
}

TEST (BypassAlignment, EveryBypassKeepsTheReportedLatency)
{
    ServeTestCabinets served;
    LayoutDefaultsProcessor p;
    setUpForAmpMeasurement (p);
    p.prepareToPlay (44100.0, 128);
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 0);

    // Let the first window settle, then measure each path.
    impulseArrival (p, false);
    const int amplified = impulseArrival (p, false);
    EXPECT_NEAR (amplified, latency, 2);

    // Each switch is made at the bottom of a dip (2560 samples in all).
    setPlainValue (p, "ampbypass", 1.0f);
    for (int k = 0; k < 3; ++k)
        impulseArrival (p, false);
    EXPECT_EQ (impulseArrival (p, false), latency);

    setPlainValue (p, "ampbypass", 0.0f);
    setPlainValue (p, "bypass", 1.0f);
    for (int k = 0; k < 3; ++k)
        impulseArrival (p, false);
    EXPECT_EQ (impulseArrival (p, false), latency);

    EXPECT_EQ (impulseArrival (p, true), latency);

    // At 48 kHz there is no latency and no delay anywhere.
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (impulseArrival (p, true), 0);
    EXPECT_EQ (impulseArrival (p, false), 0);
}
} // namespace

namespace
{
// The audio thread runs while the message side keeps selecting cabinets and
// loading user files: every engine the audio thread may still use stays
// alive (a use after free would crash here, or show under a sanitizer), and
// the audio thread allocates nothing.
TEST (CabinetConcurrency, SelectionsAndLoadsWhileTheAudioRuns)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    ServeTestCabinets served;
    TempFolder folder;
    for (int k = 0; k < 3; ++k)
        writeAudioFile (folder[("u" + juce::String (k) + ".wav").toRawUTF8()], impulseResponse (2, 2400, 0.3f + 0.2f * k, k),
                        48000, FileFormat::wav, 32);

    LayoutDefaultsProcessor p;
    setPlainValue (p, "irenable", 1.0f);
    p.prepareToPlay (48000.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<std::size_t> audioAllocations { 0 };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 64);
                           juce::MidiBuffer midi;
                           while (! stop.load())
                           {
                               for (int ch = 0; ch < 2; ++ch)
                                   juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f, 64);
                               AllocationScope scope;
                               p.processBlock (buffer, midi);
                               audioAllocations += scope.count();
                           }
                       });

    for (int round = 0; round < 60; ++round)
    {
        setPlainValue (p, "irChoice", static_cast<float> (1 + round % 4));
        p.handleAsyncUpdate();
        ASSERT_TRUE (p.loadCustomIrFile (folder[("u" + juce::String (round % 3) + ".wav").toRawUTF8()]));
        p.cabinet.reclaim();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    stop = true;
    audio.join();
    EXPECT_EQ (audioAllocations.load(), 0u);
    p.cabinet.reclaim();
    EXPECT_LE (p.cabinet.retiredCount(), 1u);
}
} // namespace

namespace
{
// A cabinet switch with a steady input through the processor (amplifier
// bypassed, gate off, cabinets 2 then 3) at one rate and block size.
struct DipRun
{
    std::vector<float> out;  // left channel from the switch on
    float steadyMax = 0.0f;  // largest sample before the switch
    float steadyStep = 0.0f; // largest sample-to-sample step before the switch
};

DipRun switchCabinet (double rate, int block, bool sine)
{
    ServeTestCabinets served;
    LayoutDefaultsProcessor p;
    setPlainValue (p, "gatebypass", 1.0f);
    setPlainValue (p, "ampbypass", 1.0f);
    setPlainValue (p, "irenable", 1.0f);
    setPlainValue (p, "irChoice", 2.0f);
    p.prepareToPlay (rate, block);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, block);
    long long t = 0;
    const auto render = [&] (int samples, std::vector<float>& into)
    {
        for (int done = 0; done < samples; done += block)
        {
            for (int i = 0; i < block; ++i, ++t)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, sine ? 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) t / rate)
                                                  : 0.1f);
            p.processBlock (buffer, midi);
            into.insert (into.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
    };

    DipRun r;
    std::vector<float> settle;
    render ((int) (0.3 * rate), settle); // past the convolution's own fade-in
    for (size_t i = settle.size() / 2; i < settle.size(); ++i)
    {
        r.steadyMax = std::max (r.steadyMax, std::abs (settle[i]));
        r.steadyStep = std::max (r.steadyStep, std::abs (settle[i] - settle[i - 1]));
    }
    setPlainValue (p, "irChoice", 3.0f);
    p.handleAsyncUpdate();
    r.out.push_back (settle.back());
    render ((int) (0.15 * rate), r.out);
    p.releaseResources();
    return r;
}

struct DipCase
{
    double rate;
    int block;
};

class CabinetDipTiming : public ::testing::TestWithParam<DipCase>
{
};

TEST_P (CabinetDipTiming, LastsTheSameTimeAtEveryBlockSizeAndNeverClicks)
{
    const auto c = GetParam();
    {
        // Steady input: the gain curve itself. Silent for 10.7 ms, below the
        // new level for 21.3 + 10.7 + 21.3 ms.
        const auto r = switchCabinet (c.rate, c.block, false);
        const float level = r.out.back();
        int silent = 0, dipped = 0;
        for (size_t i = 1; i < r.out.size(); ++i)
        {
            silent += r.out[i] == 0.0f ? 1 : 0;
            dipped += std::abs (r.out[i]) < 0.999f * level ? 1 : 0;
        }
        const double ms = 1000.0 / c.rate;
        EXPECT_NEAR (silent * ms, 512.0 / 48.0, 0.05) << silent << " samples";
        EXPECT_NEAR (dipped * ms, 2560.0 / 48.0, 0.2) << dipped << " samples";
    }
    {
        // A sine through the switch: the dip adds no step beyond the sine's
        // own at the new cabinet's level, 7/6 of the old (a fade counted in
        // 32-sample chunks did, at 0.67 ms per fade).
        // The first samples are left out: the new response starts there
        // without the history of the input, which the dip does not mask.
        const auto r = switchCabinet (c.rate, c.block, true);
        float largest = 0.0f;
        for (size_t i = 9; i < r.out.size(); ++i)
            largest = std::max (largest, std::abs (r.out[i] - r.out[i - 1]));
        EXPECT_LT (largest, 1.3f * r.steadyStep) << "steady maximum " << r.steadyMax;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, CabinetDipTiming,
                          ::testing::Values (DipCase { 44100.0, 32 }, DipCase { 44100.0, 512 }, DipCase { 44100.0, 4096 },
                                             DipCase { 96000.0, 32 }, DipCase { 96000.0, 512 }, DipCase { 96000.0, 4096 }));

TEST (CabinetLevel, PreparationAndTheFirstChunkAgreeWithTheUserSlotEmpty)
{
    // Choice 4 without a user file: no response is active, so the level
    // tables use "no cabinet" in preparation as in the chain; the first chunk
    // starts at the settled level.
    ServeTestCabinets served;
    LayoutDefaultsProcessor p;
    setPlainValue (p, "gatebypass", 1.0f);
    setPlainValue (p, "ampbypass", 1.0f);
    setPlainValue (p, "irenable", 1.0f);
    setPlainValue (p, "irChoice", 4.0f);
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.cabinet.activeCabinet(), 0);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    std::vector<float> firsts, lasts;
    for (int k = 0; k < 8; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.1f, 256);
        p.processBlock (buffer, midi);
        firsts.push_back (buffer.getSample (0, 0));
        lasts.push_back (buffer.getSample (0, 255));
    }
    const float settled = lasts.back();
    EXPECT_NEAR (juce::Decibels::gainToDecibels (firsts[0] / settled), 0.0f, 0.1f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (lasts[0] / settled), 0.0f, 0.1f);
}
} // namespace
