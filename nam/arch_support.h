#pragma once

// Small pieces shared by the ConvNet, LSTM, Linear, container and slimmable
// WaveNet units: reading integers from a configuration without wrapping, and
// running a call whose block is longer than the model was sized for.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam::arch
{
// An integer as the JSON library converts it (integers, floats truncated toward
// zero, booleans as 0 and 1; other types raise its type error), refusing
// numbers outside the int range with std::runtime_error "Number out of range".
int to_int (const nlohmann::json& value);

// `key` of `object` read as by to_int; the JSON library's out-of-range error
// when the key is missing, its type error when `object` is not an object.
int required_int (const nlohmann::json& object, const char* key);
int optional_int (const nlohmann::json& object, const char* key, int fallback);
bool required_bool (const nlohmann::json& object, const char* key);

// Throws std::runtime_error "<what> (<value>) must be between <lo> and <hi>".
void check_range (const std::string& what, long long value, long long lo, long long hi);

// A model that has never been sized sizes itself for the block (at most 4096
// frames), off the real-time path as that only happens before Reset. Returns
// false, with every output channel silenced, when sizing fails.
bool size_unprepared_model (DSP& model, float** output, int numOutputs, int numFrames);

// Cuts a call into pieces of at most `maxFrames` frames and hands each to
// `block` (input pointers, output pointers, frames). The pointer arrays are the
// caller's, sized to the channel counts beforehand, so nothing is allocated.
template <typename Block>
void for_each_piece (float** input, float** output, int numFrames, int maxFrames, std::vector<float*>& pieceIn,
                     std::vector<float*>& pieceOut, Block&& block)
{
    if (numFrames <= maxFrames)
    {
        block (input, output, numFrames);
        return;
    }
    for (int offset = 0; offset < numFrames; offset += maxFrames)
    {
        const int piece = numFrames - offset < maxFrames ? numFrames - offset : maxFrames;
        for (size_t c = 0; c < pieceIn.size(); ++c)
            pieceIn[c] = input[c] + offset;
        for (size_t c = 0; c < pieceOut.size(); ++c)
            pieceOut[c] = output[c] + offset;
        block (pieceIn.data(), pieceOut.data(), piece);
    }
}

// Largest block a model sizes itself for when process runs before Reset.
inline constexpr int kMaxUnsizedBlock = 4096;
// Longest prewarm any of these models asks for.
inline constexpr long long kMaxPrewarmSamples = 1LL << 23;
} // namespace nam::arch
