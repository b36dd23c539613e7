#include "nam/a2_fast.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

// The block kernels are written once over a "lanes" type: 8-float vectors (GCC
// vector extensions, also understood by clang) for the bulk of a block and
// plain floats for its tail. On x86-64 they are compiled twice, for the
// baseline instruction set and for AVX2 with fused multiply-add, and the
// second is chosen at run time when the processor has it; every build stays
// runnable on any x86-64 machine.

#if defined(__GNUC__) || defined(__clang__)
    #define A2_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
    #error "the A2 fast path needs GCC or clang vector extensions"
#endif

#if defined(__x86_64__) || defined(__i386__)
    #define A2_HAVE_AVX2_KERNELS 1
#else
    #define A2_HAVE_AVX2_KERNELS 0
#endif

namespace nam::wavenet::a2_fast
{
namespace
{
    // Floats per packed weight. With 3 channels each weight is stored repeated
    // 16 times, so that the kernels use it as a plain vector operand of the
    // multiply-add (120 kB in all, measured faster). With 8 channels that would
    // be 780 kB, more than the second-level cache: there each weight is stored
    // once and broadcast at the point of use.
    template <int C>
    constexpr int packStride()
    {
        return C <= 4 ? 16 : 1;
    }

    template <int W>
    struct VecTypes
    {
        typedef float T __attribute__ ((vector_size (W * sizeof (float))));
        typedef float Unaligned __attribute__ ((vector_size (W * sizeof (float)), aligned (4), may_alias));
        typedef int Mask __attribute__ ((vector_size (W * sizeof (int))));
    };

    // W floats per vector: 8 (baseline and AVX2) or 16 (AVX-512).
    template <int W>
    struct VecLanes
    {
        using T = typename VecTypes<W>::T;
        using Unaligned = typename VecTypes<W>::Unaligned;
        using Mask = typename VecTypes<W>::Mask;
        static constexpr int width = W;
        static A2_ALWAYS_INLINE T load (const float* p) { return *reinterpret_cast<const Unaligned*> (p); }
        static A2_ALWAYS_INLINE void store (float* p, T v) { *reinterpret_cast<Unaligned*> (p) = v; }
        // A packed weight across the lanes: loaded as it is when stored repeated,
        // else broadcast (value - zero vector is exactly the value in every lane
        // and compiles to a single broadcast load).
        template <int S>
        static A2_ALWAYS_INLINE T weight (const float* packed)
        {
            if constexpr (S >= W)
                return load (packed);
            else
                return *packed - T {};
        }
        static A2_ALWAYS_INLINE T leaky (T z)
        {
            const T zero {};
            const Mask keep = z >= zero; // NaN compares false and stays NaN below
            const T scaled = z * 0.01f;
            return (T) (((Mask) z & keep) | ((Mask) scaled & ~keep));
        }
    };

    struct ScalarLanes
    {
        using T = float;
        static constexpr int width = 1;
        static A2_ALWAYS_INLINE T load (const float* p) { return *p; }
        static A2_ALWAYS_INLINE void store (float* p, T v) { *p = v; }
        template <int S>
        static A2_ALWAYS_INLINE T weight (const float* packed)
        {
            return *packed;
        }
        static A2_ALWAYS_INLINE T leaky (T z) { return z >= 0.0f ? z : 0.01f * z; }
    };

    // One layer over one block. taps[t * C + c] points at the n history frames
    // of input channel c that tap t reads.
    struct LayerArgs
    {
        const float* const* taps;
        const float* packed; // conv (tap, input, output), bias, mixin, layer1x1 (input, output), layer1x1 bias
        const float* input;  // the raw input of the block
        float* residual;     // C planes of planeStride floats; updated in place
        float* headSum;      // C planes; the activation is added
        int numFrames;
        int planeStride;
    };

    struct HeadArgs
    {
        const float* const* taps; // taps[t * C + c]
        const float* packed;      // head weights (tap, channel)
        float bias;
        float scale;
        float* output;
        int numFrames;
    };

    template <int C, int K>
    struct PackedLayout
    {
        static constexpr int conv = 0;
        static constexpr int bias = K * C * C;
        static constexpr int mixin = bias + C;
        static constexpr int layer1x1 = mixin + C;
        static constexpr int layer1x1Bias = layer1x1 + C * C;
        static constexpr int size = layer1x1Bias + C;
    };

    // TV vectors (or scalars) of frames starting at frame i.
    template <int C, int K, class L, int TV>
    A2_ALWAYS_INLINE void layerTile (const LayerArgs& a, int i)
    {
        using T = typename L::T;
        using P = PackedLayout<C, K>;
        constexpr int S = packStride<C>();
        const float* w = a.packed;
        const int stride = a.planeStride;

        T z[C][TV];
#pragma GCC unroll 8
        for (int v = 0; v < TV; ++v)
        {
            const T u = L::load (a.input + i + v * L::width);
#pragma GCC unroll 8
            for (int o = 0; o < C; ++o)
                z[o][v] = L::template weight<S> (w + (P::bias + o) * S) + L::template weight<S> (w + (P::mixin + o) * S) * u;
        }

        // The tap loop stays a loop (the accumulators are still registers):
        // unrolling it too multiplies the code size for no measurable gain.
        for (int t = 0; t < K; ++t)
        {
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
            {
                const float* src = a.taps[t * C + c] + i;
                T h[TV];
#pragma GCC unroll 8
                for (int v = 0; v < TV; ++v)
                    h[v] = L::load (src + v * L::width);
#pragma GCC unroll 8
                for (int o = 0; o < C; ++o)
                {
                    const T weight = L::template weight<S> (w + (P::conv + (t * C + c) * C + o) * S);
#pragma GCC unroll 8
                    for (int v = 0; v < TV; ++v)
                        z[o][v] += weight * h[v];
                }
            }
        }

        T act[C][TV];
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
        {
#pragma GCC unroll 8
            for (int v = 0; v < TV; ++v)
            {
                act[o][v] = L::leaky (z[o][v]);
                float* sum = a.headSum + o * stride + i + v * L::width;
                L::store (sum, L::load (sum) + act[o][v]);
            }
        }

#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
        {
#pragma GCC unroll 8
            for (int v = 0; v < TV; ++v)
            {
                float* res = a.residual + o * stride + i + v * L::width;
                T r = L::load (res) + L::template weight<S> (w + (P::layer1x1Bias + o) * S);
#pragma GCC unroll 8
                for (int c = 0; c < C; ++c)
                    r += L::template weight<S> (w + (P::layer1x1 + c * C + o) * S) * act[c][v];
                L::store (res, r);
            }
        }
    }

    // Vectors per step, so that the accumulators and inputs stay in registers
    // (16 vector registers with 8 lanes, 32 with 16 lanes) and each weight load
    // serves several vectors.
    template <int C, int W>
    constexpr int vectorsPerStep()
    {
        if constexpr (W == 16)
            return C <= 4 ? 4 : 2;
        else
            return C <= 4 ? 2 : 1;
    }

    template <int C, int K, int W>
    A2_ALWAYS_INLINE void layerPass (const LayerArgs& a)
    {
        constexpr int TV = vectorsPerStep<C, W>();
        const int n = a.numFrames;
        int i = 0;
        for (; i + TV * W <= n; i += TV * W)
            layerTile<C, K, VecLanes<W>, TV> (a, i);
        if constexpr (TV > 2)
            for (; i + 2 * W <= n; i += 2 * W)
                layerTile<C, K, VecLanes<W>, 2> (a, i);
        if constexpr (TV > 1)
            for (; i + W <= n; i += W)
                layerTile<C, K, VecLanes<W>, 1> (a, i);
        for (; i < n; ++i)
            layerTile<C, K, ScalarLanes, 1> (a, i);
    }

    template <int C, class L, int TV>
    A2_ALWAYS_INLINE void headTile (const HeadArgs& a, int i)
    {
        using T = typename L::T;
        constexpr int S = packStride<C>();
        T acc[2][TV] {}; // two partial sums per vector shorten the dependency chains
        for (int t = 0; t < kHeadKernelSize; ++t)
        {
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
            {
                const T weight = L::template weight<S> (a.packed + (t * C + c) * S);
                const float* src = a.taps[t * C + c] + i;
#pragma GCC unroll 8
                for (int v = 0; v < TV; ++v)
                    acc[t & 1][v] += weight * L::load (src + v * L::width);
            }
        }
#pragma GCC unroll 8
        for (int v = 0; v < TV; ++v)
            L::store (a.output + i + v * L::width, a.scale * (a.bias + (acc[0][v] + acc[1][v])));
    }

    template <int C, int W>
    A2_ALWAYS_INLINE void headPass (const HeadArgs& a)
    {
        constexpr int TV = 4;
        const int n = a.numFrames;
        int i = 0;
        for (; i + TV * W <= n; i += TV * W)
            headTile<C, VecLanes<W>, TV> (a, i);
        for (; i + W <= n; i += W)
            headTile<C, VecLanes<W>, 1> (a, i);
        for (; i < n; ++i)
            headTile<C, ScalarLanes, 1> (a, i);
    }

    template <int C>
    struct Kernels
    {
        void (*layer6) (const LayerArgs&);
        void (*layer15) (const LayerArgs&);
        void (*head) (const HeadArgs&);
    };

    template <int C, int K>
    void layerPassBaseline (const LayerArgs& a)
    {
        layerPass<C, K, 8> (a);
    }
    template <int C>
    void headPassBaseline (const HeadArgs& a)
    {
        headPass<C, 8> (a);
    }

#if A2_HAVE_AVX2_KERNELS
    template <int C, int K>
    __attribute__ ((target ("avx2,fma"))) void layerPassAvx2 (const LayerArgs& a)
    {
        layerPass<C, K, 8> (a);
    }
    template <int C>
    __attribute__ ((target ("avx2,fma"))) void headPassAvx2 (const HeadArgs& a)
    {
        headPass<C, 8> (a);
    }
    template <int C, int K>
    __attribute__ ((target ("avx512f,avx2,fma"))) void layerPassAvx512 (const LayerArgs& a)
    {
        layerPass<C, K, 16> (a);
    }
    template <int C>
    __attribute__ ((target ("avx512f,avx2,fma"))) void headPassAvx512 (const HeadArgs& a)
    {
        headPass<C, 16> (a);
    }
#endif

    KernelIsa detectBestIsa()
    {
#if A2_HAVE_AVX2_KERNELS
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return __builtin_cpu_supports ("avx512f") ? KernelIsa::Avx512 : KernelIsa::Avx2;
#endif
        return KernelIsa::Baseline;
    }

    // -1: the best the processor has; otherwise a KernelIsa chosen explicitly.
    std::atomic<int> gSelectedIsa { -1 };

    template <int C>
    const Kernels<C>& kernels()
    {
        static const Kernels<C> table[] = {
            { &layerPassBaseline<C, 6>, &layerPassBaseline<C, 15>, &headPassBaseline<C> },
#if A2_HAVE_AVX2_KERNELS
            { &layerPassAvx2<C, 6>, &layerPassAvx2<C, 15>, &headPassAvx2<C> },
            { &layerPassAvx512<C, 6>, &layerPassAvx512<C, 15>, &headPassAvx512<C> },
#endif
        };
        return table[(int) selected_kernel_isa()];
    }

    template <int C>
    void appendPacked (std::vector<float>& packed, float value)
    {
        packed.insert (packed.end(), (size_t) packStride<C>(), value);
    }

    // Reads the flat weight list front to back.
    class WeightReader
    {
    public:
        explicit WeightReader (const std::vector<float>& weights) : mWeights (weights) {}
        float next()
        {
            if (mPosition >= mWeights.size())
                throw std::runtime_error ("A2FastModel: weight stream exhausted");
            return mWeights[mPosition++];
        }
        void expectEnd() const
        {
            if (mPosition != mWeights.size())
                throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string ((mWeights.size() - mPosition) * sizeof (float))
                                          + " trailing bytes");
        }

    private:
        const std::vector<float>& mWeights;
        size_t mPosition = 0;
    };

    int nextPowerOfTwoAtLeast (int value)
    {
        int size = 1;
        while (size < value)
            size *= 2;
        return size;
    }

    // The largest block the buffers are sized for (about 1.4 s at 48 kHz).
    // Larger requests are clamped to it: the owner cuts its blocks by the max
    // buffer size the model reports, and longer blocks go through in pieces.
    constexpr int kMaxBlock = 1 << 16;

    // Writes n frames of C planes into a ring at its write position (wrapping),
    // refreshes the mirror area and advances the position. Returns the ring
    // frame of the block's first frame.
    template <int C>
    int writeRing (float* history, int stride, int historySize, int mask, int& writePos, const float* planes, int planeStride, int n)
    {
        const int first = std::min (n, historySize - writePos);
        for (int c = 0; c < C; ++c)
        {
            float* h = history + (size_t) c * (size_t) stride;
            const float* src = planes + (size_t) c * (size_t) planeStride;
            std::memcpy (h + writePos, src, sizeof (float) * (size_t) first);
            std::memcpy (h, src + first, sizeof (float) * (size_t) (n - first));
            std::memcpy (h + historySize, h, sizeof (float) * (size_t) n);
        }
        writePos = (writePos + n) & mask;
        return (writePos - n) & mask;
    }
} // namespace

KernelIsa best_kernel_isa()
{
    static const KernelIsa best = detectBestIsa();
    return best;
}

KernelIsa selected_kernel_isa()
{
    const int selected = gSelectedIsa.load (std::memory_order_relaxed);
    return selected < 0 ? best_kernel_isa() : (KernelIsa) selected;
}

bool select_kernel_isa (std::optional<KernelIsa> isa)
{
    if (! isa.has_value())
    {
        gSelectedIsa.store (-1, std::memory_order_relaxed);
        return true;
    }
    if ((int) *isa > (int) best_kernel_isa())
        return false;
    gSelectedIsa.store ((int) *isa, std::memory_order_relaxed);
    return true;
}

int prewarm_samples()
{
    int total = kHeadKernelSize;
    for (int l = 0; l < kNumLayers; ++l)
        total += kDilations[(size_t) l] * (kKernelSizes[(size_t) l] - 1);
    return total;
}

template <int C>
A2FastModel<C>::A2FastModel (std::vector<float> weights, double expectedSampleRate)
    : nam::DSP (1, 1, expectedSampleRate)
{
    WeightReader reader (weights);

    for (auto& value : mRechannel)
        value = reader.next();

    for (int l = 0; l < kNumLayers; ++l)
    {
        Layer& layer = mLayers[(size_t) l];
        const int k = kKernelSizes[(size_t) l];
        layer.kernelSize = k;
        layer.dilation = kDilations[(size_t) l];
        layer.lookback = layer.dilation * (k - 1);
        layer.conv.assign ((size_t) (k * C * C), 0.0f);

        // Convolution: output o, then input i, then tap t fastest.
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int t = 0; t < k; ++t)
                    layer.conv[(size_t) (t * C * C + i * C + o)] = reader.next();
        for (auto& value : layer.convBias)
            value = reader.next();
        for (auto& value : layer.mixin)
            value = reader.next();
        // Layer1x1: output o, then input i fastest.
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                layer.layer1x1[(size_t) (i * C + o)] = reader.next();
        for (auto& value : layer.layer1x1Bias)
            value = reader.next();

        // Packed for the kernel: conv (tap, input, output), bias, mixin,
        // layer1x1 (input, output), layer1x1 bias.
        layer.packed.clear();
        for (int t = 0; t < k; ++t)
            for (int i = 0; i < C; ++i)
                for (int o = 0; o < C; ++o)
                    appendPacked<C> (layer.packed, layer.conv[(size_t) (t * C * C + i * C + o)]);
        for (float value : layer.convBias)
            appendPacked<C> (layer.packed, value);
        for (float value : layer.mixin)
            appendPacked<C> (layer.packed, value);
        for (int i = 0; i < C; ++i)
            for (int o = 0; o < C; ++o)
                appendPacked<C> (layer.packed, layer.layer1x1[(size_t) (i * C + o)]);
        for (float value : layer.layer1x1Bias)
            appendPacked<C> (layer.packed, value);
    }

    // Head: input channel c, then tap t fastest.
    for (int c = 0; c < C; ++c)
        for (int t = 0; t < kHeadKernelSize; ++t)
            mHeadWeights[(size_t) (t * C + c)] = reader.next();
    mHeadBias = reader.next();
    mHeadScale = reader.next();
    reader.expectEnd();

    for (float value : mHeadWeights)
        appendPacked<C> (mHeadPacked, value);

    mPrewarmSamples = prewarm_samples();
}

template <int C>
int A2FastModel<C>::GetPrewarmSamples()
{
    return mPrewarmSamples;
}

template <int C>
void A2FastModel<C>::SetMaxBufferSize (int maxBufferSize)
{
    nam::DSP::SetMaxBufferSize (std::min (maxBufferSize, kMaxBlock));
    const int m = mMaxBufferSize;

    mResidual.assign ((size_t) (C * m), 0.0f);
    mHeadSum.assign ((size_t) (C * m), 0.0f);
    mInput.assign ((size_t) m, 0.0f);
    mOutput.assign ((size_t) m, 0.0f);

    for (Layer& layer : mLayers)
    {
        layer.historySize = nextPowerOfTwoAtLeast (m + layer.lookback);
        layer.mask = layer.historySize - 1;
        layer.history.assign ((size_t) C * (size_t) (layer.historySize + m), 0.0f);
        layer.writePos = layer.lookback;
    }

    mHead.historySize = nextPowerOfTwoAtLeast (m + kHeadKernelSize - 1);
    mHead.mask = mHead.historySize - 1;
    mHead.stride = mHead.historySize + m;
    mHead.history.assign ((size_t) C * (size_t) mHead.stride, 0.0f);
    mHead.writePos = kHeadKernelSize - 1;
}

template <int C>
void A2FastModel<C>::process (float** input, float** output, int numFrames)
{
    if (numFrames <= 0)
        return;
    if (mMaxBufferSize == 0)
    {
        // Never sized: size for this block. Only happens before Reset, off the
        // real-time path, so the allocation is acceptable. Should it fail, the
        // block is silenced: process never throws.
        try
        {
            SetMaxBufferSize (std::min (numFrames, kMaxBlock));
        }
        catch (...)
        {
            nam::DSP::SetMaxBufferSize (0);
            std::fill (output[0], output[0] + numFrames, 0.0f);
            return;
        }
    }

    // Longer blocks than the buffers hold go through in pieces: no allocation,
    // and the history carries on as if the block had been cut by the caller.
    const int block = mMaxBufferSize;
    for (int done = 0; done < numFrames; done += block)
        processChunk (input[0] + done, output[0] + done, std::min (block, numFrames - done));
}

template <int C>
void A2FastModel<C>::processChunk (const float* in, float* out, int n)
{
    const int m = mMaxBufferSize;
    const Kernels<C>& kernel = kernels<C>();

    // Copy the input first so that in-place processing is safe.
    std::memcpy (mInput.data(), in, sizeof (float) * (size_t) n);
    for (int c = 0; c < C; ++c)
    {
        float* x = mResidual.data() + c * m;
        const float r = mRechannel[(size_t) c];
        for (int i = 0; i < n; ++i)
            x[i] = r * mInput[(size_t) i];
        std::fill (mHeadSum.data() + c * m, mHeadSum.data() + c * m + n, 0.0f);
    }

    const float* taps[15 * C];
    for (Layer& layer : mLayers)
    {
        const int stride = layer.historySize + m;
        const int s = writeRing<C> (layer.history.data(), stride, layer.historySize, layer.mask, layer.writePos, mResidual.data(), m, n);
        const int k = layer.kernelSize;
        for (int t = 0; t < k; ++t)
        {
            const int start = (s - (k - 1 - t) * layer.dilation) & layer.mask;
            for (int c = 0; c < C; ++c)
                taps[t * C + c] = layer.history.data() + (size_t) c * (size_t) stride + (size_t) start;
        }
        const LayerArgs args { taps, layer.packed.data(), mInput.data(), mResidual.data(), mHeadSum.data(), n, m };
        if (k == 6)
            kernel.layer6 (args);
        else
            kernel.layer15 (args);
    }

    const int sh = writeRing<C> (mHead.history.data(), mHead.stride, mHead.historySize, mHead.mask, mHead.writePos, mHeadSum.data(), m, n);
    const float* headTaps[kHeadKernelSize * C];
    for (int t = 0; t < kHeadKernelSize; ++t)
    {
        const int start = (sh - (kHeadKernelSize - 1 - t)) & mHead.mask;
        for (int c = 0; c < C; ++c)
            headTaps[t * C + c] = mHead.history.data() + (size_t) c * (size_t) mHead.stride + (size_t) start;
    }
    kernel.head (HeadArgs { headTaps, mHeadPacked.data(), mHeadBias, mHeadScale, mOutput.data(), n });

    std::memcpy (out, mOutput.data(), sizeof (float) * (size_t) n);
}

template class A2FastModel<3>;
template class A2FastModel<8>;

std::unique_ptr<nam::DSP> A2FastConfig::create (std::vector<float> weights, double sampleRate)
{
    if (mChannels == 8)
        return std::make_unique<A2FastModel<8>> (std::move (weights), sampleRate);
    if (mChannels == 3)
        return std::make_unique<A2FastModel<3>> (std::move (weights), sampleRate);
    throw std::runtime_error ("A2FastConfig: channel count must be 3 or 8, not " + std::to_string (mChannels));
}
} // namespace nam::wavenet::a2_fast
