#pragma once

// The model interface of the neural model runtime.
//
// Every model is a nam::DSP: built once from a model file, told the sample rate
// and largest block size by Reset, optionally prewarmed with silence, then fed
// blocks of samples by process(). Framework-free.

#include <cstdint>
#include <vector>

namespace nam
{
class DSP
{
public:
    // Throws std::runtime_error "Channel counts must be positive" when either
    // count is 0 or negative. The prewarm-on-reset flag starts from the calling
    // thread's default (see ScopedPrewarmOnResetDefault).
    DSP (int inputChannels, int outputChannels, double expectedSampleRate);
    virtual ~DSP() = default;

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    // Runs GetPrewarmSamples() frames of silence through process() in blocks of
    // the max buffer size (first set to 4096 when none is set yet). Allocates.
    virtual void prewarm();

    // input / output: arrays of channel pointers (input channel count and output
    // channel count of them), each pointing at numFrames samples. They may be the
    // very same arrays (in place). The base passes channel c through for the
    // channels both sides have and clears extra outputs. Never throws.
    virtual void process (float** input, float** output, int numFrames);

    // Frames of silence a prewarm needs so the internal state settles.
    virtual int GetPrewarmSamples() { return 0; }

    // Records the sample rate, sizes the model for blocks of up to maxBufferSize
    // frames (virtual SetMaxBufferSize) and prewarms when prewarm-on-reset is set.
    virtual void Reset (double sampleRate, int maxBufferSize);

    // Whether Reset ends with a prewarm. Models owning other models pass it on.
    virtual void SetPrewarmOnReset (bool prewarmOnReset);

    // Models size their internal buffers for blocks of this many frames and call
    // the base, which stores it (negative values are stored as 0).
    virtual void SetMaxBufferSize (int maxBufferSize);

    // The audio history of a twin: `other` is a model built from the same file
    // and sized alike (the right channel's instance of a left model). A model
    // whose history can be copied and compared overrides both; the base can do
    // neither and answers false.
    // CopyStateFrom makes this model continue exactly as `other` would from
    // here; it changes nothing and returns false when the two are not of one
    // kind and size. Never allocates.
    virtual bool CopyStateFrom (const DSP& other) noexcept;
    // Whether this model holds `other`'s history bit for bit, so the two give
    // equal outputs for equal inputs from here on. Never allocates.
    virtual bool HasStateOf (const DSP& other) const noexcept;

    bool GetPrewarmOnReset() const { return mPrewarmOnReset; }

    // A Reset that prewarms once whatever the prewarm-on-reset flag says; the
    // flag is left as it was (also when Reset throws).
    void ResetAndPrewarm (double sampleRate, int maxBufferSize);

    double GetExpectedSampleRate() const { return mExpectedSampleRate; }
    int GetMaxBufferSize() const { return mMaxBufferSize; }
    bool HasExternalSampleRate() const { return mHaveExternalSampleRate; }
    double GetExternalSampleRate() const { return mExternalSampleRate; }
    int NumInputChannels() const { return mNumInputChannels; }
    int NumOutputChannels() const { return mNumOutputChannels; }

    bool HasLoudness() const { return mHasLoudness; }
    // Throws std::runtime_error when no loudness was set.
    double GetLoudness() const;
    void SetLoudness (double loudness);

    // Levels in dBu, stored in single precision (values beyond the float range
    // are stored as infinities of the same sign).
    void SetInputLevel (double levelDbu);
    void SetOutputLevel (double levelDbu);
    bool HasInputLevel() const { return mHasInputLevel; }
    bool HasOutputLevel() const { return mHasOutputLevel; }
    double GetInputLevel() const { return mInputLevel; }
    double GetOutputLevel() const { return mOutputLevel; }

protected:
    bool mHasLoudness = false;
    double mLoudness = 0.0;
    const double mExpectedSampleRate;
    bool mHaveExternalSampleRate = false;
    double mExternalSampleRate = -1.0;
    int mMaxBufferSize = 0;
    bool mPrewarmOnReset;
    const int mNumInputChannels;
    const int mNumOutputChannels;
    bool mHasInputLevel = false;
    float mInputLevel = 0.0f;
    bool mHasOutputLevel = false;
    float mOutputLevel = 0.0f;
};

// Sets the calling thread's prewarm-on-reset default (the value every DSP
// constructed on this thread starts with; true until changed) for the lifetime
// of the object, then puts the earlier value back.
class ScopedPrewarmOnResetDefault
{
public:
    explicit ScopedPrewarmOnResetDefault (bool value);
    ~ScopedPrewarmOnResetDefault();
    ScopedPrewarmOnResetDefault (const ScopedPrewarmOnResetDefault&) = delete;
    ScopedPrewarmOnResetDefault& operator= (const ScopedPrewarmOnResetDefault&) = delete;

    // The default that was in force when this object was made.
    bool previous() const { return mPrevious; }

private:
    bool mPrevious;
};

// A model whose output depends on a fixed window of past input samples keeps a
// per-channel history of its input here. A block of n frames is processed as:
// _update_buffers_(input, n); compute from the input buffers, where the block
// stands at offset .. offset + n - 1 with at least receptive-field samples of
// history before it; write the output; _advance_input_buffer_(n).
class Buffer : public DSP
{
public:
    // Throws like DSP; a negative receptive field throws std::invalid_argument.
    Buffer (int inputChannels, int outputChannels, int receptiveField, double expectedSampleRate);

    virtual void _update_buffers_ (float** input, int numFrames);
    virtual void _rewind_buffers_();

    void _set_receptive_field (int receptiveField);
    void _set_receptive_field (int receptiveField, int inputBufferSize);
    void _reset_input_buffer();
    void _advance_input_buffer_ (int numFrames);

protected:
    int mReceptiveField = 0;
    std::int64_t mInputBufferOffset = 0;
    std::vector<std::vector<float>> mInputBuffers;
    std::vector<std::vector<float>> mOutputBuffers;
};

// Second interface of models that can switch to a narrower or wider variant of
// themselves at run time. Implementers derive from DSP first and from this second.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    // 0.0 asks for the smallest variant, 1.0 and above for the full model.
    virtual void SetSlimmableSize (double size) = 0;
    // Ascending size values at which the chosen variant changes.
    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};
} // namespace nam
