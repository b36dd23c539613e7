/*
 * Gives models their shared base behaviour: sizing, prewarming with silence, pass-through audio
 * and a per-channel input history. Reset sizes the model through the virtual SetMaxBufferSize and
 * may then call prewarm, which feeds zeros to the virtual process, so a derived model's own
 * overrides run. The history half shares one offset between all channels; a block is written at
 * that offset, and the offset moves on only when the model advances it.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace nam
{
namespace
{
    // Whether models constructed on this thread prewarm on Reset. Written only by
    // ScopedPrewarmOnResetDefault.
    thread_local bool gPrewarmOnResetDefault = true;

    // double → float without the undefined behaviour of converting a value
    // beyond the float range: such values become infinities of the same sign.
    float toFloatSaturating (double value)
    {
        // Held as a double so both comparisons happen before any narrowing. NaN fails both and
        // stays NaN through the cast.
        constexpr double maxFloat = std::numeric_limits<float>::max();
        if (value > maxFloat)
            return std::numeric_limits<float>::infinity();
        if (value < -maxFloat)
            return -std::numeric_limits<float>::infinity();
        return static_cast<float> (value);
    }
} // namespace

// ---- DSP -------------------------------------------------------------------

DSP::DSP (int inputChannels, int outputChannels, double expectedSampleRate)
    : mExpectedSampleRate (expectedSampleRate),
      mPrewarmOnReset (gPrewarmOnResetDefault),
      mNumInputChannels (inputChannels),
      mNumOutputChannels (outputChannels)
{
    if (inputChannels <= 0 || outputChannels <= 0)
        throw std::runtime_error ("Channel counts must be positive");
}

void DSP::prewarm()
{
    if (mMaxBufferSize == 0)
        SetMaxBufferSize (4096);

    const int samples = GetPrewarmSamples();
    if (samples == 0)
        return;

    // An override of SetMaxBufferSize that does not call the base leaves the stored size at 0. The
    // floor of 1 keeps the loop below advancing.
    const int block = std::max (mMaxBufferSize, 1);
    std::vector<std::vector<float>> inputs ((size_t) mNumInputChannels, std::vector<float> ((size_t) block, 0.0f));
    std::vector<std::vector<float>> outputs ((size_t) mNumOutputChannels, std::vector<float> ((size_t) block, 0.0f));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());

    // Each block runs at full size, so the silence is rounded up: 5000 samples in blocks of 2048
    // take three calls, 6144 frames.
    for (long long done = 0; done < samples; done += block)
        process (inputPointers.data(), outputPointers.data(), block);
}

void DSP::process (float** input, float** output, int numFrames)
{
    if (numFrames <= 0)
        return;

    const int passed = std::min (mNumInputChannels, mNumOutputChannels);
    // In-place calls pass the same pointer, and std::copy does not allow a destination that starts
    // inside its source range.
    for (int c = 0; c < passed; ++c)
        if (input[c] != output[c])
            std::copy (input[c], input[c] + numFrames, output[c]);

    for (int c = mNumInputChannels; c < mNumOutputChannels; ++c)
        std::fill (output[c], output[c] + numFrames, 0.0f);
}

void DSP::Reset (double sampleRate, int maxBufferSize)
{
    mExternalSampleRate = sampleRate;
    mHaveExternalSampleRate = true;
    // Must come before prewarm, which takes its block length from the stored size and needs the
    // model's buffers ready.
    SetMaxBufferSize (maxBufferSize);
    if (mPrewarmOnReset)
        prewarm();
}

void DSP::SetPrewarmOnReset (bool prewarmOnReset)
{
    mPrewarmOnReset = prewarmOnReset;
}

void DSP::SetMaxBufferSize (int maxBufferSize)
{
    mMaxBufferSize = std::max (maxBufferSize, 0);
}

bool DSP::CopyStateFrom (const DSP&) noexcept { return false; }

bool DSP::HasStateOf (const DSP&) const noexcept { return false; }

void DSP::ResetAndPrewarm (double sampleRate, int maxBufferSize)
{
    const bool remembered = mPrewarmOnReset;
    // Uses the virtual setter, not the field, so a model that owns others can pass the temporary
    // flag on.
    SetPrewarmOnReset (true);
    try
    {
        Reset (sampleRate, maxBufferSize);
    }
    catch (...)
    {
        SetPrewarmOnReset (remembered);
        throw;
    }
    SetPrewarmOnReset (remembered);
}

double DSP::GetLoudness() const
{
    if (! mHasLoudness)
        throw std::runtime_error ("Asked for loudness of a model that doesn't know how loud it is!");
    return mLoudness;
}

void DSP::SetLoudness (double loudness)
{
    mLoudness = loudness;
    mHasLoudness = true;
}

void DSP::SetInputLevel (double levelDbu)
{
    mHasInputLevel = true;
    mInputLevel = toFloatSaturating (levelDbu);
}

void DSP::SetOutputLevel (double levelDbu)
{
    mHasOutputLevel = true;
    mOutputLevel = toFloatSaturating (levelDbu);
}

// ---- ScopedPrewarmOnResetDefault -------------------------------------------

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault (bool value)
    : mPrevious (gPrewarmOnResetDefault)
{
    gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
    // Restores the value this object found, so nested scopes must end in reverse order, on the
    // thread that made them.
    gPrewarmOnResetDefault = mPrevious;
}

// ---- Buffer ----------------------------------------------------------------

Buffer::Buffer (int inputChannels, int outputChannels, int receptiveField, double expectedSampleRate)
    : DSP (inputChannels, outputChannels, expectedSampleRate)
{
    _set_receptive_field (receptiveField);
}

void Buffer::_set_receptive_field (int receptiveField)
{
    // The upper bound keeps the product below within int: 2147483647 / 32 is 67108863, and 32
    // times that is 2147483616.
    if (receptiveField < 0 || receptiveField > std::numeric_limits<int>::max() / 32)
        throw std::invalid_argument ("Receptive field out of range: " + std::to_string (receptiveField));
    _set_receptive_field (receptiveField, 32 * receptiveField);
}

void Buffer::_set_receptive_field (int receptiveField, int inputBufferSize)
{
    if (receptiveField < 0)
        throw std::invalid_argument ("Receptive field out of range: " + std::to_string (receptiveField));
    // The block must always have the receptive field of history in front of it.
    inputBufferSize = std::max (inputBufferSize, receptiveField);

    mReceptiveField = receptiveField;
    mInputBuffers.resize ((size_t) mNumInputChannels);
    for (auto& channel : mInputBuffers)
        channel.assign ((size_t) inputBufferSize, 0.0f);
    mOutputBuffers.resize ((size_t) mNumOutputChannels);
    _reset_input_buffer();
}

void Buffer::_update_buffers_ (float** input, int numFrames)
{
    if (numFrames <= 0)
        return;

    // Computed in 64 bits because 32 * numFrames can pass the int range. With 512 frames and a
    // receptive field of 1000 the minimum is 17384, which the doubling below turns into 32768.
    const std::int64_t minimum = 32 * (std::int64_t) numFrames + mReceptiveField;
    for (auto& channel : mInputBuffers)
    {
        if ((std::int64_t) channel.size() < minimum)
        {
            std::int64_t size = 2;
            while (size < minimum)
                size *= 2;
            channel.assign ((size_t) size, 0.0f);
        }
    }

    // Channels are sized alike, so the first answers for all. With 32768 samples, a receptive
    // field of 1000 and blocks of 512, the offset reaches 32744 after 62 blocks and the next one
    // rewinds.
    if (! mInputBuffers.empty() && mInputBufferOffset + numFrames > (std::int64_t) mInputBuffers[0].size())
        _rewind_buffers_();

    for (size_t c = 0; c < mInputBuffers.size(); ++c)
        std::copy (input[c], input[c] + numFrames, mInputBuffers[c].begin() + mInputBufferOffset);

    for (auto& channel : mOutputBuffers)
        channel.assign ((size_t) numFrames, 0.0f);
}

void Buffer::_rewind_buffers_()
{
    if (! mInputBuffers.empty() && mReceptiveField > 0)
    {
        for (auto& channel : mInputBuffers)
        {
            // Keeps only the newest receptive-field samples before the offset. The ranges may
            // overlap, which std::copy permits here because the destination starts before the
            // source.
            const auto from = channel.begin() + (mInputBufferOffset - mReceptiveField);
            std::copy (from, from + mReceptiveField, channel.begin());
        }
    }
    mInputBufferOffset = mReceptiveField;
}

void Buffer::_reset_input_buffer()
{
    mInputBufferOffset = mReceptiveField;
}

void Buffer::_advance_input_buffer_ (int numFrames)
{
    // Call this after the model has read the block; a second update before it would overwrite the
    // same samples.
    mInputBufferOffset += numFrames;
}
} // namespace nam
