// The board push and the effect stages of the chain: pedals from the chain
// code and their knobs, the echo's tempo from the host, the chamber and
// contour from their controls, the gates, and the tail length.
#include "layout_defaults_processor.h"
#include "processor_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// Delays asserted in samples are seconds times this rate, so 0.25 s is 12000 samples.
constexpr double kRate = 48000.0;
// The fixed gain of the isolated chain: the cabinet stage's level and the
// output trim.
const float kChainGain = kelpwire::test::isolatedChainGain();

// Keeps two kinds of missing tempo apart: an empty result when no position is reported, and a
// position without a tempo when bpm is 0. The echo tests expect different outcomes for the two.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reportsPosition)
            return {};
        PositionInfo info;
        if (bpm > 0.0)
            info.setBpm (bpm);
        return info;
    }

    bool reportsPosition = true;
    double bpm = 0.0; // 0: the position carries no tempo
};

// GoogleTest builds a new fixture for each test, so the processor starts from the isolated
// settings every time. Preparation is left to the test body, because some tests must set
// parameters first and others check changes made afterwards.
class Board : public ::testing::Test
{
protected:
    Board()
    {
        kelpwire::test::isolateBoardsAndGains (processor);
    }

    // Takes the value in the parameter's own units, such as -40 for the gate in decibels. The
    // direct setValueNotifyingHost calls further down take a normalised 0 to 1 value instead.
    void set (const char* id, float plain) { kelpwire::test::setPlainValue (processor, id, plain); }

    void prepare (int block = 256) { processor.prepareToPlay (kRate, block); }

    // The buffer comes in by value, so a caller that passes a named buffer keeps its input
    // unchanged and can compare it with the returned output.
    juce::AudioBuffer<float> process (juce::AudioBuffer<float> buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Uniform noise from -level up to level. The seed makes a chunk repeatable, and one generator
    // runs on through the channels, so left and right carry different samples.
    static juce::AudioBuffer<float> noise (int channels, int samples, int seed, float level = 0.3f)
    {
        juce::AudioBuffer<float> b (channels, samples);
        juce::Random random (seed);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                b.setSample (ch, i, level * (2.0f * random.nextFloat() - 1.0f));
        return b;
    }

    // Reads the flags left by the last processed chunk, so a parameter change shows up here after
    // the next call to process.
    std::set<int> pedalsOn()
    {
        std::set<int> on;
        for (int i = 0; i < 7; ++i)
            if (processor.pedalBoard.pedal (i).on)
                on.insert (i);
        return on;
    }

    LayoutDefaultsProcessor processor;
};

// Each hex digit of the code is a slot holding a pedal number counted from 1, while both sets hold
// indices counted from 0. In 0x0032 the digits 2 and 3 name indices 1 and 2; with just index 2
// switched on, the expected set is { 2 }.
struct ChainCase
{
    int code;
    std::set<int> switchesOn;
    std::set<int> expectedOn;
};

TEST_F (Board, ChainCodeDecidesWhichSwitchedOnPedalsAreOn)
{
    prepare();
    const std::set<int> all { 0, 1, 2, 3, 4, 5, 6 };
    // Being on takes both a digit in the chain and the pedal's own switch. 0x7651 names indices 0,
    // 4, 5 and 6, so switching on 3 and 4 leaves 4. A repeated digit as in 0x1111 still gives one
    // pedal, and 65535 is 0xFFFF, whose digits name none.
    const ChainCase cases[] = {
        { 1, all, { 0 } },
        { 0x1111, all, { 0 } },
        { 65535, all, {} },
        { 0, all, {} },
        { 0x0032, { 2 }, { 2 } },
        { 0x0032, { 1, 2 }, { 1, 2 } },
        { 0x4321, all, { 0, 1, 2, 3 } },
        { 0x7651, all, { 0, 4, 5, 6 } },
        { 0x7651, { 3, 4 }, { 4 } },
        { 0x0980, all, {} }, // digits 8, 9 and 0 are empty slots
    };
    for (const auto& c : cases)
    {
        // Writes all seven switches, off as well as on, because the processor keeps the state of
        // the previous row.
        for (int i = 0; i < 7; ++i)
            set (gravik::dsp::kPedals[(size_t) i].controls[gravik::dsp::PedalDescriptor::On], c.switchesOn.count (i) ? 1.0f : 0.0f);
        set ("pedalChain", (float) c.code);
        process (noise (2, 64, c.code));
        // The code must arrive unaltered even when its digits name no pedal. A float holds each of
        // these integers exactly, so the cast loses nothing.
        EXPECT_EQ (processor.pedalBoard.chainCode, c.code);
        EXPECT_EQ (pedalsOn(), c.expectedOn) << "code " << c.code;
    }

    // The pedal bypass turns every pedal off, whatever the chain says.
    set ("pedalbypass", 1.0f);
    process (noise (2, 64, 3));
    EXPECT_TRUE (pedalsOn().empty());
}

// Every pedal's knobs reach it in its own argument order: the chain's output
// equals that of a separately built pedal given the values in that order.
TEST_F (Board, EachPedalReceivesItsKnobsInItsOwnOrder)
{
    struct Setting
    {
        const char* id;
        float value;
    };
    // One pedal with the same values given twice: by parameter id for the processor, and as direct
    // arguments for the reference board. The index counts from 0.
    struct PedalCase
    {
        int index;
        std::vector<Setting> settings;
        std::function<void (gravik::dsp::PedalBoard&)> reference; // sets the reference pedal
    };
    // Within a row the knob values all differ, so two swapped arguments would change the sound and
    // fail the comparison. A setting of 1 on a mode, push or crunch switch corresponds to true in
    // the reference call.
    const std::vector<PedalCase> cases = {
        { 0, { { "p1Drive", 0.9f }, { "p1Tone", 0.2f }, { "p1Level", 0.4f }, { "p1Mix", 0.8f }, { "p1Mode", 1 } },
          [] (auto& b) { b.dariva.setParams (0.9f, 0.2f, 0.4f, 0.8f, true); } },
        { 1, { { "p2Dist", 0.8f }, { "p2Tone", 0.3f }, { "p2Level", 0.6f }, { "p2Mix", 0.7f }, { "p2Mode", 1 } },
          [] (auto& b) { b.rivuv.setParams (0.8f, 0.3f, 0.6f, 0.7f, true); } },
        { 2, { { "p3Fuzz", 0.7f }, { "p3Tone", 0.1f }, { "p3Burn", 0.6f }, { "p3Mix", 0.9f }, { "p3Mode", 1 } },
          [] (auto& b) { b.durod.setParams (0.7f, 0.1f, 0.6f, 0.9f, true); } },
        { 3,
          { { "p4Dist", 0.9f }, { "p4Low", 0.1f }, { "p4High", 0.8f }, { "p4Level", 0.3f }, { "p4Mix", 0.6f }, { "p4Mode", 1 } },
          [] (auto& b) { b.zired.setParams (0.9f, 0.1f, 0.8f, 0.3f, 0.6f, true); } },
        { 4, { { "p5Drive", 0.9f }, { "p5Tone", 0.2f }, { "p5Level", 0.35f } },
          [] (auto& b) { b.grimmock.applyParams (0.9f, 0.2f, 0.35f); } },
        { 5, { { "p6Drive", 0.8f }, { "p6Tone", 0.3f }, { "p6Level", 0.4f }, { "p6Bass", 0.9f }, { "p6Push", 1 } },
          [] (auto& b) { b.rz4.setParams (0.8f, 0.3f, 0.4f, 0.9f, true); } },
        { 6,
          { { "p7Loudness", 0.4f }, { "p7Filter", 0.8f }, { "p7Sustain", 0.9f }, { "p7Mix", 0.7f }, { "p7Crunch", 1 }, { "p7Scoop", 0 } },
          [] (auto& b) { b.zoroz.setParams (0.4f, 0.8f, 0.9f, 0.7f, true, false); } },
    };

    constexpr int block = 256;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("pedal " + std::to_string (c.index));
        // A processor of its own for each case keeps filter and smoothing state of one pedal out
        // of the next comparison.
        LayoutDefaultsProcessor p;
        kelpwire::test::isolateBoardsAndGains (p);
        const auto setP = [&p] (const char* id, float v) { kelpwire::test::setPlainValue (p, id, v); };
        // With the gate and the amp bypassed, what remains between input and output is the pedal
        // under test and the fixed gain in kChainGain.
        setP ("gatebypass", 1.0f);
        setP ("ampbypass", 1.0f);
        setP (gravik::dsp::kPedals[(size_t) c.index].controls[gravik::dsp::PedalDescriptor::On], 1.0f);
        // A single digit puts one pedal in the chain: index 3 gives code 4, which leaves the other
        // slots at 0.
        setP ("pedalChain", (float) (c.index + 1));
        for (const auto& s : c.settings)
            setP (s.id, s.value);
        p.prepareToPlay (kRate, block);

        auto reference = std::make_unique<gravik::dsp::PedalBoard>();
        reference->prepare (kRate, block);
        reference->reset();
        reference->chainCode = c.index + 1;

        // Both sides get the same four chunks in the same order, so state carried over a chunk
        // boundary is compared too, not just the start from reset.
        for (int round = 0; round < 4; ++round)
        {
            auto input = noise (2, block, 100 + round);
            auto expected = input;
            c.reference (*reference);
            // The reference board is driven without parameters, so its switch is set by hand, next
            // to the chain code set above.
            reference->pedal (c.index).on = true;
            reference->process (expected);

            juce::MidiBuffer midi;
            p.processBlock (input, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    ASSERT_NEAR (input.getSample (ch, i), kChainGain * expected.getSample (ch, i), 1.0e-5f)
                        << "round " << round << " channel " << ch << " sample " << i;
        }
    }
}

// The reference is a PedalScream at full mix with its mode off, given the same drive, tone and
// level. The factor 3.1622777 is 10^(10/20), the amplitude ratio of 10 dB.
TEST_F (Board, GrimmockIsReappliedOnceWithTenDecibelsMoreThanTheDariva)
{
    set ("p5Drive", 0.6f);
    set ("p5Tone", 0.4f);
    set ("p5Level", 0.5f);
    prepare();
    process (noise (2, 64, 1));

    gravik::dsp::PedalScream dariva;
    dariva.prepare (kRate, 256);
    dariva.reset();
    dariva.setParams (0.6f, 0.4f, 0.5f, 1.0f, false);
    EXPECT_NEAR (processor.pedalBoard.grimmock.outputGain, dariva.outputGain * 3.1622777f, 1.0e-6f);

    // Two chunks follow one change of level. If the boost were multiplied in again on the second,
    // the ratio to the reference would be 10 instead of 3.162.
    set ("p5Level", 0.8f);
    process (noise (2, 64, 2));
    process (noise (2, 64, 3)); // unchanged values: the boost does not compound
    dariva.setParams (0.6f, 0.4f, 0.8f, 1.0f, false);
    EXPECT_NEAR (processor.pedalBoard.grimmock.outputGain, dariva.outputGain * 3.1622777f, 1.0e-6f);
    EXPECT_FLOAT_EQ (processor.pedalBoard.grimmock.appliedLevel, 0.8f);
}

// The rows run in order on one processor and depend on each other, because the last valid tempo is
// kept: the 500 from the fourth row is what the fifth and sixth expect. Reordering them changes
// the expected values.
TEST_F (Board, EchoTimeFollowsSyncAndTheHostTempo)
{
    TestPlayHead head;
    processor.setPlayHead (&head);
    set ("fx1On", 1.0f);
    prepare();

    struct Case
    {
        bool reports;
        double hostBpm;
        bool sync;
        float time;
        // The tempo the processor stores, before the echo applies its own limits of 20 and 400.
        double expectedBpm;
        double seconds;
    };
    // With sync on, the delay is beats times 60 / tempo: half a beat at 120 gives 0.25 s, and six
    // beats at 90 give 4 s. At 500 the stored tempo stays 500 while the delay uses 400, giving
    // 0.075 s. With sync off, time 0 gives 0.04 s and time 1 gives 1.2 s, whatever the tempo.
    const Case cases[] = {
        { true, 0.0, true, 0.5f, 120.0, 0.25 },    // no tempo yet: 120
        { true, 120.0, true, 0.5f, 120.0, 0.25 },  // division 10: half a beat
        { true, 90.0, true, 1.0f, 90.0, 6.0 * 60.0 / 90.0 },
        { true, 500.0, true, 0.5f, 500.0, 0.5 * 60.0 / 400.0 }, // the echo stops at 400
        { true, 0.5, true, 0.5f, 500.0, 0.5 * 60.0 / 400.0 },   // tempos of 1 or less are ignored
        { false, 60.0, true, 0.5f, 500.0, 0.5 * 60.0 / 400.0 }, // no position: kept
        { true, 10.0, true, 0.0f, 10.0, (1.0 / 24.0) * 60.0 / 20.0 }, // the echo starts at 20
        { true, 120.0, false, 0.0f, 120.0, 0.04 },
        { true, 120.0, false, 1.0f, 120.0, 1.2 },
    };
    for (const auto& c : cases)
    {
        head.reportsPosition = c.reports;
        head.bpm = c.hostBpm;
        set ("fx1Sync", c.sync ? 1.0f : 0.0f);
        set ("fx1Time", c.time);
        process (noise (2, 64, 5));
        EXPECT_DOUBLE_EQ (processor.lastHostBpm.load(), c.expectedBpm);
        // Checks the target and not the gliding delay, so one chunk of 64 samples is enough. The
        // tolerance is one percent plus a sample: 121 samples for a delay of 12000.
        EXPECT_NEAR (processor.fxBoard.echo.delayTarget, c.seconds * kRate, 0.01 * c.seconds * kRate + 1.0)
            << c.hostBpm << " " << c.time;
    }

    // The play head is a local of the test, while the processor belongs to the fixture and
    // outlives it, so the pointer is cleared before the head goes out of scope.
    processor.setPlayHead (nullptr);
    process (noise (2, 64, 6));
    EXPECT_DOUBLE_EQ (processor.lastHostBpm.load(), 120.0);
    processor.setPlayHead (nullptr);
}

// An impulse's first repeat arrives one synced delay later, at the host tempo.
TEST_F (Board, EchoRepeatLandsOnTheHostBeat)
{
    TestPlayHead head;
    processor.setPlayHead (&head);
    set ("fx1On", 1.0f);
    set ("fx1Sync", 1.0f);
    set ("fx1Time", 0.5f); // half a beat
    set ("fx1Feedback", 0.0f);
    set ("fx1Mix", 1.0f);
    set ("fx1Tone", 0.5f);
    set ("fx1PingPong", 0.0f);
    prepare (512);

    for (double bpm : { 120.0, 240.0 })
    {
        head.bpm = bpm;
        juce::AudioBuffer<float> silence (2, 512);
        // 300 chunks of 512 samples are 3.2 s, many times the longest delay used here, 0.25 s.
        for (int i = 0; i < 300; ++i) // let the delay glide to its target and the line empty
        {
            silence.clear();
            process (silence);
        }
        // Half a beat is 12000 samples at 120 and 6000 at 240. The 2048 extra samples in the
        // buffer leave room to see a repeat that comes late.
        const int expected = (int) std::lround (0.5 * 60.0 / bpm * kRate);
        juce::AudioBuffer<float> out (2, expected + 2048);
        out.clear();
        out.setSample (0, 0, 1.0f);
        out.setSample (1, 0, 1.0f);
        for (int start = 0; start < out.getNumSamples(); start += 512)
        {
            // The view refers to the samples of out without copying, so the result is written in
            // place. Chunks stay within the prepared 512 samples, and the last one is shorter:
            // 14048 samples make 27 full chunks and one of 224.
            const int n = std::min (512, out.getNumSamples() - start);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);
            juce::MidiBuffer midi;
            processor.processBlock (view, midi);
        }
        int peak = 0;
        // The search starts at 200 to skip whatever is left of the impulse at sample 0. As peak
        // begins at 0, the second condition accepts sample 200 unconditionally; otherwise the
        // level at sample 0 could stay the one to beat.
        for (int i = 200; i < out.getNumSamples(); ++i)
            if (std::abs (out.getSample (0, i)) > std::abs (out.getSample (0, peak)) || peak < 200)
                peak = i;
        EXPECT_NEAR (peak, expected, 8) << bpm;
    }
    processor.setPlayHead (nullptr);
}

// The comparison is exact, with no tolerance, so a stage that is off must leave the samples bit
// for bit as the fixed stages produce them. Even a neutral setting that rounds differently would
// fail.
TEST_F (Board, OffStatesPassAudioThrough)
{
    for (int i = 1; i <= 7; ++i)
        set (gravik::dsp::kPedals[(size_t) i - 1].controls[gravik::dsp::PedalDescriptor::On], 1.0f);
    set ("pedalChain", 0.0f); // every pedal switched on, none in the chain
    set ("fx1On", 1.0f);
    set ("fx2On", 1.0f);
    set ("fx3On", 1.0f);
    set ("fx3b1k", 12.0f);
    set ("fxbypass", 1.0f);
    set ("transpose", 7.0f); // shift set, transposer switched off
    prepare (256);

    for (int round = 0; round < 3; ++round)
    {
        const auto input = noise (2, 256, round);
        const auto out = process (input);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (out.getSample (ch, i), kelpwire::test::throughIsolatedStages (input.getSample (ch, i))) << ch << " " << i;
    }

    // Pedals in the chain but the pedal bypass on.
    LayoutDefaultsProcessor p;
    kelpwire::test::isolateBoardsAndGains (p);
    // Switches take 1.0 directly as their normalised on value, but the chain code is a plain
    // number and goes through setPlainValue.
    for (const char* id : { "gatebypass", "pedalbypass", "fxbypass", "p1On", "p2On", "p3On", "p4On" })
        p.apvts.getParameter (id)->setValueNotifyingHost (1.0f);
    kelpwire::test::setPlainValue (p, "pedalChain", 0x4321);
    p.prepareToPlay (kRate, 256);
    const auto input = noise (2, 256, 9);
    auto out = input;
    juce::MidiBuffer midi;
    p.processBlock (out, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (1, i), kelpwire::test::throughIsolatedStages (input.getSample (1, i))) << i;
}

// The counterpart of the pass-through test: each row turns on one stage in a new processor and
// requires an audible difference from the input.
TEST_F (Board, SwitchedOnStagesChangeTheSound)
{
    const char* switches[][2] = { { "p1On", "pedalChain" }, { "fx1On", nullptr }, { "fx2On", nullptr }, { "fx3On", nullptr },
                                  { "transposeon", nullptr } };
    for (const auto& s : switches)
    {
        LayoutDefaultsProcessor p;
        kelpwire::test::isolateBoardsAndGains (p);
        p.apvts.getParameter ("gatebypass")->setValueNotifyingHost (1.0f);
        p.apvts.getParameter ("ampbypass")->setValueNotifyingHost (1.0f);
        p.apvts.getParameter (s[0])->setValueNotifyingHost (1.0f);
        // These are normalised values, so 1 sets the band and the transposition to the top of
        // their ranges. They are set in every row, but the row's switch decides which stage is on.
        p.apvts.getParameter ("fx3b1k")->setValueNotifyingHost (1.0f);
        p.apvts.getParameter ("transpose")->setValueNotifyingHost (1.0f);
        p.apvts.getParameter ("fx1Time")->setValueNotifyingHost (0.0f); // repeats within the window
        p.prepareToPlay (kRate, 512);
        double difference = 0.0;
        // 20 chunks of 512 samples last about 0.21 s, long enough for an echo at its shortest time
        // of 0.04 s to repeat.
        for (int round = 0; round < 20; ++round)
        {
            const auto input = noise (2, 512, round);
            auto out = input;
            juce::MidiBuffer midi;
            p.processBlock (out, midi);
            // Dividing by the cabinet level and trimming the input cancels the fixed gains, so an
            // untouched signal would sum to nearly zero. The noise averages about 0.15 in
            // magnitude before the trim, against a required mean difference of 0.01.
            for (int i = 0; i < 512; ++i)
                difference += std::abs (out.getSample (0, i) / kelpwire::test::isolatedCabinetLevel()
                                        - kelpwire::test::outputTrim() * input.getSample (0, i));
        }
        EXPECT_GT (difference / (20 * 512), 0.01) << s[0];
    }
}

// The shimmer switch is compared with the chamber's shimmer target: while the
// smoothed amount glides, the chamber is not redesigned every chunk.
TEST_F (Board, ShimmerSwitchRedesignsTheChamberOncePerChange)
{
    set ("fx2On", 1.0f);
    prepare (64);
    process (noise (2, 64, 1));
    // The feedback gain of one line serves as a marker of the chamber's current design, with
    // shimmer off here and on below.
    const float withoutShimmer = processor.fxBoard.chamber.lineFeedbackGain (0);

    set ("fx2Shimmer", 1.0f);
    process (noise (2, 64, 2));
    const float withShimmer = processor.fxBoard.chamber.lineFeedbackGain (0);
    EXPECT_NE (withShimmer, withoutShimmer);
    EXPECT_EQ (processor.fxBoard.chamber.shimmerTarget, 1.0f);

    bool gliding = false;
    // 20 chunks of 64 samples cover about 27 ms. The gain must hold its value while the smoothed
    // amount is still below 1; a design that followed that amount would drift from chunk to chunk.
    for (int i = 0; i < 20; ++i)
    {
        process (noise (2, 64, 3 + i));
        gliding = gliding || processor.fxBoard.chamber.currentShimmer() < 1.0f;
        EXPECT_EQ (processor.fxBoard.chamber.lineFeedbackGain (0), withShimmer) << "chunk " << i;
    }
    EXPECT_TRUE (gliding) << "the shimmer amount should still be gliding in these chunks";

    set ("fx2Shimmer", 0.0f);
    process (noise (2, 64, 40));
    // Switching back must restore the very same gain, so the result may not depend on the settings
    // that came before.
    EXPECT_EQ (processor.fxBoard.chamber.lineFeedbackGain (0), withoutShimmer);
}

TEST_F (Board, ChamberAndContourFollowTheirControls)
{
    set ("irenable", 1.0f);
    set ("fx2Type", 3.0f);
    set ("fx3b125", 6.0f);
    set ("fx3b8k", -4.5f);
    prepare();
    process (noise (2, 64, 1));
    EXPECT_EQ (processor.fxBoard.chamber.typeIndex(), 3);
    // Band indices count from 0 upwards in frequency, with 125 Hz at index 2 and 8 kHz at index 8.
    // Gains are in decibels.
    EXPECT_NEAR (processor.fxBoard.contour.bandGain (2), 6.0f, 1.0e-5f);
    EXPECT_NEAR (processor.fxBoard.contour.bandGain (8), -4.5f, 1.0e-5f);
    EXPECT_TRUE (processor.fxBoard.contour.cabinet);

    // Taken with the cabinet on. Nothing but irenable changes before the second reading, so a
    // different makeup gain comes from the cabinet flag alone.
    const float makeupCab = processor.fxBoard.contour.makeupGain();
    set ("irenable", 0.0f);
    process (noise (2, 64, 2));
    EXPECT_FALSE (processor.fxBoard.contour.cabinet);
    EXPECT_NE (processor.fxBoard.contour.makeupGain(), makeupCab);
}

// Stereo effects need both their switch and a two-channel chunk. The last step turns the switches
// back on but sends one channel, and the targets must still fall to 0.
TEST_F (Board, EffectsStereoFollowsTheChunkWidthAndSwitches)
{
    prepare();
    process (noise (2, 64, 1));
    EXPECT_TRUE (processor.fxBoard.echo.stereo);
    EXPECT_EQ (processor.fxBoard.echo.pingPongTarget, 1.0f);
    EXPECT_EQ (processor.fxBoard.chamber.widthTarget, 1.0f);

    set ("fxChamberStereo", 0.0f);
    set ("fx1PingPong", 0.0f);
    process (noise (2, 64, 2));
    EXPECT_EQ (processor.fxBoard.echo.pingPongTarget, 0.0f);
    EXPECT_EQ (processor.fxBoard.chamber.widthTarget, 0.0f);

    set ("fxChamberStereo", 1.0f);
    set ("fx1PingPong", 1.0f);
    process (noise (1, 64, 3)); // a one-channel chunk
    EXPECT_FALSE (processor.fxBoard.echo.stereo);
    EXPECT_EQ (processor.fxBoard.echo.pingPongTarget, 0.0f);
    EXPECT_EQ (processor.fxBoard.chamber.widthTarget, 0.0f);
}

TEST_F (Board, EchoPingPongStartsWhereItBelongsOnTheFirstChunk)
{
    // Stereo buses, echo stereo and ping-pong on: the amount starts at 1 in
    // the first chunk after preparation instead of gliding in from 0 (about
    // 60 ms) because the target was set before the channel mode.
    set ("fx1On", 1.0f);
    set ("fx1PingPong", 1.0f);
    set ("fxEchoStereo", 1.0f);
    // The second round prepares a processor that has already run, so the amount must start at its
    // target after every preparation and not just the first.
    for (int round = 0; round < 2; ++round)
    {
        prepare();
        // 256 samples are about 5 ms, far too short for a 60 ms glide to get from 0 to 1.
        process (noise (2, 256, 1));
        EXPECT_EQ (processor.fxBoard.echo.currentPingPong(), 1.0f) << "preparation " << round;
    }
}

TEST_F (Board, TransposerTakesItsSettingsEveryChunk)
{
    prepare();
    set ("transpose", -5.0f);
    set ("transposeon", 1.0f);
    process (noise (2, 64, 1));
    EXPECT_EQ (processor.transposer->getSemitones(), -5);
    EXPECT_TRUE (processor.transposer->isEnabled());
    set ("transposeon", 0.0f);
    process (noise (2, 64, 2));
    EXPECT_FALSE (processor.transposer->isEnabled());
}

// The board gate is enabled when the gate is not bypassed, the pedals are not bypassed and a pedal
// is on; the first four rows change one condition at a time. The thresholds are expected to follow
// the gate control even while the gate is disabled.
TEST_F (Board, BoardGateFollowsTheGateAndTheSwitches)
{
    struct Case
    {
        float gateDb;
        bool gateBypass;
        bool pedalBypass;
        bool pedalOn;
        bool enabled;
        // Linear amplitude, 10^(dB / 20): -40 dB is 0.01, -100 dB is 0.00001 and 0 dB is 1.
        float openThreshold;
    };
    const Case cases[] = {
        { -40.0f, false, false, true, true, 0.01f },  { -40.0f, true, false, true, false, 0.01f },
        { -40.0f, false, true, true, false, 0.01f },  { -40.0f, false, false, false, false, 0.01f },
        { -100.0f, false, false, true, true, 1.0e-5f }, { 0.0f, false, false, true, true, 1.0f },
    };
    prepare();
    for (const auto& c : cases)
    {
        set ("gate", c.gateDb);
        set ("gatebypass", c.gateBypass ? 1.0f : 0.0f);
        set ("pedalbypass", c.pedalBypass ? 1.0f : 0.0f);
        set ("p1On", c.pedalOn ? 1.0f : 0.0f);
        process (noise (2, 64, 1));
        EXPECT_EQ (processor.boardGate.enabled, c.enabled) << c.gateDb;
        EXPECT_NEAR (processor.boardGate.openThreshold, c.openThreshold, 1.0e-6f * std::max (1.0f, c.openThreshold));
        // Closing at 0.4 times the opening level, about 8 dB lower, keeps a signal hovering around
        // one level from switching the gate back and forth.
        EXPECT_NEAR (processor.boardGate.closeThreshold, 0.4f * c.openThreshold, 1.0e-6f);
    }
}

TEST_F (Board, InputGateSilencesQuietInputAndPassesLoudInput)
{
    set ("gatebypass", 0.0f);
    set ("gate", -40.0f);
    prepare (480);

    // -60 dB is under the threshold: the gate stays closed.
    double quietIn = 0.0, quietOut = 0.0;
    // Each round is 10 ms. The first ten let the gate settle and are not counted; the other ten
    // are summed for input and output, with the fixed gain divided out. The output must stay under
    // 5 percent of the input.
    for (int round = 0; round < 20; ++round)
    {
        const auto input = noise (2, 480, round, 0.001f);
        const auto out = process (input);
        if (round >= 10)
        {
            quietIn += input.getRMSLevel (0, 0, 480);
            quietOut += out.getRMSLevel (0, 0, 480) / kChainGain;
        }
    }
    EXPECT_LT (quietOut, 0.05 * quietIn);

    // -10 dB opens it fully after a few milliseconds.
    for (int round = 0; round < 10; ++round)
    {
        const auto input = noise (2, 480, 50 + round, 0.3f);
        const auto out = process (input);
        // After five rounds, 50 ms, the gate must be fully open, so every sample equals the input
        // times the fixed gain. The gate starts closed here because the quiet rounds ran on the
        // same processor.
        if (round >= 5)
        {
            for (int i = 0; i < 480; ++i)
                ASSERT_NEAR (out.getSample (0, i), kChainGain * input.getSample (0, i), 1.0e-6f) << round << " " << i;
        }
    }
}

TEST_F (Board, InputGateIsResetOnlyForThresholdMovesOfAtLeastATenThousandthDecibel)
{
    set ("gatebypass", 0.0f);
    set ("gate", -50.0f);
    prepare();
    EXPECT_FLOAT_EQ ((float) processor.gateTrigger.GetParams().threshold, -50.0f);
    EXPECT_EQ (processor.gateTrigger.GetSampleRate(), kRate);

    // Writing the stored value directly avoids any conversion by the parameter. Floats near 50 are
    // about 0.000004 apart, so a move of 0.00005 is still a real change that the step must filter
    // out.
    processor.gateValue->store (-50.00005f); // below the step: untouched
    process (noise (2, 64, 1));
    EXPECT_FLOAT_EQ (processor.gateThresholdCache, -50.0f);
    // The cache still holds -50, the last threshold applied, so small moves add up against it and
    // a slow drift is eventually taken over. This one is 0.0002 away, beyond the step of 0.0001.
    processor.gateValue->store (-50.0002f);
    process (noise (2, 64, 2));
    EXPECT_FLOAT_EQ (processor.gateThresholdCache, -50.0002f);
    EXPECT_FLOAT_EQ ((float) processor.gateTrigger.GetParams().threshold, -50.0002f);
    // The remaining gate settings are constants that must survive a change of threshold.
    EXPECT_DOUBLE_EQ (processor.gateTrigger.GetParams().ratio, 0.1);
    EXPECT_DOUBLE_EQ (processor.gateTrigger.GetParams().time, 0.01);
    EXPECT_DOUBLE_EQ (processor.gateTrigger.GetParams().openTime, 0.005);
    EXPECT_DOUBLE_EQ (processor.gateTrigger.GetParams().holdTime, 0.01);
    EXPECT_DOUBLE_EQ (processor.gateTrigger.GetParams().closeTime, 0.05);

    // A new rate always re-sets it.
    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (processor.gateTrigger.GetSampleRate(), 96000.0);
}

struct TailCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
    double hostBpm;
    double seconds;
};

class TailLength : public ::testing::TestWithParam<TailCase>
{
};

// Solves feedback^n = 0.001 for n, rounds up and adds the first repeat, which comes before any
// feedback. For 0.495 that is 9.8, so 10 + 1 = 11 repeats, or 13.2 s at 1.2 s each. The feedback
// must lie strictly between 0 and 1, as log(1) would divide by zero.
double repeatsUntilMinus60 (double feedback) { return std::ceil (std::log (0.001) / std::log (feedback)) + 1.0; }

// The processor is neither prepared nor run: the tail must follow from the parameters and the
// stored tempo. Storing the tempo directly means the synced rows need no play head.
TEST_P (TailLength, FollowsTheEchoAndChamberSettings)
{
    const auto& c = GetParam();
    LayoutDefaultsProcessor p;
    for (const auto& [id, value] : c.settings)
        kelpwire::test::setPlainValue (p, id, value);
    p.lastHostBpm.store (c.hostBpm);
    EXPECT_NEAR (p.getTailLengthSeconds(), c.seconds, 1.0e-6 * c.seconds);
}

// The longest free echo time with no feedback: a single repeat, so the tail equals the delay of
// 1.2 s.
const std::vector<std::pair<const char*, float>> kEchoOn { { "fx1On", 1 }, { "fx1Time", 1 }, { "fx1Feedback", 0 } };

// Settings are applied in order, so an appended entry overrides an earlier one with the same id.
// The base is a copy, which leaves kEchoOn unchanged.
std::vector<std::pair<const char*, float>> with (std::vector<std::pair<const char*, float>> base,
                                                 std::vector<std::pair<const char*, float>> more)
{
    base.insert (base.end(), more.begin(), more.end());
    return base;
}

// The expected tail is the longer of echo and chamber, not their sum: 1.2 s and 12 s give 12. An
// active echo replaces the 0.15 s base even when shorter, as 0.04 shows, and a mix or blend of 0
// counts as off. The knob is scaled by 0.99, so 0.5 becomes 0.495; at full feedback the repeats
// would last about 827 s and the limit of 240 s applies. The slow host's 10 is raised to 20,
// giving 1.5 s.
INSTANTIATE_TEST_SUITE_P (
    Cases, TailLength,
    ::testing::Values (
        TailCase { "defaults", {}, 120.0, 0.15 },
        TailCase { "fxbypass", with (kEchoOn, { { "fx1Feedback", 1 }, { "fx2On", 1 }, { "fxbypass", 1 } }), 120.0, 0.15 },
        TailCase { "echo_time1_fb0", kEchoOn, 120.0, 1.2 },
        TailCase { "echo_time0_replaces_base", with (kEchoOn, { { "fx1Time", 0 } }), 120.0, 0.04 },
        TailCase { "echo_fb_half", with (kEchoOn, { { "fx1Feedback", 0.5f } }), 120.0, 1.2 * repeatsUntilMinus60 (0.495) },
        TailCase { "echo_fb1_clamped", with (kEchoOn, { { "fx1Feedback", 1 } }), 120.0, 240.0 },
        TailCase { "echo_mix0", with (kEchoOn, { { "fx1Mix", 0 } }), 120.0, 0.15 },
        TailCase { "echo_sync_120", with (kEchoOn, { { "fx1Sync", 1 }, { "fx1Time", 0.5f } }), 120.0, 0.25 },
        TailCase { "echo_sync_slow_host", with (kEchoOn, { { "fx1Sync", 1 }, { "fx1Time", 0.5f } }), 10.0, 1.5 },
        TailCase { "echo_sync_whole_dotted", with (kEchoOn, { { "fx1Sync", 1 }, { "fx1Feedback", 0.3f } }), 100.0,
                   6.0 * 0.6 * repeatsUntilMinus60 (0.297) },
        TailCase { "chamber", { { "fx2On", 1 } }, 120.0, 12.0 },
        TailCase { "chamber_shimmer", { { "fx2On", 1 }, { "fx2Shimmer", 1 } }, 120.0, 20.0 },
        TailCase { "chamber_blend0", { { "fx2On", 1 }, { "fx2Blend", 0 } }, 120.0, 0.15 },
        TailCase { "echo_and_chamber", with (kEchoOn, { { "fx2On", 1 } }), 120.0, 12.0 },
        TailCase { "long_echo_and_chamber", with (kEchoOn, { { "fx1Feedback", 0.9f }, { "fx2On", 1 } }), 120.0,
                   1.2 * repeatsUntilMinus60 (0.891) }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
