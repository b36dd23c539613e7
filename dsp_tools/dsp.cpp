/*
 * Converts between decibels and power ratios, and manages the sample storage that audio processors
 * build on. Output samples live in one vector per channel, and a separate pointer array exposes
 * them as float**, refreshed on request. Input history is a linear buffer: a block is written at
 * the index, the index is then advanced, and when room runs out the required tail moves to the
 * front.
 */
#include "dsp_tools/dsp.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// The factor 10 makes x a power ratio, so 100 gives 20 dB; zero gives minus infinity and a
// negative x gives NaN.
double _LevelToDB (double x) { return 10.0 * std::log10 (x); }

double _DBToLevel (double x) { return std::pow (10.0, x / 10.0); }

double signum (double x)
{
    if (x > 0.0)
        return 1.0;
    if (x < 0.0)
        return -1.0;
    return 0.0;
}

namespace dsp
{
DSP::DSP() = default;

DSP::~DSP() { _DeallocateOutputPointers(); }

void DSP::_PrepareBuffers (std::size_t numChannels, std::size_t numFrames)
{
    // The first channel's length stands for all of them, so the channels must keep equal lengths.
    const std::size_t currentFrames = mOutputs.empty() ? 0 : mOutputs.front().size();
    const bool channelsChanged = numChannels != mOutputs.size();
    const bool changed = channelsChanged || numFrames != currentFrames;

    if (channelsChanged)
    {
        mOutputs.resize (numChannels);
        if (numChannels != mOutputPointersSize)
        {
            _DeallocateOutputPointers();
            _AllocateOutputPointers (numChannels);
        }
    }

    // A changed channel count also needs this pass, because newly added channels start empty.
    // Samples already present are kept, not cleared.
    if (changed && numChannels > 0)
        for (auto& channel : mOutputs)
            channel.resize (numFrames, 0.0f);
}

void DSP::_AllocateOutputPointers (std::size_t n)
{
    if (mOutputPointers != nullptr)
        throw std::runtime_error ("Tried to re-allocate over non-null mOutputPointers");
    mOutputPointers = std::make_unique<float*[]> (n);
    mOutputPointersSize = n;
}

void DSP::_DeallocateOutputPointers()
{
    mOutputPointers.reset();
    mOutputPointersSize = 0;
}

void DSP::_ResizePointers (std::size_t n)
{
    if (n == mOutputPointersSize)
        return;
    _DeallocateOutputPointers();
    _AllocateOutputPointers (n);
}

float** DSP::_GetPointers()
{
    if (mOutputPointers == nullptr)
        throw std::runtime_error ("Output pointers not allocated!");
    // The array can be shorter than the channel list only if a subclass
    // resized one without the other; never write past its end.
    const std::size_t n = std::min (mOutputs.size(), mOutputPointersSize);
    for (std::size_t c = 0; c < n; ++c)
    {
        if (mOutputs[c].empty())
            throw std::runtime_error ("Output buffer not allocated!");
        // Refilled on every call, since resizing a channel can move its data and leave an earlier
        // pointer dangling.
        mOutputPointers[c] = mOutputs[c].data();
    }
    return mOutputPointers.get();
}

void History::_EnsureHistorySize (std::size_t numFrames)
{
    const std::size_t needed = kBufferSafetyFactor * std::max (numFrames, mHistoryRequired);
    // Growing keeps every sample where it is, so the write position stays valid.
    if (mHistory.size() < needed)
        mHistory.resize (needed, 0.0f);
}

void History::_RewindHistory()
{
    // Copy the required tail (the samples before the write position) to the
    // front of the buffer and continue writing right behind it.
    if (mHistoryIndex < mHistoryRequired)
    {
        // Not enough samples written yet: the missing past reads as silence.
        const std::size_t shift = mHistoryRequired - mHistoryIndex;
        if (mHistory.size() < mHistoryRequired)
            mHistory.resize (mHistoryRequired, 0.0f);
        // Copies from the end because the ranges can overlap. With 4 required and 1 written, slot
        // 0 moves to slot 3 and slots 0 to 2 become zero.
        std::copy_backward (mHistory.begin(), mHistory.begin() + static_cast<std::ptrdiff_t> (mHistoryIndex),
                            mHistory.begin() + static_cast<std::ptrdiff_t> (mHistoryRequired));
        std::fill (mHistory.begin(), mHistory.begin() + static_cast<std::ptrdiff_t> (shift), 0.0f);
    }
    else
    {
        const auto from = mHistory.begin() + static_cast<std::ptrdiff_t> (mHistoryIndex - mHistoryRequired);
        std::copy (from, from + static_cast<std::ptrdiff_t> (mHistoryRequired), mHistory.begin());
    }
    mHistoryIndex = mHistoryRequired;
}

void History::_UpdateHistory (float** inputs, std::size_t numChannels, std::size_t numFrames)
{
    if (numChannels < 1)
        throw std::runtime_error ("Zero channels?");
    _EnsureHistorySize (numFrames);
    // With 4 required, blocks of 8 and 16 slots, a block at index 4 advances it to 12; 12 + 8
    // exceeds 16, so slots 8 to 11 move to the front and writing resumes at 4.
    if (mHistoryIndex < mHistoryRequired || mHistoryIndex + numFrames > mHistory.size())
        _RewindHistory();
    std::copy (inputs[0], inputs[0] + numFrames, mHistory.begin() + static_cast<std::ptrdiff_t> (mHistoryIndex));
}

// Call after the block has been used; without it the next update overwrites the same slots.
void History::_AdvanceHistoryIndex (std::size_t numFrames) { mHistoryIndex += numFrames; }
} // namespace dsp
