/*
 * Reads integers from a model's JSON without letting them wrap, and sizes a model that is asked to
 * process before it has any buffers. The integer readers all end in to_int, so a number out of
 * range fails alike for required and optional keys. The result of size_unprepared_model tells the
 * caller whether to go on.
 */
#include "nam/arch_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace nam::arch
{
int to_int (const nlohmann::json& v)
{
    if (v.is_number_float())
    {
        const double d = v.get<double>();
        // The bounds are open because the value is truncated toward zero: 2147483647.9 still
        // becomes 2147483647, while 2147483648.0 does not fit.
        if (! std::isfinite (d) || d >= 2147483648.0 || d <= -2147483649.0)
            throw std::runtime_error ("Number out of range: " + v.dump());
    }
    else if (v.is_number_unsigned())
    {
        // This branch precedes the signed one because the library counts unsigned numbers as
        // integers too, and a large one would wrap in int64_t.
        if (v.get<std::uint64_t>() > (std::uint64_t) std::numeric_limits<int>::max())
            throw std::runtime_error ("Number out of range: " + v.dump());
    }
    else if (v.is_number_integer())
    {
        const auto i = v.get<std::int64_t>();
        if (i > std::numeric_limits<int>::max() || i < std::numeric_limits<int>::min())
            throw std::runtime_error ("Number out of range: " + v.dump());
    }
    return v.get<int>();
}

int required_int (const nlohmann::json& object, const char* key)
{
    return to_int (object.at (key));
}

int optional_int (const nlohmann::json& object, const char* key, int fallback)
{
    // find on a non-object returns end(), which would pass for a missing key.
    if (! object.is_object())
        (void) object.at (key); // the library's type error
    const auto it = object.find (key);
    return it == object.end() ? fallback : to_int (*it);
}

bool required_bool (const nlohmann::json& object, const char* key)
{
    return object.at (key).get<bool>();
}

void check_range (const std::string& what, long long value, long long lo, long long hi)
{
    if (value < lo || value > hi)
        throw std::runtime_error (what + " (" + std::to_string (value) + ") must be between " + std::to_string (lo)
                                  + " and " + std::to_string (hi));
}

bool size_unprepared_model (DSP& model, float** output, int numOutputs, int numFrames)
{
    try
    {
        model.SetMaxBufferSize (std::min (numFrames, kMaxUnsizedBlock));
        return true;
    }
    catch (...)
    {
        // The qualified call skips the model's own override, which has just failed.
        model.DSP::SetMaxBufferSize (0);
        for (int c = 0; c < numOutputs; ++c)
            std::fill (output[c], output[c] + numFrames, 0.0f);
        return false;
    }
}
} // namespace nam::arch
