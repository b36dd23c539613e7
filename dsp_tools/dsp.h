#pragma once

// Small framework-free DSP base used by the input noise gate: a processor that
// owns one output buffer per channel and hands callers an array of pointers to
// them. Processing works on plain arrays of channel pointers.

#include <cstddef>
#include <memory>
#include <vector>

// 10 * log10(x): a power ratio in decibels.
double _LevelToDB (double x);
// 10^(x / 10): decibels back to a power ratio.
double _DBToLevel (double x);
// 1.0 for positive x, -1.0 for negative x, 0.0 otherwise (also for NaN).
double signum (double x);

namespace dsp
{
class DSP
{
public:
    DSP();
    virtual ~DSP();

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    // Processes one block. Implementations return pointers to the processed
    // channels; they stay valid until the next call.
    virtual float** Process (float** inputs, std::size_t numChannels, std::size_t numFrames) = 0;

    // Sizes the output buffers for blocks of the given shape. Buffers keep
    // their capacity, so shrinking and growing back within it never allocates.
    virtual void _PrepareBuffers (std::size_t numChannels, std::size_t numFrames);

    std::size_t GetNumOutputChannels() const { return mOutputs.size(); }
    std::size_t GetOutputPointersSize() const { return mOutputPointersSize; }

protected:
    // Throws std::runtime_error when an array is already held.
    void _AllocateOutputPointers (std::size_t n);
    void _DeallocateOutputPointers();
    // Replaces the pointer array unless it already has n entries.
    void _ResizePointers (std::size_t n);
    // Points the array at the channel buffers and returns it. Throws
    // std::runtime_error when the array or a channel buffer is missing.
    float** _GetPointers();

    std::vector<std::vector<float>> mOutputs;
    std::unique_ptr<float*[]> mOutputPointers;
    std::size_t mOutputPointersSize = 0;
};

// Keeps the recent samples of the first input channel so that a subclass can
// look back further than the current block. The buffer holds ten times the
// larger of the block and the required history; when a block would not fit
// behind the write position, the required tail is copied to the front first.
class History : public DSP
{
public:
    History() = default;

protected:
    static constexpr std::size_t kBufferSafetyFactor = 10;

    // Appends the first channel of the block to the history. Throws
    // std::runtime_error("Zero channels?") for a block without channels.
    void _UpdateHistory (float** inputs, std::size_t numChannels, std::size_t numFrames);
    // Moves the write position past a block that has been consumed.
    void _AdvanceHistoryIndex (std::size_t numFrames);

    void _EnsureHistorySize (std::size_t numFrames);
    void _RewindHistory();

    // Samples the subclass needs before the current block.
    std::size_t mHistoryRequired = 0;
    // History storage; mHistory[mHistoryIndex] is the first sample of the
    // current block, the mHistoryRequired samples before it are the past.
    std::vector<float> mHistory;
    std::size_t mHistoryIndex = 0;
};
} // namespace dsp
