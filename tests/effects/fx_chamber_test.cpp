#include "FxBoard.h"
#include "fx_measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using gravik::dsp::FxChamber;
using namespace fxtest;

namespace
{
constexpr double kRate = 48000.0;

// The decay time the chamber is meant to have: x = 40^decay / 4 x the type's
// decay scale, T60 = x (1 + x / 100).
double nominalT60 (int type, float decay)
{
    const double scale[] = { 0.45, 0.85, 1.0, 0.6 };
    const double x = std::pow (40.0, decay) * 0.25 * scale[type];
    return x * (1.0 + 0.01 * x);
}

double chamberSize (int type)
{
    const double size[] = { 0.45, 0.75, 1.0, 0.35 };
    return size[type];
}

std::unique_ptr<FxChamber> makeChamber (int type, float decay, float tone, bool shimmer, int block = 512)
{
    auto chamber = std::make_unique<FxChamber>();
    chamber->prepare (kRate, block);
    chamber->setShimmer (shimmer);
    chamber->setParams (decay, tone, 1.0f, type);
    chamber->on = true;
    chamber->reset();
    chamber->setWidthTarget (1.0f);
    return chamber;
}

// Wet response (output minus the unity dry path) to an impulse, left channel,
// after the fades have settled on silence.
std::vector<float> wetImpulseResponse (FxChamber& chamber, double seconds, float amplitude = 1.0f)
{
    std::vector<std::vector<float>> settle (2, std::vector<float> (static_cast<size_t> (0.15 * kRate), 0.0f));
    runBlocks (settle, 512, [&] (auto& b) { chamber.process (b); });

    std::vector<std::vector<float>> x (2, std::vector<float> (static_cast<size_t> (seconds * kRate), 0.0f));
    x[0][0] = amplitude;
    x[1][0] = amplitude;
    runBlocks (x, 512, [&] (auto& b) { chamber.process (b); });
    x[0][0] -= amplitude;
    return x[0];
}

double measuredT60 (const std::vector<float>& wet, double centreHz, double q = 1.0, int order = 3)
{
    return t60FromDecay (bandFilter (wet, centreHz, kRate, q, order), kRate);
}
} // namespace

TEST (FxChamberTypes, NamesAndTypeClamping)
{
    EXPECT_STREQ (FxChamber::typeName (0), "ROOM");
    EXPECT_STREQ (FxChamber::typeName (1), "PLATE");
    EXPECT_STREQ (FxChamber::typeName (2), "HALL");
    EXPECT_STREQ (FxChamber::typeName (3), "SPRING");
    EXPECT_STREQ (FxChamber::typeName (-1), "SPRING");
    EXPECT_STREQ (FxChamber::typeName (4), "SPRING");

    FxChamber chamber;
    chamber.prepare (kRate, 256);
    EXPECT_EQ (chamber.typeIndex(), 1); // Plate after preparation
    chamber.setParams (0.5f, 0.5f, 0.5f, 4);
    EXPECT_EQ (chamber.typeIndex(), 3);
    chamber.setParams (0.5f, 0.5f, 0.5f, -1);
    EXPECT_EQ (chamber.typeIndex(), 0);
}

TEST (FxChamberTypes, LengthsScaleWithSizeAndRate)
{
    FxChamber chamber;
    chamber.prepare (kRate, 256);
    chamber.setParams (0.5f, 0.5f, 0.5f, FxChamber::Plate);
    EXPECT_EQ (chamber.lineLength (0), 1141); // 31.7 ms x 0.75
    EXPECT_EQ (chamber.allpassLength (0), 203); // 4.71 ms x (0.4 x 0.75 + 0.6)
    EXPECT_NEAR (chamber.decayTime(), 1.3620f, 1e-3f);

    chamber.setParams (1.0f, 0.5f, 0.5f, FxChamber::Hall);
    EXPECT_EQ (chamber.lineLength (7), static_cast<int> (97.3 * 48.0));
    EXPECT_NEAR (chamber.decayTime(), 11.0f, 1e-3f);
    for (int i = 1; i < FxChamber::kNumLines; ++i)
        EXPECT_GT (chamber.lineLength (i), chamber.lineLength (i - 1));

    // The same physical length at another rate.
    FxChamber other;
    other.prepare (96000.0, 256);
    other.setParams (1.0f, 0.5f, 0.5f, FxChamber::Hall);
    EXPECT_NEAR (other.lineLength (3), 2 * chamber.lineLength (3), 1);
}

// T60 per type at decay 0, 0.5 and 1, measured from the energy decay curve of
// the impulse response in a band around 500 Hz (where the damping hardly
// acts), within 15 % of the nominal time.
struct DecayCase
{
    int type;
    float decay;
};

class FxChamberDecay : public ::testing::TestWithParam<DecayCase>
{
};

TEST_P (FxChamberDecay, T60FromDecayCurve)
{
    const auto c = GetParam();
    const double nominal = nominalT60 (c.type, c.decay);
    auto chamber = makeChamber (c.type, c.decay, 0.5f, false);
    const auto wet = wetImpulseResponse (*chamber, nominal * 0.9 + 0.3);
    const double t60 = measuredT60 (wet, 500.0);
    RecordProperty ("t60", std::to_string (t60));

    // The diffusers ring on their own: the longest allpass loses 0.62 per
    // pass, so it takes about 14.4 of its lengths to fall by 60 dB. While the
    // network's decay is well above that, the measured decay is the network's;
    // for the shortest decays the two add up.
    const double longestAllpassMs = 12.71 * (0.4 * chamberSize (c.type) + 0.6);
    const double diffuserRing = 3.0 / -std::log10 (0.62) * longestAllpassMs * 0.001;
    const auto where = std::string (FxChamber::typeName (c.type)) + " decay " + std::to_string (c.decay) + ": measured "
                       + std::to_string (t60) + " s, nominal " + std::to_string (nominal) + " s";
    if (nominal > 3.0 * diffuserRing)
    {
        EXPECT_NEAR (t60 / nominal, 1.0, 0.15) << where;
    }
    else
    {
        EXPECT_GT (t60, 0.85 * nominal) << where;
        EXPECT_LT (t60, nominal + diffuserRing) << where;
    }
}

static std::vector<DecayCase> decayCases()
{
    std::vector<DecayCase> cases;
    for (int type = 0; type < 4; ++type)
        for (float d : { 0.0f, 0.5f, 1.0f })
            cases.push_back ({ type, d });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (TypesAndDecays, FxChamberDecay, ::testing::ValuesIn (decayCases()),
                          [] (const auto& info)
                          {
                              return std::string (FxChamber::typeName (info.param.type)) + "_decay"
                                     + std::to_string (static_cast<int> (info.param.decay * 10));
                          });

TEST (FxChamberDecay, HighFrequenciesDecayFasterThanLow)
{
    // Hall at full decay: 11 s overall, 7.7 s high-frequency time, so around
    // 8 kHz the tail should die in about 11 / (11 / 7.7 + 1) = 4.5 s.
    auto chamber = makeChamber (FxChamber::Hall, 1.0f, 1.0f, false);
    const auto wet = wetImpulseResponse (*chamber, 8.0);
    const double low = measuredT60 (wet, 500.0);
    const double high = measuredT60 (wet, 8000.0, 4.0, 4);
    RecordProperty ("t60_low", std::to_string (low));
    RecordProperty ("t60_high", std::to_string (high));
    EXPECT_LT (high, 0.7 * low) << "low " << low << " s, high " << high << " s";
    EXPECT_NEAR (high / (11.0 / (11.0 / 7.7 + 1.0)), 1.0, 0.25) << high;
}

TEST (FxChamberShimmer, OutputContainsTheOctaveAbove)
{
    // A steady 220 Hz tone into a plate with and without shimmer: only the
    // shimmer puts energy at 440 Hz.
    // Returned in dB relative to the input tone.
    auto octaveLevel = [] (bool shimmer)
    {
        auto chamber = makeChamber (FxChamber::Plate, 0.5f, 0.5f, shimmer);
        const int n = static_cast<int> (1.5 * kRate);
        std::vector<std::vector<float>> x (2, std::vector<float> (static_cast<size_t> (n)));
        for (int i = 0; i < n; ++i)
        {
            // A 50 ms raised-cosine onset keeps the start from splashing
            // energy over the whole spectrum.
            const double ramp = i < 2400 ? 0.5 - 0.5 * std::cos (kPi * i / 2400.0) : 1.0;
            x[0][static_cast<size_t> (i)] = x[1][static_cast<size_t> (i)] = static_cast<float> (0.3 * ramp * std::sin (2.0 * kPi * 220.0 * i / kRate));
        }
        const auto dry = x[0];
        runBlocks (x, 512, [&] (auto& b) { chamber->process (b); });
        std::vector<float> wet (x[0].size());
        for (size_t i = 0; i < wet.size(); ++i)
            wet[i] = x[0][i] - dry[i];
        const int from = static_cast<int> (0.9 * kRate);
        const int len = static_cast<int> (0.5 * kRate);
        const double a220 = toneAmplitude (wet.data() + from, len, 220.0, kRate);
        const double a440 = toneAmplitude (wet.data() + from, len, 440.0, kRate);
        EXPECT_GT (a220, 0.3 * 0.05) << "the reverb of the tone itself";
        return toDb (a440 / 0.3);
    };
    const double without = octaveLevel (false);
    const double with = octaveLevel (true);
    RecordProperty ("octave_db_without", std::to_string (without));
    RecordProperty ("octave_db_with", std::to_string (with));
    EXPECT_LT (without, -60.0);
    EXPECT_GT (with, -30.0);
    EXPECT_GT (with, without + 30.0);
}

TEST (FxChamberShimmer, StretchesTheDecayTime)
{
    // With shimmer the feedback gains are set for 1.45 x T60; measured below
    // the shimmer's own band-limit, where the returned octave does not land.
    auto chamber = makeChamber (FxChamber::Plate, 0.5f, 0.5f, true);
    const double nominal = 1.45 * nominalT60 (FxChamber::Plate, 0.5f);
    const auto wet = wetImpulseResponse (*chamber, nominal + 0.5, 0.5f);
    const double t60 = measuredT60 (wet, 150.0, 2.0, 3);
    RecordProperty ("t60", std::to_string (t60));
    EXPECT_NEAR (t60 / nominal, 1.0, 0.2) << t60;
}

TEST (FxChamberShimmer, SwitchedOffClearsTheShimmerPathOnceAndKeepsTheOutput)
{
    // Two chambers run the same signal with shimmer, are switched off, and
    // then sit off for a different number of blocks. Each clears its shimmer
    // path once; switched back on they produce identical output.
    auto a = makeChamber (FxChamber::Hall, 0.6f, 0.5f, true);
    auto b = makeChamber (FxChamber::Hall, 0.6f, 0.5f, true);
    const auto noise = whiteNoise (static_cast<int> (0.5 * kRate), 0.3f, 21);
    for (auto* c : { a.get(), b.get() })
    {
        std::vector<std::vector<float>> x { noise, noise };
        runBlocks (x, 512, [&] (auto& buf) { c->process (buf); });
        c->on = false;
        std::vector<std::vector<float>> tail (2, std::vector<float> (static_cast<size_t> (0.2 * kRate), 0.0f));
        runBlocks (tail, 512, [&] (auto& buf) { c->process (buf); });
        EXPECT_EQ (c->currentFade(), 0.0f);
    }
    ASSERT_TRUE (a->shimmerPathActive());

    const auto clearsBefore = a->shimmerPathResets();
    std::vector<std::vector<float>> idle (2, std::vector<float> (512 * 60, 0.0f));
    runBlocks (idle, 512, [&] (auto& buf) { a->process (buf); });
    EXPECT_EQ (a->shimmerPathResets(), clearsBefore) << "an idle chamber must not clear its shimmer path every block";
    std::vector<std::vector<float>> idleB (2, std::vector<float> (512, 0.0f));
    runBlocks (idleB, 512, [&] (auto& buf) { b->process (buf); });

    std::vector<std::vector<float>> outA (2, std::vector<float> (static_cast<size_t> (0.6 * kRate), 0.0f));
    auto outB = outA;
    for (auto* c : { a.get(), b.get() })
        c->on = true;
    runBlocks (outA, 512, [&] (auto& buf) { a->process (buf); });
    runBlocks (outB, 512, [&] (auto& buf) { b->process (buf); });
    EXPECT_EQ (outA, outB);
    EXPECT_GT (std::abs (outA[0][1000]) + std::abs (outA[0][20000]), 0.0f); // the frozen tail resumes
}

TEST (FxChamberChannels, MonoGetsTheMidOfBothWetSidesAndLeavesChannelOneAlone)
{
    gravik::dsp::FxBoard board;
    auto& chamber = board.chamber;
    chamber.prepare (kRate, 512);
    chamber.setParams (0.5f, 0.5f, 1.0f, FxChamber::Plate);
    chamber.on = true;
    chamber.reset();
    board.setChannelMode (1, true, true);
    EXPECT_EQ (chamber.widthTarget, 0.0f);
    EXPECT_EQ (chamber.currentWidth(), 0.0f);

    // The mono wet signal equals the mid of a stereo run with width 0.
    auto stereo = makeChamber (FxChamber::Plate, 0.5f, 0.5f, false);
    stereo->setParams (0.5f, 0.5f, 1.0f, FxChamber::Plate);
    stereo->widthInitialised = false;
    stereo->setWidthTarget (0.0f);

    const auto noise = whiteNoise (24000, 0.4f, 23);
    std::vector<float> a = noise, spare = noise;
    float* ptrs[2] = { a.data(), spare.data() };
    juce::AudioBuffer<float> mono (ptrs, 1, 24000);
    chamber.process (mono);
    EXPECT_EQ (spare, noise);

    std::vector<std::vector<float>> st { noise, noise };
    runBlocks (st, 512, [&] (auto& b) { stereo->process (b); });
    for (size_t i = 0; i < noise.size(); i += 97)
    {
        ASSERT_NEAR (a[i], st[0][i], 1e-5f) << i;
        ASSERT_NEAR (st[0][i], st[1][i], 1e-5f) << i;
    }

    // A mono block glides the width to 0 even while the target says stereo.
    auto stale = makeChamber (FxChamber::Plate, 0.5f, 0.5f, false);
    stale->setParams (0.5f, 0.5f, 1.0f, FxChamber::Plate);
    ASSERT_EQ (stale->currentWidth(), 1.0f);
    std::vector<float> m = noise;
    float* mp[1] = { m.data() };
    juce::AudioBuffer<float> monoStale (mp, 1, 24000);
    stale->process (monoStale);
    EXPECT_EQ (stale->currentWidth(), 0.0f);
    for (size_t i = 14400; i < noise.size(); i += 97)
        ASSERT_NEAR (m[i], a[i], 1e-5f) << i;
}

TEST (FxChamberOnOff, OffAndFadedIsBitExact)
{
    auto chamber = makeChamber (FxChamber::Room, 0.5f, 0.5f, false);
    std::vector<std::vector<float>> x (2, whiteNoise (12000, 0.5f, 29));
    runBlocks (x, 512, [&] (auto& b) { chamber->process (b); });
    chamber->on = false;
    std::vector<std::vector<float>> fade (2, std::vector<float> (9600, 0.0f));
    runBlocks (fade, 512, [&] (auto& b) { chamber->process (b); });

    const auto probe = whiteNoise (4096, 0.5f, 31);
    std::vector<std::vector<float>> io { probe, probe };
    runBlocks (io, 512, [&] (auto& b) { chamber->process (b); });
    EXPECT_EQ (0, std::memcmp (io[0].data(), probe.data(), probe.size() * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (io[1].data(), probe.data(), probe.size() * sizeof (float)));
}

TEST (FxChamberBlend, FullWetFromThreeQuartersAndDryAlwaysAtUnity)
{
    // Wet part scales with the blend up to 0.75 and stays there.
    auto wetEnergy = [] (float blend)
    {
        auto chamber = makeChamber (FxChamber::Room, 0.3f, 0.5f, false);
        chamber->setParams (0.3f, 0.5f, blend, FxChamber::Room);
        const auto wet = wetImpulseResponse (*chamber, 0.5);
        double e = 0.0;
        for (float v : wet)
            e += static_cast<double> (v) * v;
        return std::sqrt (e);
    };
    const double full = wetEnergy (0.75f);
    EXPECT_NEAR (wetEnergy (1.0f) / full, 1.0, 1e-6);
    EXPECT_NEAR (wetEnergy (0.375f) / full, 0.5, 1e-3);
    EXPECT_EQ (wetEnergy (0.0f), 0.0);
}

TEST (FxChamberShimmer, BlocksLongerThanThePreparedSizeAreProcessedInChunks)
{
    // Prepared for 256-sample blocks, fed 1000-sample blocks: the chamber cuts
    // them into chunks and its output matches a run in short blocks, the
    // shimmer return of each chunk coming from earlier chunks only.
    auto longBlocks = makeChamber (FxChamber::Hall, 0.7f, 0.6f, true, 256);
    auto shortBlocks = makeChamber (FxChamber::Hall, 0.7f, 0.6f, true, 256);
    std::vector<std::vector<float>> a { whiteNoise (static_cast<int> (0.8 * kRate), 0.4f, 61), whiteNoise (static_cast<int> (0.8 * kRate), 0.4f, 62) };
    auto b = a;
    runBlocks (a, 1000, [&] (auto& buf) { longBlocks->process (buf); });
    runBlocks (b, 100, [&] (auto& buf) { shortBlocks->process (buf); });
    EXPECT_EQ (a[0], b[0]);
    EXPECT_EQ (a[1], b[1]);
}

namespace
{
using gravik::dsp::ChamberModulation;

struct ModulationCase
{
    double rate;
    int chunk;
};

class FxChamberModulation : public ::testing::TestWithParam<ModulationCase>
{
};

// The rotated phasors against the two sines they replace, over twelve
// seconds (eight wraps of the phase at 0.7 Hz) in the chamber's chunks: the
// phase advances exactly as before, and both modulations stay within 1e-9 of
// the sines (in units of the depth, itself 0.0006 s: under 3e-8 samples of
// delay at 48 kHz), jumps of the second one at the wraps included.
TEST_P (FxChamberModulation, MatchesTheTwoSinesAcrossChunksAndWraps)
{
    const auto [rate, chunk] = GetParam();
    const double step = gravik::dsp::kTwoPi * 0.7 / rate;
    const auto total = static_cast<long> (12.0 * rate);

    ChamberModulation modulator;
    double phase = 0.0, reference = 0.0;
    double worstFirst = 0.0, worstSecond = 0.0;
    int wraps = 0;
    for (long done = 0; done < total; done += chunk)
    {
        modulator.begin (phase, step);
        for (int i = 0; i < chunk; ++i)
        {
            double first = 0.0, second = 0.0;
            modulator.next (phase, first, second);
            reference += step;
            if (reference > gravik::dsp::kTwoPi)
            {
                reference -= gravik::dsp::kTwoPi;
                ++wraps;
            }
            ASSERT_EQ (phase, reference);
            worstFirst = std::max (worstFirst, std::abs (first - std::sin (reference)));
            worstSecond = std::max (worstSecond, std::abs (second - std::sin (1.37 * reference + 1.0)));
        }
    }
    EXPECT_EQ (wraps, 8);
    EXPECT_LT (worstFirst, 1.0e-9);
    EXPECT_LT (worstSecond, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (RatesAndChunks, FxChamberModulation,
                          ::testing::Values (ModulationCase { 48000.0, 512 }, ModulationCase { 44100.0, 64 },
                                             ModulationCase { 192000.0, 65536 }, ModulationCase { 48000.0, 1 }),
                          [] (const auto& info)
                          {
                              return std::to_string (static_cast<int> (info.param.rate)) + "Hz_chunk"
                                     + std::to_string (info.param.chunk);
                          });
} // namespace
