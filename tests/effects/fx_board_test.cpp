/*
 * Runs the echo, chamber and contour of an FxBoard, singly and chained, through extreme signals,
 * moving settings and odd buffers, and checks the samples that come out. makeBoard delivers a
 * prepared, reset and configured board, and processBoard sends a buffer through it in place, so
 * tails, fades and glides carry over from one run to the next within a test. No board is shared
 * between tests. FxRobustness repeats its tests for each row of kEffects, while the plain FxBoard
 * tests pin down reset, channel modes, bypass and the handling of settings.
 */
#include "FxBoard.h"
#include "alloc_counter.h"
#include "fx_measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using gravik::dsp::FxBoard;
using namespace fxtest;

namespace
{
// Also serves as a sample count: a buffer of kRate samples lasts one second, one of 0.5 * kRate
// half a second.
constexpr double kRate = 48000.0;

// A board prepared like the processor does it, every effect on with audible
// settings; `which` selects the effects that are switched on (bit 0 echo,
// bit 1 chamber, bit 2 contour).
std::unique_ptr<FxBoard> makeBoard (int which, bool shimmer, int block = 512)
{
    auto board = std::make_unique<FxBoard>();
    board->echo.prepare (kRate, block);
    board->chamber.prepare (kRate, block);
    board->contour.prepare (kRate, block);
    board->reset();

    // An effect that is switched off still gets its full settings, so rows of kEffects differ only
    // in the on flags and the shimmer.
    board->echo.on = (which & 1) != 0;
    board->echo.sync = false;
    board->echo.setTime (0.1f);
    board->echo.setFeedback (0.9f);
    board->echo.setMix (0.5f);
    board->echo.updateTone (0.3f);

    board->chamber.on = (which & 2) != 0;
    board->chamber.setShimmer (shimmer);
    board->chamber.setParams (0.6f, 0.7f, 0.6f, 2);

    board->contour.on = (which & 4) != 0;
    // One gain per band, mixing boosts, cuts and untouched bands, with neighbours as far apart as
    // 9 and -12.
    const float gains[] = { 6, -3, 0, 9, -12, 4, 0, 12, -6, 3 };
    for (int b = 0; b < 10; ++b)
        board->contour.setBandGain (b, gains[b]);

    // Has to follow reset(): the first channel mode after a reset takes hold at once, whereas a
    // later one would leave the board gliding during the first blocks of a test.
    board->setChannelMode (2, true, true);
    return board;
}

// Chains the effects in place, so the chamber hears the echo's output and the contour hears both.
// The on flags are not looked at here; a switched-off effect is called as well and has to pass the
// signal on by itself.
void processBoard (FxBoard& board, juce::AudioBuffer<float>& buffer)
{
    board.echo.process (buffer);
    board.chamber.process (buffer);
    board.contour.process (buffer);
}

// The bound is inclusive. The isfinite test is needed for NaN, which compares false against any
// bound and would otherwise slip through; an empty signal passes.
bool allFinite (const std::vector<std::vector<float>>& x, float bound)
{
    for (const auto& ch : x)
        for (float v : ch)
            if (! std::isfinite (v) || std::abs (v) > bound)
                return false;
    return true;
}

// Zeros and normal values do not count, so a tail that has reached exact zero passes.
bool anySubnormal (const std::vector<std::vector<float>>& x)
{
    for (const auto& ch : x)
        for (float v : ch)
            if (std::fpclassify (v) == FP_SUBNORMAL)
                return true;
    return false;
}

// One parameter row. The name becomes the suffix of the test name, so it must be unique and hold
// only letters, digits and underscores.
struct Effect
{
    const char* name;
    int which;
    bool shimmer;
};

// The chamber appears twice because the shimmer adds a path of its own; 7 = 1 + 2 + 4 switches on
// the whole chain.
const Effect kEffects[] = {
    { "echo", 1, false },
    { "chamber", 2, false },
    { "chamber_shimmer", 2, true },
    { "contour", 4, false },
    { "board", 7, true },
};
} // namespace

class FxRobustness : public ::testing::TestWithParam<Effect>
{
};

// Compares with exact zero, so even a tiny offset or noise floor fails. ASSERT stops at the first
// bad sample instead of reporting up to 96000 of them.
TEST_P (FxRobustness, SilenceStaysExactlySilent)
{
    auto board = makeBoard (GetParam().which, GetParam().shimmer);
    std::vector<std::vector<float>> x (2, std::vector<float> (static_cast<size_t> (kRate), 0.0f));
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    for (const auto& ch : x)
        for (float v : ch)
            ASSERT_EQ (v, 0.0f);
}

TEST_P (FxRobustness, DenormalInputLeavesNoDenormalTail)
{
    auto board = makeBoard (GetParam().which, GetParam().shimmer);
    auto tiny = whiteNoise (static_cast<int> (0.5 * kRate), 1.0e-38f, 41);
    // Every seventh sample becomes a small multiple of the smallest subnormal: i = 7 gives 7 times
    // it, i = 105 gives 5 times, i = 0 gives zero. The 1.0e-38 used for the noise already lies
    // below the smallest normal float, about 1.18e-38.
    for (size_t i = 0; i < tiny.size(); i += 7)
        tiny[i] = std::numeric_limits<float>::denorm_min() * static_cast<float> (i % 100);
    std::vector<std::vector<float>> x { tiny, tiny };
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    EXPECT_TRUE (allFinite (x, 1.0f));

    // The same board now gets silence, so whatever comes out stems from its own state. Subnormals
    // are looked for only here, as the first run had them in its input.
    std::vector<std::vector<float>> tail (2, std::vector<float> (static_cast<size_t> (0.5 * kRate), 0.0f));
    runBlocks (tail, 512, [&] (auto& b) { processBoard (*board, b); });
    EXPECT_FALSE (anySubnormal (tail));
}

TEST_P (FxRobustness, DcSettlesAndStaysBounded)
{
    auto board = makeBoard (GetParam().which, GetParam().shimmer);
    std::vector<std::vector<float>> x (2, std::vector<float> (static_cast<size_t> (3 * kRate), 0.5f));
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    EXPECT_TRUE (allFinite (x, 8.0f));
    // The echo and the chamber only add band-limited repeats, which carry no
    // DC: over the last half second the output averages to the DC itself,
    // scaled by the contour's DC gain (its make-up).
    const double dcGain = (GetParam().which & 4) != 0 ? board->contour.makeupGain() : 1.0;
    for (const auto& ch : x)
    {
        // Summed in double, so rounding over 24000 values stays far below the 1e-3 tolerance.
        double mean = 0.0;
        for (size_t i = ch.size() - 24000; i < ch.size(); ++i)
            mean += ch[i];
        mean /= 24000.0;
        EXPECT_NEAR (mean, 0.5 * dcGain, 1e-3);
    }
}

TEST_P (FxRobustness, FullScaleNoiseStaysFiniteAndBounded)
{
    auto board = makeBoard (GetParam().which, GetParam().shimmer);
    board->echo.setFeedback (1.0f); // 0.99, the saturation has to hold it
    std::vector<std::vector<float>> x { whiteNoise (static_cast<int> (3 * kRate), 1.0f, 43),
                                        whiteNoise (static_cast<int> (3 * kRate), 1.0f, 44) };
    // Puts full-scale spikes of alternating sign on top of the noise: +1 at sample 0, -1 at 50, +1
    // at 100. Both channels get them at the same positions.
    for (auto& ch : x)
        for (size_t i = 0; i < ch.size(); i += 50)
            ch[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    EXPECT_TRUE (allFinite (x, 10.0f));
}

TEST_P (FxRobustness, ProcessingAndSettingsDoNotAllocate)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    auto board = makeBoard (GetParam().which, GetParam().shimmer);
    std::vector<std::vector<float>> x { whiteNoise (static_cast<int> (kRate), 0.5f, 45), whiteNoise (static_cast<int> (kRate), 0.5f, 46) };
    float* ptrs[2] = { x[0].data(), x[1].data() };

    // Counting starts here, after the board, the noise and the pointers exist, so that only
    // settings and processing fall within the scope.
    kelpwire::test::AllocationScope scope;
    int block = 0;
    // Runs 93 whole blocks (93 x 512 = 47616) and leaves the last 384 samples untouched, so every
    // view has the full prepared size.
    for (int start = 0; start + 512 <= static_cast<int> (kRate); start += 512, ++block)
    {
        // The processor's per-block settings, moving every few blocks.
        const float t = static_cast<float> (block % 7) / 7.0f;
        board->echo.setTempo (100.0 + block);
        board->echo.sync = (block / 20) % 2 == 0;
        board->echo.setTime (t);
        board->echo.setFeedback (t);
        board->echo.setMix (t);
        board->echo.updateTone (t);
        // In a shimmer row the shimmer is on for blocks 0 to 29, off for 30 to 59 and so on, so
        // switching it in both directions is counted too; in the other rows it stays off.
        board->chamber.setShimmer ((block / 30) % 2 == 0 ? GetParam().shimmer : false);
        board->chamber.setParams (t, 1.0f - t, t, block % 4);
        board->contour.setCabinet (block % 2 == 0);
        // The gain follows t from -6 at t = 0 to about 4.3 at t = 6/7. Bands repeat every 10
        // blocks and t every 7, so a band meets a different gain on each visit until block 70.
        board->contour.setBandGain (block % 10, 12.0f * (t - 0.5f));
        board->setChannelMode (2, block % 3 != 0, true);

        float* blockPtrs[2] = { ptrs[0] + start, ptrs[1] + start };
        juce::AudioBuffer<float> view (blockPtrs, 2, 512);
        processBoard (*board, view);
    }
    // Bypassing and the first block after it belong to the counted span as well. That block reuses
    // the start of x, which already holds processed samples.
    board->bypassAll();
    juce::AudioBuffer<float> last (ptrs, 2, 512);
    processBoard (*board, last);
    EXPECT_EQ (scope.count(), 0u);
}

TEST_P (FxRobustness, BlockSplitInvariance)
{
    // Every effect works sample by sample (the shimmer's queue only moves data
    // between chunks of the prepared block size), so the way a signal is cut
    // into blocks no larger than that size does not change the output.
    auto whole = makeBoard (GetParam().which, GetParam().shimmer);
    auto split = makeBoard (GetParam().which, GetParam().shimmer);
    std::vector<std::vector<float>> a { whiteNoise (static_cast<int> (kRate), 0.5f, 47), whiteNoise (static_cast<int> (kRate), 0.5f, 48) };
    // Copied before the first run, because processing overwrites a.
    auto b = a;
    runBlocks (a, 512, [&] (auto& buf) { processBoard (*whole, buf); });
    // The sizes run from a single sample to the full 512 and mostly fall off the 512 grid, but
    // none exceeds the prepared size. The comparison below is exact, without a tolerance.
    runSplit (b, { 1, 511, 37, 300, 512, 64, 129, 2 }, [&] (auto& buf) { processBoard (*split, buf); });
    EXPECT_EQ (a[0], b[0]);
    EXPECT_EQ (a[1], b[1]);
}

INSTANTIATE_TEST_SUITE_P (Effects, FxRobustness, ::testing::ValuesIn (kEffects), [] (const auto& info) { return std::string (info.param.name); });

TEST (FxBoard, EmptyBlocksAndMissingChannelsAreHarmless)
{
    auto board = makeBoard (7, true);
    // Covers both ways of being empty: two channels without samples, then 64 samples without
    // channels. The ordinary run afterwards shows that the board still works.
    juce::AudioBuffer<float> empty (2, 0);
    processBoard (*board, empty);
    juce::AudioBuffer<float> none (0, 64);
    processBoard (*board, none);
    std::vector<std::vector<float>> x (2, std::vector<float> (1024, 0.0f));
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    EXPECT_TRUE (allFinite (x, 1.0f));
}

TEST (FxBoard, ResetSilencesEveryTail)
{
    auto board = makeBoard (7, true);
    std::vector<std::vector<float>> x (2, whiteNoise (static_cast<int> (kRate), 0.5f, 51));
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    // With the echo's feedback at 0.9 and the chamber ringing, the second of noise leaves long
    // tails. Any sample left in a line after the reset would surface in the second of silence that
    // follows.
    board->reset();
    board->setChannelMode (2, true, true);
    std::vector<std::vector<float>> silence (2, std::vector<float> (static_cast<size_t> (kRate), 0.0f));
    runBlocks (silence, 512, [&] (auto& b) { processBoard (*board, b); });
    for (const auto& ch : silence)
        for (float v : ch)
            ASSERT_EQ (v, 0.0f);
}

TEST (FxBoard, ChannelModeRules)
{
    struct Row
    {
        int channels;
        bool echoStereo, pingPong, chamberStereo;
        bool stereoFlag;
        float pingTarget, widthTarget;
    };
    // Ping-pong needs the echo's stereo, its own switch and at least two channels. With three
    // channels the echo stays stereo while the chamber's width drops to 0, so the width asks for
    // exactly two.
    const Row rows[] = {
        { 2, true, true, true, true, 1.0f, 1.0f },
        { 2, true, false, true, true, 0.0f, 1.0f },
        { 2, false, true, false, false, 0.0f, 0.0f },
        { 3, true, true, false, true, 1.0f, 0.0f },
        { 1, true, true, true, false, 0.0f, 0.0f },
    };
    for (const auto& r : rows)
    {
        FxBoard board;
        board.echo.prepare (kRate, 64);
        board.chamber.prepare (kRate, 64);
        board.contour.prepare (kRate, 64);
        board.reset();
        // Set before setChannelMode, which works the switch into pingPongTarget.
        board.echo.pingPong = r.pingPong;
        board.setChannelMode (r.channels, r.echoStereo, r.chamberStereo);
        EXPECT_EQ (board.echo.stereo, r.stereoFlag);
        EXPECT_EQ (board.echo.pingPongTarget, r.pingTarget);
        EXPECT_EQ (board.chamber.widthTarget, r.widthTarget);
        // The first targets after a reset are taken at once ...
        EXPECT_EQ (board.echo.currentPingPong(), r.pingTarget);
        EXPECT_EQ (board.chamber.currentWidth(), r.widthTarget);
        // ... later ones are glided to while processing.
        board.setChannelMode (r.channels, ! r.echoStereo, ! r.chamberStereo);
        // No block has been processed since the change, so the current values must still be the
        // old ones although the modes were inverted.
        EXPECT_EQ (board.echo.currentPingPong(), r.pingTarget);
        EXPECT_EQ (board.chamber.currentWidth(), r.widthTarget);
    }
}

TEST (FxBoard, BypassFadesEveryEffectOutToABitExactPassThrough)
{
    auto board = makeBoard (7, true);
    std::vector<std::vector<float>> x (2, whiteNoise (static_cast<int> (0.5 * kRate), 0.5f, 53));
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    board->bypassAll();
    // 0.2 s of silence gives the fades time to finish. Without it the probe would still carry some
    // of the effects' output and could not match exactly.
    std::vector<std::vector<float>> fade (2, std::vector<float> (static_cast<size_t> (0.2 * kRate), 0.0f));
    runBlocks (fade, 512, [&] (auto& b) { processBoard (*board, b); });
    const auto probe = whiteNoise (8192, 0.5f, 55);
    std::vector<std::vector<float>> io { probe, probe };
    runBlocks (io, 512, [&] (auto& b) { processBoard (*board, b); });
    EXPECT_EQ (io[0], probe);
    EXPECT_EQ (io[1], probe);
}

TEST (FxBoard, SettingsThatAreNotNumbersAreIgnored)
{
    auto board = makeBoard (7, true);
    // Taken before the bad values go in, so the checks below can demand exactly the same numbers
    // afterwards.
    const float delay = board->echo.delayTarget;
    const float feedback = board->echo.feedbackTarget;
    const float decay = board->chamber.decayTime();
    const float makeup = board->contour.makeupGain();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    board->echo.setTime (nan);
    board->echo.setTime (inf);
    board->echo.setFeedback (nan);
    board->echo.setMix (nan);
    board->echo.updateTone (nan);
    board->echo.updateTone (-inf);
    board->echo.setTempo (std::numeric_limits<double>::infinity());
    board->chamber.setParams (nan, nan, nan, 2);
    board->contour.setBandGain (3, nan);

    EXPECT_EQ (board->echo.delayTarget, delay);
    EXPECT_EQ (board->echo.feedbackTarget, feedback);
    EXPECT_EQ (board->chamber.decayTime(), decay);
    EXPECT_EQ (board->contour.makeupGain(), makeup);

    // A feedback of +inf is a (clamped) number: full feedback.
    board->echo.setFeedback (inf);
    EXPECT_FLOAT_EQ (board->echo.feedbackTarget, 0.99f);

    // Mix and tone are not read back above; a NaN that had got into them would show in this
    // output.
    std::vector<std::vector<float>> x (2, whiteNoise (static_cast<int> (kRate), 0.5f, 57));
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    EXPECT_TRUE (allFinite (x, 10.0f));

    // Even a broken delay target written straight into the echo keeps its
    // reads inside the line.
    board->echo.delayTarget = nan;
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
    board->echo.delayTarget = 1.0e12f;
    runBlocks (x, 512, [&] (auto& b) { processBoard (*board, b); });
}
