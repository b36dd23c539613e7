#include "nam/a2_fast.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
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

    // W floats per vector: 8 (baseline and AVX2) or 16 (AVX-512). Pin: the
    // vector is one machine register (AVX and up).
    template <int W, bool Pin>
    struct VecLanes
    {
        using T = typename VecTypes<W>::T;
        using Unaligned = typename VecTypes<W>::Unaligned;
        using Mask = typename VecTypes<W>::Mask;
        static constexpr int width = W;
        static A2_ALWAYS_INLINE T load (const float* p) { return *reinterpret_cast<const Unaligned*> (p); }
        static A2_ALWAYS_INLINE void store (float* p, T v) { *reinterpret_cast<Unaligned*> (p) = v; }
        // A load into a register of its own. Each history vector serves C
        // multiply-adds; left to itself the compiler may instead fold the load
        // into every one of them and read the same (cache-line straddling)
        // vector C times.
        static A2_ALWAYS_INLINE T loadOnce (const float* p)
        {
            T v = load (p);
#if ! defined(__clang__) // clang rejects a 512-bit "+v" operand outside an AVX-512 target; the pin is only a hint
            if constexpr (Pin)
                asm ("" : "+v"(v));
#endif
            return v;
        }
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
        static A2_ALWAYS_INLINE T loadOnce (const float* p) { return *p; }
        template <int S>
        static A2_ALWAYS_INLINE T weight (const float* packed)
        {
            return *packed;
        }
        // A bit select like the vectors', not a branch: with a branch the compiler
        // may fuse the scaling into the addition that uses the result, which
        // rounds differently from the vector lanes.
        static A2_ALWAYS_INLINE T leaky (T z)
        {
            const std::uint32_t keep = z >= 0.0f ? ~0u : 0u; // NaN compares false and stays NaN below
            const float scaled = z * 0.01f;
            return std::bit_cast<float> ((std::bit_cast<std::uint32_t> (z) & keep) | (std::bit_cast<std::uint32_t> (scaled) & ~keep));
        }
    };

    // Where a kernel writes one block of a signal: the consumer's ring at the
    // block's first frame. Frames from `wrapFrom` on fall in the ring's last
    // `lookback` positions or past its end, and are written a second time, one
    // ring length earlier: into the copy in front of position 0, or to the
    // ring's start. The kernels decide that once per step of frames, so a step
    // that straddles `wrapFrom` also writes its first frames a second time, into
    // the slack in front of that copy, where nothing reads.
    struct RingOut
    {
        float* at;   // plane 0, block frame 0
        int stride;  // floats per plane
        int wrapFrom;
        int size;
    };

    // Whether frames [i, i + count) have frames to be written twice.
    A2_ALWAYS_INLINE bool needsCopy (const RingOut& ring, int i, int count)
    {
        return i + count > ring.wrapFrom;
    }

    template <class L>
    A2_ALWAYS_INLINE void put (const RingOut& ring, bool copy, int c, int i, typename L::T value)
    {
        float* p = ring.at + c * ring.stride + i;
        L::store (p, value);
        if (copy)
            L::store (p - ring.size, value);
    }

    // Which layer of the array a kernel runs: the first one starts the head's
    // activation sum, the last one's residual output has no reader.
    enum class Role
    {
        First,
        Middle,
        Last,
    };

    // One layer over one block. Tap t of input channel c reads the n frames at
    // in + c * inStride - (k - 1 - t) * dilation.
    struct LayerArgs
    {
        const float* in;     // the layer's input ring, plane 0 at the block's first frame
        const float* packed; // conv (tap, input, output), bias, mixin, layer1x1 (input, output), layer1x1 bias
        const float* input;  // the raw input of the block
        RingOut out;         // the next layer's input ring: this layer's residual output
        RingOut sum;         // the head's input ring: the activations are added
        int inStride;
        int dilation;
        int numFrames;
    };

    struct HeadArgs
    {
        const float* in; // the head's ring, plane 0 at the block's first frame
        int inStride;
        const float* packed; // head weights (tap, channel)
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
    template <int C, int K, Role R, class L, int TV>
    A2_ALWAYS_INLINE void layerTile (const LayerArgs& a, int i)
    {
        using T = typename L::T;
        using P = PackedLayout<C, K>;
        constexpr int S = packStride<C>();
        const float* w = a.packed;
        const int stride = a.inStride;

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
        const float* tap = a.in + i - (K - 1) * a.dilation;
        for (int t = 0; t < K; ++t, tap += a.dilation)
        {
#pragma GCC unroll 8
            for (int c = 0; c < C; ++c)
            {
                const float* src = tap + c * stride;
                T h[TV];
#pragma GCC unroll 8
                for (int v = 0; v < TV; ++v)
                    h[v] = L::loadOnce (src + v * L::width);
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
        const bool copySum = needsCopy (a.sum, i, TV * L::width);
#pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
        {
#pragma GCC unroll 8
            for (int v = 0; v < TV; ++v)
            {
                act[o][v] = L::leaky (z[o][v]);
                const int frame = i + v * L::width;
                // The first layer adds to zero, as a cleared sum would (a negative
                // zero becomes a positive one).
                const T before = R == Role::First ? T {} : L::load (a.sum.at + o * a.sum.stride + frame);
                put<L> (a.sum, copySum, o, frame, before + act[o][v]);
            }
        }

        if constexpr (R != Role::Last)
        {
            const bool copyOut = needsCopy (a.out, i, TV * L::width);
#pragma GCC unroll 8
            for (int o = 0; o < C; ++o)
            {
#pragma GCC unroll 8
                for (int v = 0; v < TV; ++v)
                {
                    const int frame = i + v * L::width;
                    T r = L::load (a.in + o * stride + frame) + L::template weight<S> (w + (P::layer1x1Bias + o) * S);
#pragma GCC unroll 8
                    for (int c = 0; c < C; ++c)
                        r += L::template weight<S> (w + (P::layer1x1 + c * C + o) * S) * act[c][v];
                    put<L> (a.out, copyOut, o, frame, r);
                }
            }
        }
    }

    // Vectors per step, so that the accumulators and inputs stay in registers
    // (16 vector registers with 8 lanes, 32 with 16 lanes) and each weight load
    // serves several vectors.
    template <int C, int W, bool Pin>
    constexpr int vectorsPerStep()
    {
        if constexpr (W == 16)
            return C <= 4 ? 4 : 2;
        else if constexpr (Pin)
            return C <= 4 ? 3 : 1; // AVX2: 9 accumulators, 3 history vectors, 3 weights
        else
            return C <= 4 ? 2 : 1; // each 8-float vector is two SSE registers
    }

    template <int C, int K, Role R, int W, bool Pin>
    A2_ALWAYS_INLINE void layerPass (const LayerArgs& a)
    {
        constexpr int TV = vectorsPerStep<C, W, Pin>();
        const int n = a.numFrames;
        int i = 0;
        for (; i + TV * W <= n; i += TV * W)
            layerTile<C, K, R, VecLanes<W, Pin>, TV> (a, i);
        if constexpr (TV > 2)
            for (; i + 2 * W <= n; i += 2 * W)
                layerTile<C, K, R, VecLanes<W, Pin>, 2> (a, i);
        if constexpr (TV > 1)
            for (; i + W <= n; i += W)
                layerTile<C, K, R, VecLanes<W, Pin>, 1> (a, i);
        for (; i < n; ++i)
            layerTile<C, K, R, ScalarLanes, 1> (a, i);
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
                const float* src = a.in + c * a.inStride + i - (kHeadKernelSize - 1 - t);
#pragma GCC unroll 8
                for (int v = 0; v < TV; ++v)
                    acc[t & 1][v] += weight * L::load (src + v * L::width);
            }
        }
#pragma GCC unroll 8
        for (int v = 0; v < TV; ++v)
            L::store (a.output + i + v * L::width, a.scale * (a.bias + (acc[0][v] + acc[1][v])));
    }

    template <int C, int W, bool Pin>
    A2_ALWAYS_INLINE void headPass (const HeadArgs& a)
    {
        constexpr int TV = 4;
        const int n = a.numFrames;
        int i = 0;
        for (; i + TV * W <= n; i += TV * W)
            headTile<C, VecLanes<W, Pin>, TV> (a, i);
        for (; i + W <= n; i += W)
            headTile<C, VecLanes<W, Pin>, 1> (a, i);
        for (; i < n; ++i)
            headTile<C, ScalarLanes, 1> (a, i);
    }

    template <int C>
    struct Kernels
    {
        void (*first) (const LayerArgs&);   // layer 1 (kernel 6)
        void (*layer6) (const LayerArgs&);  // the other kernel-6 layers but the last
        void (*layer15) (const LayerArgs&); // layers 15 and 16
        void (*last) (const LayerArgs&);    // layer 23 (kernel 6)
        void (*head) (const HeadArgs&);
    };

    template <int C, int K, Role R>
    void layerPassBaseline (const LayerArgs& a)
    {
        layerPass<C, K, R, 8, false> (a);
    }
    template <int C>
    void headPassBaseline (const HeadArgs& a)
    {
        headPass<C, 8, false> (a);
    }

#if A2_HAVE_AVX2_KERNELS
    template <int C, int K, Role R>
    __attribute__ ((target ("avx2,fma"))) void layerPassAvx2 (const LayerArgs& a)
    {
        layerPass<C, K, R, 8, true> (a);
    }
    template <int C>
    __attribute__ ((target ("avx2,fma"))) void headPassAvx2 (const HeadArgs& a)
    {
        headPass<C, 8, true> (a);
    }
    template <int C, int K, Role R>
    __attribute__ ((target ("avx512f,avx2,fma"))) void layerPassAvx512 (const LayerArgs& a)
    {
        layerPass<C, K, R, 16, true> (a);
    }
    template <int C>
    __attribute__ ((target ("avx512f,avx2,fma"))) void headPassAvx512 (const HeadArgs& a)
    {
        headPass<C, 16, true> (a);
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
            { &layerPassBaseline<C, 6, Role::First>, &layerPassBaseline<C, 6, Role::Middle>, &layerPassBaseline<C, 15, Role::Middle>,
              &layerPassBaseline<C, 6, Role::Last>, &headPassBaseline<C> },
#if A2_HAVE_AVX2_KERNELS
            { &layerPassAvx2<C, 6, Role::First>, &layerPassAvx2<C, 6, Role::Middle>, &layerPassAvx2<C, 15, Role::Middle>,
              &layerPassAvx2<C, 6, Role::Last>, &headPassAvx2<C> },
            { &layerPassAvx512<C, 6, Role::First>, &layerPassAvx512<C, 6, Role::Middle>, &layerPassAvx512<C, 15, Role::Middle>,
              &layerPassAvx512<C, 6, Role::Last>, &headPassAvx512<C> },
#endif
        };
        return table[(int) selected_kernel_isa()];
    }

    template <int C>
    void appendPacked (AlignedFloats& packed, float value)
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

    // The longest piece processChunk runs: the rings and staging buffers are
    // sized for it, not for the max buffer size. Rings sized for a host's
    // largest announced block (thousands of frames) spread the writes of
    // every block over megabytes, so a host sending small blocks after a
    // large preparation pays for cache misses on each; pieces of 512 frames
    // cost per frame what longer ones do (bench/a2_fast_bench).
    constexpr int kMaxChunk = 512;

    // Floats of slack in front of each plane's copy of the ring's end, where a
    // step of frames straddling that copy's start spills (the longest step).
    constexpr int kRingSlack = 64;
    static_assert (vectorsPerStep<3, 16, true>() * 16 <= kRingSlack && vectorsPerStep<8, 16, true>() * 16 <= kRingSlack
                   && vectorsPerStep<3, 8, true>() * 8 <= kRingSlack && vectorsPerStep<8, 8, true>() * 8 <= kRingSlack
                   && vectorsPerStep<3, 8, false>() * 8 <= kRingSlack);
    // Planes start on 64-byte boundaries (16 floats).
    constexpr int kPlaneAlign = 16;

    constexpr int roundUp (int value, int multiple)
    {
        return (value + multiple - 1) / multiple * multiple;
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

namespace
{
    // Sizes a ring of `channels` planes for blocks of up to m frames read back
    // `lookback` frames, all zeros; the first block goes to position lookback.
    template <class Ring>
    void sizeRing (Ring& ring, int channels, int lookback, int m)
    {
        ring.size = nextPowerOfTwoAtLeast (m + lookback);
        ring.mask = ring.size - 1;
        ring.lookback = lookback;
        ring.writePos = lookback;
        // Plane: slack, copy of the last `lookback` positions, the ring, room for
        // a block that runs past the ring's end.
        const int front = roundUp (kRingSlack + lookback, kPlaneAlign);
        ring.stride = roundUp (front + ring.size + m, kPlaneAlign);
        ring.storage.assign ((size_t) channels * (size_t) ring.stride, 0.0f);
        ring.origin = front;
    }

    template <class Ring>
    float* blockStart (Ring& ring)
    {
        return ring.storage.data() + ring.origin + ring.writePos;
    }

    template <class Ring>
    RingOut ringOut (Ring& ring)
    {
        return RingOut { blockStart (ring), ring.stride, ring.size - ring.lookback - ring.writePos, ring.size };
    }

    template <class Ring>
    void advance (Ring& ring, int n)
    {
        ring.writePos = (ring.writePos + n) & ring.mask;
    }
} // namespace

template <int C>
void A2FastModel<C>::SetMaxBufferSize (int maxBufferSize)
{
    nam::DSP::SetMaxBufferSize (std::min (maxBufferSize, kMaxBlock));
    const int m = std::min (mMaxBufferSize, kMaxChunk);

    mInput.assign ((size_t) m, 0.0f);
    mOutput.assign ((size_t) m, 0.0f);
    for (Layer& layer : mLayers)
        sizeRing (layer.input, C, layer.lookback, m);
    sizeRing (mHeadInput, C, kHeadKernelSize - 1, m);
}

template <int C>
bool A2FastModel<C>::sizedAlike (const A2FastModel& other) const noexcept
{
    const auto alike = [] (const Ring& a, const Ring& b)
    {
        return a.storage.size() == b.storage.size() && a.size == b.size && a.origin == b.origin && a.stride == b.stride
               && a.lookback == b.lookback;
    };
    if (other.mMaxBufferSize != mMaxBufferSize || ! alike (mHeadInput, other.mHeadInput))
        return false;
    for (size_t l = 0; l < mLayers.size(); ++l)
        if (! alike (mLayers[l].input, other.mLayers[l].input))
            return false;
    return true;
}

template <int C>
bool A2FastModel<C>::CopyStateFrom (const nam::DSP& other) noexcept
{
    const auto* twin = dynamic_cast<const A2FastModel*> (&other);
    if (twin == nullptr || ! sizedAlike (*twin))
        return false;
    if (twin == this)
        return true;
    const auto copy = [] (Ring& to, const Ring& from)
    {
        std::copy (from.storage.begin(), from.storage.end(), to.storage.begin());
        to.writePos = from.writePos;
    };
    for (size_t l = 0; l < mLayers.size(); ++l)
        copy (mLayers[l].input, twin->mLayers[l].input);
    copy (mHeadInput, twin->mHeadInput);
    return true;
}

template <int C>
bool A2FastModel<C>::HasStateOf (const nam::DSP& other) const noexcept
{
    const auto* twin = dynamic_cast<const A2FastModel*> (&other);
    if (twin == nullptr || ! sizedAlike (*twin))
        return false;
    // The ring positions and the write position are the state. The copy in
    // front of position 0 repeats the ring's last positions, and what lies past
    // the ring's end is written by each block before it is read.
    const auto same = [] (const Ring& a, const Ring& b)
    {
        if (a.writePos != b.writePos)
            return false;
        for (int c = 0; c < C; ++c)
        {
            const auto start = (size_t) c * (size_t) a.stride + (size_t) a.origin;
            if (std::memcmp (a.storage.data() + start, b.storage.data() + start, sizeof (float) * (size_t) a.size) != 0)
                return false;
        }
        return true;
    };
    for (size_t l = 0; l < mLayers.size(); ++l)
        if (! same (mLayers[l].input, twin->mLayers[l].input))
            return false;
    return same (mHeadInput, twin->mHeadInput);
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
    const int block = std::min (mMaxBufferSize, kMaxChunk);
    for (int done = 0; done < numFrames; done += block)
        processChunk (input[0] + done, output[0] + done, std::min (block, numFrames - done));
}

template <int C>
void A2FastModel<C>::processChunk (const float* in, float* out, int n)
{
    const Kernels<C>& kernel = kernels<C>();

    // Copy the input first so that in-place processing is safe.
    std::memcpy (mInput.data(), in, sizeof (float) * (size_t) n);

    // The rechannelled input is the first layer's input.
    const RingOut first = ringOut (mLayers[0].input);
    for (int c = 0; c < C; ++c)
    {
        const float r = mRechannel[(size_t) c];
        for (int i = 0; i < n; ++i)
            put<ScalarLanes> (first, needsCopy (first, i, 1), c, i, r * mInput[(size_t) i]);
    }

    const RingOut sum = ringOut (mHeadInput);
    for (int l = 0; l < kNumLayers; ++l)
    {
        Layer& layer = mLayers[(size_t) l];
        const bool last = l == kNumLayers - 1;
        const LayerArgs args { blockStart (layer.input),
                               layer.packed.data(),
                               mInput.data(),
                               last ? RingOut {} : ringOut (mLayers[(size_t) l + 1].input),
                               sum,
                               layer.input.stride,
                               layer.dilation,
                               n };
        if (l == 0)
            kernel.first (args);
        else if (last)
            kernel.last (args);
        else if (layer.kernelSize == 6)
            kernel.layer6 (args);
        else
            kernel.layer15 (args);
    }

    kernel.head (HeadArgs { blockStart (mHeadInput), mHeadInput.stride, mHeadPacked.data(), mHeadBias, mHeadScale, mOutput.data(), n });

    for (Layer& layer : mLayers)
        advance (layer.input, n);
    advance (mHeadInput, n);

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
