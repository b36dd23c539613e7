// One pass while the channels are identical: on stereo buses the amplifier
// runs its left side only and copies the result while left = right, and the
// right side takes the left's exact state when the channels part. Whole-chain
// renders of identical, diverging and re-converging channels (the "Default"
// preset with its real models, random host blocks, a gain change that swaps the
// model window) are compared sample for sample with the two-pass path.
#include "alloc_counter.h"
#include "amp_test_support.h"
#include "guitar_phrase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>

namespace kelpwire
{
// The test's view of the amplifier's one-pass state.
struct OnePassProbe
{
    // Before preparation: the amplifier renders both sides all along.
    static void renderTwoPasses (AmpStage& amp) { amp.onePassAllowed = false; }
    static bool rendersOnePass (const AmpStage& amp) { return amp.rightShadowed; }
};
} // namespace kelpwire

namespace
{
using namespace kelpwire::test;

// Stretches where the right input equals the left and where it differs, in
// seconds from the start; the last one runs to the end.
struct Stretch
{
    double from;
    bool same;
};

struct Case
{
    const char* name;
    std::vector<Stretch> stretches;
    bool rejoinsAt48k; // ends in one pass at a rate where the models run directly
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case> kCases {
    { "identical", { { 0.0, true } }, true },
    { "diverging", { { 0.0, true }, { 0.9, false } }, false },
    { "reconverging", { { 0.0, true }, { 0.4, false }, { 0.8, true }, { 2.1, false }, { 2.3, true } }, true },
    { "differentFromTheStart", { { 0.0, false }, { 0.5, true } }, true },
};

bool sameAt (const Case& c, double seconds)
{
    bool same = true;
    for (const auto& s : c.stretches)
        if (seconds >= s.from)
            same = s.same;
    return same;
}

struct Render
{
    std::vector<float> left, right;
    int onePassBlocks = 0;
    bool onePassAtEnd = false;
    std::size_t allocations = 0;
};

// Renders about three seconds of the guitar phrase in random host blocks; the
// right input is the phrase where the case says "same", otherwise the phrase
// half a second later, softer. The gain moves at 1.2 s (a new model window,
// taken through the fade) and back at 2.0 s.
Render render (const Case& c, double rate, bool twoPasses)
{
    KELPWIREAudioProcessor p;
    if (twoPasses)
        kelpwire::OnePassProbe::renderTwoPasses (p.amp);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (rate, 256);

    const auto phrase = kelpwire::makeGuitarPhrase (rate);
    const auto length = static_cast<int> (3.0 * rate);
    const auto offset = static_cast<int> (0.5 * rate);
    Render out;
    out.left.reserve ((std::size_t) length);
    out.right.reserve ((std::size_t) length);

    std::mt19937 rng (7);
    std::uniform_int_distribution<int> size (1, 300);
    juce::MidiBuffer midi;
    const float gain = p.apvts.getRawParameterValue (gravik::dsp::ids::ampProfile)->load();
    bool moved = false, back = false;
    for (int pos = 0; pos < length;)
    {
        const double seconds = pos / rate;
        if (! moved && seconds >= 1.2)
        {
            setPlainValue (p, gravik::dsp::ids::ampProfile, std::min (9.0f, gain + 2.3f));
            p.pollChangeFlags();
            moved = true;
        }
        if (! back && seconds >= 2.0)
        {
            setPlainValue (p, gravik::dsp::ids::ampProfile, gain);
            p.pollChangeFlags();
            back = true;
        }

        const int n = std::min (size (rng), length - pos);
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            const float x = phrase[(std::size_t) (pos + i)];
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, sameAt (c, (pos + i) / rate) ? x : 0.7f * phrase[(std::size_t) (pos + i + offset)]);
        }
        {
            AudioThreadMarker audio;
            AllocationScope scope;
            p.processBlock (buffer, midi);
            out.allocations += scope.count();
        }
        out.onePassAtEnd = kelpwire::OnePassProbe::rendersOnePass (p.amp);
        out.onePassBlocks += out.onePassAtEnd ? 1 : 0;
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        pos += n;
    }
    return out;
}

// Index of the first sample that differs bit for bit, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (long) i;
    return -1;
}

class OnePass : public ::testing::TestWithParam<std::tuple<Case, double>>
{
protected:
    WatchWindowFrees watch;
};

TEST_P (OnePass, OutputIsBitIdenticalToTwoPasses)
{
    const auto& [c, rate] = GetParam();
    const auto two = render (c, rate, true);
    const auto one = render (c, rate, false);

    EXPECT_EQ (two.onePassBlocks, 0);
    EXPECT_EQ (firstDifference (one.left, two.left), -1) << "left";
    EXPECT_EQ (firstDifference (one.right, two.right), -1) << "right";

    // The one-pass path really ran: all along for identical channels; after
    // a difference, again once both sides hold one state (at 48 kHz, where the
    // models run without resampling islands).
    if (c.stretches.front().same || rate == 48000.0)
    {
        EXPECT_GT (one.onePassBlocks, 0);
    }
    if (c.stretches.size() == 1)
    {
        EXPECT_TRUE (one.onePassAtEnd);
    }
    if (rate == 48000.0)
    {
        EXPECT_EQ (one.onePassAtEnd, c.rejoinsAt48k);
    }

    if (allocationCountingAvailable())
    {
        EXPECT_EQ (one.allocations, 0u);
    }
    EXPECT_EQ (AudioThreadMarker::windowsFreedOnAudioThread().load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Channels, OnePass, ::testing::Combine (::testing::ValuesIn (kCases), ::testing::Values (48000.0, 44100.0)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name)
                                     + (std::get<1> (info.param) == 48000.0 ? "At48k" : "At44k");
                          });
} // namespace
