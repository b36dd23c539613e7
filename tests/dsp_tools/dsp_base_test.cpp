/*
 * Checks the buffer handling that the DSP and History base classes give their subclasses. Two
 * small subclasses open it up: Passthrough copies its input and exposes the output buffers and
 * pointer array, and RunningSum adds up a window of past samples. The tests cover when the pointer
 * array is kept or replaced, the messages of the exceptions thrown on misuse, and a long stream in
 * uneven blocks whose sums are compared with ones taken straight from the signal.
 */
#include "dsp_tools/dsp.h"
#include "dsp_tools/noise_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Exposes the base's buffer management.
class Passthrough : public dsp::DSP
{
public:
    float** Process (float** inputs, std::size_t numChannels, std::size_t numFrames) override
    {
        _PrepareBuffers (numChannels, numFrames);
        for (std::size_t c = 0; c < numChannels; ++c)
            std::copy (inputs[c], inputs[c] + numFrames, mOutputs[c].data());
        return _GetPointers();
    }
    using DSP::_AllocateOutputPointers;
    using DSP::_GetPointers;
    using DSP::_ResizePointers;
    const std::vector<std::vector<float>>& outputs() const { return mOutputs; }
    float** rawPointers() const { return mOutputPointers.get(); }
};

// Sum of the current sample and the `lookBack` samples before it.
class RunningSum : public dsp::History
{
public:
    explicit RunningSum (std::size_t lookBack) { mHistoryRequired = lookBack; }

    float** Process (float** inputs, std::size_t numChannels, std::size_t numFrames) override
    {
        // The order matters: the block has to be in the history before the sums read it, and the
        // index moves on only after them.
        _UpdateHistory (inputs, numChannels, numFrames);
        _PrepareBuffers (1, numFrames);
        for (std::size_t s = 0; s < numFrames; ++s)
        {
            // mHistoryIndex marks the block's first sample, so at - k reaches into earlier blocks
            // when k is greater than s.
            const std::size_t at = mHistoryIndex + s;
            float sum = 0.0f;
            for (std::size_t k = 0; k <= mHistoryRequired; ++k)
                sum += mHistory[at - k];
            mOutputs[0][s] = sum;
        }
        _AdvanceHistoryIndex (numFrames);
        return _GetPointers();
    }
    std::size_t capacity() const { return mHistory.size(); }
};

template <typename F>
std::string thrownMessage (F&& f)
{
    // Exceptions of other types aren't caught here and would fail the test by themselves.
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<nothing thrown>";
}
} // namespace

TEST (DspBase, PrepareSizesBuffersAndPointerArray)
{
    Passthrough p;
    EXPECT_EQ (p.rawPointers(), nullptr);
    p._PrepareBuffers (2, 64);
    ASSERT_EQ (p.outputs().size(), 2u);
    EXPECT_EQ (p.outputs()[1].size(), 64u);
    EXPECT_EQ (p.GetOutputPointersSize(), 2u);
    float** ptrs = p._GetPointers();
    EXPECT_EQ (ptrs[0], p.outputs()[0].data());
    EXPECT_EQ (ptrs[1], p.outputs()[1].data());

    // Frames only: the pointer array is kept.
    p._PrepareBuffers (2, 16);
    EXPECT_EQ (p.rawPointers(), ptrs);
    EXPECT_EQ (p.outputs()[0].size(), 16u);

    // Channels: the array is replaced.
    p._PrepareBuffers (3, 16);
    EXPECT_EQ (p.GetOutputPointersSize(), 3u);
    EXPECT_EQ (p.outputs()[2].size(), 16u);

    // Same length requested: no new array.
    float** before = p.rawPointers();
    p._ResizePointers (3);
    EXPECT_EQ (p.rawPointers(), before);
    p._ResizePointers (5);
    EXPECT_EQ (p.GetOutputPointersSize(), 5u);
}

TEST (DspBase, MisuseIsReportedWithItsMessage)
{
    struct Case
    {
        const char* what;
        std::function<void()> action;
        const char* message;
    };
    const Case cases[] = {
        { "pointers never allocated", [] { Passthrough p; p._GetPointers(); }, "Output pointers not allocated!" },
        { "no channels at all",
          []
          {
              // With zero channels the copy loop never touches the null inputs.
              Passthrough p;
              p.Process (nullptr, 0, 16);
          },
          "Output pointers not allocated!" },
        { "channel buffers without frames",
          []
          {
              Passthrough p;
              p._PrepareBuffers (2, 0);
              p._GetPointers();
          },
          "Output buffer not allocated!" },
        { "a gain stage given no frames",
          []
          {
              dsp::noise_gate::Gain g;
              float x = 0.0f;
              // Both channels can share one float because there are no frames to read.
              float* ptrs[2] = { &x, &x };
              g.Process (ptrs, 2, 0);
          },
          "Output buffer not allocated!" },
        { "allocating over an existing array",
          []
          {
              Passthrough p;
              p._PrepareBuffers (1, 8);
              p._AllocateOutputPointers (4);
          },
          "Tried to re-allocate over non-null mOutputPointers" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (thrownMessage (c.action), c.message) << c.what;
}

TEST (DspHistory, LooksBackAcrossBlocksAndRewinds)
{
    const std::size_t lookBack = 7;
    RunningSum sum (lookBack);
    std::vector<float> signal (5000);
    // On a ramp, a window shifted by one sample gives a different sum. The sums stay whole numbers
    // far below 2^24, at most eight values of up to 5000, so the floats can be compared exactly.
    std::iota (signal.begin(), signal.end(), 1.0f);

    std::size_t pos = 0;
    std::size_t step = 0;
    // 5000 samples are several times the expected capacity of 1280, so the history has to rewind
    // on the way, between blocks of different lengths.
    const std::size_t blocks[] = { 3, 64, 1, 17, 128, 5 };
    while (pos < signal.size())
    {
        const std::size_t n = std::min (blocks[step++ % 6], signal.size() - pos);
        float* in = signal.data() + pos;
        const float* out = sum.Process (&in, 1, n)[0];
        for (std::size_t s = 0; s < n; ++s)
        {
            float expected = 0.0f;
            // Samples before the start are left out, so the history has to read as zero there: at
            // position 2 the sum is 3 + 2 + 1 = 6.
            for (std::size_t k = 0; k <= lookBack; ++k)
                if (pos + s >= k)
                    expected += signal[pos + s - k];
            ASSERT_EQ (out[s], expected) << pos + s;
        }
        pos += n;
    }
    // The buffer stayed at ten times the largest block, however long the stream.
    EXPECT_EQ (sum.capacity(), 10u * 128u);

    // inputs is null, so the channel count has to be rejected before inputs is read.
    EXPECT_EQ (thrownMessage ([&] { sum.Process (nullptr, 0, 4); }), "Zero channels?");
}
