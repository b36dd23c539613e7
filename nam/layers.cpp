/*
 * Implements a dilated grouped convolution over time and a pointwise linear layer, both filled
 * from a flat list of floats through an iterator that the two share with their callers.
 * Construction checks the sizes and sets the weights to zero, set_weights_ then reads the real
 * values, and SetMaxBufferSize must follow before a block is processed into the internal output.
 * Matrix products go through a table of kernels compiled for small channel counts, with Eigen's
 * general product as the fallback. A layer with one channel per group keeps just the diagonal of
 * its matrix and takes a separate path throughout.
 */
#include "nam/layers.h"

#include <array>
#include <stdexcept>
#include <utility>
#include <string>

namespace nam
{
namespace
{
// Group count first (a divisibility test needs a positive divisor), then the
// divisibility of both channel counts, then the remaining ranges.
void check_grouping (int in_channels, int out_channels, int groups)
{
    if (groups < 1)
        throw std::runtime_error ("numGroups (" + std::to_string (groups) + ") must be at least 1");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels)
                                  + ") must be divisible by numGroups (" + std::to_string (groups) + ")");
    // Zero and negative multiples get past the divisibility tests, since 0 % 2 and -4 % 2 are both
    // 0, so the sign has to be tested separately here.
    if (in_channels < 1)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be at least 1");
    if (out_channels < 1)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) + ") must be at least 1");
}

// dst(:, t) = init + W * src(:, t) (or += without init) for n frames of
// contiguous columns, with the channel counts fixed at compile time: the
// compiler unrolls the small matrix product and vectorises across frames,
// where a general matrix product would spend most of its time packing a few
// rows.
// With two taps (T = 2) the kernel adds W1 * src1 in the same pass.
template <int R, int I, int T>
inline __attribute__ ((always_inline)) void product_body (float* __restrict dst, const float* __restrict src0,
                                                          const float* __restrict w0, const float* __restrict src1,
                                                          const float* __restrict w1, const float* __restrict init,
                                                          long n)
{
    // Two loops rather than a test per value, so that both vectorise.
    if (init != nullptr)
    {
        for (long t = 0; t < n; ++t)
            for (int o = 0; o < R; ++o)
            {
                float acc = init[o];
                for (int i = 0; i < I; ++i)
                {
                    // Weights are column-major like the signals: W(o, i) lies at o + R * i, so
                    // with R = 2 the weight from input 2 to output 1 is element 5. Frame t of the
                    // source starts at I * t, which holds only when the columns follow each other
                    // without gaps.
                    acc += w0[o + R * i] * src0[I * t + i];
                    if constexpr (T == 2)
                        acc += w1[o + R * i] * src1[I * t + i];
                }
                dst[R * t + o] = acc;
            }
        return;
    }
    for (long t = 0; t < n; ++t)
        for (int o = 0; o < R; ++o)
        {
            // Without init the sum continues from what dst already holds, which lets further taps
            // pile up on an earlier pass.
            float acc = dst[R * t + o];
            for (int i = 0; i < I; ++i)
            {
                acc += w0[o + R * i] * src0[I * t + i];
                if constexpr (T == 2)
                    acc += w1[o + R * i] * src1[I * t + i];
            }
            dst[R * t + o] = acc;
        }
}

using SmallKernel = void (*) (float*, const float*, const float*, const float*, const float*, const float*, long);

// The same kernels built for the baseline instruction set and, on x86, for
// AVX2 with fused multiply-add; the processor's best is chosen once.
struct BaselineKernels
{
    template <int R, int I, int T>
    static void run (float* dst, const float* s0, const float* w0, const float* s1, const float* w1,
                     const float* init, long n)
    {
        product_body<R, I, T> (dst, s0, w0, s1, w1, init, n);
    }
};

#if defined(__x86_64__)
    #define KELPWIRE_NAM_AVX2_KERNELS 1
struct Avx2Kernels
{
    // product_body is forced inline so that its loops are compiled under this function's target
    // attribute; as a separate call it would keep the baseline instruction set.
    template <int R, int I, int T>
    __attribute__ ((target ("avx2,fma"))) static void run (float* dst, const float* s0, const float* w0,
                                                           const float* s1, const float* w1, const float* init,
                                                           long n)
    {
        product_body<R, I, T> (dst, s0, w0, s1, w1, init, n);
    }
};
#endif

// Channel counts with a compiled kernel: 1 to 8 and 16.
constexpr int kSmallSizes[] = { 1, 2, 3, 4, 5, 6, 7, 8, 16 };
constexpr size_t kNumSmallSizes = std::size (kSmallSizes);
using KernelGrid = std::array<std::array<SmallKernel, kNumSmallSizes>, kNumSmallSizes>;
using KernelTable = std::array<KernelGrid, 2>; // one tap, two taps

// Position of a channel count in kSmallSizes, or -1 when no kernel exists: 1 gives 0, 8 gives 7,
// 16 gives 8, while 9 and 0 give -1. The mapping is written out by hand, so a change to
// kSmallSizes needs the same change here.
int small_size_index (long channels)
{
    if (channels >= 1 && channels <= 8)
        return (int) channels - 1;
    return channels == 16 ? 8 : -1;
}

// Expands to one row of the grid: the output count is fixed by Row, and the input count runs over
// kSmallSizes. The tables are therefore indexed as [taps - 1][output index][input index].
template <typename Variant, int T, size_t Row, size_t... Cols>
constexpr std::array<SmallKernel, sizeof...(Cols)> kernels_for_row (std::index_sequence<Cols...>)
{
    return { &Variant::template run<kSmallSizes[Row], kSmallSizes[Cols], T>... };
}

template <typename Variant, int T, size_t... Rows>
constexpr KernelGrid kernel_grid (std::index_sequence<Rows...>)
{
    return KernelGrid { kernels_for_row<Variant, T, Rows> (std::make_index_sequence<kNumSmallSizes>())... };
}

template <typename Variant>
constexpr KernelTable kernel_table()
{
    return { kernel_grid<Variant, 1> (std::make_index_sequence<kNumSmallSizes>()),
             kernel_grid<Variant, 2> (std::make_index_sequence<kNumSmallSizes>()) };
}

// The tables and the processor test are function-local statics, so they are set up on the first
// call and merely read later. Each table holds 2 x 9 x 9 = 162 function pointers.
const KernelTable& small_kernels()
{
    static const KernelTable baseline = kernel_table<BaselineKernels>();
#if KELPWIRE_NAM_AVX2_KERNELS
    static const KernelTable avx2 = kernel_table<Avx2Kernels>();
    static const bool use_avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();
    if (use_avx2)
        return avx2;
#endif
    return baseline;
}

// Over the first n columns: out = init + W * in when init is given (one value
// per row), else out += W * in.
template <typename Out, typename In>
void product (Out&& out, const Eigen::MatrixXf& w, const In& in, const float* init, long n)
{
    const long rows = w.rows(), cols = w.cols();
    const int r = small_size_index (rows), c = small_size_index (cols);
    // The kernels step by the row count from column to column, so both operands must be stored
    // without gaps. A view into some rows of a taller matrix has a larger outer stride and goes to
    // the general product below, as do sizes without a kernel.
    if (r >= 0 && c >= 0 && out.outerStride() == rows && in.outerStride() == cols)
    {
        small_kernels()[0][(size_t) r][(size_t) c](out.data(), in.data(), w.data(), nullptr, nullptr, init, n);
        return;
    }
    if (init != nullptr)
        out.leftCols (n).colwise() = Eigen::Map<const Eigen::VectorXf> (init, rows);
    // noalias writes straight into out without a temporary, so out must not overlap w or in. The
    // kernels demand the same through their __restrict pointers.
    out.leftCols (n).noalias() += w * in.leftCols (n);
}

void check_stored_size (long in_channels, long out_channels, long kernel_size)
{
    // The limit is inclusive: 1024 x 1024 channels with kernel size 64 is exactly 1 << 26 and
    // passes, kernel size 65 does not. Groups don't lower the figure, because a grouped matrix is
    // stored whole with its zero blocks.
    if (in_channels * out_channels * kernel_size > kMaxLayerWeights)
        throw std::runtime_error ("convolution of " + std::to_string (in_channels) + " x "
                                  + std::to_string (out_channels) + " channels and kernel size "
                                  + std::to_string (kernel_size) + " is too large");
}
} // namespace

// ---------------------------------------------------------------------------
// Conv1D

Conv1D::Conv1D (int in_channels, int out_channels, int kernel_size, int bias, int dilation, int groups)
{
    set_size_ (in_channels, out_channels, kernel_size, bias != 0, dilation, groups);
}

// Sets up the shape with all weights and biases at zero. History and output are not resized here,
// so SetMaxBufferSize has to come after this call, as it derives its sizes from the kernel size,
// dilation and channel counts set here.
void Conv1D::set_size_ (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups)
{
    check_grouping (in_channels, out_channels, groups);
    if (kernel_size < 1)
        throw std::runtime_error ("kernel_size (" + std::to_string (kernel_size) + ") must be at least 1");
    if (dilation < 1)
        throw std::runtime_error ("dilation (" + std::to_string (dilation) + ") must be at least 1");
    // The oldest tap reaches (kernel_size - 1) * dilation frames back, for instance 1024 for
    // kernel size 3 and dilation 512. The product is formed in long because two large int values
    // could overflow.
    if ((long) (kernel_size - 1) * (long) dilation > kMaxLayerLookback)
        throw std::runtime_error ("convolution with kernel size " + std::to_string (kernel_size) + " and dilation "
                                  + std::to_string (dilation) + " reaches too far into the past");
    _num_groups = groups;
    _dilation = dilation;
    // With as many groups as channels on both sides, each channel sees only itself. One vector per
    // tap then replaces a matrix that would be zero off its diagonal.
    _is_depthwise = in_channels == out_channels && in_channels == groups;
    if (_is_depthwise)
    {
        check_stored_size (in_channels, 1, kernel_size);
        _channels = in_channels;
        _depthwise_weight.assign ((size_t) kernel_size, Eigen::VectorXf::Zero (in_channels));
        _weight.clear();
    }
    else
    {
        check_stored_size (in_channels, out_channels, kernel_size);
        _weight.assign ((size_t) kernel_size, Eigen::MatrixXf::Zero (out_channels, in_channels));
        _depthwise_weight.clear();
        _channels = 0;
    }
    if (do_bias)
        _bias = Eigen::VectorXf::Zero (out_channels);
    else
        _bias.resize (0);
    // Sized even without a bias, so the first product of a block can start from it in either case
    // and overwrite the previous output.
    _init = Eigen::VectorXf::Zero (out_channels);
}

// Reads get_num_weights() values and leaves the iterator just behind them, where the next layer's
// values begin; the caller must make sure that many remain. The tap index runs fastest, so all
// taps of one input-output pair lie together in the list.
void Conv1D::set_weights_ (std::vector<float>::iterator& weights)
{
    if (_is_depthwise)
    {
        for (int c = 0; c < _channels; ++c)
            for (auto& tap : _depthwise_weight)
                tap (c) = *(weights++);
    }
    else if (! _weight.empty())
    {
        const long out = _weight[0].rows(), in = _weight[0].cols();
        const long out_per_group = out / _num_groups, in_per_group = in / _num_groups;
        // Only the blocks on the diagonal are read; the rest keep the zeros from set_size_. With 4
        // x 4 channels and 2 groups, the second group (g = 1) fills rows 2 to 3 and columns 2 to
        // 3.
        if (_num_groups > 0 && out_per_group > 0 && in_per_group > 0)
            for (int g = 0; g < _num_groups; ++g)
                for (long o = 0; o < out_per_group; ++o)
                    for (long i = 0; i < in_per_group; ++i)
                        for (auto& tap : _weight)
                            tap (g * out_per_group + o, g * in_per_group + i) = *(weights++);
    }
    for (Eigen::Index i = 0; i < _bias.size(); ++i)
        _bias (i) = *(weights++);
    // Process starts non-depthwise output from _init rather than _bias, so the copy must be
    // renewed whenever the bias is read.
    if (_bias.size() > 0)
        _init = _bias;
}

// The order of dilation and do_bias is the reverse of that in set_size_. int and bool convert
// silently into each other, so swapped arguments would still compile.
void Conv1D::set_size_and_weights_ (int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias,
                                    int groups, std::vector<float>::iterator& weights)
{
    set_size_ (in_channels, out_channels, kernel_size, do_bias, dilation, groups);
    set_weights_ (weights);
}

long Conv1D::get_in_channels() const
{
    if (_is_depthwise)
        return _channels;
    return _weight.empty() ? 0 : (long) _weight[0].cols();
}

long Conv1D::get_out_channels() const
{
    if (_is_depthwise)
        return _channels;
    return _weight.empty() ? 0 : (long) _weight[0].rows();
}

// Counts the values set_weights_ consumes, not those stored: 4 x 4 channels, kernel size 3, 2
// groups and a bias give 3 * 4 * 4 / 2 + 4 = 28, although 48 matrix elements are kept. A
// default-constructed layer gives 0.
long Conv1D::get_num_weights() const
{
    long n = (long) _bias.size();
    if (_is_depthwise)
        return n + (long) _channels * get_kernel_size();
    return n + get_kernel_size() * get_out_channels() * get_in_channels() / _num_groups;
}

void Conv1D::SetMaxBufferSize (int max_buffer_size)
{
    _max_buffer_size = max_buffer_size;
    const long kernel_size = get_kernel_size();
    // The history must serve the oldest tap: kernel size 3 with dilation 4 needs 8 earlier frames.
    // A layer without weights has kernel size 0 and would otherwise ask for a negative lookback.
    _input_buffer.SetMaxLookback (kernel_size > 0 ? (kernel_size - 1) * (long) _dilation : 0);
    _input_buffer.Reset ((int) get_in_channels(), max_buffer_size);
    _output.resize (get_out_channels(), max_buffer_size);
    _output.setZero();
}

void Conv1D::Process (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames)
{
    // The block goes into the history first, since the newest tap reads it back from there with
    // lookback 0. num_frames must not exceed the size given to SetMaxBufferSize.
    _input_buffer.Write (input, num_frames);
    auto out = _output.leftCols (num_frames);
    const long kernel_size = get_kernel_size();
    // The depthwise loop further down only adds, so its starting value has to be laid down here;
    // the other paths take theirs from _init.
    if (_is_depthwise)
    {
        if (_bias.size() > 0)
            out.colwise() = _bias;
        else
            out.setZero();
    }
    const int r = _is_depthwise ? -1 : small_size_index (get_out_channels());
    const int c = _is_depthwise ? -1 : small_size_index (get_in_channels());
    if (r >= 0 && c >= 0)
    {
        // Two taps per pass over the block, the first pass starting from the
        // bias (or zero).
        const auto& kernels = small_kernels();
        // Taps are stored oldest first. With kernel size 3 and dilation 2, taps 0, 1 and 2 read 4,
        // 2 and 0 frames back.
        auto tap = [&] (long k) {
            return _input_buffer.Read (num_frames, (kernel_size - 1 - k) * (long) _dilation).data();
        };
        const float* init = _init.data();
        long k = 0;
        // Clearing init in the loop step makes later passes add to the first. Kernel size 3 runs
        // taps 0 and 1 from the bias, then tap 2 alone without it; kernel size 1 skips the loop
        // and its single tap still receives the bias.
        for (; k + 1 < kernel_size; k += 2, init = nullptr)
            kernels[1][(size_t) r][(size_t) c](out.data(), tap (k), _weight[(size_t) k].data(), tap (k + 1),
                                               _weight[(size_t) k + 1].data(), init, num_frames);
        if (k < kernel_size)
            kernels[0][(size_t) r][(size_t) c](out.data(), tap (k), _weight[(size_t) k].data(), nullptr, nullptr,
                                               init, num_frames);
    }
    else
        for (long k = 0; k < kernel_size; ++k)
        {
            const long lookback = (kernel_size - 1 - k) * (long) _dilation;
            const auto past = _input_buffer.Read (num_frames, lookback);
            if (_is_depthwise)
                out.noalias() += _depthwise_weight[(size_t) k].asDiagonal() * past;
            else
                // The first tap starts from the bias (or zero).
                product (out, _weight[(size_t) k], past, k == 0 ? _init.data() : nullptr, num_frames);
        }
    // The position moves on only after all taps have read, because their lookbacks are counted
    // from the start of the current block.
    _input_buffer.Advance (num_frames);
}

// Writes ncols columns of output from j_start on and touches neither the ring buffer nor the
// internal output. i_start must be at least (kernel_size - 1) * dilation: with kernel size 3 and
// dilation 2, i_start = 4 makes tap 0 read from column 0. Input and output must be distinct
// storage because of noalias.
void Conv1D::process_ (const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long ncols,
                       long j_start) const
{
    const long kernel_size = get_kernel_size();
    auto out = output.middleCols (j_start, ncols);
    for (long k = 0; k < kernel_size; ++k)
    {
        const long offset = (kernel_size - 1 - k) * (long) _dilation;
        const auto in = input.middleCols (i_start - offset, ncols);
        if (_is_depthwise)
        {
            // The first tap assigns instead of adding, so old contents of output need no clearing;
            // the bias is added once after the loop.
            if (k == 0)
                out.noalias() = _depthwise_weight[(size_t) k].asDiagonal() * in;
            else
                out.noalias() += _depthwise_weight[(size_t) k].asDiagonal() * in;
        }
        else if (k == 0)
            out.noalias() = _weight[(size_t) k] * in;
        else
            out.noalias() += _weight[(size_t) k] * in;
    }
    if (_bias.size() > 0)
        out.colwise() += _bias;
}

// ---------------------------------------------------------------------------
// Conv1x1

Conv1x1::Conv1x1 (int in_channels, int out_channels, bool bias, int groups)
{
    check_grouping (in_channels, out_channels, groups);
    _num_groups = groups;
    _do_bias = bias;
    _is_depthwise = in_channels == out_channels && in_channels == groups;
    if (_is_depthwise)
    {
        _channels = in_channels;
        _depthwise_weight = Eigen::VectorXf::Zero (in_channels);
    }
    else
    {
        check_stored_size (in_channels, out_channels, 1);
        _weight = Eigen::MatrixXf::Zero (out_channels, in_channels);
        _channels = 0;
    }
    if (bias)
        _bias = Eigen::VectorXf::Zero (out_channels);
    _init = Eigen::VectorXf::Zero (out_channels);
}

void Conv1x1::set_weights_ (std::vector<float>::iterator& weights)
{
    if (_is_depthwise)
    {
        for (int c = 0; c < _channels; ++c)
            _depthwise_weight (c) = *(weights++);
    }
    else if (_weight.size() > 0)
    {
        // The same group, output, input order as in Conv1D with a single tap, followed by the
        // bias. The stored matrix keeps zeros outside the diagonal blocks.
        const long out_per_group = _weight.rows() / _num_groups, in_per_group = _weight.cols() / _num_groups;
        if (out_per_group > 0 && in_per_group > 0)
            for (int g = 0; g < _num_groups; ++g)
                for (long o = 0; o < out_per_group; ++o)
                    for (long i = 0; i < in_per_group; ++i)
                        _weight (g * out_per_group + o, g * in_per_group + i) = *(weights++);
    }
    if (_do_bias)
    {
        for (Eigen::Index i = 0; i < _bias.size(); ++i)
            _bias (i) = *(weights++);
        _init = _bias;
    }
}

// As for Conv1D, the zero blocks are left out: 8 inputs, 4 outputs, 2 groups and a bias take 32 /
// 2 + 4 = 20 values from the list.
long Conv1x1::get_num_weights() const
{
    const long b = _do_bias ? (long) _bias.size() : 0;
    if (_is_depthwise)
        return b + _channels;
    return b + (long) _weight.rows() * (long) _weight.cols() / _num_groups;
}

// No history to prepare, so the output is the only buffer. Its values are unspecified until
// process_ has filled the columns in question.
void Conv1x1::SetMaxBufferSize (int max_buffer_size)
{
    _output.resize (get_out_channels(), max_buffer_size);
}

void Conv1x1::process_ (const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames)
{
    auto out = _output.leftCols (num_frames);
    if (_is_depthwise)
    {
        out.noalias() = _depthwise_weight.asDiagonal() * input.leftCols (num_frames);
        if (_do_bias)
            out.colwise() += _bias;
        return;
    }
    // _init holds zeros when there is no bias, so this overwrites the output either way and
    // nothing of the previous block remains.
    product (out, _weight, input, _init.data(), num_frames);
}

// Returns a newly allocated matrix on each call, whereas process_ reuses the output sized
// beforehand. It also leaves GetOutput untouched.
Eigen::MatrixXf Conv1x1::process (const Eigen::MatrixXf& input, int num_frames) const
{
    Eigen::MatrixXf result;
    if (_is_depthwise)
        result = _depthwise_weight.asDiagonal() * input.leftCols (num_frames);
    else
        result = _weight * input.leftCols (num_frames);
    if (_do_bias)
        result.colwise() += _bias;
    return result;
}
} // namespace nam
