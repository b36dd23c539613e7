// Block processing: chunking, the MIDI split, gain ramps, meters and the
// switches that end the chain early, measured on the processor's output.
#include "layout_defaults_processor.h"
#include "processor_test_support.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The fixed gain of the isolated chain: the cabinet stage's level (no
// cabinet, amplifier bypassed) and the output trim.
const float kChainGain = kelpwire::test::isolatedChainGain();

// The plug-in bypass switches at the bottom of the output's dip: from the
// switch on, the processed output first fades out over this many samples at 48 kHz.
const float kDipFade = static_cast<float> (kelpwire::SwitchDip::fadeSamplesAt (48000.0));
// Expected gain during the linear fade-out, counted from the switching sample: 0 still gives the
// full chain gain, kDipFade gives silence. There is no clamp, so past the fade the result turns
// negative; callers must stay within it.
float fadingOut (int sinceSwitch) { return kChainGain * (1.0f - static_cast<float> (sinceSwitch) / kDipFade); }

// Decibels to an amplitude factor: 6 dB gives about 1.995 and -12 dB about 0.251.
float db (float decibels) { return std::pow (10.0f, decibels / 20.0f); }

// The test signal is a pure function of channel and index, so the tests can recompute any input
// sample after the buffer was processed in place. The phase offset of 0.7 makes the two channels
// differ, so swapped or merged channels show up.
float inputSample (int channel, int i)
{
    return 0.25f * std::sin (0.0577f * static_cast<float> (i) + 0.7f * static_cast<float> (channel));
}

// The offset continues the sine from an earlier block; with 0 the signal starts over.
void fill (juce::AudioBuffer<float>& buffer, int offset = 0, float scale = 1.0f)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, scale * inputSample (ch, offset + i));
}

// Exact gain measurements run without the input gate, amplifier (its models
// are measured by the amplifier tests) and cabinet: what is left is the
// stage under test and the chain's fixed gain.
void switchGateOff (KELPWIREAudioProcessor& p) { kelpwire::test::isolateBoardsAndGains (p); }

// Fixture with one processor per test, already reduced to the isolated chain. It is not yet
// prepared: each test calls prepare() itself, because whether a parameter is set before or after
// preparation decides if a gain starts at its value or ramps to it.
class Processor : public ::testing::Test
{
protected:
    Processor() { switchGateOff (processor); }

    // Sets the bus layout first, since the channel counts have to be known when prepareToPlay()
    // shapes the buffers. With inputs = 1 and outputs = 2 it gives the mono-to-stereo case.
    void prepare (int block, int inputs = 2, int outputs = 2, double rate = 48000.0)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (rate, block);
    }

    // Takes the value in the parameter's own units, such as decibels, rather than the 0 .. 1 that
    // a host sends.
    void setPlain (const char* id, float plain) { kelpwire::test::setPlainValue (processor, id, plain); }

    int targetOf (const char* id) { return processor.midiControlMap.targetIndex (id); }
    // Writes a binding straight into the map, bypassing MIDI learn. For a controller the key is
    // its number plus 1, plus 0x100 for each channel above the first: controller 7 on channel 1 is
    // 8.
    void bind (const char* id, int key) { processor.midiControlMap.entries[(size_t) targetOf (id)].key.store (key); }

    // Runs one block of the test signal and returns it.
    juce::AudioBuffer<float> run (int samples, juce::MidiBuffer midi = {}, int channels = 2, int offset = 0)
    {
        // Each call fills a new buffer from the given offset, 0 by default, so the sine restarts
        // with every run unless a test passes an offset on.
        juce::AudioBuffer<float> buffer (channels, samples);
        fill (buffer, offset);
        processor.processBlock (buffer, midi);
        // The processor must consume the MIDI it is given. The buffer is a by-value parameter, so
        // the caller's own copy keeps its events.
        EXPECT_TRUE (midi.isEmpty());
        return buffer;
    }

    // Gain of the output against the test signal at sample i of channel ch.
    static float gainAt (const juce::AudioBuffer<float>& out, int ch, int i, int offset = 0)
    {
        // Divides by the input, so it cannot be used where the sine is zero, as at sample 0 of
        // channel 0. Whole blocks are checked with expectGains() instead.
        return out.getSample (ch, i) / inputSample (ch, offset + i);
    }

    // Compares output with expected gain times input rather than dividing, which keeps zero
    // crossings harmless. The tolerance of 3e-6 is absolute. The first wrong sample ends the
    // comparison, so a failing block reports one line, not hundreds.
    static void expectGains (const juce::AudioBuffer<float>& out, const std::function<float (int)>& expected,
                             int channels = 2, int offset = 0)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (ch, i), expected (i) * inputSample (ch, offset + i), 3.0e-6f)
                    << "channel " << ch << " sample " << i;
    }

    LayoutDefaultsProcessor processor;
};

// No settling block is needed here: the input gain ramps from unity to 0 dB, which is unity as
// well.
TEST_F (Processor, IsolatedChainIsItsFixedGainOnBothChannels)
{
    prepare (512);
    const auto out = run (512);
    expectGains (out, [] (int) { return kChainGain; });
}

TEST_F (Processor, OutputLevelIsSnappedAtPreparationAndAppliedInDecibels)
{
    for (float outputDb : { 0.0f, -24.0f, 24.0f, -6.5f })
    {
        // A new processor per level, with the level set before prepareToPlay(), so the very first
        // sample must already have the final gain. A ramp would fail at the start of the block.
        LayoutDefaultsProcessor p;
        switchGateOff (p);
        kelpwire::test::setPlainValue (p, "output", outputDb);
        p.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        fill (buffer);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        // The output level and the fixed trim add up in decibels; the cabinet stage's level is a
        // linear factor. The tolerance below scales with this gain because the levels span 48 dB.
        const float expected = db (outputDb + kelpwire::kOutputTrimDb) * kelpwire::test::isolatedCabinetLevel();
        for (int i = 0; i < 256; i += 17)
            ASSERT_NEAR (buffer.getSample (0, i), expected * inputSample (0, i), 3.0e-6f * expected) << outputDb;
    }
}

// One cache takes the values in turn, so each lookup has to replace the result of the one before.
// -99.99 dB still converts normally to about 1e-5, while -100 dB and below must be exactly silent.
TEST (GainCache, ConvertsDecibelsAndSilencesAtMinusOneHundred)
{
    struct Case
    {
        float db;
        float linear;
    };
    const Case cases[] = { { 0.0f, 1.0f },      { 6.0f, 1.9952623f }, { -20.0f, 0.1f },   { -99.99f, 1.0001151e-5f },
                           { -100.0f, 0.0f },   { -140.0f, 0.0f },    { 3.47f, 1.4910767f } };
    kelpwire::DbGainCache cache;
    // An unused cache has to report itself invalid, so that its initial content is not taken for a
    // converted value.
    EXPECT_FALSE (cache.valid);
    for (const auto& c : cases)
    {
        // The tolerance is relative above unity and an absolute 1e-6 below it, still fine enough
        // to tell -99.99 dB from silence.
        EXPECT_NEAR (cache.toLinear (c.db), c.linear, 1.0e-6f * std::max (1.0f, c.linear)) << c.db;
        EXPECT_TRUE (cache.valid);
        EXPECT_EQ (cache.db, c.db);
    }
}

TEST_F (Processor, InputGainRampsAcrossOneChunkThenHolds)
{
    prepare (512);
    run (512); // settles at 0 dB
    setPlain ("input", 6.0f);
    const float g = db (6.0f);

    const auto first = run (512);
    expectGains (first, [g] (int i) { return kChainGain * (1.0f + static_cast<float> (i) * (g - 1.0f) / 512.0f); });
    EXPECT_NEAR (gainAt (first, 0, 511), kChainGain * (1.0f + 511.0f * (g - 1.0f) / 512.0f), 1.0e-4f);

    const auto second = run (512);
    expectGains (second, [g] (int) { return kChainGain * g; });
}

// Unlike the output level, the input gain is not snapped by preparation: even though -12 dB is set
// beforehand, the first chunk starts at unity and glides down.
TEST_F (Processor, TheFirstChunkAfterPreparationRampsInputFromUnity)
{
    setPlain ("input", -12.0f);
    prepare (128);
    const float g = db (-12.0f);
    const auto out = run (128);
    expectGains (out, [g] (int i) { return kChainGain * (1.0f + static_cast<float> (i) * (g - 1.0f) / 128.0f); });
}

// Pairs the block size announced to prepareToPlay() with the size the host really sends.
struct ChunkCase
{
    int prepared;
    int hostBlock;
};

// Joins the processor fixture with GoogleTest's parameter interface, so the cases can use its
// helpers.
class Chunking : public Processor, public ::testing::WithParamInterface<ChunkCase>
{
};

// A ramp spans exactly one chunk, so where it ends shows the chunk length.
TEST_P (Chunking, HostBlocksAreCutIntoChunksOfThePreparedSize)
{
    const auto c = GetParam();
    prepare (c.prepared);
    setPlain ("input", 6.0f);
    const float g = db (6.0f);
    // Expected length of the first chunk. 512 prepared and 1000 sent gives 512; 512 and 100 gives
    // 100. A prepared size of 0 counts as 1, so sample 0 has unity gain and sample 1 is already at
    // the target.
    const int firstChunk = std::min (std::max (1, c.prepared), c.hostBlock);
    const auto out = run (c.hostBlock);
    expectGains (out,
                 [&] (int i)
                 {
                     return kChainGain
                            * (i < firstChunk ? 1.0f + static_cast<float> (i) * (g - 1.0f) / static_cast<float> (firstChunk)
                                              : g);
                 });
}

// The cases cover a host block that is an exact multiple, one with a remainder, one shorter than
// prepared, and the two smallest chunk sizes. The lambda builds readable test names from both
// numbers.
INSTANTIATE_TEST_SUITE_P (Sizes, Chunking,
                          ::testing::Values (ChunkCase { 512, 1024 }, ChunkCase { 512, 1000 }, ChunkCase { 64, 1000 },
                                             ChunkCase { 512, 100 }, ChunkCase { 1, 7 }, ChunkCase { 0, 5 }),
                          [] (const auto& info)
                          { return "prepared" + std::to_string (info.param.prepared) + "_host" + std::to_string (info.param.hostBlock); });

TEST_F (Processor, TheLastChunkOfALongBlockHasTheRemainingLength)
{
    prepare (512);
    juce::MidiBuffer midi;
    // Bound controller at 900 moves the input target: chunks [0,512) [512,900) [900,1000).
    bind ("input", 8);
    // 127 drives the input gain to the top of its range, 24 dB, which is the g below.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 900);
    const float g = db (24.0f);
    const auto out = run (1000, midi);
    expectGains (out,
                 [&] (int i)
                 {
                     if (i < 900)
                         return kChainGain;
                     // The gain moves at sample 900 and the chunk that starts there is 100 samples
                     // long, so the ramp has to span exactly those 100. A chunk still counted as
                     // 512 long would give a much flatter slope.
                     return kChainGain * (1.0f + static_cast<float> (i - 900) * (g - 1.0f) / 100.0f);
                 });
}

TEST_F (Processor, BoundControllerChangesTheParameterExactlyAtItsSample)
{
    prepare (512);
    run (512);
    bind ("bypass", 8); // CC 7 on channel 1, absolute switch
    // The positions include 1, which leaves a first chunk of a single sample, and 255, which
    // leaves a single sample after the event.
    for (int k : { 1, 100, 255 })
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), k);
        const auto out = run (256, midi);
        // Bypassed audio leaves without the cabinet stage's level and the output trim.
        expectGains (out, [k] (int i) { return i < k ? kChainGain : fadingOut (i - k); });

        // Controller value 0 switches the bypass off again, so the next position starts from the
        // processed signal.
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 0);
        run (256, off);
        // Without this wait the next round would begin inside the fade, and its samples before k
        // would not have the plain chain gain.
        run (4096); // the dip ends
    }
}

TEST_F (Processor, LearnThenControlThroughProcessBlock)
{
    prepare (512);
    // Arms learning by storing the target's index; the next usable message is then captured as its
    // binding.
    processor.midiControlMap.learnTarget.store (targetOf ("bypass"));
    juce::MidiBuffer learn;
    learn.addEvent (juce::MidiMessage::controllerEvent (3, 21, 127), 10);
    const auto learned = run (128, learn);
    expectGains (learned, [] (int) { return kChainGain; }); // the captured message drives nothing
    EXPECT_EQ (processor.midiControlMap.learnTarget.load(), -1);
    EXPECT_TRUE (processor.midiControlMap.mappingsDirty.load());
    // Channel 3 contributes 0x200 and controller 21 contributes 22, since numbers are stored plus
    // 1.
    EXPECT_EQ (processor.midiControlMap.entries[(size_t) targetOf ("bypass")].key.load(), 0x200 + 22);

    juce::MidiBuffer drive;
    drive.addEvent (juce::MidiMessage::controllerEvent (3, 21, 127), 40);
    const auto driven = run (128, drive);
    // The same message that was swallowed while learning now switches the bypass at its own
    // sample.
    expectGains (driven, [] (int i) { return i < 40 ? kChainGain : fadingOut (i - 40); });
}

// A slot binding drives whichever pedal the chain puts in that slot.
TEST_F (Processor, SlotBindingsFollowTheChainCodeThroughProcessBlock)
{
    prepare (256);
    auto& map = processor.midiControlMap;
    const int slot2On = map.targetIndex ("midiBlock2On");
    // The slot targets follow the 100 parameters, so this one is a map target without being a
    // parameter itself.
    ASSERT_EQ (slot2On, 100 + 8);
    // 0x1000 marks a note key, 37 is note 36 plus 1, and the flag makes a press flip the switch
    // instead of setting it.
    map.entries[(size_t) slot2On].key.store (0x1000 + 37 + MidiControlMap::kToggleFlag); // note 36, toggle

    // Sends a note-on and its note-off one sample later. The switch has to stay flipped
    // afterwards, so the release must not toggle it back.
    const auto press = [this] (int position)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), position);
        midi.addEvent (juce::MidiMessage::noteOff (1, 36), position + 1);
        run (256, midi);
    };

    // The chain code holds one pedal per hex digit, starting at the lowest: 0x0021 puts pedal 1 in
    // slot 1 and pedal 2 in slot 2.
    setPlain ("pedalChain", (float) 0x0021);
    press (10);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("p2On")->load(), 1.0f);
    EXPECT_TRUE (processor.pedalBoard.rivuv.on);

    // Now pedal 4 sits in slot 2, so the same note must reach p4On and leave p2On as the first
    // press set it.
    setPlain ("pedalChain", (float) 0x0041);
    press (20);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("p4On")->load(), 1.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("p2On")->load(), 1.0f);
    run (64);
    EXPECT_TRUE (processor.pedalBoard.zired.on);
    EXPECT_FALSE (processor.pedalBoard.rivuv.on); // switched on, but out of the chain
}

TEST_F (Processor, AnEventAtSampleZeroRendersNoEmptyChunk)
{
    prepare (512);
    run (512);
    setPlain ("input", 6.0f);
    bind ("tone", 8);
    juce::MidiBuffer midi;
    // Two events share sample 0. Both are applied in order and the later value, 20, stands at the
    // end.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 10), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 20), 0);
    const float g = db (6.0f);
    // An empty chunk would have moved the input gain to its target without
    // rendering a sample; the ramp still starts from unity at sample 0.
    const auto out = run (512, midi);
    expectGains (out, [g] (int i) { return kChainGain * (1.0f + static_cast<float> (i) * (g - 1.0f) / 512.0f); });
    // `tone` keeps its 0.001 step: 20/127 of its -1 .. 1 range lands on -0.685.
    EXPECT_NEAR (processor.apvts.getParameter ("tone")->getValue(), 20.0f / 127.0f, 0.0006f);
}

// Uses the input ramp as a detector: a split at any of these events would end the ramp there, so
// an unbroken 512-sample ramp shows that the block was rendered in one piece.
TEST_F (Processor, EventsThatSplitNothing)
{
    prepare (512);
    run (512);
    setPlain ("input", 6.0f);
    const float g = db (6.0f);
    processor.midiControlMap.learnTarget.store (-1);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 30, 64), 100); // unbound, no learn pending
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 100), 200);
    const juce::uint8 sysex[] = { 0x7e, 0x00, 0x06, 0x01 };
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, 4), 300);
    const auto out = run (512, midi);
    expectGains (out, [g] (int i) { return kChainGain * (1.0f + static_cast<float> (i) * (g - 1.0f) / 512.0f); });

    // System exclusive is skipped even while a learn is pending.
    processor.midiControlMap.learnTarget.store (targetOf ("bypass"));
    juce::MidiBuffer sx;
    sx.addEvent (juce::MidiMessage::createSysExMessage (sysex, 4), 10);
    run (64, sx);
    // The learn still waits for the same target, so the message was not captured.
    EXPECT_EQ (processor.midiControlMap.learnTarget.load(), targetOf ("bypass"));
}

TEST_F (Processor, AnEventPastTheEndAppliesAfterTheWholeBlock)
{
    prepare (512);
    bind ("bypass", 8);
    juce::MidiBuffer midi;
    // Position 5000 lies far outside the 256-sample block. The event must neither be dropped nor
    // disturb this block.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 5000);
    const auto out = run (256, midi);
    expectGains (out, [] (int) { return kChainGain; });
    EXPECT_EQ (processor.apvts.getParameter ("bypass")->getValue(), 1.0f);
    // The parameter changed after the last sample, so the fade starts at sample 0 of the next
    // block.
    const auto next = run (256);
    expectGains (next, [] (int i) { return fadingOut (i); });
}

TEST_F (Processor, OnlyTheFirstTwoChannelsAreProcessed)
{
    prepare (512);
    juce::AudioBuffer<float> buffer (4, 300);
    fill (buffer);
    // A copy is needed because processing happens in place. Channels 2 and 3 are then compared bit
    // for bit, and channel 1 against the chain gain.
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
    for (int i = 0; i < 300; ++i)
        ASSERT_NEAR (buffer.getSample (1, i), kChainGain * original.getSample (1, i), 3.0e-6f);
}

TEST_F (Processor, ABufferWithoutChannelsZeroesTheMeters)
{
    prepare (512);
    run (512);
    // Makes sure that the meters were moving first; otherwise the zeros at the end would prove
    // nothing.
    ASSERT_GT (processor.inputMeterL.load(), 0.0f);
    ASSERT_GT (processor.outputMeterR.load(), 0.0f);
    juce::AudioBuffer<float> none (0, 256);
    juce::MidiBuffer midi;
    processor.processBlock (none, midi);
    EXPECT_EQ (processor.inputMeterL.load(), 0.0f);
    EXPECT_EQ (processor.inputMeterR.load(), 0.0f);
    EXPECT_EQ (processor.outputMeterL.load(), 0.0f);
    EXPECT_EQ (processor.outputMeterR.load(), 0.0f);
}

TEST_F (Processor, MonoInputReachesBothOutputsAndLeavesTheRightInputMeterAtZero)
{
    prepare (256, 1, 2);
    juce::AudioBuffer<float> buffer (2, 256);
    fill (buffer);
    for (int i = 0; i < 256; ++i)
        buffer.setSample (1, i, 0.9f); // whatever the host left in the unused input channel
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_NEAR (buffer.getSample (0, i), kChainGain * inputSample (0, i), 3.0e-6f);
        // Exact equality: the right output is the left signal again, not a second, separately
        // processed one.
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
    }
    EXPECT_EQ (processor.inputMeterR.load(), 0.0f);
    EXPECT_GT (processor.outputMeterR.load(), 0.0f);
}

TEST_F (Processor, BypassParameterEndsTheChainAfterTheInputStages)
{
    prepare (256, 1, 2);
    setPlain ("bypass", 1.0f);
    // An output level this low makes a mistake obvious: if it were still applied in bypass, the
    // result would be about 24 dB too quiet.
    setPlain ("output", -24.0f);
    run (256); // input gain ramp settles
    run (2560); // the output's dip into the bypass
    setPlain ("input", -6.0f);
    // Lets the input gain finish its ramp to -6 dB, so the block measured next has a constant
    // gain.
    run (256);
    const auto out = run (256);
    // Input gain applies, the output level does not; mono reaches both sides.
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), db (-6.0f) * inputSample (0, i), 3.0e-6f);
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i));
    }
    EXPECT_GT (processor.outputMeterL.load(), 0.0f);
}

TEST_F (Processor, TunerSilencesWhileTheInputMetersKeepWorking)
{
    prepare (512);
    run (512);
    ASSERT_GT (processor.outputMeterL.load(), 0.0f);
    processor.tunerEnabled.store (true);
    // Bypass is on at the same time to show that the tuner's silence takes precedence over passing
    // the input through.
    setPlain ("bypass", 1.0f);
    run (1024); // the output fades out first
    const float faded = processor.outputMeterL.load();
    const auto out = run (512);
    EXPECT_EQ (out.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (out.getMagnitude (1, 0, 512), 0.0f);
    // With no output left, the meter falls to 0.9 of its reading per chunk, and this 512-sample
    // block is one chunk.
    EXPECT_NEAR (processor.outputMeterL.load(), 0.9f * faded, 1.0e-6f);
    // The sine peaks at 0.25, about -12 dB, which stands at about 0.545 on the input meter's
    // scale.
    EXPECT_GT (processor.inputMeterL.load(), 0.5f);

    // Out of the tuner's silence: a short silence, then the bypass fades in.
    processor.tunerEnabled.store (false);
    const auto back = run (2048);
    // Looks at the last 512 of 2048 samples, after the remaining silence and the fade-in, where
    // the bypassed sine is back near its 0.25 amplitude.
    EXPECT_GT (back.getMagnitude (0, 1536, 512), 0.1f);
}

TEST_F (Processor, InputMeterScaleAndHold)
{
    prepare (480); // 10 ms chunks at 48 kHz
    struct Case
    {
        float peak;
        float position;
    };
    // Three points on the meter's scale: 0 dB reads 1, -12 dB reads 6.001 / 11 or about 0.546, and
    // -32 dB reads 1.001 / 11 or about 0.091.
    const Case cases[] = { { 1.0f, 1.0f }, { db (-12.0f), (5.0f + 1.001f) / 11.0f }, { db (-32.0f), 1.001f / 11.0f } };
    for (const auto& c : cases)
    {
        // A new processor for each peak, since the hold left by a louder case would hide a quieter
        // one.
        LayoutDefaultsProcessor p;
        p.prepareToPlay (48000.0, 480);
        juce::AudioBuffer<float> buffer (2, 480);
        buffer.clear();
        buffer.setSample (0, 100, c.peak);
        // The right channel's peak is negative, so the meter has to work on the absolute value.
        buffer.setSample (1, 200, -c.peak);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi); // input gain is unity throughout
        EXPECT_NEAR (p.inputMeterL.load(), c.position, 1.0e-4f) << c.peak;
        EXPECT_NEAR (p.inputMeterR.load(), c.position, 1.0e-4f) << c.peak;
    }

    // From 0 dB the hold falls 40 dB per second: 0.4 dB per 10 ms chunk.
    juce::AudioBuffer<float> loud (2, 480);
    loud.clear();
    loud.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    processor.processBlock (loud, midi);
    for (int k = 1; k <= 50; ++k)
    {
        juce::AudioBuffer<float> quiet (2, 480);
        quiet.clear();
        // -140 dB lies far below the falling hold, so the reading is set by the hold's fall and
        // not by this sample.
        quiet.setSample (0, 5, 1.0e-7f);
        processor.processBlock (quiet, midi);
    }
    const float hold = -0.4f * 50.0f; // -20 dB: on the lower slope
    // On the slope from -32 to -12 dB, 20 dB cover five divisions. A hold of -20 dB gives 12 * 5 /
    // 20 + 1.001 = 4.001, and divided by 11 about 0.364.
    EXPECT_NEAR (processor.inputMeterL.load(), ((hold + 32.0f) * 5.0f / 20.0f + 1.0f + 0.001f) / 11.0f, 1.0e-4f);
}

TEST_F (Processor, OutputMeterAttackAndRelease)
{
    prepare (256);
    // An output peak of -12 dB, after the chain's fixed gain.
    const float peak = db (-12.0f) / kChainGain;
    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    // The figures fit a rise that covers 45 % of the remaining way to 2/3 per block: 0.45 * 0.6667
    // = 0.3, then 0.3 + 0.45 * 0.3667 = 0.465.
    const float expectedL[] = { 0.3f, 0.465f };
    for (float expected : expectedL)
    {
        buffer.clear();
        buffer.setSample (0, 10, peak);
        processor.processBlock (buffer, midi);
        EXPECT_NEAR (processor.outputMeterL.load(), expected, 1.0e-4f);
        EXPECT_EQ (processor.outputMeterR.load(), 0.0f); // one channel: right stays at rest
    }
    buffer.clear();
    processor.processBlock (buffer, midi);
    // One silent block releases the meter to 0.9 of its value, from 0.465 to about 0.4185.
    EXPECT_NEAR (processor.outputMeterL.load(), 0.465f * 0.9f, 1.0e-4f);
}

TEST_F (Processor, BypassedProcessingPassesAudioAndConsumesNoMidi)
{
    prepare (128);
    bind ("bypass", 8);
    juce::AudioBuffer<float> buffer (2, 128);
    fill (buffer);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 3);
    processor.processBlockBypassed (buffer, midi);
    // The samples must be bit-identical, so not even the chain's fixed gain is applied on this
    // path.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), inputSample (ch, i));
    // The bound controller was in the buffer, yet the parameter keeps its value: bindings are not
    // served while the host bypasses the plug-in.
    EXPECT_EQ (processor.apvts.getParameter ("bypass")->getValue(), 0.0f);
}

// A play head that reports nothing but a tempo. The test changes bpm between blocks to make the
// host tempo move.
class FixedTempo : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
    double bpm = 120.0;
};

TEST_F (Processor, AudioThreadAllocatesNothingUnderMidiAutomationAndChainChanges)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    FixedTempo tempo;
    processor.setPlayHead (&tempo);
    prepare (256);
    bind ("bypass", 8 | MidiControlMap::kToggleFlag);
    bind ("input", 9);
    // Binds the second target after the parameters to controller 9 (key 10), so a target that is
    // not a parameter takes part as well.
    processor.midiControlMap.entries[(size_t) processor.midiControlMap.parameterCount + 1].key.store (10);

    juce::AudioBuffer<float> buffer (2, 1000);
    juce::MidiBuffer midi;
    // Reserves the MIDI storage up front; otherwise the test's own addEvent() calls could allocate
    // inside the counted scope.
    midi.ensureSize (4096);
    // The fixed seed makes the automation values the same on each run.
    juce::Random random (7);
    const auto& params = processor.getParameters();
    const int chainCodes[] = { 0x4321, 0x7651, 0x0021, 1, 0, 0x1234, 0x5674 };

    // Opened after the set-up, so what is counted is the loop: parameter changes, building the
    // MIDI and processing.
    kelpwire::test::AllocationScope scope;
    // 28 rounds let the seven chain codes meet each of the four gate and shimmer combinations
    // exactly once, because 7 and 4 share no factor.
    for (int round = 0; round < 28; ++round)
    {
        // Host automation arrives on the audio thread in the VST3 wrapper:
        // every parameter moves, then the chain and the switches are set so
        // that every pedal and effect runs.
        for (auto* p : params)
            p->setValueNotifyingHost (random.nextFloat());
        // These settings must follow the random automation above, which would otherwise overwrite
        // them.
        setPlain ("pedalChain", (float) chainCodes[round % 7]);
        for (const char* id : { "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On", "fx1On", "fx2On", "fx3On",
                                "transposeon" })
            setPlain (id, 1.0f);
        // Any of these switches left on by the random values would take stages out of the chain,
        // and their code would go unmeasured.
        for (const char* id : { "bypass", "pedalbypass", "fxbypass" })
            setPlain (id, 0.0f);
        setPlain ("gatebypass", (float) (round % 2));
        setPlain ("fx2Shimmer", (float) ((round / 2) % 2));
        tempo.bpm = 60.0 + 10.0 * round;

        midi.clear();
        // The event moves 17 samples further each round, up to sample 459, so the chunks are cut
        // at changing places.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, round % 2 == 0 ? 127 : 0), 17 * round);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 8, 11 * round), 300);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 9, 100), 301);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 999);
        // One round also runs with a learn pending, so capturing a message is covered by the
        // allocation count.
        if (round == 6)
            processor.midiControlMap.learnTarget.store (3);
        fill (buffer, round * 1000);
        processor.processBlock (buffer, midi);
        setPlain ("bypass", 0.0f);
    }
    // Read before the remaining calls and assertions, whose own allocations must not enter the
    // result.
    const auto allocations = scope.count();
    // The play head is a local object while the processor belongs to the fixture and outlives it,
    // so the pointer is cleared before the test ends.
    processor.setPlayHead (nullptr);
    EXPECT_EQ (allocations, 0u);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
}
// A mono input feeds the input gate one channel; its buffers are shaped for
// that at preparation, not by the first chunk.
TEST_F (Processor, MonoInputGateAllocatesNothingOnTheAudioThread)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    // Makes sure that the gate runs, as the fixture's set-up takes it out of the chain.
    processor.apvts.getParameter ("gatebypass")->setValueNotifyingHost (0.0f);
    prepare (128, 1, 2);
    // 300 samples against a prepared 128 are cut into chunks of 128, 128 and 44, so a shorter last
    // chunk is part of the measurement.
    juce::AudioBuffer<float> buffer (2, 300);
    juce::MidiBuffer midi;
    kelpwire::test::AllocationScope scope;
    for (int round = 0; round < 4; ++round)
    {
        fill (buffer, round * 300);
        processor.processBlock (buffer, midi);
    }
    EXPECT_EQ (scope.count(), 0u);
}

// Preparing again for a larger block sizes every buffer of the chain for it.
TEST_F (Processor, PreparingAgainForLargerBlocksKeepsTheAudioThreadAllocationFree)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    processor.apvts.getParameter ("gatebypass")->setValueNotifyingHost (0.0f);
    // Switched on before the first preparation, so these stages go through both the small and the
    // large one.
    for (const char* id : { "p1On", "fx1On", "fx2On", "fx3On", "transposeon" })
        processor.apvts.getParameter (id)->setValueNotifyingHost (1.0f);
    prepare (64);
    run (64);
    processor.releaseResources();
    // Blocks of 2048 are 32 times the earlier size; a buffer still sized for 64 would have to grow
    // during the counted blocks.
    prepare (2048);

    juce::AudioBuffer<float> buffer (2, 2048);
    juce::MidiBuffer midi;
    kelpwire::test::AllocationScope scope;
    for (int round = 0; round < 3; ++round)
    {
        fill (buffer, round * 2048);
        processor.processBlock (buffer, midi);
    }
    EXPECT_EQ (scope.count(), 0u);
}

// Outside prepareToPlay .. releaseResources the host's audio is left alone.
TEST_F (Processor, ProcessingWhileReleasedLeavesTheAudioUntouched)
{
    juce::AudioBuffer<float> buffer (2, 128);
    fill (buffer);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 1), 5);
    processor.processBlock (buffer, midi); // never prepared
    // The MIDI is cleared even though no audio is processed.
    EXPECT_TRUE (midi.isEmpty());
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (buffer.getSample (0, i), inputSample (0, i));

    // The second case: prepared once and released again must behave like never prepared.
    prepare (128);
    processor.releaseResources();
    fill (buffer);
    processor.processBlock (buffer, midi);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (buffer.getSample (1, i), inputSample (1, i));

    // Preparing after a release brings processing back, with the full chain gain from the first
    // sample.
    prepare (128);
    const auto out = run (128);
    expectGains (out, [] (int) { return kChainGain; });
}

} // namespace
