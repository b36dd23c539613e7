#pragma once

// The "Linear" architecture: a finite impulse response filter (a bias plus a
// weighted sum of the current and the previous receptive_field - 1 inputs),
// run either as a direct convolution or as a zero-latency, uniformly
// partitioned frequency-domain convolution for long filters.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unsupported/Eigen/FFT>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
enum class LinearImplementation : int
{
    Auto = 0,
    Direct = 1,
    FFT = 2,
};

// Bounds on what a Linear file may ask for: every channel keeps a history of
// the whole filter and, partitioned, two spectra per filter block.
inline constexpr int kMaxLinearTaps = 1 << 19;
inline constexpr int kMaxLinearChannels = 16;
// Filters longer than this run partitioned when the file asks for "auto".
inline constexpr int kLinearAutoDirectMaxTaps = 256;

// State of the partitioned convolution: the direct part covers taps 0 .. D - 1
// sample by sample, P partitions of B taps each cover the rest block by block,
// their results arriving through an output ring exactly when due.
struct LinearFFTState
{
    using Complex = std::complex<float>;

    struct ChannelState
    {
        std::vector<float> input_block;                // N: B samples, then B zeros
        std::vector<std::vector<Complex>> fdl;         // P spectra of the latest input blocks
        std::vector<float> output_ring;                // R pending frequency-domain contributions
        int fill = 0;
        int fdl_pos = 0;
    };

    Eigen::FFT<float> fft;
    int B = 0;
    int N = 0;
    int D = 0;
    int P = 0;
    int R = 0;
    std::int64_t sample_counter = 0;
    std::vector<std::vector<Complex>> partitions;
    std::vector<ChannelState> channels;
    std::vector<Complex> accumulator;
    std::vector<float> time_scratch;
};

class Linear : public Buffer
{
public:
    Linear (int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
            double expected_sample_rate, LinearImplementation implementation = LinearImplementation::Auto);
    ~Linear() override;

    void process (float** input, float** output, int num_frames) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    LinearImplementation GetActiveImplementation() const { return _active; }
    // The partitioned convolution's sizes, null while the direct form runs.
    const LinearFFTState* GetFFTState() const { return _fft.get(); }

    void _configure_implementation();
    void _configure_fft_state();

private:
    void _process_direct (float** input, float** output, int num_frames);
    void _process_fft (float** input, float** output, int num_frames);
    void _run_fft_block (int channel);
    void _process_piece (float** input, float** output, int num_frames);

    std::vector<float> _weight_reversed;
    std::vector<float> _direct_weight_reversed;
    float _bias = 0.0f;
    std::vector<float> _taps;
    LinearImplementation _requested;
    LinearImplementation _active = LinearImplementation::Direct;
    std::unique_ptr<LinearFFTState> _fft;
    std::vector<float*> _piece_in, _piece_out;
};

namespace linear
{
struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

LinearConfig parse_config_json (const nlohmann::json& config);
// Names, letter case ignored: "auto"; "direct", "legacy", "old"; "fft",
// "partitioned_fft", "partitioned-fft". Anything else throws
// std::runtime_error "Unsupported Linear implementation: <name>".
LinearImplementation parse_implementation (const std::string& name);
std::string implementation_to_string (LinearImplementation implementation);
// The parser registered under "Linear".
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double sample_rate);
} // namespace linear
} // namespace nam
