#pragma once

// The fixed-shape fast path for the standard "A2" WaveNet layout: one layer array
// of 23 dilated convolution layers (kernel sizes kKernelSizes, dilations
// kDilations), C channels with an equal bottleneck, leaky ReLU (slope 0.01), the
// raw input mixed into every layer, a residual 1x1 per layer, and a kernel-16
// head convolution over the sum of all layers' activations, scaled by the last
// weight of the file. Every built-in amplifier model runs in A2FastModel<3>.

#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace nam::wavenet::a2_fast
{
inline constexpr int kNumLayers = 23;
inline constexpr std::array<int, kNumLayers> kKernelSizes { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
inline constexpr std::array<int, kNumLayers> kDilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
inline constexpr int kHeadKernelSize = 16;

// The instruction set of the block kernels. By default the best the processor
// has; tests and benchmarks may select a lower one to exercise every variant.
enum class KernelIsa
{
    Baseline = 0, // any x86-64 (or other) processor
    Avx2 = 1,     // AVX2 with fused multiply-add
    Avx512 = 2,   // AVX-512F
};
KernelIsa best_kernel_isa();
KernelIsa selected_kernel_isa();
// Selects `isa` for every A2 model (empty: back to the best). Returns false and
// changes nothing when the processor lacks it. Not meant for the audio thread.
bool select_kernel_isa (std::optional<KernelIsa> isa);

// Sum of the layers' lookbacks d * (k - 1) plus the head's 16 taps.
int prewarm_samples();

// Storage for the block kernels: 64-byte aligned, so that a 16-float vector
// starting at a multiple of 16 floats never straddles two cache lines.
template <class T>
struct CacheLineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator (const CacheLineAllocator<U>&) noexcept
    {
    }
    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }
    template <class U>
    bool operator== (const CacheLineAllocator<U>&) const noexcept
    {
        return true;
    }
};
using AlignedFloats = std::vector<float, CacheLineAllocator<float>>;

// Length of the flat weight list for C channels (1871 for 3, 12146 for 8).
constexpr int weight_count (int channels)
{
    int total = channels; // rechannel
    for (int k : kKernelSizes)
        total += channels * channels * k + channels /* bias */ + channels /* mixin */ + channels * channels + channels;
    return total + kHeadKernelSize * channels + 1 /* head bias */ + 1 /* head scale */;
}

template <int C>
class A2FastModel : public nam::DSP
{
    static_assert (C == 3 || C == 8, "the A2 fast path exists for 3 and 8 channels");

public:
    // Consumes the flat weight list in the file's order: rechannel (C); per layer
    // the convolution (for output o, input i, tap t fastest), its bias (C), the
    // input mixin (C), the layer1x1 (for output o, input i fastest) and its bias
    // (C); the head (for channel c, tap t fastest), head bias, head scale.
    // Throws std::runtime_error "A2FastModel: weight stream exhausted" for a
    // short list and "A2FastModel: weight stream has N trailing bytes" for a
    // long one.
    A2FastModel (std::vector<float> weights, double expectedSampleRate);

    // Blocks are processed in pieces of at most 512 frames (and at most the
    // max buffer size), keeping the history; before any size is set, the model is sized for
    // the block (this first call allocates). Never throws; allocates nothing
    // once sized.
    void process (float** input, float** output, int numFrames) override;
    int GetPrewarmSamples() override;
    // Sizes every buffer for blocks of up to maxBufferSize frames (at most 65536;
    // larger values are clamped, and GetMaxBufferSize reports what was set) and
    // clears all history (the state after it is not the response to silence:
    // prewarm).
    void SetMaxBufferSize (int maxBufferSize) override;
    // The state is the layers' and the head's input rings with their write
    // positions; the rest is scratch of one call.
    bool CopyStateFrom (const nam::DSP& other) noexcept override;
    bool HasStateOf (const nam::DSP& other) const noexcept override;

    // Ring lengths in frames (powers of two), for inspection: layer l's is the
    // ring of its input signal, the head's the ring of the activation sum.
    int GetLayerHistorySize (int layer) const { return mLayers[(size_t) layer].input.size; }
    int GetHeadHistorySize() const { return mHeadInput.size; }

    // The history of one signal that a dilated convolution reads: C planes (one
    // per channel). Frame f of the signal lives at ring position f modulo `size`
    // (a power of two covering the largest block plus the lookback). In front of
    // position 0 each plane holds a copy of the ring's last `lookback` positions,
    // and after the ring's end room for a block that runs past it, so that a tap
    // reads its n frames as one run whatever the position, at an address computed
    // from the block's first frame. The signal's producer writes each block
    // straight into the ring at `writePos`, and a second time, one ring length
    // earlier, where a frame falls in the last `lookback` positions or past the
    // end; nothing else copies it.
    struct Ring
    {
        AlignedFloats storage;
        int size = 0;     // ring length in frames
        int mask = 0;     // size - 1
        int lookback = 0; // farthest distance a reader looks back
        int writePos = 0; // ring position of the next block's first frame
        int origin = 0;   // storage index of plane 0's position 0 (a multiple of 16)
        int stride = 0;   // floats from one plane to the next
    };

    // The model's weights as read from the list (for inspection), and the ring of
    // the layer's input.
    struct Layer
    {
        int kernelSize = 0;
        int dilation = 0;
        int lookback = 0;
        // Tap t's C x C matrix at t*C*C, column by column: entry (out o, in i) at i*C + o.
        std::vector<float> conv;
        std::array<float, C> convBias {};
        std::array<float, C> mixin {};
        std::array<float, C * C> layer1x1 {}; // column by column, like the taps
        std::array<float, C> layer1x1Bias {};

        // The weights again, in the order the block kernel reads them.
        AlignedFloats packed;

        Ring input;
    };
    const Layer& GetLayer (int layer) const { return mLayers[(size_t) layer]; }
    float GetHeadScale() const { return mHeadScale; }

private:
    void processChunk (const float* in, float* out, int numFrames);
    // Whether `other` has this model's buffer sizes (then its state can be copied).
    bool sizedAlike (const A2FastModel& other) const noexcept;

    std::array<Layer, kNumLayers> mLayers;
    std::array<float, C> mRechannel {};
    std::array<float, kHeadKernelSize * C> mHeadWeights {}; // tap-major: tap t, channel c at t*C + c
    float mHeadBias = 0.0f;
    float mHeadScale = 1.0f;
    AlignedFloats mHeadPacked;

    Ring mHeadInput;           // the sum of the layers' activations
    std::vector<float> mInput;  // longest chunk's frames
    std::vector<float> mOutput; // longest chunk's frames
    int mPrewarmSamples = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;

// The parser's result for an A2-shape file: builds A2FastModel<channels>.
class A2FastConfig : public nam::ModelConfig
{
public:
    explicit A2FastConfig (int channels) : mChannels (channels) {}
    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double sampleRate) override;
    int channels() const { return mChannels; }

private:
    int mChannels;
};
} // namespace nam::wavenet::a2_fast
