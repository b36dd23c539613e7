/*
 * Measures what each preset does to known signals: a sine for distortion, an impulse for echo and
 * reverb, the built-in phrase for tone. measureCharacters breaks every preset into separate tasks,
 * each played on its own processor: settings are changed on the calling thread after the preset
 * has loaded, then a worker renders and analyses. Workers fill different fields of the shared
 * results, so they need no lock. The band figures compare presets with each other and are
 * therefore worked out last, once all renders have finished.
 */
#include "PresetReport.h"

#include "PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace kelpwire::presets
{
namespace
{
constexpr double kRate = 48000.0;

// `plain` is in the parameter's own units and is converted to the 0 to 1 range that
// setValueNotifyingHost takes; an unknown id is skipped silently.
void setPlain (KELPWIREAudioProcessor& processor, const char* id, float plain)
{
    if (auto* parameter = processor.apvts.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

bool isOn (KELPWIREAudioProcessor& processor, const char* id)
{
    const auto* value = processor.apvts.getRawParameterValue (id);
    return value != nullptr && value->load() > 0.5f;
}

// Everything but the effect under test off: amplifier, cabinet, gate, pedals
// and the contour EQ (the echo and the reverb are linear apart from their
// own modulation, so an impulse shows them).
void isolateEffect (KELPWIREAudioProcessor& processor, bool echo)
{
    for (const auto* id : { "ampbypass", "gatebypass" })
        setPlain (processor, id, 1.0f);
    for (const auto* id : { "irenable", "fx3On", "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On" })
        setPlain (processor, id, 0.0f);
    // The effect under test is not switched on here: it keeps the preset's setting, which the
    // later isOn checks rely on to skip an effect the preset leaves off.
    setPlain (processor, echo ? "fx2On" : "fx1On", 0.0f);
}

juce::AudioBuffer<float> impulse (double seconds, int at)
{
    juce::AudioBuffer<float> input (1, (int) (seconds * kRate));
    input.clear();
    input.setSample (0, at, 0.5f);
    return input;
}

// Largest magnitude of either channel, sample by sample.
std::vector<float> magnitude (const juce::AudioBuffer<float>& out)
{
    std::vector<float> m ((size_t) out.getNumSamples());
    for (int i = 0; i < out.getNumSamples(); ++i)
        m[(size_t) i] = std::max (std::abs (out.getSample (0, i)), std::abs (out.getSample (1, i)));
    return m;
}

size_t argMax (const std::vector<float>& m, size_t from, size_t to)
{
    to = std::min (to, m.size());
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (m[i] > m[best])
            best = i;
    return best;
}

// The direct sound: the first sample of at least half the largest one in the
// first 0.3 s.
size_t directSound (const std::vector<float>& m)
{
    const float top = m[argMax (m, 0, (size_t) (0.3 * kRate))];
    size_t i = 0;
    while (i + 1 < m.size() && m[i] < 0.5f * top)
        ++i;
    return i;
}

void measureEcho (KELPWIREAudioProcessor& processor, Character& c)
{
    const auto m = magnitude (renderInput (processor, impulse (5.0, 4800), InputBus::mono));
    const size_t t0 = directSound (m);
    // The search starts 10 ms after the direct sound, so that its peak is not taken for a repeat,
    // and ends at 2 s; the loudest sample in between counts as the first repeat.
    const size_t t1 = argMax (m, t0 + (size_t) (0.01 * kRate), t0 + (size_t) (2.0 * kRate));
    const size_t gap = t1 - t0;
    // Four repeats on: a ping-pong repeat crossing to the other side keeps
    // its level, so the fall is averaged over both sides.
    size_t tk = t1;
    // Each step looks half a gap to either side of where the next repeat is due: with a 400 ms gap
    // (19200 samples), 9600 to 28800 samples after the last one found.
    for (int k = 0; k < 4; ++k)
        tk = argMax (m, tk + gap / 2, tk + gap + gap / 2);
    c.echoMs = 1000.0 * (double) gap / kRate;
    // Negative for a fading echo: a fifth repeat at 1/16 of the first is -24.1 dB, so about -6 dB
    // per repeat.
    c.repeatFallDb = juce::Decibels::gainToDecibels (m[tk] / std::max (m[t1], 1.0e-9f), -200.0f) / 4.0;
}

void measureReverb (KELPWIREAudioProcessor& processor, Character& c)
{
    const auto out = renderInput (processor, impulse (8.0, 4800), InputBus::mono);
    const size_t start = directSound (magnitude (out)) + (size_t) (0.005 * kRate);
    // Schroeder's backward integral of the energy after the direct sound.
    std::vector<double> remaining ((size_t) out.getNumSamples() - start + 1, 0.0);
    // The extra last element stays zero as the start of the sum; i runs down from the element
    // before it, which belongs to the render's final sample.
    for (size_t i = remaining.size() - 1; i-- > 0;)
    {
        const int n = (int) (start + i);
        const double e = (double) out.getSample (0, n) * out.getSample (0, n) + (double) out.getSample (1, n) * out.getSample (1, n);
        remaining[i] = remaining[i + 1] + e;
    }
    // Seconds until the remaining energy has fallen to `db`; the divisor is 10 rather than 20
    // because these are energies.
    const auto timeAt = [&] (double db) {
        const double level = remaining[0] * std::pow (10.0, db / 10.0);
        size_t i = 0;
        while (i + 1 < remaining.size() && remaining[i] > level)
            ++i;
        return (double) i / kRate;
    };
    // The 20 dB between the two points are scaled to 60: reached at 0.2 s and 1.0 s, they give 2.4
    // s. Leaving out the first 5 dB keeps the earliest part from setting the slope.
    c.reverbSeconds = 3.0 * (timeAt (-25.0) - timeAt (-5.0));
    auto* type = processor.apvts.getParameter ("fx2Type");
    c.reverb = type->getCurrentValueAsText() + (isOn (processor, "fx2Shimmer") ? " with shimmer" : "");
}

double thdPercent (KELPWIREAudioProcessor& processor, float levelDb)
{
    // One second of a 220 Hz sine; the last half (110 whole periods) is
    // analysed bin by bin at the harmonics.
    constexpr double f0 = 220.0;
    juce::AudioBuffer<float> input (1, (int) kRate);
    const double amplitude = juce::Decibels::decibelsToGain ((double) levelDb);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * f0 * i / kRate)));
    const auto out = renderInput (processor, input, InputBus::mono);

    const int from = out.getNumSamples() / 2, count = out.getNumSamples() - from;
    double fundamental = 0.0, harmonics = 0.0;
    for (int k = 1; k <= 20; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < count; ++i)
        {
            // Whole periods keep the harmonics from leaking into each other. The phase counts from
            // the start of the analysed half, which changes nothing, as re and im are squared and
            // summed.
            const double phase = juce::MathConstants<double>::twoPi * k * f0 * i / kRate;
            re += out.getSample (0, from + i) * std::cos (phase);
            im += out.getSample (0, from + i) * std::sin (phase);
        }
        (k == 1 ? fundamental : harmonics) += re * re + im * im;
    }
    // The root turns the energy ratio into an amplitude ratio: harmonics with 1/100 of the
    // fundamental's energy give 10 %.
    return 100.0 * std::sqrt (harmonics / std::max (fundamental, 1.0e-30));
}

// Octave-band energies of a render (both channels), 4096-point Hann frames.
std::array<double, 5> bandEnergies (const juce::AudioBuffer<float>& out)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    // Twice the frame size, as the in-place transform requires; it leaves magnitudes behind, hence
    // the clearing before each frame.
    std::vector<float> frame (2 * size);
    std::array<double, 5> bands {};
    for (int ch = 0; ch < 2; ++ch)
        for (int start = 0; start + size <= out.getNumSamples(); start += size / 2)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            std::copy_n (out.getReadPointer (ch, start), size, frame.begin());
            window.multiplyWithWindowingTable (frame.data(), size);
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (size_t b = 0; b < bands.size(); ++b)
            {
                const double centre = Character::kBandHz[b];
                // A bin is 48000 / 4096 = 11.7 Hz wide. Rounding inwards gives bins 8 to 15 for
                // 125 Hz, 31 to 60 for 500 Hz and 61 to 120 for 1000 Hz, so neighbouring octaves
                // share none.
                const int low = (int) std::ceil (centre / std::sqrt (2.0) * size / kRate);
                const int high = (int) std::floor (centre * std::sqrt (2.0) * size / kRate);
                for (int bin = low; bin <= high; ++bin)
                    bands[b] += (double) frame[(size_t) bin] * frame[(size_t) bin];
            }
        }
    return bands;
}

enum class Job
{
    thd,
    echo,
    reverb,
    bands
};
} // namespace

std::vector<Character> measureCharacters (const std::vector<juce::ValueTree>& presets)
{
    struct Task
    {
        size_t preset;
        Job job;
        size_t level = 0;
    };
    std::vector<Task> tasks;
    for (size_t p = 0; p < presets.size(); ++p)
    {
        for (size_t level = 0; level < Character::kThdLevelsDb.size(); ++level)
            tasks.push_back ({ p, Job::thd, level });
        tasks.push_back ({ p, Job::echo });
        tasks.push_back ({ p, Job::reverb });
        tasks.push_back ({ p, Job::bands });
    }

    std::vector<Character> characters (presets.size());
    std::vector<std::array<double, 5>> energies (presets.size());
    std::vector<double> loudness (presets.size());
    runOnProcessors (
        tasks.size(),
        [&] (size_t t) {
            auto processor = makeProcessorWithPreset (presets[tasks[t].preset]);
            // Distortion keeps the amplifier, pedals and cabinet as the preset has them and drops
            // echo and reverb only; the bands task plays the preset unchanged.
            if (tasks[t].job == Job::thd)
                for (const auto* id : { "fx1On", "fx2On" })
                    setPlain (*processor, id, 0.0f);
            else if (tasks[t].job != Job::bands)
                isolateEffect (*processor, tasks[t].job == Job::echo);
            return processor;
        },
        [&] (size_t t, KELPWIREAudioProcessor& processor) {
            const auto& task = tasks[t];
            auto& c = characters[task.preset];
            switch (task.job)
            {
                case Job::thd: c.thdPercent[task.level] = thdPercent (processor, Character::kThdLevelsDb[task.level]); break;
                case Job::echo:
                    if (isOn (processor, "fx1On"))
                        measureEcho (processor, c);
                    break;
                case Job::reverb:
                    if (isOn (processor, "fx2On"))
                        measureReverb (processor, c);
                    break;
                case Job::bands:
                {
                    const auto out = renderPhrase (processor, Phrase::builtIn, InputBus::mono);
                    energies[task.preset] = bandEnergies (out);
                    loudness[task.preset] = integratedLoudness48k (out);
                    break;
                }
            }
        });

    // A band 6 dB above the reference in a render 2 dB louder comes out as +4. With an empty list
    // the loop does not run, so entry 0 is not read.
    for (size_t p = 0; p < presets.size(); ++p)
        for (size_t b = 0; b < Character::kBandHz.size(); ++b)
            characters[p].bandsDb[b] = 10.0 * std::log10 (std::max (energies[p][b], 1.0e-30) / std::max (energies[0][b], 1.0e-30))
                                       - (loudness[p] - loudness[0]);
    return characters;
}
} // namespace kelpwire::presets
