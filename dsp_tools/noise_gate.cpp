/*
 * Trigger smooths a channel's squared samples into a power level, maps the distance under the
 * threshold to a reduction in dB and glides towards it, holding the gate open for a while before
 * closing. It writes one reduction per sample into a matrix and gives the registered Gain objects
 * its address. Trigger::Process therefore has to run before Gain::Process on the same block, and
 * the Trigger must live as long as its matrix is used.
 */
#include "dsp_tools/noise_gate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp::noise_gate
{
namespace
{
constexpr double kMinLevel = 1e-12; // -120 dB
constexpr double kMaxLevel = 1000.0; // +30 dB
constexpr double kFloorDB = -120.0;

// The opening glide halves the remaining distance near its target and would
// never land on it in floating point; it lands once closer than this. The
// difference is far below the resolution of a float sample.
constexpr double kOpenSnapDB = 1e-7;

// Evaluates the reduction curve at the lowest level the detector can report. With threshold -60
// and ratio 1.5 the depth is -60, giving -1.5 * 3600 = -5400 dB. No level falls below a threshold
// at or under the floor, hence 0.
double maxGainReduction (const TriggerParams& p)
{
    if (p.threshold > kFloorDB)
    {
        const double depth = kFloorDB - p.threshold;
        return -p.ratio * depth * depth;
    }
    return 0.0;
}
// Compares bytes, not values: 0.0 and -0.0 differ, while NaNs with the same bits match.
template <typename T>
bool sameBits (const T* a, const T* b, std::size_t n) noexcept
{
    return std::memcmp (a, b, sizeof (T) * n) == 0;
}
} // namespace

// Goes field by field because a memcmp of the whole struct would also compare padding bytes.
bool Trigger::ChannelState::matches (const ChannelState& other) const noexcept
{
    return sameBits (&level, &other.level, 1) && sameBits (&gainReduction, &other.gainReduction, 1)
           && sameBits (&timeHeld, &other.timeHeld, 1) && state == other.state;
}

double Trigger::GetMaxGainReductionDB() const { return maxGainReduction (mParams); }

void Trigger::_PrepareBuffers (std::size_t numChannels, std::size_t numFrames)
{
    if (numChannels == mPrevNumChannels && numFrames == mPrevNumFrames)
        return;
    const bool channelsChanged = numChannels != mPrevNumChannels;
    mPrevNumChannels = numChannels;
    mPrevNumFrames = numFrames;

    const double maxReduction = GetMaxGainReductionDB();

    if (channelsChanged)
    {
        mGainReductionDB.resize (numChannels);
        mLastGainReductionDB.assign (numChannels, maxReduction); // starts closed
        mState.assign (numChannels, State::MOVING);
        mLevel.assign (numChannels, kMinLevel);
        mTimeHeld.assign (numChannels, 0.0);
    }

    for (auto& row : mGainReductionDB)
        row.assign (numFrames, maxReduction);
}

float** Trigger::Process (float** inputs, std::size_t numChannels, std::size_t numFrames)
{
    _PrepareBuffers (numChannels, numFrames);

    const double fs = mSampleRate;
    // The time constant is a half-life: at 0.05 s and 48000 Hz the old level's weight halves in
    // 2400 samples.
    const double alpha = std::pow (2.0, -1.0 / (mParams.time * fs));
    const double beta = 1.0 - alpha;
    const double maxReduction = GetMaxGainReductionDB();
    const double dt = 1.0 / fs;
    // Largest change per sample in dB, positive for opening and negative for closing. The default
    // parameters at 48000 Hz give 5400 / 0.002 / 48000 = 56.25 and -2.25.
    const double openStep = -maxReduction / mParams.openTime * dt;
    const double closeStep = maxReduction / mParams.closeTime * dt;
    const double threshold = mParams.threshold;

    // A channel with the first channel's input and state (a mono source on a
    // stereo bus) would repeat its computation bit for bit: it takes the
    // first channel's result instead.
    ChannelState first {};
    // Taken before the loop, because processing channel 0 overwrites its stored state with the
    // end-of-block values, which the other channels' starting state must not be compared with.
    if (numChannels > 0)
        first = { mLevel[0], mLastGainReductionDB[0], mTimeHeld[0], mState[0] };
    for (std::size_t c = 0; c < numChannels; ++c)
    {
        const float* in = inputs[c];
        double* out = mGainReductionDB[c].data();
        if (c > 0 && sameBits (in, inputs[0], numFrames)
            && first.matches ({ mLevel[c], mLastGainReductionDB[c], mTimeHeld[c], mState[c] }))
        {
            std::copy (mGainReductionDB[0].begin(), mGainReductionDB[0].begin() + static_cast<long> (numFrames), out);
            mLevel[c] = mLevel[0];
            mLastGainReductionDB[c] = mLastGainReductionDB[0];
            mTimeHeld[c] = mTimeHeld[0];
            mState[c] = mState[0];
            continue;
        }
        double level = mLevel[c];
        double gainReduction = mLastGainReductionDB[c];
        double timeHeld = mTimeHeld[c];
        State state = mState[c];

        for (std::size_t s = 0; s < numFrames; ++s)
        {
            const float x = in[s];
            const float square = x * x;
            level = alpha * level + beta * static_cast<double> (square);
            if (! (level >= kMinLevel)) // also catches NaN
                level = kMinLevel;
            else if (level > kMaxLevel)
                level = kMaxLevel;
            const double levelDB = 10.0 * std::log10 (level);

            double value;
            if (state == State::HOLDING)
            {
                // The sample that ends the hold is still output fully open; closing starts with
                // the next one. A single sample at or above the threshold restarts the count.
                value = 0.0;
                gainReduction = 0.0;
                if (threshold > levelDB)
                {
                    timeHeld += dt;
                    if (timeHeld >= mParams.holdTime)
                        state = State::MOVING;
                }
                else
                {
                    timeHeld = 0.0;
                }
            }
            else
            {
                double target = 0.0;
                if (threshold > levelDB)
                {
                    // The reduction grows with the square of the shortfall: 10 dB under the
                    // threshold at ratio 1.5 gives -150 dB.
                    const double under = levelDB - threshold;
                    target = -mParams.ratio * under * under;
                }

                if (target > gainReduction)
                {
                    // Moves at constant speed while far away, then covers half the remaining
                    // distance per sample. With a step of 56.25 dB the halving takes over once
                    // less than 112.5 dB remain.
                    gainReduction += std::min (openStep, (target - gainReduction) * 0.5);
                    if (target - gainReduction < kOpenSnapDB)
                        gainReduction = target;
                    if (gainReduction >= 0.0)
                    {
                        gainReduction = 0.0;
                        state = State::HOLDING;
                        timeHeld = 0.0;
                    }
                }
                else if (target < gainReduction)
                {
                    // Both candidates are negative, so max picks the smaller move and the glide
                    // cannot overshoot its target.
                    gainReduction += std::max (closeStep, (target - gainReduction) * 0.5);
                    if (gainReduction < maxReduction)
                        gainReduction = maxReduction;
                }
                value = gainReduction;
            }
            out[s] = value;
        }

        mLevel[c] = level;
        mLastGainReductionDB[c] = gainReduction;
        mTimeHeld[c] = timeHeld;
        mState[c] = state;
    }

    for (Gain* listener : mGainListeners)
        listener->SetGainReductionDB (mGainReductionDB);

    return inputs;
}

float** Gain::Process (float** inputs, std::size_t numChannels, std::size_t numFrames)
{
    DSP::_PrepareBuffers (numChannels, numFrames);

    const auto* matrix = mGainReductionDB;
    // Checking the first row's length is enough, since the Trigger gives all rows the same length.
    // The channel test comes first so that row 0 exists when it is read.
    const bool matches = matrix != nullptr && numChannels > 0 && matrix->size() == numChannels
                         && (*matrix)[0].size() == numFrames;

    for (std::size_t c = 0; c < numChannels; ++c)
    {
        const float* in = inputs[c];
        float* out = mOutputs[c].data();
        // Equal input alone is not enough: channels that started from different detector states
        // can have different reductions.
        if (matches && c > 0 && sameBits (in, inputs[0], numFrames)
            && sameBits ((*matrix)[c].data(), (*matrix)[0].data(), numFrames))
        {
            // The first channel's input and reduction: its output, bit for bit.
            std::copy (mOutputs[0].begin(), mOutputs[0].begin() + static_cast<long> (numFrames), out);
        }
        else if (matches)
        {
            const double* reduction = (*matrix)[c].data();
            for (std::size_t s = 0; s < numFrames; ++s)
                out[s] = static_cast<float> (static_cast<double> (in[s]) * std::pow (10.0, reduction[s] / 10.0));
        }
        else
        {
            std::copy (in, in + numFrames, out);
        }
    }

    return _GetPointers();
}
} // namespace dsp::noise_gate
