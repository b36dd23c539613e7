// The cabinet stage inside the processor: the switch dip chunk by chunk, the
// hand-over of user files, replaced engines released off the audio thread,
// preparation twice and after release, and bypass paths that keep the
// reported latency.
#include "alloc_counter.h"
#include "amp_test_support.h"
#include "cabinet_test_support.h"

#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace kelpwire::test;

namespace
{
// Built-in cabinets for the tests: an impulse of 0.5, 0.6 and 0.7.
struct ServeTestCabinets : ServeTestModels
{
    std::array<juce::MemoryBlock, 3> cabs;
    ServeTestCabinets()
    {
        for (int k = 0; k < 3; ++k)
        {
            cabs[(size_t) k] = encodeAudio (impulseResponse (2, 256, 0.5f + 0.1f * k), 48000, FileFormat::wav, 32);
            TestModelFiles::instance().set (juce::String::formatted ("CAB%d.wav", k + 1).toStdString(),
                                            std::string (static_cast<const char*> (cabs[(size_t) k].getData()), cabs[(size_t) k].getSize()));
        }
    }
};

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
        setPlainValue (p, "gatebypass", 1.0f);
        setPlainValue (p, "ampbypass", 1.0f);
        setPlainValue (p, "irenable", 1.0f);
        setPlainValue (p, "irChoice", 2.0f);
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

TEST_F (CabinetProcessor, SwitchDipsChunkByChunk)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    // Cabinets 2 and 3 differ in impulse height, their levels by 0.007 dB.
    const float before = run (1)[0];
    select (3.0f);
    const auto ends = run (7);
    const float after = ends.back();
    EXPECT_NEAR (after / before, 0.7f / 0.6f, 2e-3f);

    // 1 -> 0.5, 0.5 -> 0, silence, 0 -> 0.5, 0.5 -> 1, measured at each chunk's
    // last sample (one step short of the chunk's target).
    const float n = 128.0f, last = (n - 1) / n;
    const float expected[] = { 1 - 0.5f * last, 0.5f - 0.5f * last, 0.0f, 0.5f * last, 0.5f + 0.5f * last, 1.0f, 1.0f };
    for (size_t k = 0; k < 7; ++k)
        EXPECT_NEAR (ends[k] / after, expected[k], 3e-3f) << "chunk " << k;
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
    auto ends = run (6);
    EXPECT_NEAR (ends[2], 0.0f, 1e-7f); // the dip's silent chunk
    const float user = ends.back();
    EXPECT_NE (user, builtIn);

    // A new file while the user slot is selected switches at once, and the
    // old engine is released on this thread once the audio has moved on.
    const std::weak_ptr<juce::dsp::Convolution> first = p.cabinet.getCustomIr();
    ASSERT_TRUE (p.loadCustomIrFile (folder["b.wav"]));
    EXPECT_EQ (p.cabinet.retiredCount(), 1u);
    ends = run (6);
    // The audio thread switched away from the first file's engine but did not
    // release it: that happens here, on the reclaiming thread.
    EXPECT_FALSE (first.expired());
    EXPECT_NEAR (ends[2], 0.0f, 1e-7f);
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
    // No switch and no dip: cabinet 2 keeps playing. The stage level follows
    // the selection (the user slot's 0 dB instead of cabinet 2's bypass level).
    const auto ends = run (5);
    for (float v : ends)
        EXPECT_GT (v, builtIn * 0.99f);
    EXPECT_NEAR (ends.back() / builtIn, std::pow (10.0f, (6.385673f + 6.9f) / 20.0f), 1e-3f);

    TempFolder folder;
    writeAudioFile (folder["a.wav"], impulseResponse (2, 4800, 0.5f), 48000, FileFormat::wav, 32);
    ASSERT_TRUE (p.loadCustomIrFile (folder["a.wav"]));
    EXPECT_NEAR (run (3)[2], 0.0f, 1e-7f); // switched at once, with the dip
}

TEST_F (CabinetProcessor, TwoSelectionsBeforeTheAudioThreadRunsSwitchToTheLast)
{
    select (1.0f);
    select (3.0f);
    run (8);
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

    setPlainValue (p, "ampbypass", 1.0f);
    impulseArrival (p, false);
    EXPECT_EQ (impulseArrival (p, false), latency);

    setPlainValue (p, "ampbypass", 0.0f);
    setPlainValue (p, "bypass", 1.0f);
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
