/*
 * Runs a finite impulse response filter with an optional constant offset, using the same taps for
 * each channel. Short filters are summed directly; long ones are split into a directly summed
 * head, which adds no delay, and a tail convolved block by block through Fourier transforms and
 * collected in an output ring. Incoming samples first enter the history of the Buffer base, and
 * both paths read them from there before advancing it. SetMaxBufferSize allocates ahead of
 * processing and rebuilds the transform state. The end of the unit turns a model's configuration
 * into such a filter and registers it under "Linear".
 */
#include "nam/linear.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "nam/arch_support.h"

namespace nam
{
namespace
{
// Dot product of n taps (in reverse order) with the n input samples ending at x_last.
inline float dot_reversed (const float* reversed_taps, const float* x_last, int n)
{
    if (n <= 0)
        return 0.0f;
    // Storing the taps backwards lets both arrays run forward in memory. Taps a, b, c are held as
    // c, b, a, which gives a * x[t] + b * x[t-1] + c * x[t-2] with x_last at x[t]. The n - 1
    // samples before x_last must be readable.
    return Eigen::Map<const Eigen::VectorXf> (reversed_taps, n).dot (Eigen::Map<const Eigen::VectorXf> (x_last - n + 1, n));
}
} // namespace

Linear::Linear (int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
                double expected_sample_rate, LinearImplementation implementation)
    : Buffer (in_channels, out_channels, 0, expected_sample_rate), _requested (implementation)
{
    arch::check_range ("Linear receptive_field", receptive_field, 0, kMaxLinearTaps);
    arch::check_range ("Linear in_channels", in_channels, 1, kMaxLinearChannels);
    arch::check_range ("Linear out_channels", out_channels, 1, kMaxLinearChannels);
    // The bias, when present, is the last weight: 64 taps with a bias need exactly 65 values. A
    // receptive field of 0 is allowed and makes the output the bias alone.
    if ((long) weights.size() != (long) receptive_field + (bias ? 1 : 0))
        throw std::runtime_error ("Params vector does not match expected size based on architecture parameters");
    if ((int) implementation < 0 || (int) implementation > 2)
        throw std::runtime_error ("Unsupported Linear implementation enum");

    _taps.assign (weights.begin(), weights.begin() + receptive_field);
    _weight_reversed.assign (_taps.rbegin(), _taps.rend());
    _bias = bias ? weights[(size_t) receptive_field] : 0.0f;

    // The history the direct sums read; grown for the block size by SetMaxBufferSize.
    _set_receptive_field (receptive_field, receptive_field);
    _piece_in.resize ((size_t) in_channels);
    _piece_out.resize ((size_t) out_channels);
    // Comes last because it reads the taps and the receptive field set above.
    _configure_implementation();
}

Linear::~Linear() = default;

void Linear::_configure_implementation()
{
    // Auto stays direct at exactly kLinearAutoDirectMaxTaps and switches one tap later. An
    // explicit FFT request is followed for short filters too; they then have no partitions and run
    // on the direct head alone.
    const bool partitioned = _requested == LinearImplementation::FFT
                             || (_requested == LinearImplementation::Auto && mReceptiveField > kLinearAutoDirectMaxTaps);
    if (partitioned)
    {
        _active = LinearImplementation::FFT;
        _configure_fft_state();
    }
    else
    {
        _active = LinearImplementation::Direct;
        _fft.reset();
        _direct_weight_reversed.clear();
    }
}

void Linear::_configure_fft_state()
{
    auto s = std::make_unique<LinearFFTState>();
    const int rf = mReceptiveField;
    // B is the block length, N the transform length, D the taps summed directly, P the number of
    // tail partitions and R the ring length. 1000 taps give B = 256, N = 512, D = 256, P = (744 +
    // 255) / 256 = 3 and R = 1024; 100 taps give D = 100 and P = 0.
    s->B = rf <= 2048 ? 256 : rf <= 8192 ? 512 : 1024;
    s->N = 2 * s->B;
    s->D = std::min (s->B, rf);
    s->P = rf > s->B ? (rf - s->D + s->B - 1) / s->B : 0;
    s->R = 4 * s->B;
    s->sample_counter = 0;

    // The end of the reversed range is the start of the filter, so this picks taps D - 1 down to
    // 0.
    _direct_weight_reversed.assign (_taps.rend() - s->D, _taps.rend());

    std::vector<float> padded ((size_t) s->N);
    s->partitions.assign ((size_t) s->P, std::vector<LinearFFTState::Complex> ((size_t) s->N));
    for (int i = 0; i < s->P; ++i)
    {
        // Each partition fills at most half of the N values. Two sequences of length B convolve to
        // 2 * B - 1 values, which fit into N, so the circular result of the transform does not
        // wrap onto itself. The last partition may be shorter: with 1000 taps it holds taps 768 to
        // 999.
        std::fill (padded.begin(), padded.end(), 0.0f);
        const int first = s->D + i * s->B;
        const int count = std::min (s->B, rf - first);
        std::copy (_taps.begin() + first, _taps.begin() + first + count, padded.begin());
        s->fft.fwd (s->partitions[(size_t) i].data(), padded.data(), s->N);
    }

    // Input channel c feeds output channel c, so state is needed only for channels present on both
    // sides.
    const int channels = std::min (NumInputChannels(), NumOutputChannels());
    s->channels.resize ((size_t) channels);
    for (auto& ch : s->channels)
    {
        ch.input_block.assign ((size_t) s->N, 0.0f);
        ch.fdl.assign ((size_t) s->P, std::vector<LinearFFTState::Complex> ((size_t) s->N));
        ch.output_ring.assign ((size_t) s->R, 0.0f);
    }
    s->accumulator.assign ((size_t) s->N, {});
    s->time_scratch.assign ((size_t) s->N, 0.0f);

    // Plans and scratch of the transform library are made on first use: make
    // them now so that no transform allocates while processing.
    if (s->P > 0)
    {
        std::fill (padded.begin(), padded.end(), 0.0f);
        s->fft.fwd (s->accumulator.data(), padded.data(), s->N);
        s->fft.inv (s->time_scratch.data(), s->accumulator.data(), s->N);
    }
    _fft = std::move (s);
}

void Linear::SetMaxBufferSize (int max_buffer_size)
{
    Buffer::SetMaxBufferSize (max_buffer_size);
    const int n = GetMaxBufferSize();
    // Grow the histories now, exactly as the first block of n frames would,
    // so that processing never allocates.
    const std::int64_t minimum = 32 * (std::int64_t) n + mReceptiveField;
    if (n > 0 && ! mInputBuffers.empty() && (std::int64_t) mInputBuffers[0].size() < minimum)
    {
        // Rounds up to a power of two: blocks of 512 frames and 1000 taps need 32 * 512 + 1000 =
        // 17384 samples and get 32768.
        std::int64_t size = 2;
        while (size < minimum)
            size *= 2;
        for (auto& channel : mInputBuffers)
            channel.assign ((size_t) size, 0.0f);
        // The stored position belongs to the old buffer size, so it has to be set anew after the
        // histories are replaced.
        _reset_input_buffer();
    }
    for (auto& channel : mOutputBuffers)
        channel.reserve ((size_t) n);
    // In FFT mode this discards half-filled blocks and output still waiting in the ring, so the
    // filter tail of earlier input is lost.
    _configure_implementation();
}

void Linear::process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    const int max = GetMaxBufferSize();
    if (max <= 0)
    {
        // Before any Reset: the base grows its buffers for the block.
        _process_piece (input, output, num_frames);
        return;
    }
    // Position, history and ring live in members, so a later piece carries on where the one before
    // it ended.
    arch::for_each_piece (input, output, num_frames, max, _piece_in, _piece_out,
                          [this] (float** in, float** out, int n) { _process_piece (in, out, n); });
}

void Linear::_process_piece (float** input, float** output, int num_frames)
{
    if (_active == LinearImplementation::FFT && _fft)
        _process_fft (input, output, num_frames);
    else
        _process_direct (input, output, num_frames);
}

void Linear::_process_direct (float** input, float** output, int num_frames)
{
    _update_buffers_ (input, num_frames);
    const int channels = std::min (NumInputChannels(), NumOutputChannels());
    const int rf = mReceptiveField;
    for (int c = 0; c < channels; ++c)
    {
        // Points at the first sample of the current block inside the history; the sum for frame j
        // reaches back to x[j - rf + 1], into samples of earlier blocks.
        const float* x = mInputBuffers[(size_t) c].data() + mInputBufferOffset;
        for (int j = 0; j < num_frames; ++j)
            output[c][j] = _bias + dot_reversed (_weight_reversed.data(), x + j, rf);
    }
    // Outputs without a matching input are silent and don't get the bias either. Surplus inputs
    // are ignored.
    for (int c = NumInputChannels(); c < NumOutputChannels(); ++c)
        std::fill (output[c], output[c] + num_frames, 0.0f);
    _advance_input_buffer_ (num_frames);
}

void Linear::_process_fft (float** input, float** output, int num_frames)
{
    _update_buffers_ (input, num_frames);
    LinearFFTState& s = *_fft;
    const int channels = (int) s.channels.size();
    for (int j = 0; j < num_frames; ++j)
    {
        const int ring_index = (int) (s.sample_counter % s.R);
        for (int c = 0; c < channels; ++c)
        {
            auto& ch = s.channels[(size_t) c];
            // The sample comes from the history, which already holds the whole
            // block: run in place, output[c] is input[c], and writing the
            // output must not change what is convolved.
            const float* x = mInputBuffers[(size_t) c].data() + mInputBufferOffset + j;
            // The slot holds what earlier tail blocks contributed to this sample. It is cleared as
            // soon as it is read, because it comes round again R samples later and new results are
            // added to it.
            const float ring = ch.output_ring[(size_t) ring_index];
            ch.output_ring[(size_t) ring_index] = 0.0f;
            const float y = ring + _bias + dot_reversed (_direct_weight_reversed.data(), x, s.D);
            if (s.P > 0)
            {
                ch.input_block[(size_t) ch.fill++] = *x;
                // The transform runs in the sample that completes a block, after y is formed, and
                // adds only to later samples. It relies on sample_counter still naming the current
                // sample, so the increment has to stay behind the channel loop.
                if (ch.fill == s.B)
                    _run_fft_block (c);
            }
            output[c][j] = y;
        }
        for (int c = NumInputChannels(); c < NumOutputChannels(); ++c)
            output[c][j] = 0.0f;
        ++s.sample_counter;
    }
    _advance_input_buffer_ (num_frames);
}

// Convolves the latest B input samples and the blocks before them with all tail partitions, and
// adds the result to the ring. Only reached with P > 0, on which the modulo operations depend.
void Linear::_run_fft_block (int channel)
{
    LinearFFTState& s = *_fft;
    auto& ch = s.channels[(size_t) channel];
    s.fft.fwd (ch.fdl[(size_t) ch.fdl_pos].data(), ch.input_block.data(), s.N);

    // The spectra are of real signals and the real inverse transform reads
    // bins 0 .. N/2 only, so the products are formed for those bins.
    const int bins = s.N / 2 + 1;
    std::fill (s.accumulator.begin(), s.accumulator.begin() + bins, LinearFFTState::Complex {});
    for (int i = 0; i < s.P; ++i)
    {
        // Partition i meets the spectrum of i blocks ago. Adding P keeps the index from going
        // negative: position 0, i = 1 and P = 3 give (-1 + 3) % 3 = 2.
        const int k = ((ch.fdl_pos - i) % s.P + s.P) % s.P;
        // Complex products written out: the library's operator* takes a slow
        // path to honour infinities that these spectra never hold.
        const float* h = reinterpret_cast<const float*> (s.partitions[(size_t) i].data());
        const float* x = reinterpret_cast<const float*> (ch.fdl[(size_t) k].data());
        float* acc = reinterpret_cast<float*> (s.accumulator.data());
        // Real and imaginary parts alternate, so b moves by two floats per bin.
        for (int b = 0; b < 2 * bins; b += 2)
        {
            acc[b] += h[b] * x[b] - h[b + 1] * x[b + 1];
            acc[b + 1] += h[b] * x[b + 1] + h[b + 1] * x[b];
        }
    }
    s.fft.inv (s.time_scratch.data(), s.accumulator.data(), s.N);

    // N - 1 samples into the ring from the next sample on, in at most two runs.
    const int first = (int) ((s.sample_counter + s.D - s.B + 1) % s.R);
    const int count = s.N - 1;
    const int run1 = std::min (count, s.R - first);
    float* ring = ch.output_ring.data();
    const float* add = s.time_scratch.data();
    for (int k = 0; k < run1; ++k)
        ring[first + k] += add[k];
    for (int k = run1; k < count; ++k)
        ring[k - run1] += add[k];

    // Only the first half is cleared, as the second is never written and stays the zero padding
    // the transform needs.
    std::fill (ch.input_block.begin(), ch.input_block.begin() + s.B, 0.0f);
    ch.fill = 0;
    // Moves to the oldest spectrum, which the next block overwrites.
    ch.fdl_pos = (ch.fdl_pos + 1) % s.P;
}

namespace linear
{
LinearImplementation parse_implementation (const std::string& name)
{
    std::string lower = name;
    // Case is ignored, while the error below quotes the name as given. The cast matters because
    // std::tolower is undefined for negative char values.
    for (auto& ch : lower)
        ch = (char) std::tolower ((unsigned char) ch);
    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::FFT;
    throw std::runtime_error ("Unsupported Linear implementation: " + name);
}

// Returns a single spelling per mode, which parse_implementation accepts again; its aliases are
// not kept.
std::string implementation_to_string (LinearImplementation implementation)
{
    switch (implementation)
    {
        case LinearImplementation::Auto:
            return "auto";
        case LinearImplementation::Direct:
            return "direct";
        case LinearImplementation::FFT:
            return "fft";
    }
    throw std::runtime_error ("Unsupported Linear implementation enum");
}

// Ranges and the weight count are checked in the Linear constructor, so a bad configuration fails
// here and not while it is parsed.
std::unique_ptr<DSP> LinearConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<Linear> (in_channels, out_channels, receptive_field, bias, weights, expected_sample_rate,
                                     implementation);
}

LinearConfig parse_config_json (const nlohmann::json& config)
{
    LinearConfig c;
    c.receptive_field = arch::required_int (config, "receptive_field");
    c.bias = arch::required_bool (config, "bias");
    c.in_channels = arch::optional_int (config, "in_channels", 1);
    c.out_channels = arch::optional_int (config, "out_channels", 1);
    const auto it = config.find ("implementation");
    // A missing key means "auto"; a value that is not a string makes get throw the JSON library's
    // type error.
    c.implementation = parse_implementation (it == config.end() ? std::string ("auto") : it->get<std::string>());
    return c;
}

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double)
{
    return std::make_unique<LinearConfig> (parse_config_json (config));
}

namespace
{
ConfigParserHelper _register_Linear ("Linear", create_config);
}
} // namespace linear
} // namespace nam

// Named by the runtime library's link options so that a static link always
// keeps this unit, and with it the "Linear" registration.
extern "C" const int kelpwire_nam_keep_linear = 1;
