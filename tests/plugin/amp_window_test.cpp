// Amplifier model windows: centres and weights, building with shared models,
// publication with generations, retirement and reclaiming off the audio
// thread, and the audio thread's pick-up: seamless across window centres,
// through the 12 ms fade otherwise, at once while nothing can be heard.
#include "alloc_counter.h"
#include "amp_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace kelpwire::test;
using namespace kelpwire::amp;

namespace
{
TEST (AmpWindowMath, CentresAndModelNumbers)
{
    const std::pair<float, int> centres[] = { { -3.0f, 1 }, { 0.0f, 1 }, { 0.7f, 1 }, { 1.0f, 1 },   { 1.49f, 1 },
                                              { 1.5f, 2 },  { 4.5f, 5 }, { 5.49f, 5 }, { 5.5f, 6 },  { 8.5f, 9 },
                                              { 9.0f, 9 },  { 9.6f, 9 }, { 100.0f, 9 }, { NAN, 1 } };
    for (const auto& [gain, centre] : centres)
        EXPECT_EQ (ampWindowCenterForValue (gain), centre) << gain;

    const std::pair<int, std::array<int, 3>> windows[] = { { 1, { 1, 2, 3 } }, { 2, { 1, 2, 3 } }, { 3, { 2, 3, 4 } },
                                                           { 5, { 4, 5, 6 } }, { 8, { 7, 8, 9 } }, { 9, { 7, 8, 9 } } };
    for (const auto& [centre, models] : windows)
        EXPECT_EQ (ampWindowIndicesForCenter (centre), models) << centre;
}

std::unique_ptr<AmpModelWindow> windowOf (int first)
{
    auto w = std::make_unique<AmpModelWindow>();
    for (int k = 0; k < 3; ++k)
        w->slots[(size_t) k].modelIndex = first + k;
    return w;
}

TEST (AmpWindowMath, WeightsBlendTheTwoModelsAroundTheGain)
{
    struct Case
    {
        int first;
        float gain;
        std::array<float, 3> weights;
    };
    const Case cases[] = {
        { 5, 6.25f, { 0.0f, 0.75f, 0.25f } }, { 5, 6.0f, { 0.0f, 1.0f, 0.0f } }, { 5, 7.0f, { 0.0f, 0.0f, 1.0f } },
        { 5, 8.5f, { 0.0f, 0.0f, 1.0f } },    { 5, 4.0f, { 1.0f, 0.0f, 0.0f } }, { 5, 6.3f, { 0.0f, 0.7f, 0.3f } },
        { 5, 5.5f, { 0.5f, 0.5f, 0.0f } },    { 7, 9.0f, { 0.0f, 0.0f, 1.0f } }, { 1, 1.0f, { 1.0f, 0.0f, 0.0f } },
        { 1, 2.9f, { 0.0f, 0.1f, 0.9f } },    { 1, NAN, { 1.0f, 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        const auto w = calculateAmpWeights (*windowOf (c.first), c.gain);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR (w[k], c.weights[k], 1e-6f) << "window from " << c.first << ", gain " << c.gain << ", slot " << k;
        EXPECT_NEAR (w[0] + w[1] + w[2], 1.0f, 1e-6f);
    }
}

// A processor serving the test models, measured with a steady (DC) input so
// the output level is the blended model gain.
class AmpHandOver : public ::testing::Test
{
protected:
    static constexpr float kDc = 0.25f;

    AmpHandOver() { setUpForAmpMeasurement (p, 5.0f); }

    void prepare (double rate = 48000.0, int block = 128, int inputs = 2, int outputs = 2)
    {
        ASSERT_TRUE (setLayout (p, inputs, outputs));
        p.prepareToPlay (rate, block);
        this->block = block;
    }

    // One block through the amplifier stage as the audio thread: counted for
    // allocations and watched for window frees. Returns channel 0 (and keeps
    // both channels in `last`).
    std::vector<float> process (float left = kDc, float right = kDc)
    {
        last.setSize (p.getTotalNumOutputChannels(), block);
        for (int i = 0; i < block; ++i)
        {
            last.setSample (0, i, left);
            if (last.getNumChannels() > 1)
                last.setSample (1, i, right);
        }
        {
            AudioThreadMarker audio;
            AllocationScope scope;
            renderAmplifierAlone (p, last);
            allocations += scope.count();
        }
        return { last.getReadPointer (0), last.getReadPointer (0) + block };
    }

    std::vector<float> processSamples (int samples)
    {
        std::vector<float> out;
        while ((int) out.size() < samples)
        {
            const auto b = process();
            out.insert (out.end(), b.begin(), b.end());
        }
        return out;
    }

    // The steady output level of a blend at a gain.
    static float level (bool channelB, std::array<float, 3> weights, int first)
    {
        float g = 0.0f;
        for (int k = 0; k < 3; ++k)
            g += weights[(size_t) k] * testModelGain (channelB, first + k);
        return kDc * g;
    }

    void TearDown() override
    {
        if (allocationCountingAvailable())
        {
            EXPECT_EQ (allocations, 0u);
        }
        EXPECT_EQ (AudioThreadMarker::windowsFreedOnAudioThread().load(), 0);
    }

    ServeTestModels serve;
    WatchWindowFrees watch;
    KELPWIREAudioProcessor p;
    juce::AudioBuffer<float> last;
    int block = 128;
    std::size_t allocations = 0;
};

TEST_F (AmpHandOver, PreparationPublishesOneActiveWindowOfGenerationOne)
{
    for (int round = 0; round < 2; ++round)
    {
        prepare (44100.0, 256);
        const auto published = p.amp.getPublishedWindow();
        ASSERT_NE (published, nullptr);
        EXPECT_EQ (published->generation, 1u);
        EXPECT_EQ (p.amp.activeWindow(), published.get());
        EXPECT_EQ (p.amp.pendingWindow(), nullptr);
        EXPECT_TRUE (p.amp.getRetiredWindows().empty());
        EXPECT_EQ (p.amp.lastGeneration(), 1u);
        EXPECT_EQ (published->center, 5);
        EXPECT_FALSE (published->channelB);
        EXPECT_EQ (p.amp.slotWeights(), (std::array<float, 3> { 0.0f, 1.0f, 0.0f }));
        for (const auto& slot : published->slots)
        {
            EXPECT_NE (slot.left, nullptr);
            EXPECT_NE (slot.right, nullptr); // stereo buses
            EXPECT_NE (slot.left, slot.right);
        }
        EXPECT_EQ (p.amp.fade.length, 529);
    }
    // Preparing again freed the first preparation's window on this thread.
    EXPECT_EQ (AudioThreadMarker::windowsFreed().load(), 1);

    prepare (48000.0, 64, 1, 2);
    EXPECT_EQ (p.amp.getPublishedWindow()->slots[1].right, nullptr); // mono input: no right models
    EXPECT_EQ (p.amp.fade.length, 576);
    prepare (96000.0, 64);
    EXPECT_EQ (p.amp.fade.length, 1152);
    prepare (4000.0, 64);
    EXPECT_EQ (p.amp.fade.length, 64);
}

TEST_F (AmpHandOver, NewWindowsShareTheModelsTheyHaveInCommon)
{
    prepare();
    const auto first = p.amp.getPublishedWindow(); // models 4, 5, 6
    setPlainValue (p, "ampProfile", 6.4f);        // centre 6: models 5, 6, 7
    p.pollChangeFlags();
    const auto second = p.amp.getPublishedWindow();
    ASSERT_NE (second, first);
    EXPECT_EQ (second->generation, 2u);
    EXPECT_EQ (second->slots[0].left, first->slots[1].left);
    EXPECT_EQ (second->slots[0].right, first->slots[1].right);
    EXPECT_EQ (second->slots[1].left, first->slots[2].left);
    EXPECT_EQ (second->slots[2].modelIndex, 7);

    // A change inside the same centre asks for nothing.
    setPlainValue (p, "ampProfile", 6.1f);
    EXPECT_FALSE (p.amp.rebuildRequested());
    p.pollChangeFlags();
    EXPECT_EQ (p.amp.getPublishedWindow(), second);

    // The other channel shares nothing.
    setPlainValue (p, "ampBank", 1.0f);
    p.pollChangeFlags();
    const auto third = p.amp.getPublishedWindow();
    EXPECT_TRUE (third->channelB);
    for (const auto& slot : third->slots)
        for (const auto& old : second->slots)
            EXPECT_NE (slot.left, old.left);

    // Retired windows are tagged with the generation that replaced them.
    ASSERT_EQ (p.amp.getRetiredWindows().size(), 2u);
    EXPECT_EQ (p.amp.getRetiredWindows()[0].generation, 2u);
    EXPECT_EQ (p.amp.getRetiredWindows()[0].window, first);
    EXPECT_EQ (p.amp.getRetiredWindows()[1].generation, 3u);
    EXPECT_TRUE (p.amp.isReclaiming());
}

TEST_F (AmpHandOver, RetiredWindowsAreFreedOnlyAfterTheAudioThreadMovedOn)
{
    prepare();
    process();
    // Two publications before the audio thread runs again.
    setPlainValue (p, "ampBank", 1.0f);
    p.pollChangeFlags();
    setPlainValue (p, "ampProfile", 8.0f);
    p.pollChangeFlags();
    EXPECT_EQ (p.amp.getPublishedWindow()->generation, 3u);

    p.amp.reclaimRetired();
    EXPECT_EQ (p.amp.getRetiredWindows().size(), 2u); // the audio thread still runs generation 1
    EXPECT_EQ (AudioThreadMarker::windowsFreed().load(), 0);

    // The fade-out to the newest window; generation 2 is never adopted.
    process();
    EXPECT_EQ (p.amp.pendingWindow()->generation, 3u);
    EXPECT_EQ (p.amp.completedGeneration(), 1u);
    p.amp.reclaimRetired();
    EXPECT_EQ (AudioThreadMarker::windowsFreed().load(), 0);

    processSamples (p.amp.fade.length + block);
    EXPECT_EQ (p.amp.activeWindow()->generation, 3u);
    EXPECT_EQ (p.amp.completedGeneration(), 3u);
    EXPECT_TRUE (p.amp.isReclaiming());
    p.amp.reclaimRetired();
    EXPECT_TRUE (p.amp.getRetiredWindows().empty());
    EXPECT_EQ (AudioThreadMarker::windowsFreed().load(), 2);
    EXPECT_FALSE (p.amp.isReclaiming());
}

TEST_F (AmpHandOver, GainSweepsAcrossCentresAreSeamless)
{
    prepare();
    setPlainValue (p, "ampProfile", 1.0f);
    p.pollChangeFlags();
    processSamples (p.amp.fade.length * 3);

    int windowsSeen = 0;
    std::uint64_t lastGeneration = p.amp.activeWindow()->generation;
    // Which island each model ran on: a model that stays from one window to
    // the next keeps its island (and so its conversion history).
    std::map<const nam::DSP*, std::size_t> islandOf;
    auto sweepTo = [&] (float gain)
    {
        setPlainValue (p, "ampProfile", gain);
        p.pollChangeFlags();
        process();                // weights ramp toward the new gain
        std::set<std::size_t> islands (p.amp.slotIslands().begin(), p.amp.slotIslands().end());
        ASSERT_EQ (islands.size(), 3u);
        std::map<const nam::DSP*, std::size_t> now;
        for (std::size_t k = 0; k < 3; ++k)
        {
            const auto* model = p.amp.activeWindow()->slots[k].left.get();
            now[model] = p.amp.slotIslands()[k];
            if (islandOf.count (model) != 0)
            {
                ASSERT_EQ (islandOf[model], p.amp.slotIslands()[k]) << "gain " << gain << ", slot " << k;
            }
        }
        islandOf = now;
        const auto out = process(); // and hold
        ASSERT_EQ (p.amp.fade.phase, 0) << "gain " << gain;
        if (p.amp.activeWindow()->generation != lastGeneration)
        {
            ++windowsSeen;
            lastGeneration = p.amp.activeWindow()->generation;
        }
        const auto& w = *p.amp.activeWindow();
        const float expected = level (false, calculateAmpWeights (w, gain), w.slots[0].modelIndex);
        for (float x : out)
            ASSERT_NEAR (x, expected, 2e-5f) << "gain " << gain;
        // The blend is the straight line between the captured gain settings.
        const int f = std::min ((int) std::floor (gain), 8);
        const float frac = gain - (float) f;
        const float line = kDc * ((1.0f - frac) * testModelGain (false, f) + frac * testModelGain (false, f + 1));
        ASSERT_NEAR (out.back(), line, 2e-5f) << "gain " << gain;
    };
    for (float g = 1.0f; g <= 9.0f; g += 0.1f)
        sweepTo (std::min (g, 9.0f));
    for (float g = 9.0f; g >= 1.0f; g -= 0.15f)
        sweepTo (g);
    EXPECT_GE (windowsSeen, 14); // 7 centre changes each way
}

TEST_F (AmpHandOver, ChannelSwitchFadesOutSwitchesAndFadesIn)
{
    prepare (48000.0, 128);
    processSamples (256);
    const float a = level (false, { 0, 1, 0 }, 4);
    const float b = level (true, { 0, 1, 0 }, 4);
    const int length = p.amp.fade.length; // 576: 4.5 blocks

    setPlainValue (p, "ampBank", 1.0f);
    p.pollChangeFlags();
    const auto out = processSamples (2 * length + 4 * block);

    const int silentEnd = 5 * block; // the fade-out ends inside the fifth block; its rest is silent
    for (int k = 0; k < (int) out.size(); ++k)
    {
        float expected;
        if (k < length)
            expected = a * (1.0f - (float) k / (float) length);
        else if (k < silentEnd)
            expected = 0.0f;
        else if (k < silentEnd + length)
            expected = b * (float) (k - silentEnd) / (float) length;
        else
            expected = b;
        // The first samples of the new window carry the alignment history of
        // the old one, at a fade gain below 1/100.
        const float tolerance = (k >= silentEnd && k < silentEnd + 4) ? 2e-3f : 3e-5f;
        ASSERT_NEAR (out[(size_t) k], expected, tolerance) << "sample " << k;
    }
    EXPECT_TRUE (p.amp.activeWindow()->channelB);
    EXPECT_EQ (p.amp.fade.phase, 0);
}

// Publishes a hand-made window as the message thread would.
void publish (KELPWIREAudioProcessor& p, std::shared_ptr<AmpModelWindow> w)
{
    p.amp.publish (std::move (w));
}

std::shared_ptr<AmpModelWindow> copyOf (const AmpModelWindow& w)
{
    auto copy = std::make_shared<AmpModelWindow>();
    copy->slots = w.slots;
    copy->center = w.center;
    copy->channelB = w.channelB;
    return copy;
}

TEST_F (AmpHandOver, FadeTurnsAroundAndFollowsTheNewestWindow)
{
    prepare (48000.0, 96); // fade length 576 = 6 blocks
    process();
    const auto original = p.amp.getPublishedWindow();

    // A non-continuous window: fade out.
    setPlainValue (p, "ampBank", 1.0f);
    p.pollChangeFlags();
    process();
    process();
    process();
    EXPECT_EQ (p.amp.fade.phase, 1);
    EXPECT_NEAR (p.amp.fade.gain, 0.5f, 1e-6f);

    // Another one arrives half-way: it replaces the pending window and the
    // fade-out goes on from 0.5.
    setPlainValue (p, "ampProfile", 8.0f);
    p.pollChangeFlags();
    const auto newest = p.amp.getPublishedWindow();
    process();
    EXPECT_EQ (p.amp.pendingWindow(), newest.get());
    EXPECT_EQ (p.amp.fade.phase, 1);
    EXPECT_NEAR (p.amp.fade.gain, 0.5f - 96.0f / 576.0f, 1e-6f);

    // A window that keeps the active window's weighted models arrives while
    // fading out: turn around at once and fade back in from where it is.
    auto same = copyOf (*p.amp.activeWindow());
    publish (p, same);
    const float turnedAt = p.amp.fade.gain; // 1/3
    process();
    EXPECT_EQ (p.amp.activeWindow(), same.get());
    EXPECT_EQ (p.amp.pendingWindow(), nullptr);
    EXPECT_EQ (p.amp.fade.phase, 2);
    // Turned with 2/3 left to climb: 384 samples (one more where the gain
    // in single precision lies just below 1/3), one block of them done.
    EXPECT_EQ (p.amp.fade.remaining, (int) std::ceil (576.0f * (1.0f - turnedAt)) - 96);
    EXPECT_NEAR (p.amp.fade.remaining, 384 - 96, 1);
    EXPECT_NEAR (p.amp.fade.gain, 1.0f / 3.0f + 96.0f / 576.0f, 1e-5f);
    EXPECT_FALSE (p.amp.activeWindow()->channelB);

    // During the fade-in, a window that changes an audible model: fade out
    // again from the gain reached.
    process();
    const float reached = p.amp.fade.gain; // 2/3
    publish (p, copyOf (*newest));
    process();
    EXPECT_EQ (p.amp.fade.phase, 1);
    EXPECT_EQ (p.amp.fade.remaining, (int) std::ceil (576.0f * reached) - 96);
    processSamples (576);
    EXPECT_EQ (p.amp.activeWindow()->center, 8);
    EXPECT_TRUE (p.amp.activeWindow()->channelB);

    // A fade-out that ends with no pending window fades the active one back in.
    p.amp.fade.phase = 1;
    p.amp.fade.remaining = 96;
    p.amp.fade.gain = 96.0f / 576.0f;
    process();
    EXPECT_EQ (p.amp.fade.phase, 2);
    EXPECT_EQ (p.amp.fade.gain, 0.0f);
    EXPECT_EQ (p.amp.activeWindow()->center, 8);
    juce::ignoreUnused (original);
}

struct ImmediateCase
{
    const char* name;
    const char* parameter; // switched on before the new window arrives
    bool viaTuner;
};

TEST_F (AmpHandOver, NewWindowsAreAdoptedAtOnceWhileNothingIsHeard)
{
    const ImmediateCase cases[] = { { "amp bypass", "ampbypass", false },
                                    { "plug-in bypass", "bypass", false },
                                    { "tuner", nullptr, true } };
    prepare();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Start a fade, then go silent and publish another window.
        setPlainValue (p, "ampBank", p.amp.activeWindow()->channelB ? 0.0f : 1.0f);
        p.pollChangeFlags();
        process();
        ASSERT_EQ (p.amp.fade.phase, 1);

        if (c.viaTuner)
            p.tunerEnabled = true;
        else
            setPlainValue (p, c.parameter, 1.0f);
        setPlainValue (p, "ampProfile", p.amp.activeWindow()->center == 3 ? 7.0f : 3.0f);
        p.pollChangeFlags();
        const auto published = p.amp.getPublishedWindow();
        process();
        EXPECT_EQ (p.amp.activeWindow(), published.get());
        EXPECT_EQ (p.amp.pendingWindow(), nullptr);
        EXPECT_EQ (p.amp.fade.phase, 0);
        EXPECT_EQ (p.amp.fade.gain, 1.0f);
        EXPECT_EQ (p.amp.completedGeneration(), published->generation);

        if (c.viaTuner)
            p.tunerEnabled = false;
        else
            setPlainValue (p, c.parameter, 0.0f);
        process();
    }
}

TEST_F (AmpHandOver, StereoSwitchLoadsMissingRightModelsAndRendersEachSide)
{
    prepare();
    // A published window with left models only, as after a mono preparation.
    auto leftOnly = copyOf (*p.amp.activeWindow());
    for (auto& slot : leftOnly->slots)
        slot.right.reset();
    publish (p, leftOnly);
    process (0.2f, -0.1f);
    processSamples (3 * p.amp.fade.length);

    // Without right models the amplifier renders the average of both inputs.
    process (0.2f, -0.1f);
    const float gain = testModelGain (false, 5);
    EXPECT_NEAR (last.getSample (0, block - 1), 0.05f * gain, 1e-5f);
    EXPECT_NEAR (last.getSample (1, block - 1), 0.05f * gain, 1e-5f);

    setPlainValue (p, "stereo", 1.0f);
    p.pollChangeFlags();
    const auto stereo = p.amp.getPublishedWindow();
    ASSERT_NE (stereo, nullptr);
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ (stereo->slots[k].left, leftOnly->slots[k].left); // left models reused
        EXPECT_NE (stereo->slots[k].right, nullptr);
    }

    // New right models on an audible slot: adopted through the fade.
    process (0.2f, -0.1f);
    EXPECT_EQ (p.amp.fade.phase, 1);
    for (int i = 0; i < 3 * p.amp.fade.length / block + 2; ++i)
        process (0.2f, -0.1f);
    EXPECT_EQ (p.amp.activeWindow(), stereo.get());
    process (0.2f, -0.1f);
    EXPECT_NEAR (last.getSample (0, block - 1), 0.2f * gain, 1e-5f);
    EXPECT_NEAR (last.getSample (1, block - 1), -0.1f * gain, 1e-5f);

    // Switching stereo off unloads nothing.
    setPlainValue (p, "stereo", 0.0f);
    p.pollChangeFlags();
    EXPECT_EQ (p.amp.getPublishedWindow(), stereo);
}

TEST_F (AmpHandOver, OneActiveInputRendersMonoOnBothSides)
{
    prepare (48000.0, 128, 1, 2);
    processSamples (256);
    process (0.2f, 0.7f);
    const float gain = testModelGain (false, 5);
    EXPECT_NEAR (last.getSample (0, block - 1), 0.2f * gain, 1e-5f);
    EXPECT_NEAR (last.getSample (1, block - 1), 0.2f * gain, 1e-5f);
}

TEST_F (AmpHandOver, OneChannelHostBufferOnStereoBuses)
{
    // A host passing one channel on stereo buses hears the amplifier's left
    // side, as it would from a two-channel buffer of the same input.
    prepare (48000.0, 128);
    KELPWIREAudioProcessor two;
    setUpForAmpMeasurement (two, 5.0f);
    ASSERT_TRUE (setLayout (two, 2, 2));
    two.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> one (1, 128), both (2, 128);
    juce::MidiBuffer midi;
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 128; ++i)
        {
            const float x = 0.2f * std::sin (0.05f * (float) (128 * round + i));
            one.setSample (0, i, x);
            both.setSample (0, i, x);
            both.setSample (1, i, 0.0f);
        }
        {
            AudioThreadMarker audio;
            AllocationScope scope;
            p.processBlock (one, midi);
            allocations += scope.count();
        }
        two.processBlock (both, midi);
        for (int i = 0; i < 128; ++i)
            ASSERT_NEAR (one.getSample (0, i), both.getSample (0, i), 1e-6f) << round << " " << i;
    }
    EXPECT_GT (one.getMagnitude (0, 0, 128), 0.01f);
}

TEST_F (AmpHandOver, ParameterChangesOnlySetFlags)
{
    prepare();
    const auto before = p.amp.getPublishedWindow();
    const juce::String ids[] = { "ampProfile", "ampBank", "irChoice", "stereo", "output" };
    {
        AudioThreadMarker audio;
        AllocationScope scope;
        p.parameterChanged (ids[0], 8.0f);
        p.parameterChanged (ids[1], 1.0f);
        p.parameterChanged (ids[2], 2.0f);
        p.parameterChanged (ids[3], 1.0f);
        p.parameterChanged (ids[4], 3.0f);
        if (allocationCountingAvailable())
        {
            EXPECT_EQ (scope.count(), 0u);
        }
    }
    EXPECT_EQ (p.amp.getPublishedWindow(), before); // nothing built on the calling thread
    EXPECT_TRUE (p.amp.rebuildRequested());
    EXPECT_TRUE (p.irDirty.load());
    EXPECT_TRUE (p.stereoDirty.load());
    EXPECT_EQ (p.amp.requestedCentre(), 8);
    EXPECT_FALSE (p.isUpdatePending()); // no message posted

    p.pollChangeFlags();
    EXPECT_FALSE (p.amp.rebuildRequested());
    EXPECT_FALSE (p.irDirty.load());
    EXPECT_FALSE (p.stereoDirty.load());
    // Built from the parameters as they are now (gain 5, channel A), which
    // the published window already fits.
    EXPECT_EQ (p.amp.getPublishedWindow(), before);
}
} // namespace
