// Robustness of every pedal voicing: hostile inputs, silence, allocation-free
// processing and independence from the block size.

#include "pedal_test_support.h"

#include <alloc_counter.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <random>

namespace
{
using namespace kelpwire::test;
using namespace gravik::dsp;

constexpr double kRate = 48000.0;

struct Signal
{
    // The case name is printed beside the voicing in every failure message, so each signal in the
    // table needs its own.
    const char* name;
    // Called with n from 0 to length - 1, one sample per call.
    std::function<float (int n)> sample;
    int length;
};

// Builds the inputs as functions of the sample index. Full scale is 1.0, and the louder cases are
// scaled by 15.848932 = 10^(24/20), which is 24 dB above it.
std::vector<Signal> hostileSignals()
{
    // Both noise signals read this one table. The lambdas hold shared ownership of it, so it
    // outlives this function and copying a Signal does not copy the samples.
    auto noise = std::make_shared<std::vector<float>>();
    // The fixed seed gives each voicing the same noise, and a failure can be repeated.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int i = 0; i < 48000; ++i)
        noise->push_back (u (rng));

    const auto square = [] (float level) {
        // The level flips every 240 samples: n = 0 to 239 gives +level, 240 to 479 gives -level. A
        // period of 480 samples is 100 Hz at 48 kHz.
        return [level] (int n) { return (n / 240) % 2 == 0 ? level : -level; };
    };
    // The values of "tiny" lie below FLT_MIN (about 1.18e-38), so that input is itself subnormal.
    // The two noise entries must not be longer than the 48000 samples of the table they index.
    return {
        { "tiny", [] (int n) { return (n % 2 == 0 ? 1.0e-39f : -1.2e-39f); }, 24000 },
        { "dc", [] (int) { return 1.0f; }, 48000 },
        { "fullScaleSquare", square (1.0f), 24000 },
        { "plus24dBSquare", square (15.848932f), 24000 },
        { "whiteNoise", [noise] (int n) { return (*noise)[(size_t) n]; }, 48000 },
        { "plus24dBNoise", [noise] (int n) { return 15.848932f * (*noise)[(size_t) n]; }, 48000 },
        { "impulse", [] (int n) { return n == 100 ? 1.0f : 0.0f; }, 24000 },
    };
}

// Zero is excluded because it is the wanted resting value. NaN and infinity fail the second
// comparison, so they are left to the isfinite count.
bool isSubnormal (float v) { return v != 0.0f && std::abs (v) < FLT_MIN; }

class PedalRobustness : public ::testing::TestWithParam<PedalVoicing>
{
};

TEST_P (PedalRobustness, HostileInputsGiveFiniteLimitedOutput)
{
    const auto& v = GetParam();
    for (const auto& sig : hostileSignals())
    {
        // A new pedal for each signal, so that no state left by one input can hide or cause a
        // failure in the next.
        auto pedal = v.make();
        v.prepare (*pedal, kRate, 256);
        pedal->on = true;
        std::vector<float> in ((size_t) sig.length);
        for (int n = 0; n < sig.length; ++n)
            in[(size_t) n] = sig.sample (n);
        const auto out = runPedal (*pedal, v, in, in, 256);

        // The pedal fades in from the dry input over the first ~92 ms; after
        // that only the limited wet path is heard.
        const size_t fadeIn = (size_t) (0.1 * kRate);
        float peak = 0.0f;
        // Failures are counted and checked once after the loops, which gives one message per
        // signal instead of one per sample.
        int bad = 0, subnormal = 0, overDry = 0;
        for (const auto* ch : { &out.left, &out.right })
            for (size_t i = 0; i < ch->size(); ++i)
            {
                const float y = (*ch)[i];
                bad += std::isfinite (y) ? 0 : 1;
                subnormal += isSubnormal (y) ? 1 : 0;
                // fadeIn is 4800 samples. Before it the dry signal, up to 15.8 in the loud cases,
                // is still mixed in, so the bound there follows the input sample: an input of 15.8
                // allows 17.0. A NaN passes both comparisons unnoticed and is caught by `bad`.
                if (i >= fadeIn)
                    peak = std::max (peak, std::abs (y));
                else
                    overDry += std::abs (y) > std::abs (in[i]) + 1.2f;
            }
        EXPECT_EQ (overDry, 0) << v.name << " / " << sig.name;
        EXPECT_EQ (bad, 0) << v.name << " / " << sig.name;
        EXPECT_EQ (subnormal, 0) << v.name << " / " << sig.name;
        // The wet path is limited to 1; the downsampling filter may ring a
        // little above it on hard edges.
        EXPECT_LE (peak, 1.2f) << v.name << " / " << sig.name;
    }
}

TEST_P (PedalRobustness, DigitalSilenceSettlesToExactZero)
{
    // The run lasts 192000 samples: a burst of 4800, then silence. The last second starts at
    // 144000, so the states have 2.9 s to die away.
    const auto& v = GetParam();
    auto pedal = v.make();
    v.prepare (*pedal, kRate, 512);
    pedal->on = true;

    // A burst of signal first, so that every state has something to forget.
    std::vector<float> in ((size_t) (kRate * 4.0), 0.0f);
    for (int n = 0; n < 4800; ++n)
        in[(size_t) n] = 0.5f * std::sin (0.05f * (float) n);
    const auto out = runPedal (*pedal, v, in, in, 512);

    int subnormal = 0;
    for (float y : out.left)
        subnormal += isSubnormal (y) ? 1 : 0;
    EXPECT_EQ (subnormal, 0) << v.name;

    // The last second is exactly 0 on both channels.
    const size_t lastSecond = out.left.size() - (size_t) kRate;
    int nonZero = 0;
    // Comparing with 0.0f accepts a negative zero too, but not the smallest remaining value of any
    // other kind.
    for (size_t i = lastSecond; i < out.left.size(); ++i)
        nonZero += (out.left[i] != 0.0f) + (out.right[i] != 0.0f);
    EXPECT_EQ (nonZero, 0) << v.name;
}

TEST_P (PedalRobustness, ProcessAllocatesNothingAfterPrepare)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    const auto& v = GetParam();
    auto pedal = v.make();
    v.prepare (*pedal, kRate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::uniform_int_distribution<int> size (1, 512);

    // Counting starts here, after the pedal, the buffer and the generators have been built, so
    // their own allocations are left out.
    AllocationScope scope;
    for (int block = 0; block < 300; ++block)
    {
        const int n = size (rng);
        // The last argument makes JUCE keep the storage it has. The buffer was built with 512
        // samples and n never exceeds that, so resizing it adds nothing to the count.
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, u (rng));
        // Blocks 0 to 39 run on, 40 to 79 off, and so on.
        pedal->on = (block / 40) % 2 == 0; // switch on and off, fading both ways
        v.apply (*pedal);
        pedal->process (buffer);
    }
    // The reset and the block after it fall inside the counted scope as well.
    pedal->reset();
    v.apply (*pedal);
    pedal->process (buffer);
    EXPECT_EQ (scope.count(), 0u) << v.name;
}

TEST_P (PedalRobustness, OneBlockEqualsRandomBlockSizesBitForBit)
{
    const auto& v = GetParam();
    constexpr int kMaxBlock = 4096;
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    std::vector<float> left (3 * kMaxBlock), right (3 * kMaxBlock);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // The two channels carry different signals, so a sample that ends up on the wrong side
        // shows as a difference.
        left[i] = u (rng) + 0.4f * std::sin (0.01f * (float) i);
        right[i] = u (rng);
    }

    auto whole = v.make();
    // Both pedals are prepared for the same maximum block. Only the lengths passed to process
    // differ, and with them how often apply is called.
    v.prepare (*whole, kRate, kMaxBlock);
    whole->on = true;
    const auto reference = runPedal (*whole, v, left, right, kMaxBlock);

    auto split = v.make();
    v.prepare (*split, kRate, kMaxBlock);
    split->on = true;
    // The copy only gives `out` its size; the loop below overwrites every sample.
    Stereo out { left, right };
    juce::AudioBuffer<float> buffer (2, kMaxBlock);
    std::uniform_int_distribution<int> size (1, kMaxBlock);
    for (int start = 0; start < (int) left.size();)
    {
        // Blocks are 1 to 700 samples long: a draw of 1400 gives 1, a draw of 4096 gives 597. The
        // outer min cuts the last block to what is left of the 12288 samples.
        const int n = std::min (size (rng) % 700 + 1, (int) left.size() - start);
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, left.data() + start, n);
        buffer.copyFrom (1, 0, right.data() + start, n);
        v.apply (*split);
        split->process (buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + start);
        start += n;
    }

    int differences = 0;
    // memcmp compares the bits: +0 and -0 count as different, which a comparison with == would
    // miss.
    for (size_t i = 0; i < left.size(); ++i)
        differences += (std::memcmp (&out.left[i], &reference.left[i], sizeof (float)) != 0)
                     + (std::memcmp (&out.right[i], &reference.right[i], sizeof (float)) != 0);
    EXPECT_EQ (differences, 0) << v.name;
}

// The voicing name becomes the suffix of the test name, so GoogleTest needs it to be unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P (AllVoicings, PedalRobustness, ::testing::ValuesIn (allVoicings()),
                          [] (const auto& info) { return info.param.name; });

} // namespace
