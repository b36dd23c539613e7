// The absolute output level with the built-in amplifier models: the standard
// guitar phrase at a direct-input level (peaks at -12 dBFS, as the host's
// render plays it) through the whole processor must leave headroom for a
// recording at the "Default" preset, at the amplifier's extreme positions and
// behind every pedal, and the "Default" preset must sit at an ordinary
// loudness.
#include "PresetRender.h"
#include "guitar_phrase.h"
#include "layout_defaults_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
void setPlain (KELPWIREAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

struct LevelCase
{
    const char* name;
    bool defaultPreset; // the "Default" preset of construction, else the layout's defaults
    std::function<void (KELPWIREAudioProcessor&)> set;
};

void amp (KELPWIREAudioProcessor& p, bool channelB, float gain, bool cabinet)
{
    setPlain (p, "ampBank", channelB ? 1.0f : 0.0f);
    setPlain (p, "ampProfile", gain);
    setPlain (p, "irenable", cabinet ? 1.0f : 0.0f);
}

std::vector<LevelCase> levelCases()
{
    std::vector<LevelCase> cases { { "Default preset", true, [] (KELPWIREAudioProcessor&) {} } };
    for (bool channelB : { false, true })
        for (float gain : { 1.0f, 5.0f, 9.0f })
            for (bool cabinet : { true, false })
                cases.push_back ({ "amplifier", false, [=] (KELPWIREAudioProcessor& p) { amp (p, channelB, gain, cabinet); } });
    // Each pedal alone in the chain's first slot, at its own defaults, in
    // front of the clean channel (A) with everything else at its defaults.
    static const char* const pedals[] = { "p1On", "p2On", "p3On", "p4On", "p5On", "p6On", "p7On" };
    for (int i = 0; i < 7; ++i)
        cases.push_back ({ pedals[i], false, [=] (KELPWIREAudioProcessor& p)
                           {
                               setPlain (p, "ampBank", 0.0f);
                               setPlain (p, "pedalChain", (float) (i + 1));
                               setPlain (p, pedals[i], 1.0f);
                           } });
    return cases;
}
} // namespace

TEST (OutputLevel, ThePhraseAtADirectInputLevelLeavesHeadroomEverywhere)
{
    for (const auto& c : levelCases())
    {
        std::unique_ptr<KELPWIREAudioProcessor> p;
        if (c.defaultPreset)
            p = std::make_unique<KELPWIREAudioProcessor>();
        else
            p = std::make_unique<LayoutDefaultsProcessor>();
        c.set (*p);
        const auto level = kelpwire::presets::measure (kelpwire::presets::renderPhrase (*p));
        const double peak = juce::Decibels::gainToDecibels (level.peak, -200.0f), loudness = level.loudnessLufs;
        const juce::String what = juce::String (c.name) + " (channel " + (p->apvts.getRawParameterValue ("ampBank")->load() > 0.5f ? "B" : "A")
                                  + ", gain " + juce::String (p->apvts.getRawParameterValue ("ampProfile")->load(), 3) + ", cabinet "
                                  + (p->apvts.getRawParameterValue ("irenable")->load() > 0.5f ? "on" : "off") + ")";
        SCOPED_TRACE (what.toStdString());
        std::cout << what << ": peak " << peak << " dBFS, " << loudness << " LUFS\n";
        ASSERT_GT (peak, -60.0) << "the phrase came through";
        EXPECT_LE (peak, 0.0);
        if (c.defaultPreset)
        {
            EXPECT_LE (peak, -1.0);
            EXPECT_GE (loudness, -20.0);
            EXPECT_LE (loudness, -14.0);
        }
    }
}

// The phrases the factory presets are levelled on: each at the same source
// level (peak -6 dBFS, -12 dBFS as rendered), the same samples every time and
// the same length in seconds at any rate.
TEST (OutputLevel, TheMeasuringPhrasesAreRepeatableAndAtOneLevel)
{
    struct PhraseCase
    {
        const char* name;
        std::vector<float> (*make) (double);
        double seconds;
    };
    const PhraseCase cases[] = { { "built-in", kelpwire::makeGuitarPhrase, 11.6 },
                                 { "lead", kelpwire::makeLeadPhrase, 8.6 },
                                 { "chords", kelpwire::makeChordPhrase, 9.55 },
                                 { "held notes", kelpwire::makeHeldNotesPhrase, 6.75 },
                                 { "legato", kelpwire::makeLegatoPhrase, 5.7 },
                                 { "double-stops", kelpwire::makeDoubleStopPhrase, 5.55 },
                                 { "arpeggio", kelpwire::makeArpeggioPhrase, 5.45 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto phrase = c.make (48000.0);
        EXPECT_EQ (phrase, c.make (48000.0));
        EXPECT_NEAR ((double) phrase.size() / 48000.0, c.seconds, 0.05);
        EXPECT_NEAR ((double) c.make (44100.0).size() / 44100.0, c.seconds, 0.05);

        float peak = 0.0f;
        for (const float s : phrase)
        {
            ASSERT_TRUE (std::isfinite (s));
            peak = std::max (peak, std::abs (s));
        }
        EXPECT_NEAR (peak, 0.5f, 1.0e-6f);
    }
}

// A held note of the held-notes phrase sways in pitch with its vibrato (20
// cents either way, 40 from lowest to highest); a held note of the lead, which
// has none, stays on its pitch. The pitch is measured as the period of 20 ms
// windows every 10 ms (autocorrelation near the note's period, refined
// between samples by a parabola).
TEST (OutputLevel, AHeldNoteSwaysWithItsVibrato)
{
    const auto period = [] (const std::vector<float>& x, size_t start, double expected) {
        constexpr size_t window = 960;
        const int lo = (int) std::floor (expected * 0.94), hi = (int) std::ceil (expected * 1.06);
        std::vector<double> r ((size_t) hi + 2, 0.0);
        for (int lag = lo - 1; lag <= hi + 1; ++lag)
            for (size_t i = start; i < start + window; ++i)
                r[(size_t) lag] += (double) x[i] * (double) x[i + (size_t) lag];
        int best = lo;
        for (int lag = lo; lag <= hi; ++lag)
            if (r[(size_t) lag] > r[(size_t) best])
                best = lag;
        const double a = r[(size_t) best - 1], b = r[(size_t) best], c = r[(size_t) best + 1];
        return best + 0.5 * (a - c) / (a - 2.0 * b + c);
    };

    struct HeldCase
    {
        const char* name;
        std::vector<float> (*make) (double);
        double midiNote, fromSeconds, toSeconds; // within the held note, past its attack
        double minSpanCents, maxSpanCents;
    };
    const HeldCase cases[] = { { "held notes (D, with a vibrato)", kelpwire::makeHeldNotesPhrase, 74, 0.7, 2.0, 30.0, 55.0 },
                               { "lead (G, none)", kelpwire::makeLeadPhrase, 79, 0.95, 1.9, 0.0, 12.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto phrase = c.make (48000.0);
        const double expected = 48000.0 / (440.0 * std::pow (2.0, (c.midiNote - 69.0) / 12.0));
        double lowest = 1.0e9, highest = -1.0e9;
        for (double t = c.fromSeconds; t < c.toSeconds; t += 0.01)
        {
            const double cents = 1200.0 * std::log2 (expected / period (phrase, (size_t) (t * 48000.0), expected));
            lowest = std::min (lowest, cents);
            highest = std::max (highest, cents);
        }
        std::cout << c.name << ": pitch from " << lowest << " to " << highest << " cents\n";
        EXPECT_GE (highest - lowest, c.minSpanCents);
        EXPECT_LE (highest - lowest, c.maxSpanCents);
    }
}
