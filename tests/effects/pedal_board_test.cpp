/*
 * Tests that the pedal board runs its seven pedals in the order set by the chain code: pedals
 * named by a slot first, then the others in index order. The ordering tests use a second board as
 * reference, calling its pedals one by one in the expected order on an equal input block and
 * comparing the results sample for sample. Both boards need the same settings, on flags and block
 * history, because pedals carry state between blocks. The other tests cover bypass, pedal indices,
 * reset counts and allocation.
 */
#include "effects/PedalBoard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc_counter.h"

using gravik::dsp::PedalBoard;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Every pedal set away from its defaults, so each one leaves its own mark.
void setUp (PedalBoard& board, bool allOn)
{
    // Prepare comes first because the parameter calls design for the prepared rate.
    board.prepare (kRate, kBlock);
    board.dariva.setParams (0.7f, 0.4f, 0.6f, 0.9f, true);
    board.rivuv.setParams (0.6f, 0.55f, 0.7f, 0.8f, false);
    board.durod.setParams (0.8f, 0.3f, 0.2f, 0.75f, true);
    board.zired.setParams (0.65f, 0.6f, 0.35f, 0.7f, 0.85f, false);
    board.grimmock.applyParams (0.55f, 0.45f, 0.65f);
    board.rz4.setParams (0.75f, 0.5f, 0.6f, 0.4f, true);
    board.zoroz.setParams (0.7f, 0.35f, 0.6f, 0.9f, true, false);
    for (int i = 0; i < PedalBoard::kNumPedals; ++i)
        board.pedal (i).on = allOn;
}

// A plucked two-note chord, different on each side.
juce::AudioBuffer<float> guitar (int block, int channels)
{
    juce::AudioBuffer<float> b (channels, kBlock);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < kBlock; ++i)
        {
            // Time runs on across blocks: block 1 starts at sample 256, so consecutive calls join
            // up without a jump.
            const double t = (double) (block * kBlock + i) / kRate;
            const double env = 0.4 * std::exp (-t * 3.0);
            b.setSample (ch, i, (float) (env * (std::sin (2.0 * M_PI * 110.0 * t + ch) + 0.6 * std::sin (2.0 * M_PI * 164.8 * t))));
        }
    return b;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The shape check keeps the loops below inside both buffers. Samples must then match exactly,
    // with no tolerance, and a NaN on either side counts as a difference.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

struct ChainCase
{
    const char* what;
    // One hex digit per slot, slot 1 in the lowest; digits 1 to 7 name pedal index digit - 1.
    int chainCode;
    std::array<int, 7> order; // pedal indices in the order they must run
};

// For 0x7003 the digits from slot 1 up are 3, 0, 0, 7, giving pedals 2 and 6, then the unnamed 0,
// 1, 3, 4, 5. Digits 0 and 8 to F, and repeats, leave a slot empty. Codes outside 0 to 0xFFFF end
// up as an empty chain, which is plain index order.
const ChainCase kChainCases[] = {
    { "default: Dariva alone in slot 1", PedalBoard::kDefaultChainCode, { 0, 1, 2, 3, 4, 5, 6 } },
    { "Zoroz, RZ-4, Grimmock, Zired", 0x4567, { 6, 5, 4, 3, 0, 1, 2 } },
    { "first four reversed", 0x1234, { 3, 2, 1, 0, 4, 5, 6 } },
    { "newer pedals first", 0x1765, { 4, 5, 6, 0, 1, 2, 3 } },
    { "repeats leave slots empty", 0x3131, { 0, 2, 1, 3, 4, 5, 6 } },
    { "one pedal in every slot", 0x2222, { 1, 0, 2, 3, 4, 5, 6 } },
    { "empty slots in between", 0x7003, { 2, 6, 0, 1, 3, 4, 5 } },
    { "slot 1 empty", 0x0050, { 4, 0, 1, 2, 3, 5, 6 } },
    { "digits 8 and above", 0x9A7F, { 6, 0, 1, 2, 3, 4, 5 } },
    { "all digits out of range", 0x8888, { 0, 1, 2, 3, 4, 5, 6 } },
    { "empty chain", 0, { 0, 1, 2, 3, 4, 5, 6 } },
    { "negative code", -0x4567, { 0, 1, 2, 3, 4, 5, 6 } },
    { "code above 65535", 0x17654, { 0, 1, 2, 3, 4, 5, 6 } },
};
} // namespace

// The board against the same pedals chained by hand in the expected order,
// all seven on so that every order change shows in the sound.
TEST (PedalBoard, RunsSlotsFirstThenTheRestInIndexOrder)
{
    for (const auto& c : kChainCases)
    {
        SCOPED_TRACE (c.what);
        // Fresh boards for each case keep filter and fade state from leaking into the next one.
        PedalBoard board, byHand;
        setUp (board, true);
        setUp (byHand, true);
        board.chainCode = c.chainCode;

        for (int block = 0; block < 4; ++block)
        {
            auto a = guitar (block, 2);
            auto b = guitar (block, 2);
            board.process (a);
            for (const int index : c.order)
                byHand.pedal (index).process (b);
            ASSERT_TRUE (identical (a, b)) << "block " << block;
        }
    }
}

// The order really matters: the same pedals in index order sound different
// from the chained order (so the test above cannot pass by accident).
TEST (PedalBoard, OrderChangesTheSound)
{
    PedalBoard board, indexOrder;
    setUp (board, true);
    setUp (indexOrder, true);
    board.chainCode = 0x4567;
    auto a = guitar (0, 2);
    auto b = guitar (0, 2);
    board.process (a);
    // This board keeps the default code, which puts pedal 0 first and the rest after it, so it
    // runs in index order 0 to 6.
    indexOrder.process (b);
    EXPECT_FALSE (identical (a, b));
}

// With only the chain's pedals on, as the plug-in runs it, and the chain
// changing from block to block, the board still matches the hand-made chain.
TEST (PedalBoard, FollowsChainChangesBetweenBlocks)
{
    PedalBoard board, byHand;
    setUp (board, false);
    setUp (byHand, false);
    // The block counter and both boards live across all cases, so signal and pedal state carry
    // over each chain change.
    int block = 0;
    for (const auto& c : kChainCases)
    {
        SCOPED_TRACE (c.what);
        const auto slots = PedalBoard::slotsFromChainCode (c.chainCode);
        for (int i = 0; i < PedalBoard::kNumPedals; ++i)
        {
            // A pedal is on exactly when a slot names it, and both boards must get the same flags.
            const bool inChain = std::find (slots.begin(), slots.end(), i) != slots.end();
            board.pedal (i).on = inChain;
            byHand.pedal (i).on = inChain;
        }
        board.chainCode = c.chainCode;
        for (int k = 0; k < 2; ++k, ++block)
        {
            auto a = guitar (block, 2);
            auto b = guitar (block, 2);
            board.process (a);
            // All seven pedals are called, even those now off, because a pedal that has left the
            // chain is still fading out. Two blocks last about 10.7 ms, much less than the 92 ms
            // or so a fade takes.
            for (const int index : c.order)
                byHand.pedal (index).process (b);
            ASSERT_TRUE (identical (a, b)) << "block " << block;
        }
    }
}

TEST (PedalBoard, AllOffPassesTheBlockUnchanged)
{
    for (const int code : { 0, PedalBoard::kDefaultChainCode, 0x4567 })
    {
        PedalBoard board;
        // The pedals have never been on since prepare, so their crossfades rest at 0 and no
        // fade-out can colour the block.
        setUp (board, false);
        board.chainCode = code;
        auto a = guitar (0, 2);
        const auto dry = guitar (0, 2);
        board.process (a);
        EXPECT_TRUE (identical (a, dry)) << code;

        auto mono = guitar (1, 1);
        const auto monoDry = guitar (1, 1);
        board.process (mono);
        EXPECT_TRUE (identical (mono, monoDry)) << code;
    }
}

// Board index order: the pedal types and their oversampling factors.
TEST (PedalBoard, PedalsInBoardIndexOrder)
{
    PedalBoard board;
    board.prepare (kRate, kBlock);
    // Factors alone can't tell all pedals apart, since indices 0, 3, 4 and 5 share a factor of 4;
    // the identity checks below settle those.
    const int factors[] = { 4, 8, 8, 4, 4, 4, 8 };
    for (int i = 0; i < PedalBoard::kNumPedals; ++i)
        EXPECT_EQ (board.pedal (i).getOversamplingFactor(), factors[i]) << i;

    EXPECT_EQ (&board.pedal (0), &board.dariva);
    EXPECT_EQ (dynamic_cast<gravik::dsp::PedalGrimmock*> (&board.pedal (0)), nullptr);
    EXPECT_NE (dynamic_cast<gravik::dsp::PedalSnarl*> (&board.pedal (1)), nullptr);
    EXPECT_NE (dynamic_cast<gravik::dsp::PedalHyper*> (&board.pedal (2)), nullptr);
    EXPECT_NE (dynamic_cast<gravik::dsp::PedalChaos*> (&board.pedal (3)), nullptr);
    EXPECT_NE (dynamic_cast<gravik::dsp::PedalGrimmock*> (&board.pedal (4)), nullptr);
    EXPECT_NE (dynamic_cast<gravik::dsp::PedalRz4*> (&board.pedal (5)), nullptr);
    EXPECT_NE (dynamic_cast<gravik::dsp::PedalZoroz*> (&board.pedal (6)), nullptr);

    EXPECT_EQ (PedalBoard().chainCode, PedalBoard::kDefaultChainCode);
}

TEST (PedalBoard, ResetCountsEveryPedal)
{
    PedalBoard board;
    board.prepare (kRate, kBlock);
    // Counts are taken after prepare, so only the explicit reset is measured, and it must add
    // exactly one per pedal.
    std::array<std::uint64_t, 7> before {};
    for (int i = 0; i < 7; ++i)
        before[(size_t) i] = board.pedal (i).resetCount;
    board.reset();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (board.pedal (i).resetCount, before[(size_t) i] + 1) << i;
}

TEST (PedalBoard, ProcessingAllocatesNothing)
{
    KELPWIRE_REQUIRE_ALLOCATION_COUNTER();
    PedalBoard board;
    setUp (board, true);
    auto stereo = guitar (0, 2);
    auto mono = guitar (1, 1);
    // A new JUCE buffer has undefined contents, so it is cleared. Its 100 samples exercise a block
    // below the prepared 256.
    juce::AudioBuffer<float> shorter (2, 100);
    shorter.clear();

    // Counting starts once the board and buffers exist, because building them allocates.
    kelpwire::test::AllocationScope scope;
    for (const auto& c : kChainCases)
    {
        board.chainCode = c.chainCode;
        board.process (stereo);
        board.process (mono);
        board.process (shorter);
    }
    // Switching a running pedal off brings its fade-out under the allocation check too.
    board.pedal (3).on = false;
    board.process (stereo);
    EXPECT_EQ (scope.count(), 0u);
}
