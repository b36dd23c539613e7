// The vectorised pedals against the scalar implementation they replaced
// (tests/effects/reference): every voicing, both instruction-set variants,
// stereo with different channels and mono, through knob turns, a voicing
// switch and the on/off crossfade. The difference must stay 100 dB below the
// reference's own level on each channel: nothing audible may have moved.

#include "effects/PedalIsa.h"
#include "pedal_test_support.h"
#include "reference/PedalChaos.h"
#include "reference/PedalHyper.h"
#include "reference/PedalRz4.h"
#include "reference/PedalScream.h"
#include "reference/PedalSnarl.h"
#include "reference/PedalZoroz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
namespace ref = gravik::reference;
namespace dsp = gravik::dsp;

// Renders one input through a scalar reference pedal and its vectorised counterpart and compares
// the outputs channel by channel. Each case holds two factories built from the same knob function,
// so the two implementations receive identical settings at identical blocks. The scalar renders
// are made once per case; the new pedal is rendered again for each instruction-set variant. That
// variant is selected through free functions and outlives the pedals, so it must be chosen before
// a new pedal is built and restored when a test ends.
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
// An energy ratio of 1e-10, meaning an RMS error of one part in 100000 of the reference.
constexpr double kLimitDb = -100.0;

// A pedal of either implementation behind one interface: prepare, set the
// knobs of a phase (0 or 1) and run a block.
struct Runner
{
    // render calls these three in the order setOn, apply, process for each block. process works in
    // place on the buffer it is given.
    std::function<void (bool on)> setOn;
    std::function<void (int phase)> apply;
    std::function<void (juce::AudioBuffer<float>&)> process;
};

struct ReferenceCase
{
    // Also becomes the suffix of the test's name, so it must be unique and contain only letters,
    // digits or underscores.
    std::string name;
    // Factories rather than pedals: each call returns a freshly prepared pedal, so no filter state
    // carries over from one render to the next.
    std::function<std::shared_ptr<Runner>()> makeNew, makeReference;
};

template <typename Pedal, typename Apply>
std::shared_ptr<Runner> makeRunner (Apply apply)
{
    // The three lambdas share ownership of the pedal, which keeps it alive as long as the Runner.
    // It is prepared once for kBlock samples, and render never passes a longer block.
    auto pedal = std::make_shared<Pedal>();
    pedal->prepare (kRate, kBlock);
    auto r = std::make_shared<Runner>();
    r->setOn = [pedal] (bool on) { pedal->on = on; };
    r->apply = [pedal, apply] (int phase) { apply (*pedal, phase); };
    r->process = [pedal] (juce::AudioBuffer<float>& b) { pedal->process (b); };
    return r;
}

// The same generic apply is instantiated for both pedal types, so a setting cannot differ between
// them. Nothing is constructed here; the pedals appear only when a test calls the factories, after
// it has selected the instruction set.
template <typename New, typename Reference, typename Apply>
ReferenceCase makeCase (std::string name, Apply apply)
{
    return { std::move (name), [apply] { return makeRunner<New> (apply); }, [apply] { return makeRunner<Reference> (apply); } };
}

// Each voicing with a second setting for the later part of the render: a knob
// turn, and where the pedal has a switch, that switch flipped.
std::vector<ReferenceCase> cases()
{
    // k is the phase passed by render. Rz4, for example, starts at 0.8 with its last argument
    // false and goes to 0.5 with it true. DurodBurn and ZorozScoop hold their switches still, so
    // there only the continuous settings move.
    return {
        makeCase<dsp::PedalScream, ref::PedalScream> ("Dariva", [] (auto& p, int k) { k == 0 ? p.setParams (0.7f, 0.6f, 0.75f, 1.0f, false) : p.setParams (0.9f, 0.2f, 0.6f, 0.7f, true); }),
        makeCase<dsp::PedalScream, ref::PedalScream> ("DarivaFocus", [] (auto& p, int k) { k == 0 ? p.setParams (0.9f, 0.3f, 0.6f, 1.0f, true) : p.setParams (0.4f, 0.8f, 0.7f, 1.0f, false); }),
        makeCase<dsp::PedalGrimmock, ref::PedalGrimmock> ("Grimmock", [] (auto& p, int k) { p.applyParams (k == 0 ? 1.0f : 0.3f, 0.5f, 1.0f); }),
        makeCase<dsp::PedalSnarl, ref::PedalSnarl> ("Rivuv", [] (auto& p, int k) { k == 0 ? p.setParams (0.8f, 0.4f, 0.75f, 1.0f, false) : p.setParams (0.3f, 0.9f, 0.6f, 0.6f, true); }),
        makeCase<dsp::PedalSnarl, ref::PedalSnarl> ("RivuvOrange", [] (auto& p, int k) { k == 0 ? p.setParams (1.0f, 0.7f, 0.75f, 1.0f, true) : p.setParams (0.6f, 0.2f, 0.75f, 1.0f, false); }),
        makeCase<dsp::PedalHyper, ref::PedalHyper> ("Durod", [] (auto& p, int k) { k == 0 ? p.setParams (0.8f, 0.5f, 0.0f, 1.0f, false) : p.setParams (0.6f, 0.5f, 0.5f, 1.0f, true); }),
        makeCase<dsp::PedalHyper, ref::PedalHyper> ("DurodBurn", [] (auto& p, int k) { k == 0 ? p.setParams (1.0f, 0.8f, 1.0f, 1.0f, false) : p.setParams (0.9f, 0.3f, 0.4f, 0.8f, false); }),
        makeCase<dsp::PedalHyper, ref::PedalHyper> ("DurodSquare", [] (auto& p, int k) { k == 0 ? p.setParams (0.5f, 0.3f, 0.6f, 1.0f, true) : p.setParams (0.7f, 0.6f, 0.0f, 1.0f, false); }),
        makeCase<dsp::PedalChaos, ref::PedalChaos> ("Zired", [] (auto& p, int k) { k == 0 ? p.setParams (0.8f, 0.3f, 0.7f, 0.75f, 1.0f, false) : p.setParams (1.0f, 0.6f, 0.9f, 0.75f, 1.0f, true); }),
        makeCase<dsp::PedalChaos, ref::PedalChaos> ("ZiredCrush", [] (auto& p, int k) { k == 0 ? p.setParams (1.0f, 0.6f, 0.9f, 0.75f, 1.0f, true) : p.setParams (0.5f, 0.2f, 0.3f, 0.75f, 0.8f, false); }),
        makeCase<dsp::PedalRz4, ref::PedalRz4> ("Rz4", [] (auto& p, int k) { p.setParams (k == 0 ? 0.8f : 0.5f, 0.6f, 0.75f, 0.3f, k == 1); }),
        makeCase<dsp::PedalRz4, ref::PedalRz4> ("Rz4Push", [] (auto& p, int k) { p.setParams (1.0f, 0.4f, 0.75f, k == 0 ? 0.8f : 0.2f, k == 0); }),
        makeCase<dsp::PedalZoroz, ref::PedalZoroz> ("Zoroz", [] (auto& p, int k) { k == 0 ? p.setParams (0.75f, 0.3f, 0.8f, 1.0f, false, false) : p.setParams (0.75f, 0.6f, 0.5f, 0.7f, true, false); }),
        makeCase<dsp::PedalZoroz, ref::PedalZoroz> ("ZorozScoop", [] (auto& p, int k) { p.setParams (0.75f, k == 0 ? 0.5f : 0.9f, 0.6f, 1.0f, false, true); }),
        makeCase<dsp::PedalZoroz, ref::PedalZoroz> ("ZorozCrunch", [] (auto& p, int k) { p.setParams (0.75f, 0.8f, k == 0 ? 1.0f : 0.4f, 1.0f, true, k == 1); }),
        makeCase<dsp::PedalZoroz, ref::PedalZoroz> ("ZorozCrunchScoop", [] (auto& p, int k) { p.setParams (1.0f, 0.1f, 0.3f, 1.0f, k == 0, true); }),
    };
}

// Two different guitar-like channels: plucked notes decaying from loud to
// very quiet (where the clippers' small-step path runs), a little noise, a
// stretch of silence and a loud burst at the end.
std::vector<float> guitar (const std::vector<double>& notes, unsigned seed, int total)
{
    // A fixed seed gives both implementations the same noise and makes a failure repeatable.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<float> x ((size_t) total);
    // Three plucks per render: 57600 samples give one every 19200. total must be at least 3, or
    // the modulo below divides by zero.
    const int pluck = total / 3;
    for (int n = 0; n < total; ++n)
    {
        const int t = n % pluck;
        // The time constant is 2880 samples, so a pluck falls from 0.6 to about 0.0008 by its end,
        // below the 0.002 noise.
        const double envelope = 0.6 * std::exp (-(double) t / (0.06 * kRate));
        double s = 0.0;
        for (double f : notes)
            s += std::sin (2.0 * M_PI * f * n / kRate);
        // For 57600 samples this covers 48001 to 52799. Exact zeros are written there, without the
        // noise, so the pedals' tails run on true silence.
        const bool silent = n > total - total / 6 && n < total - total / 12;
        const double burst = n >= total - total / 12 ? 1.5 : 1.0;
        // Dividing by the note count keeps the tonal part within the envelope however many notes
        // are given; notes must not be empty.
        x[(size_t) n] = silent ? 0.0f : (float) (burst * (envelope * s / (double) notes.size() + 0.002 * u (rng)));
    }
    return x;
}

struct Render
{
    std::vector<float> left, right;
};

// The knobs change at 45 %; the pedal is switched off at 60 % and on again at
// 75 % (both crossfades run).
Render render (Runner& r, const std::vector<float>& left, const std::vector<float>* right)
{
    const int total = (int) left.size();
    // The inputs are copied only to give the outputs their size; each sample is overwritten below.
    // For mono, right stays empty.
    Render out { left, right != nullptr ? *right : std::vector<float> {} };
    juce::AudioBuffer<float> buffer (right != nullptr ? 2 : 1, kBlock);
    for (int start = 0; start < total; start += kBlock)
    {
        const int n = std::min (kBlock, total - start);
        // A shorter last block shrinks the buffer without reallocating. The old content need not
        // be kept, since the copies below fill it.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.copyFrom (0, 0, left.data() + start, n);
        if (right != nullptr)
            buffer.copyFrom (1, 0, right->data() + start, n);
        // Switching is decided at block starts. With 57600 samples the pedal is off from sample
        // 34560 up to 43264, the first block start at or after 43200. The knobs likewise change at
        // 25984 rather than 25920.
        r.setOn (! (start >= total * 6 / 10 && start < total * 3 / 4));
        r.apply (start < total * 45 / 100 ? 0 : 1);
        r.process (buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + start);
        if (right != nullptr)
            std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + start);
    }
    return out;
}

// Energy of the difference relative to the reference's energy, in dB.
double differenceDb (const std::vector<float>& x, const std::vector<float>& reference)
{
    double diff = 0.0, energy = 0.0;
    // reference must be at least as long as x.
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double d = (double) x[i] - (double) reference[i];
        diff += d * d;
        energy += (double) reference[i] * reference[i];
    }
    // Identical signals return -400 before the division, so two silent signals also count as
    // equal. If only the reference is silent, the ratio is infinite and the comparison with the
    // limit fails.
    return diff == 0.0 ? -400.0 : 10.0 * std::log10 (diff / energy);
}

// AVX2 is listed only where it is the best choice on this machine, so the selection assert in the
// test does not fail on older processors.
std::vector<dsp::PedalIsa> variants()
{
    std::vector<dsp::PedalIsa> v { dsp::PedalIsa::Baseline };
    if (dsp::bestPedalIsa() == dsp::PedalIsa::Avx2)
        v.push_back (dsp::PedalIsa::Avx2);
    return v;
}

// Restores the selection after each case, including one ended early by a failed assert, so later
// tests do not inherit the last variant tried.
class PedalReference : public ::testing::TestWithParam<ReferenceCase>
{
protected:
    void TearDown() override { dsp::selectBestPedalIsa(); }
};

TEST_P (PedalReference, OutputWithinMinus100DecibelsOfTheScalarImplementation)
{
    const auto& c = GetParam();
    const int total = (int) (1.2 * kRate);
    const auto left = guitar ({ 82.41, 123.47, 164.81 }, 1, total);
    const auto right = guitar ({ 110.0, 146.83, 220.0, 277.18 }, 2, total);

    // The temporary Runner lives until the end of the full expression, so dereferencing it here is
    // valid. The mono render takes the second signal, which puts that signal through the first
    // channel as well.
    const auto stereoReference = render (*c.makeReference(), left, &right);
    const auto monoReference = render (*c.makeReference(), right, nullptr);
    // Silence measured against a sounding reference gives a ratio of 1, or 0 dB. A silent
    // reference would give -400 and stop here, where otherwise two silent pedals would pass.
    ASSERT_GT (differenceDb (std::vector<float> (left.size(), 0.0f), stereoReference.left), -1.0) << "the reference is silent";

    for (auto isa : variants())
    {
        // Selected before makeNew, so construction, prepare and processing all run under this
        // variant.
        ASSERT_TRUE (dsp::selectPedalIsa (isa));
        const auto stereo = render (*c.makeNew(), left, &right);
        const auto mono = render (*c.makeNew(), right, nullptr);
        const char* variant = isa == dsp::PedalIsa::Avx2 ? "AVX2" : "baseline";
        EXPECT_LT (differenceDb (stereo.left, stereoReference.left), kLimitDb) << c.name << " " << variant << " left";
        EXPECT_LT (differenceDb (stereo.right, stereoReference.right), kLimitDb) << c.name << " " << variant << " right";
        EXPECT_LT (differenceDb (mono.left, monoReference.left), kLimitDb) << c.name << " " << variant << " mono";
    }
}

// cases() is evaluated when the tests are registered, which is cheap because it creates only
// factories.
INSTANTIATE_TEST_SUITE_P (AllVoicings, PedalReference, ::testing::ValuesIn (cases()),
                          [] (const auto& info) { return info.param.name; });

TEST (PedalIsaSelection, BaselineIsAlwaysAvailableAndUnsupportedVariantsAreRefused)
{
    EXPECT_TRUE (dsp::selectPedalIsa (dsp::PedalIsa::Baseline));
    EXPECT_EQ (dsp::selectedPedalIsa(), dsp::PedalIsa::Baseline);
    // Selecting AVX2 must succeed exactly where it is the best variant, so this line holds on
    // machines with and without it.
    EXPECT_EQ (dsp::selectPedalIsa (dsp::PedalIsa::Avx2), dsp::bestPedalIsa() == dsp::PedalIsa::Avx2);
    // This test has no fixture to restore the selection, so it does so itself.
    dsp::selectBestPedalIsa();
    EXPECT_EQ (dsp::selectedPedalIsa(), dsp::bestPedalIsa());
}

} // namespace
