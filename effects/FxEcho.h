#pragma once

#include "DspPrimitives.h"

#include <array>
#include <vector>

namespace juce
{
template <typename> class AudioBuffer;
}

namespace gravik::dsp
{
// Tempo-syncable stereo echo: a fractional delay line per channel whose
// repeats are band-limited by a high-pass and a low-pass, optionally crossed
// between the channels (ping-pong), and saturated with an anti-aliased tanh
// and DC-blocked in the feedback path. The dry signal always passes at unity;
// the echo is added to it.
//
// The processor writes the public settings once per block (directly or
// through the setters below) and then calls process().
class FxEcho
{
public:
    static constexpr int kNumDivisions = 21;

    // Display text and length in quarter-note beats of tempo-sync division
    // `index` (clamped to 0..20), ordered by length.
    static const char* divisionName (int index);
    static double divisionBeats (int index);

    // Nearest division for a normalised time knob (0..1).
    static int divisionForTime (float time);

    FxEcho() = default;

    // Sizes the lines for `sampleRate` (allocates), designs the tone filters
    // for tone 0.5 and clears every state. The block size is not used.
    void prepare (double sampleRate, int maxBlockSize);

    // Clears lines, filter, saturation and DC-blocker states; the delay time
    // jumps to its target, wet, feedback and fade restart from 0, and the
    // ping-pong amount is taken from its target again at the next setting.
    // What enters the line takes the input at full level until the echo is
    // next off, and follows the on/off fade from then on (see process).
    void reset();

    // Redesigns the repeats' high-pass (100..250 Hz) and low-pass
    // (1450..17400 Hz) for a tone of 0..1; changes below 1e-4 are ignored.
    void updateTone (float tone);

    // Processes the first two channels of `buffer` in place.
    void process (juce::AudioBuffer<float>& buffer);

    // --- Setting helpers (the processor's per-block rules) --------------
    // Keeps a host tempo when it is finite and above 1, clamped to 20..400.
    void setTempo (double bpm);
    // Delay target from the time knob (0..1): a tempo-synced division when
    // `sync` is on, else 40 ms .. 1.2 s; limited to 2 .. lineLength - 4.
    void setTime (float time);
    // Feedback target: knob 0..1 -> 0..0.99 (negative gives 0).
    void setFeedback (float feedback);
    // Wet target: knob 0..1, full wet from 0.8.
    void setMix (float mix);
    // Ping-pong target; the first target after prepare/reset is taken at once.
    void setPingPongTarget (float target);

    // Delay length in seconds for a time knob under the given mode and tempo.
    static double delaySeconds (bool sync, float time, double tempo);

    // --- Settings and state the processor reads or writes ---------------
    double sampleRate = 48000.0;
    double tempo = 120.0;          // beats per minute
    int lineLength = 288000;       // samples, int (6 * rate) + 8 once prepared

    bool on = false;
    bool sync = false;
    bool pingPong = true;          // the ping-pong switch
    bool stereo = false;           // set from the stereo switch and channel count
    float pingPongTarget = 0.0f;
    bool pingPongInitialised = false;
    float delayTarget = 12000.0f;  // samples
    float feedbackTarget = 0.0f;
    float wetTarget = 0.0f;

    // Current (smoothed) values, readable for inspection.
    float currentDelay() const noexcept { return delayTime.value(); }
    float currentPingPong() const noexcept { return pingPongAmount.value(); }
    float currentFade() const noexcept { return fade.value(); }

private:
    std::array<std::vector<float>, 2> lines;
    std::array<int, 2> writePos { 0, 0 };

    // High-pass left/right, low-pass left/right.
    std::array<Biquad, 2> highPass;
    std::array<Biquad, 2> lowPass;
    std::array<TanhClipper, 2> saturation; // anti-aliased tanh, unit slopes
    std::array<DcBlocker, 2> dcBlocker;

    Smoother delayTime;
    Smoother wet;
    Smoother feedbackGain;
    Smoother fade;
    Smoother pingPongAmount;

    float lastTone = -1.0f;
    bool lineFollowsFade = false; // the line's input is scaled by the on/off fade (see process)
};
} // namespace gravik::dsp
