/*
 * Checks the base model class directly and through a subclass that records the sizes the base
 * hands it, then the input history buffer and the lookup of the slimmable interface. The recording
 * model passes its calls on to the base unless told to throw, so a test sees both the calls and
 * the state they leave. The main path is Reset, which sets the block size and then, if a flag asks
 * for it, runs silence through process. That flag's default is kept per thread, so a test that
 * changes it does so within a scope.
 */
#include "nam/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// A model that counts what the base class makes it do.
class CountingDSP : public nam::DSP
{
public:
    CountingDSP (int prewarmSamples, int inputs = 1, int outputs = 1) : nam::DSP (inputs, outputs, 48000.0), samples (prewarmSamples) {}
    int GetPrewarmSamples() override { return samples; }
    void process (float** in, float** out, int n) override
    {
        frames.push_back (n);
        nam::DSP::process (in, out, n);
    }
    // The size is recorded before the throw, and the throw comes before the base is called, so a
    // failed call leaves the base's old size in place.
    void SetMaxBufferSize (int size) override
    {
        sizes.push_back (size);
        if (throwOnSize)
            throw std::runtime_error ("cannot size");
        nam::DSP::SetMaxBufferSize (size);
    }
    int samples;
    bool throwOnSize = false;
    std::vector<int> frames;
    std::vector<int> sizes;
};

TEST (ModelInterface, ChannelCountsMustBePositive)
{
    for (auto [in, out] : { std::pair { 0, 1 }, { 1, 0 }, { -1, 1 }, { 1, -3 } })
    {
        try
        {
            nam::DSP model (in, out, 48000.0);
            ADD_FAILURE() << in << " in, " << out << " out was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Channel counts must be positive");
        }
    }
}

TEST (ModelInterface, BaseProcessPassesMatchingChannelsAndClearsExtraOutputs)
{
    std::vector<float> a { 1, 2, 3, 4 }, b { 5, 6, 7, 8 }, out0 (4, -1.0f), out1 (4, -1.0f);

    nam::DSP oneToTwo (1, 2, 48000.0);
    float* in1[] = { a.data() };
    float* outs[] = { out0.data(), out1.data() };
    oneToTwo.process (in1, outs, 4);
    EXPECT_EQ (out0, a);
    EXPECT_EQ (out1, std::vector<float> (4, 0.0f));

    nam::DSP twoToOne (2, 1, 48000.0);
    float* in2[] = { a.data(), b.data() };
    std::fill (out0.begin(), out0.end(), -1.0f);
    twoToOne.process (in2, outs, 4);
    EXPECT_EQ (out0, a);

    // In place, and zero or negative frame counts.
    twoToOne.process (in2, in2, 4);
    EXPECT_EQ (a, (std::vector<float> { 1, 2, 3, 4 }));
    std::fill (out1.begin(), out1.end(), -1.0f);
    // Neither count may write anything: a call with frames would clear out1, which has to keep its
    // -1.
    oneToTwo.process (in1, outs, 0);
    oneToTwo.process (in1, outs, -2);
    EXPECT_EQ (out1, std::vector<float> (4, -1.0f));
}

TEST (ModelInterface, PrewarmRunsWholeBlocksOfSilence)
{
    struct Case
    {
        int maxBuffer;
        int prewarmSamples;
        std::vector<int> expectedCalls;
        int expectedMax;
    };
    // The sample count is rounded up to whole blocks: 10000 at 4096 takes 3 calls, 100 at 64 takes
    // 2 and 64 at 64 just 1. With no block size set, prewarm sets 4096, even when there are no
    // samples to run. A negative count runs nothing.
    const Case cases[] = {
        { 0, 10000, { 4096, 4096, 4096 }, 4096 },
        { 64, 100, { 64, 64 }, 64 },
        { 64, 64, { 64 }, 64 },
        { 0, 0, {}, 4096 },
        { 32, -5, {}, 32 },
        { 1, 3, { 1, 1, 1 }, 1 },
    };
    for (const auto& c : cases)
    {
        CountingDSP model (c.prewarmSamples, 2, 3);
        if (c.maxBuffer > 0)
            model.SetMaxBufferSize (c.maxBuffer);
        model.prewarm();
        EXPECT_EQ (model.frames, c.expectedCalls) << c.maxBuffer << "/" << c.prewarmSamples;
        EXPECT_EQ (model.GetMaxBufferSize(), c.expectedMax);
    }
}

TEST (ModelInterface, ResetSizesAndPrewarmsOnlyWhenAsked)
{
    CountingDSP model (100);
    EXPECT_FALSE (model.HasExternalSampleRate());
    EXPECT_DOUBLE_EQ (model.GetExternalSampleRate(), -1.0);

    model.SetPrewarmOnReset (false);
    model.Reset (44100.0, 32);
    EXPECT_TRUE (model.HasExternalSampleRate());
    EXPECT_DOUBLE_EQ (model.GetExternalSampleRate(), 44100.0);
    EXPECT_EQ (model.sizes, std::vector<int> { 32 });
    EXPECT_TRUE (model.frames.empty());

    model.SetPrewarmOnReset (true);
    model.Reset (48000.0, 50);
    EXPECT_EQ (model.frames, (std::vector<int> { 50, 50 }));

    model.frames.clear();
    model.SetPrewarmOnReset (false);
    // Prewarms although the flag is off, in 100 / 25 = 4 calls, and leaves the flag as it was.
    model.ResetAndPrewarm (48000.0, 25);
    EXPECT_EQ (model.frames, (std::vector<int> { 25, 25, 25, 25 }));
    EXPECT_FALSE (model.GetPrewarmOnReset());

    // SetMaxBufferSize now throws in the middle of ResetAndPrewarm. The flag must still be off
    // afterwards, or later plain Resets would start to prewarm.
    model.throwOnSize = true;
    EXPECT_THROW (model.ResetAndPrewarm (48000.0, 8), std::runtime_error);
    EXPECT_FALSE (model.GetPrewarmOnReset());

    nam::DSP plain (1, 1, 48000.0);
    plain.SetMaxBufferSize (-7);
    EXPECT_EQ (plain.GetMaxBufferSize(), 0);
}

TEST (ModelInterface, PrewarmDefaultIsPerThreadAndScoped)
{
    EXPECT_TRUE (nam::DSP (1, 1, 1.0).GetPrewarmOnReset());
    {
        // Has to be a named object: a temporary would restore the default at the end of this
        // statement. previous() gives the value that was replaced.
        nam::ScopedPrewarmOnResetDefault off (false);
        EXPECT_TRUE (off.previous());
        EXPECT_FALSE (nam::DSP (1, 1, 1.0).GetPrewarmOnReset());
        {
            nam::ScopedPrewarmOnResetDefault on (true);
            EXPECT_FALSE (on.previous());
            EXPECT_TRUE (nam::DSP (1, 1, 1.0).GetPrewarmOnReset());
        }
        // The inner scope puts back what it found, false, and not the initial default of true.
        EXPECT_FALSE (nam::DSP (1, 1, 1.0).GetPrewarmOnReset());

        bool otherThread = false;
        // A new thread starts from true whatever this one has set. The join comes before
        // otherThread is read, so the two accesses cannot race.
        std::thread ([&] { otherThread = nam::DSP (1, 1, 1.0).GetPrewarmOnReset(); }).join();
        EXPECT_TRUE (otherThread);
    }
    EXPECT_TRUE (nam::DSP (1, 1, 1.0).GetPrewarmOnReset());
}

TEST (ModelInterface, LoudnessAndLevels)
{
    nam::DSP model (1, 1, 48000.0);
    EXPECT_FALSE (model.HasLoudness());
    try
    {
        model.GetLoudness();
        ADD_FAILURE() << "loudness of a model without one";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Asked for loudness of a model that doesn't know how loud it is!");
    }
    model.SetLoudness (-17.25);
    EXPECT_TRUE (model.HasLoudness());
    EXPECT_DOUBLE_EQ (model.GetLoudness(), -17.25);

    // Unlike loudness, a level that was not set reads as 0.0 and does not throw, so HasInputLevel
    // is needed to tell it from a real 0.
    EXPECT_FALSE (model.HasInputLevel());
    EXPECT_EQ (model.GetInputLevel(), 0.0);
    model.SetInputLevel (0.1);
    EXPECT_TRUE (model.HasInputLevel());
    EXPECT_EQ (model.GetInputLevel(), (double) 0.1f); // single precision
    EXPECT_FALSE (model.HasOutputLevel());
    model.SetOutputLevel (-1e40);
    EXPECT_EQ (model.GetOutputLevel(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (model.GetExpectedSampleRate(), 48000.0);
}

// ---- Buffer ----------------------------------------------------------------------

class OpenBuffer : public nam::Buffer
{
public:
    using nam::Buffer::Buffer;
    using nam::Buffer::mInputBufferOffset;
    using nam::Buffer::mInputBuffers;
    using nam::Buffer::mOutputBuffers;
};

TEST (InputHistory, StartsAt32ReceptiveFieldsAndGrowsByPowersOfTwo)
{
    // One input, two outputs and a receptive field of 4: the history starts with 32 * 4 = 128
    // samples, and the write position leaves 4 zeros in front as past input.
    OpenBuffer buffer (1, 2, 4, 48000.0);
    ASSERT_EQ (buffer.mInputBuffers.size(), 1u);
    EXPECT_EQ (buffer.mInputBuffers[0].size(), 128u);
    EXPECT_EQ (buffer.mInputBufferOffset, 4);

    std::vector<float> block { 1, 2, 3, 4, 5, 6, 7, 8 };
    float* in[] = { block.data() };
    buffer._update_buffers_ (in, 8); // needs 32 * 8 + 4 = 260 samples
    ASSERT_EQ (buffer.mInputBuffers[0].size(), 512u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (buffer.mInputBuffers[0][(size_t) (4 + i)], block[(size_t) i]);
    EXPECT_EQ (buffer.mInputBuffers[0][3], 0.0f);
    EXPECT_EQ (buffer.mOutputBuffers[1], std::vector<float> (8, 0.0f));
}

TEST (InputHistory, RewindKeepsTheReceptiveFieldInFrontOfTheBlock)
{
    OpenBuffer buffer (1, 1, 4, 48000.0);
    std::vector<float> block (4);
    float* in[] = { block.data() };
    // Fill the history block by block with a ramp. The first block grows it to
    // 256 samples (32 * 4 + 4 needed).
    float value = 0.0f;
    // Update comes before advance: the block is written at the offset, then the offset moves past
    // it. From 4 to 256 takes 63 blocks of 4, so the ramp ends at 252.
    do
    {
        for (auto& s : block)
            s = ++value;
        buffer._update_buffers_ (in, 4);
        buffer._advance_input_buffer_ (4);
    } while (buffer.mInputBufferOffset + 4 <= 256);
    ASSERT_EQ (buffer.mInputBuffers[0].size(), 256u);
    EXPECT_EQ (buffer.mInputBufferOffset, 256);
    EXPECT_EQ (value, 252.0f);

    for (auto& s : block)
        s = 1000.0f + ++value;
    // The last 4 ramp values, 249 to 252, move to the front and the block follows at index 4;
    // without them its first samples would have lost their past.
    buffer._update_buffers_ (in, 4); // would pass the end: rewind first
    EXPECT_EQ (buffer.mInputBufferOffset, 4);
    const auto& h = buffer.mInputBuffers[0];
    EXPECT_EQ ((std::vector<float> (h.begin(), h.begin() + 8)), (std::vector<float> { 249, 250, 251, 252, 1253, 1254, 1255, 1256 }));
}

TEST (InputHistory, NegativeReceptiveFieldIsRefused)
{
    EXPECT_THROW (OpenBuffer (1, 1, -1, 48000.0), std::invalid_argument);
    OpenBuffer zero (1, 1, 0, 48000.0);
    std::vector<float> block (10, 1.0f);
    float* in[] = { block.data() };
    // A receptive field of 0 is allowed: 32 * 10 + 0 = 320 samples are needed, rounded up to 512.
    zero._update_buffers_ (in, 10);
    EXPECT_EQ (zero.mInputBuffers[0].size(), 512u);
}

// A model can implement both interfaces; owners find the second by a cast.
TEST (ModelInterface, SlimmableModelIsFoundByDynamicCast)
{
    class Slim : public nam::DSP, public nam::SlimmableModel
    {
    public:
        Slim() : nam::DSP (1, 1, 48000.0) {}
        void SetSlimmableSize (double s) override { size = s; }
        std::vector<double> GetSlimmableSizeBreakpoints() const override { return { 0.5, 1.0 }; }
        double size = -1.0;
    };
    std::unique_ptr<nam::DSP> model = std::make_unique<Slim>();
    // The two base classes are unrelated, so the cast has to find the second one through the
    // object's real type at run time.
    auto* slim = dynamic_cast<nam::SlimmableModel*> (model.get());
    ASSERT_NE (slim, nullptr);
    slim->SetSlimmableSize (0.0);
    EXPECT_EQ (static_cast<Slim&> (*model).size, 0.0);
    // The temporary lives until the end of the full expression, so the cast reads a live object; a
    // plain model lacks the second interface and gives null.
    EXPECT_EQ (dynamic_cast<nam::SlimmableModel*> (std::make_unique<nam::DSP> (1, 1, 1.0).get()), nullptr);
}
} // namespace
