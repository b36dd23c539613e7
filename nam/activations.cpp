/*
 * Turns activation names or JSON settings into objects that transform float buffers in place.
 * Names resolve through one process-wide map guarded by a mutex, while settings that carry their
 * own parameters get a newly built object. The fast-tanh and lookup-table switches work by
 * replacing map entries, so they affect later lookups; whoever already holds a pointer keeps the
 * object it was given. The second half holds the element-wise functions themselves and the
 * interpolating table that can stand in for three of them.
 */
#include "nam/activations.h"

#include <algorithm>
#include <stdexcept>

namespace nam::activations
{
namespace
{
// The parameterless activations are shared process-wide; the pointers handed
// out for them never own them.
ActivationTanh _TANH;
ActivationHardTanh _HARD_TANH;
ActivationFastTanh _FAST_TANH;
ActivationReLU _RELU;
// The parameters of the leaky and PReLU instances repeat the defaults in from_json and
// get_activation, so a lookup by plain name and one by configuration agree. Change them together.
ActivationLeakyReLU _LEAKY_RELU (0.01f);
ActivationSigmoid _SIGMOID;
ActivationSwish _SWISH;
ActivationHardSwish _HARD_SWISH;
ActivationLeakyHardTanh _LEAKY_HARD_TANH (-1.0f, 1.0f, 0.01f, 0.01f);
ActivationPReLU _PRELU (std::vector<float> { 0.01f });
ActivationSoftsign _SOFTSIGN;

// The empty deleter is essential: these objects have static storage, and the default deleter would
// call delete on them when the last copy goes away. Pointers from separate calls still compare
// equal, because shared pointers compare by address.
Activation::Ptr make_singleton_ptr (Activation& a)
{
    return Activation::Ptr (&a, [] (Activation*) {});
}

// The strings must match the keys of _activations exactly, since get_activation uses them to look
// up the shared objects.
const char* type_name (ActivationType t)
{
    switch (t)
    {
        case ActivationType::Tanh: return "Tanh";
        case ActivationType::Hardtanh: return "Hardtanh";
        case ActivationType::Fasttanh: return "Fasttanh";
        case ActivationType::ReLU: return "ReLU";
        case ActivationType::LeakyReLU: return "LeakyReLU";
        case ActivationType::PReLU: return "PReLU";
        case ActivationType::Sigmoid: return "Sigmoid";
        case ActivationType::SiLU: return "SiLU";
        case ActivationType::Hardswish: return "Hardswish";
        case ActivationType::LeakyHardtanh: return "LeakyHardtanh";
        case ActivationType::Softsign: return "Softsign";
    }
    return nullptr;
}

ActivationType parse_type (const std::string& name)
{
    // Matching is exact and case-sensitive. Two spellings lead to LeakyHardtanh, but only
    // "LeakyHardtanh" is also a key of _activations, so the other one works here and not in a
    // lookup by name.
    static const std::unordered_map<std::string, ActivationType> type_map = {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    const auto it = type_map.find (name);
    if (it == type_map.end())
        throw std::runtime_error ("Unknown activation type: " + name);
    return it->second;
}
} // namespace

std::atomic<bool> Activation::using_fast_tanh { false };
// Empty until a switch saves something. The disable functions read an empty pointer as "restore
// the exact function".
Activation::Ptr Activation::_tanh_bak;
Activation::Ptr Activation::_sigmoid_bak;
Activation::Ptr Activation::_silu_bak;

// Must stay below the objects it points to: within one source file, statics are built in order of
// definition and destroyed in reverse, so the map never outlives them.
std::unordered_map<std::string, Activation::Ptr> Activation::_activations = [] {
    std::unordered_map<std::string, Activation::Ptr> map;
    map.max_load_factor (1.0f);
    map["Tanh"] = make_singleton_ptr (_TANH);
    map["Hardtanh"] = make_singleton_ptr (_HARD_TANH);
    map["Fasttanh"] = make_singleton_ptr (_FAST_TANH);
    map["ReLU"] = make_singleton_ptr (_RELU);
    map["LeakyReLU"] = make_singleton_ptr (_LEAKY_RELU);
    map["Sigmoid"] = make_singleton_ptr (_SIGMOID);
    map["SiLU"] = make_singleton_ptr (_SWISH);
    map["Hardswish"] = make_singleton_ptr (_HARD_SWISH);
    map["LeakyHardtanh"] = make_singleton_ptr (_LEAKY_HARD_TANH);
    map["PReLU"] = make_singleton_ptr (_PRELU);
    map["Softsign"] = make_singleton_ptr (_SOFTSIGN);
    return map;
}();

// A function-local static is built on first use, so the mutex is ready even if another file's
// static initialiser asks for it first.
std::mutex& Activation::registry_mutex()
{
    static std::mutex m;
    return m;
}

// ---------------------------------------------------------------------------
// Configuration records

ActivationConfig ActivationConfig::simple (ActivationType type)
{
    // The optional parameters stay unset here; get_activation supplies the defaults for them
    // later.
    ActivationConfig c;
    c.type = type;
    return c;
}

ActivationConfig ActivationConfig::from_json (const nlohmann::json& j)
{
    if (j.is_string())
        return simple (parse_type (j.get<std::string>()));
    if (! j.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    if (! j.contains ("type"))
        throw std::runtime_error ("Activation config object is missing its 'type'");
    ActivationConfig c = simple (parse_type (j.at ("type").get<std::string>()));
    switch (c.type)
    {
        case ActivationType::LeakyReLU:
            // Filling in the default means an object without a slope still carries an explicit
            // 0.01 and so gets its own instance, whereas the plain string "LeakyReLU" leaves it
            // unset and gets the shared one.
            c.negative_slope = j.value ("negative_slope", 0.01f);
            break;
        case ActivationType::LeakyHardtanh:
            c.min_val = j.value ("min_val", -1.0f);
            c.max_val = j.value ("max_val", 1.0f);
            c.min_slope = j.value ("min_slope", 0.01f);
            c.max_slope = j.value ("max_slope", 0.01f);
            break;
        case ActivationType::PReLU:
            // A single slope wins when both keys are present. With neither, both fields stay unset
            // and get_activation falls back to 0.01.
            if (j.contains ("negative_slope"))
                c.negative_slope = j.at ("negative_slope").get<float>();
            else if (j.contains ("negative_slopes"))
            {
                c.negative_slopes = j.at ("negative_slopes").get<std::vector<float>>();
                // An empty slope list would leave nothing to scale negative values by.
                if (c.negative_slopes->empty())
                    throw std::runtime_error ("PReLU negative_slopes must not be empty");
            }
            break;
        default:
            break;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Name map and switches

Activation::Ptr Activation::lookup_locked (const std::string& name)
{
    // The caller must hold registry_mutex. Using find rather than operator[] keeps an unknown name
    // from adding an empty entry; the result is then an empty pointer.
    const auto it = _activations.find (name);
    return it == _activations.end() ? Ptr() : it->second;
}

Activation::Ptr Activation::get_activation (const std::string& name)
{
    // The mutex is not recursive, so code that already holds it must call lookup_locked instead.
    // The returned copy keeps its object alive even if the map entry is replaced right after the
    // lock is released.
    std::lock_guard<std::mutex> lock (registry_mutex());
    return lookup_locked (name);
}

Activation::Ptr Activation::get_activation (const ActivationConfig& config)
{
    switch (config.type)
    {
        // These types have no parameters and go through the map, which is how a configured Tanh
        // picks up the fast version or a table if one is active at this moment.
        case ActivationType::Tanh:
        case ActivationType::Hardtanh:
        case ActivationType::Fasttanh:
        case ActivationType::ReLU:
        case ActivationType::Sigmoid:
        case ActivationType::SiLU:
        case ActivationType::Hardswish:
        case ActivationType::Softsign:
            return get_activation (std::string (type_name (config.type)));
        case ActivationType::LeakyReLU:
            if (config.negative_slope)
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return get_activation (std::string ("LeakyReLU"));
        case ActivationType::PReLU:
            // The list takes precedence over the single slope. A single slope becomes a list of
            // one, which the modulo in apply then uses for every element.
            if (config.negative_slopes)
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            return std::make_shared<ActivationPReLU> (std::vector<float> { config.negative_slope.value_or (0.01f) });
        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f),
                                                              config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (0.01f),
                                                              config.max_slope.value_or (0.01f));
    }
    return {};
}

void Activation::enable_fast_tanh()
{
    std::lock_guard<std::mutex> lock (registry_mutex());
    using_fast_tanh.store (true);
    auto& tanh = _activations["Tanh"];
    const auto& fast = _activations["Fasttanh"];
    // A repeated call must not save the fast version as its own backup, or the earlier entry would
    // be lost.
    if (tanh != fast)
    {
        _tanh_bak = tanh;
        tanh = fast;
    }
}

void Activation::disable_fast_tanh()
{
    std::lock_guard<std::mutex> lock (registry_mutex());
    using_fast_tanh.store (false);
    auto& tanh = _activations["Tanh"];
    // Only an entry that is currently the fast version is replaced, so a lookup table installed in
    // its place survives this call.
    if (tanh == _activations["Fasttanh"])
        // Nothing saved (never switched): fall back to the exact tangent.
        tanh = _tanh_bak ? _tanh_bak : make_singleton_ptr (_TANH);
}

void Activation::enable_lut (const std::string& function_name, float min, float max, std::uint64_t size)
{
    std::function<float (float)> f;
    Ptr* backup = nullptr;
    if (function_name == "Tanh")
    {
        // Samples the exact function rather than the current map entry, so the table is the same
        // whether or not fast tanh is on.
        f = [] (float x) { return std::tanh (x); };
        backup = &_tanh_bak;
    }
    else if (function_name == "Sigmoid")
    {
        f = sigmoid;
        backup = &_sigmoid_bak;
    }
    else if (function_name == "SiLU")
    {
        f = swish;
        backup = &_silu_bak;
    }
    else
        throw std::runtime_error ("Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");

    // Built before the lock is taken: filling a large table does not hold up other lookups, and if
    // the constructor throws, the map and the backup are unchanged.
    auto table = std::make_shared<FastLUTActivation> (min, max, size, f);
    std::lock_guard<std::mutex> lock (registry_mutex());
    auto& entry = _activations[function_name];
    *backup = entry;
    entry = std::move (table);
}

void Activation::disable_lut (const std::string& function_name)
{
    Ptr* backup = nullptr;
    Activation* exact = nullptr;
    if (function_name == "Tanh")
        backup = &_tanh_bak, exact = &_TANH;
    else if (function_name == "Sigmoid")
        backup = &_sigmoid_bak, exact = &_SIGMOID;
    else if (function_name == "SiLU")
        backup = &_silu_bak, exact = &_SWISH;
    else
        throw std::runtime_error ("Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");

    std::lock_guard<std::mutex> lock (registry_mutex());
    // A table that was never enabled left nothing saved: keep the map usable
    // by restoring the exact function instead of an empty entry.
    _activations[function_name] = *backup ? *backup : make_singleton_ptr (*exact);
}

// ---------------------------------------------------------------------------
// The functions

void ActivationTanh::apply (float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = std::tanh (data[i]);
}

void ActivationHardTanh::apply (float* data, long size)
{
    // The argument order decides what NaN does: std::max returns its first argument when the
    // comparison fails, so NaN becomes -1.
    for (long i = 0; i < size; ++i)
        data[i] = std::min (1.0f, std::max (-1.0f, data[i]));
}

void ActivationFastTanh::apply (float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = fast_tanh (data[i]);
}

void ActivationReLU::apply (float* data, long size)
{
    // NaN fails the comparison and becomes 0, unlike in the leaky version below, which passes it
    // on.
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply (float* data, long size)
{
    // Written as max + slope * min so that it vectorises; equal to
    // "x if x > 0 else slope * x" for every input, NaN and -0 included.
    const float slope = negative_slope;
    for (long i = 0; i < size; ++i)
        data[i] = std::max (data[i], 0.0f) + slope * std::min (data[i], 0.0f);
}

ActivationPReLU::ActivationPReLU (std::vector<float> slopes) : negative_slopes (std::move (slopes))
{
    // An empty list would make both apply methods take a remainder by zero.
    if (negative_slopes.empty())
        throw std::invalid_argument ("PReLU needs at least one slope");
}

void ActivationPReLU::apply (Eigen::MatrixXf& matrix)
{
    // The slope depends on the row, so a row keeps one slope across all columns. With two slopes,
    // rows 0 and 2 use the first and row 1 the second.
    const auto count = (Eigen::Index) negative_slopes.size();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            float& x = matrix (r, c);
            if (! (x > 0.0f))
                x *= negative_slopes[(size_t) (r % count)];
        }
}

void ActivationPReLU::apply (float* data, long size)
{
    // Here the slope follows the flat index. For a column-major buffer this matches the matrix
    // version when the slope count divides the row count: with 3 rows and 3 slopes, element 4 is
    // row 1 of column 1 and takes slope 1.
    const auto count = (long) negative_slopes.size();
    for (long i = 0; i < size; ++i)
        if (! (data[i] > 0.0f))
            data[i] *= negative_slopes[(size_t) (i % count)];
}

void ActivationSigmoid::apply (float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = sigmoid (data[i]);
}

void ActivationSwish::apply (float* data, long size)
{
    // For strongly negative finite input, such as -100, the exponential overflows to infinity, the
    // quotient becomes 0 and the result is -0, not NaN.
    for (long i = 0; i < size; ++i)
        data[i] = data[i] * (1.0f / (1.0f + std::exp (-data[i])));
}

void ActivationHardSwish::apply (float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        // Clamps x + 3 to 0..6, and the last factor is one sixth. So x = 1 gives 1 * 4 / 6, about
        // 0.667; anything up to -3 gives zero, and from 3 upwards x comes back up to rounding.
        const float c = x + 3.0f < 0.0f ? 0.0f : std::min (6.0f, x + 3.0f);
        data[i] = x * c * 0.166666672f;
    }
}

void ActivationLeakyHardTanh::apply (float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        // Measuring the excess from the bound keeps the curve continuous there. With bounds of -1
        // and 1 and slopes of 0.01, x = 3 gives 2 * 0.01 + 1 = 1.02. Values between the bounds,
        // and NaN, are left as they are.
        if (x < min_val)
            data[i] = (x - min_val) * min_slope + min_val;
        else if (x > max_val)
            data[i] = (x - max_val) * max_slope + max_val;
    }
}

void ActivationSoftsign::apply (float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = data[i] / (1.0f + std::fabs (data[i]));
}

FastLUTActivation::FastLUTActivation (float min, float max, std::uint64_t n, const std::function<float (float)>& f)
    : min_x (min), max_x (max), size (n)
{
    // A table needs entries to interpolate between and a range to cover.
    if (n < 2)
        throw std::invalid_argument ("lookup table needs at least 2 entries");
    // Written as a negation so that a NaN bound is rejected too.
    if (! (max > min))
        throw std::invalid_argument ("lookup table needs an input maximum above its minimum");
    // n entries span n - 1 intervals, so both ends are sampled: -5 to 5 with 11 entries gives a
    // step of 1.
    step = (max - min) / (float) (n - 1);
    inv_step = 1.0f / step;
    table.resize ((size_t) n);
    for (std::uint64_t i = 0; i < n; ++i)
        table[(size_t) i] = f ((float) i * step + min);
}

float FastLUTActivation::lookup (float x) const
{
    // Input outside the range takes the value at the nearer end. NaN ends up at max_x because
    // std::min returns its first argument when the comparison fails; this matters because
    // converting NaN to an integer below would be undefined.
    const float xc = x < min_x ? min_x : std::min (max_x, x);
    const float p = (xc - min_x) * inv_step;
    const auto i = (std::uint64_t) p;
    // Entry i + 1 must exist. With 11 entries over -5 to 5, x = 0.25 gives p = 5.25 and blends a
    // quarter of the way from entry 5 to entry 6. At the upper end, p may reach the last index,
    // which has no right neighbour, so the last entry is returned directly.
    if (i < size - 1)
        return (table[(size_t) i + 1] - table[(size_t) i]) * (p - (float) i) + table[(size_t) i];
    return table.back();
}

void FastLUTActivation::apply (float* data, long n)
{
    for (long i = 0; i < n; ++i)
        data[i] = lookup (data[i]);
}
} // namespace nam::activations
