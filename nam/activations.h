#pragma once

// Element-wise activation functions of the neural models, their configuration
// records as written in model files, the process-wide name map through which
// models obtain shared instances, and the fast-tanh and lookup-table switches.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace nam::activations
{
enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

// One activation entry of a model file: a type and the optional parameters
// that some types take.
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    // The type with every optional parameter empty.
    static ActivationConfig simple (ActivationType type);
    // Reads a type-name string or an object with "type" and its parameters.
    static ActivationConfig from_json (const nlohmann::json& j);
};

inline float sigmoid (float x)
{
    return 1.0f / (1.0f + std::exp (-x));
}

inline float swish (float x)
{
    return x * sigmoid (x);
}

// The rational approximation of tanh used when fast tanh is on.
inline float fast_tanh (float x)
{
    const float ax = std::fabs (x);
    const float x2 = x * x;
    return (x * ((ax * 0.821226656f + 0.893229842f) * x2 + (ax * 2.45550752f + 2.45550752f)))
           / (std::fabs (x + 0.814642727f * x * ax) * (x2 + 2.44506645f) + 2.44506645f);
}

class Activation
{
public:
    virtual ~Activation() = default;

    // Whole matrix, a block and a block of whole columns. The blocks must be
    // contiguous in memory: they are treated as one run of rows x cols values.
    virtual void apply (Eigen::MatrixXf& matrix) { apply (matrix.data(), (long) matrix.size()); }
    virtual void apply (Eigen::Block<Eigen::MatrixXf> block) { apply (block.data(), (long) (block.rows() * block.cols())); }
    virtual void apply (Eigen::Block<Eigen::MatrixXf, -1, -1, true> block)
    {
        apply (block.data(), (long) (block.rows() * block.cols()));
    }
    virtual void apply (float* data, long size) = 0;

    using Ptr = std::shared_ptr<Activation>;

    // A shared or new activation for the configuration; empty for a type
    // outside the known range.
    static Ptr get_activation (const ActivationConfig& config);
    // The name map's current entry, or empty when the name is unknown.
    static Ptr get_activation (const std::string& name);

    // Tanh requested by models built afterwards becomes the fast approximation.
    static void enable_fast_tanh();
    static void disable_fast_tanh();
    static bool fast_tanh_enabled() { return using_fast_tanh.load (std::memory_order_relaxed); }

    // Replace "Tanh", "Sigmoid" or "SiLU" by a linearly interpolated table.
    static void enable_lut (const std::string& function_name, float min, float max, std::uint64_t size);
    static void disable_lut (const std::string& function_name);

    // Read on the audio thread (the LSTM tests it per sample), set on a
    // preparing thread: atomic.
    static std::atomic<bool> using_fast_tanh;

protected:
    // The name map and the saved entries. Every access goes through
    // registry_mutex(): switches may run while another thread builds a model.
    static std::unordered_map<std::string, Ptr> _activations;
    static Ptr _tanh_bak;
    static Ptr _sigmoid_bak;
    static Ptr _silu_bak;
    static std::mutex& registry_mutex();
    static Ptr lookup_locked (const std::string& name);
};

class ActivationTanh : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

class ActivationHardTanh : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

class ActivationFastTanh : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

class ActivationReLU : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU (float slope) : negative_slope (slope) {}
    void apply (float* data, long size) override;
    using Activation::apply;

private:
    float negative_slope;
};

class ActivationPReLU : public Activation
{
public:
    // At least one slope is required.
    explicit ActivationPReLU (std::vector<float> slopes);
    // Whole matrix: row r uses slope r (modulo the slope count).
    void apply (Eigen::MatrixXf& matrix) override;
    // A run: value i uses slope i modulo the slope count.
    void apply (float* data, long size) override;
    using Activation::apply;

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

class ActivationSwish : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

class ActivationHardSwish : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh (float min_val, float max_val, float min_slope, float max_slope)
        : min_val (min_val), max_val (max_val), min_slope (min_slope), max_slope (max_slope)
    {
    }
    void apply (float* data, long size) override;
    using Activation::apply;

private:
    float min_val, max_val, min_slope, max_slope;
};

class ActivationSoftsign : public Activation
{
public:
    void apply (float* data, long size) override;
    using Activation::apply;
};

// A function tabulated over [min, max] with linear interpolation between
// entries; inputs outside the range are clamped to it.
class FastLUTActivation : public Activation
{
public:
    FastLUTActivation (float min, float max, std::uint64_t size, const std::function<float (float)>& f);
    float lookup (float x) const;
    void apply (float* data, long size) override;
    using Activation::apply;

private:
    float min_x, max_x, step, inv_step;
    std::uint64_t size;
    std::vector<float> table;
};
} // namespace nam::activations
