// Changes a guitarist makes mid-performance, through the whole processor with
// the built-in models, cabinets and presets, each made from the message
// thread as the window or a host's automation makes it: on a held 110 Hz note
// at -18 dBFS and on a palm-muted riff from the guitar phrase, at 32-, 128-
// and 1024-sample blocks. Within 100 ms of a change no sample-to-sample step
// may exceed 1.5 times the largest step of the steady signal around it, and
// no peak may exceed the louder of the settled levels before and after it by
// more than 1 dB. A low note is where a click shows: its own steps are small
// (a 1 kHz sine steps about as far as a click does).
//
// One processor per signal and block size plays through every change in turn:
// each change gets a cycle of its own, the steady window before it is the
// settled end of the previous cycle, the one after it the settled end of its
// own.
//
// Besides the window's and automation's changes, the table holds what a host
// does on its own: a state loaded while the audio runs on the host's audio
// thread (a preset browser, an undo), and the host's bypass switching between
// processBlock and processBlockBypassed. A sibling test follows the echo
// switched on during the held note to its first repeats.
#include "DefaultPreset.h"
#include "FactoryPresetData.h"
#include "PluginProcessor.h"
#include "alloc_counter.h"
#include "cabinet_test_support.h"
#include "guitar_phrase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace kelpwire::test;

constexpr double kRate = 48000.0;
constexpr int kCycle = 24576;    // samples from one change to the next (0.512 s, a multiple of every block size)
// Where in its cycle a change is made: 21.3 ms into the riff's period, after
// the accented chug's attack (at 8 ms) and 112 ms before the next one, so the
// 100 ms judged after a change hold no attack of the riff's own.
constexpr int kChangeAt = 1024;
constexpr int kSteady = 12288;   // a steady window: one period of the riff (0.256 s)
constexpr int kJudged = 4800;    // the 100 ms after a change that are judged
constexpr float kStepLimit = 1.5f;
constexpr float kPeakLimitDb = 1.0f;

enum class Signal
{
    note,
    riff
};

// One period of the riff: two palm-muted chugs on the low E string (an
// accented one with its fifth, then a plain one) cut from the guitar phrase
// just before a chug starts, so that the loop joins where the strings are
// damped to silence; at the phrase's direct-input level (peaks near -12 dBFS).
const std::vector<float>& riffPeriod()
{
    static const std::vector<float> period = []
    {
        const auto phrase = kelpwire::makeGuitarPhrase (kRate);
        const auto start = static_cast<std::size_t> (std::lround (6.642 * kRate)); // the chugs start at 6.65 s
        std::vector<float> loop (static_cast<std::size_t> (kSteady));
        for (std::size_t i = 0; i < loop.size(); ++i)
            loop[i] = 0.5f * phrase[start + i];
        return loop;
    }();
    return period;
}

float inputSample (Signal signal, long long t)
{
    if (signal == Signal::riff)
        return riffPeriod()[static_cast<std::size_t> (t % kSteady)];
    // -18 dBFS peak.
    return 0.12589254f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * static_cast<double> (t) / kRate));
}

void setPlain (KELPWIREAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

juce::ValueTree presetTree (const juce::String& name)
{
    if (name == "Default")
        if (auto xml = juce::parseXML (kelpwire::kDefaultPresetXml))
            return juce::ValueTree::fromXml (*xml);
    for (const auto& entry : kelpwire::presetdata::kFactoryEntries)
        if (name == juce::String::fromUTF8 (entry.name))
            if (auto xml = juce::parseXML (juce::String::fromUTF8 (entry.xml)))
                return juce::ValueTree::fromXml (*xml);
    ADD_FAILURE() << "no preset " << name;
    return {};
}

// A preset as a host keeps it: the plug-in's state chunk (the framework's XML
// in binary) holding the preset's parameters and name and the instance's MIDI
// assignments and user response path, as a host preset browser or undo would
// bring it back.
juce::MemoryBlock stateChunk (KELPWIREAudioProcessor& p, const juce::String& name)
{
    auto tree = presetTree (name).createCopy();
    tree.setProperty ("kelpWireCurrentPresetName", name, nullptr);
    juce::MemoryBlock current;
    p.getStateInformation (current);
    if (auto live = juce::AudioProcessor::getXmlFromBinary (current.getData(), static_cast<int> (current.getSize())))
    {
        if (auto* midi = live->getChildByName ("MidiMappings"))
            tree.appendChild (juce::ValueTree::fromXml (*midi), nullptr);
        tree.setProperty ("customIrPath", live->getStringAttribute ("customIrPath"), nullptr);
    }
    juce::MemoryBlock chunk;
    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
    return chunk;
}

// Waits (at most ten seconds) until `condition` holds.
template <typename Condition>
bool waitFor (Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A user response for the fourth cabinet slot: a short decaying resonance,
// written once per test program.
juce::File userResponseFile()
{
    static TempFolder folder;
    static const juce::File file = []
    {
        const auto f = folder["user cabinet.wav"];
        juce::AudioBuffer<float> ir (2, 2048);
        for (int i = 0; i < ir.getNumSamples(); ++i)
        {
            const double t = i / kRate;
            const auto x = static_cast<float> (std::exp (-t / 0.004) * std::cos (2.0 * juce::MathConstants<double>::pi * 1900.0 * t));
            ir.setSample (0, i, x);
            ir.setSample (1, i, x);
        }
        writeAudioFile (f, ir, kRate, FileFormat::wav, 32);
        return f;
    }();
    return file;
}

// A processor playing one signal at one block size: the "Default" preset of
// construction, the user response loaded (while cabinet 1 is selected) and
// the transposer set to two semitones down (while it is off).
struct Session
{
    KELPWIREAudioProcessor p;
    Signal signal;
    int block;
    long long t = 0;
    bool hostBypass = false; // the host calls processBlockBypassed
    std::array<std::vector<float>, 2> out;
    std::vector<std::size_t> allocations; // per rendered block

    Session (Signal s, int b) : signal (s), block (b)
    {
        // The audio thread of a state load here is no real-time thread: on a
        // busy machine it may pause longer than a host's would, which the
        // processor would take for the audio stopping.
        p.audioStoppedMs = 10000.0;
        p.stateLoadWaitMs = 10000.0;
        p.stateLoadStallMs = 10000.0;
        p.loadCustomIrFile (userResponseFile());
        setPlain (p, "transpose", -2.0f);
        p.prepareToPlay (kRate, block);
    }

    // The message thread's work after a change, as its timer would run it.
    void messageThread() { p.pollChangeFlags(); }

    void set (const char* id, float plain)
    {
        setPlain (p, id, plain);
        messageThread();
    }

    void preset (const char* name)
    {
        p.applyPreset (presetTree (name), name);
        messageThread();
    }

    // A state chunk loaded by the host from its message thread (this one)
    // while its audio thread plays: the audio thread takes over at the next
    // block, and the load is made once it has played that block. The blocks
    // keep their samples whichever thread renders them; so that they do not
    // depend on how fast the two threads run either, the audio thread plays
    // the next block once the processor has asked for its dip (or the load
    // is done), and while the processor holds the dip's silence for the load
    // it waits for the load, as the silence would last in a host at playback
    // speed (at most a second).
    void hostState (const char* name)
    {
        const auto chunk = stateChunk (p, name);
        std::atomic<bool> playing { false }, loaded { false }, stuck { false };
        std::thread audio ([&]
        {
            renderBlock();
            playing = true;
            const auto step = [this] { return p.presetStep.load(); };
            stuck = ! waitFor ([&] { return loaded.load() || step() != KELPWIREAudioProcessor::presetNone; });
            while (! loaded.load() && ! stuck.load())
            {
                renderBlock();
                stuck = ! waitFor ([&] { return loaded.load() || step() != KELPWIREAudioProcessor::presetSilent; });
            }
        });
        ASSERT_TRUE (waitFor ([&] { return playing.load(); }));
        p.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
        loaded = true;
        audio.join();
        EXPECT_FALSE (stuck.load()) << name << ": the audio thread waited for the load in vain";
        messageThread();
    }

    void renderBlock()
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
        {
            const float x = inputSample (signal, t + i);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        {
            AllocationScope scope;
            if (hostBypass)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            allocations.push_back (scope.count());
        }
        for (int ch = 0; ch < 2; ++ch)
            out[(std::size_t) ch].insert (out[(std::size_t) ch].end(), buffer.getReadPointer (ch),
                                          buffer.getReadPointer (ch) + block);
        t += block;
    }

    void renderTo (long long end)
    {
        while (t < end)
        {
            renderBlock();
            messageThread();
        }
    }
};

struct Change
{
    std::string name;
    std::function<void (Session&)> make;
    bool judged = true; // false: a set-up step between the changes, rendered but not judged
};

std::function<void (Session&)> setting (const char* id, float plain)
{
    return [id, plain] (Session& s) { s.set (id, plain); };
}

std::vector<Change> changes()
{
    std::vector<Change> list {
        { "cabinet 1 -> 2", setting ("irChoice", 2.0f) },
        { "cabinet 2 -> 3", setting ("irChoice", 3.0f) },
        { "cabinet 3 -> 1", setting ("irChoice", 1.0f) },
        { "cabinet 1 -> user file", setting ("irChoice", 4.0f) },
        { "cabinet user file -> 1", setting ("irChoice", 1.0f) },
        { "cabinet off", setting ("irenable", 0.0f) },
        { "cabinet on", setting ("irenable", 1.0f) },
        { "channel A -> B", setting ("ampBank", 1.0f) },
        { "channel B -> A", setting ("ampBank", 0.0f) },
        { "gain 5 -> 9", setting ("ampProfile", 9.0f) },
        { "gain 9 -> 1", setting ("ampProfile", 1.0f) },
        { "gain 1 -> 5", setting ("ampProfile", 5.0f) },
        { "amplifier bypass on", setting ("ampbypass", 1.0f) },
        { "amplifier bypass off", setting ("ampbypass", 0.0f) },
        { "pedal bypass on", setting ("pedalbypass", 1.0f) },
        { "pedal bypass off", setting ("pedalbypass", 0.0f) },
        // Four pedals in the slots (Dariva on, the others off), then each
        // slot's switch.
        { "four pedals in the slots", setting ("pedalChain", (float) 0x4321), false },
        { "slot 1 off", setting ("p1On", 0.0f) },
        { "slot 1 on", setting ("p1On", 1.0f) },
        { "slot 2 on", setting ("p2On", 1.0f) },
        { "slot 2 off", setting ("p2On", 0.0f) },
        { "slot 3 on", setting ("p3On", 1.0f) },
        { "slot 3 off", setting ("p3On", 0.0f) },
        { "slot 4 on", setting ("p4On", 1.0f) },
        { "slot 4 off", setting ("p4On", 0.0f) },
        { "effects bypass on", setting ("fxbypass", 1.0f) },
        { "effects bypass off", setting ("fxbypass", 0.0f) },
        { "echo on", setting ("fx1On", 1.0f) },
        { "echo off", setting ("fx1On", 0.0f) },
        { "chamber off", setting ("fx2On", 0.0f) },
        { "chamber on", setting ("fx2On", 1.0f) },
        { "transposer on", setting ("transposeon", 1.0f) },
        { "transposer off", setting ("transposeon", 0.0f) },
        { "tuner on", [] (Session& s) { s.p.tunerEnabled = true; } },
        { "tuner off", [] (Session& s) { s.p.tunerEnabled = false; } },
        { "plug-in bypass on", setting ("bypass", 1.0f) },
        { "plug-in bypass off", setting ("bypass", 0.0f) },
        { "host bypass on", [] (Session& s) { s.hostBypass = true; } },
        { "host bypass off", [] (Session& s) { s.hostBypass = false; } },
        // Back before the crossfade into the bypass is over (at 1024-sample
        // blocks, right after it).
        { "host bypass on and off 10 ms later", [] (Session& s)
          {
              s.hostBypass = true;
              s.renderTo (s.t + 480);
              s.hostBypass = false;
          } },
        { "preset Default again", [] (Session& s) { s.preset ("Default"); }, false },
    };
    // Every ordered pair of a set of presets, in one walk: Default, a clean
    // one, a high-gain one and one with echo and shimmer.
    const char* walk[] = { "Default", "Almost Clean", "Default", "Yeah Thats Not Nice", "Default",
                           "Shimmer Me Timbers", "Almost Clean", "Yeah Thats Not Nice", "Almost Clean",
                           "Shimmer Me Timbers", "Yeah Thats Not Nice", "Shimmer Me Timbers", "Default" };
    for (std::size_t k = 1; k < std::size (walk); ++k)
    {
        const char* to = walk[k];
        list.push_back ({ std::string ("preset ") + walk[k - 1] + " -> " + to, [to] (Session& s) { s.preset (to); } });
    }
    // The same presets as states the host loads, from "Default" (where the
    // walk ends) and back.
    for (const char* to : { "Yeah Thats Not Nice", "Almost Clean", "Shimmer Me Timbers", "Default" })
        list.push_back ({ std::string ("host state ") + to, [to] (Session& s) { s.hostState (to); } });
    return list;
}

struct Figures
{
    float stepRatio = 0.0f; // largest step after the change over the steady signal's largest step
    float peakDb = 0.0f;    // largest peak after the change over the louder steady peak, dB
    std::size_t allocations = 0;
};

struct Stretch
{
    float step = 0.0f;
    float peak = 0.0f;
};

Stretch measure (const Session& s, std::size_t from, std::size_t to)
{
    Stretch r;
    for (const auto& x : s.out)
        for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
        {
            r.step = std::max (r.step, std::abs (x[i] - x[i - 1]));
            r.peak = std::max (r.peak, std::abs (x[i]));
        }
    return r;
}

struct SessionCase
{
    Signal signal;
    int block;
};

class MidPerformanceChange : public ::testing::TestWithParam<SessionCase>
{
};

TEST_P (MidPerformanceChange, NeitherClicksNorBursts)
{
    const auto c = GetParam();
    const bool countAllocations = allocationCountingAvailable();
    Session s (c.signal, c.block);
    const auto list = changes();

    // Settled first; then one cycle per change.
    const long long first = 2LL * kCycle + kChangeAt;
    std::vector<long long> at;
    for (std::size_t k = 0; k < list.size(); ++k)
    {
        at.push_back (first + static_cast<long long> (k) * kCycle);
        s.renderTo (at.back());
        list[k].make (s);
    }
    s.renderTo (at.back() + kCycle);

    const char* signalName = c.signal == Signal::note ? "note" : "riff";
    for (std::size_t k = 0; k < list.size(); ++k)
    {
        if (! list[k].judged)
            continue;
        const auto t0 = static_cast<std::size_t> (at[k]);
        const auto before = measure (s, t0 - kSteady, t0);
        const auto after = measure (s, t0 + kCycle - kSteady, t0 + kCycle);
        const auto judged = measure (s, t0, t0 + kJudged);

        Figures f;
        f.stepRatio = judged.step / std::max ({ before.step, after.step, 1.0e-9f });
        f.peakDb = 20.0f * std::log10 (std::max (judged.peak, 1.0e-9f) / std::max ({ before.peak, after.peak, 1.0e-9f }));
        const auto firstBlock = t0 / static_cast<std::size_t> (c.block);
        for (std::size_t b = firstBlock; b < firstBlock + kCycle / static_cast<std::size_t> (c.block); ++b)
            f.allocations += s.allocations[b];

        std::printf ("[ change ] %-4s %4d  %-45s step %5.2fx  peak %+6.2f dB\n", signalName, c.block,
                     list[k].name.c_str(), f.stepRatio, f.peakDb);
        EXPECT_LE (f.stepRatio, kStepLimit) << list[k].name;
        EXPECT_LE (f.peakDb, kPeakLimitDb) << list[k].name;
        if (countAllocations)
            EXPECT_EQ (f.allocations, 0u) << list[k].name << ": allocations on the audio thread";
    }
    s.p.releaseResources();
}

// The echo switched on during the held note: its first repeat, the echo time
// later, must start the way the note came into the echo, with the echo's
// fade-in, not mid-waveform (a line fed nothing before the switch and the
// note at full level from the switch on would start the repeat with a step);
// so must the second, which in ping-pong is the first on the right. Judged
// from the end of the switch's own 100 ms to 100 ms after the second repeat
// began, against the steady note before the switch and the steady note with
// its first repeat (between the two onsets), with the table's limits.
class EchoFirstRepeat : public ::testing::TestWithParam<int>
{
};

TEST_P (EchoFirstRepeat, StartsWithTheEchoFadeIn)
{
    const int block = GetParam();
    Session s (Signal::note, block);
    const long long t0 = 2LL * kCycle + kChangeAt;
    s.renderTo (t0);
    const auto delay = static_cast<long long> (std::lround (s.p.fxBoard.echo.delayTarget));
    ASSERT_GT (delay, 3 * kJudged);
    s.set ("fx1On", 1.0f);
    s.renderTo (t0 + 2 * delay + kJudged);

    const auto at = [] (long long sample) { return static_cast<std::size_t> (sample); };
    const auto before = measure (s, at (t0 - kSteady), at (t0));
    const auto between = measure (s, at (t0 + delay + kJudged), at (t0 + 2 * delay - kJudged));
    const auto judged = measure (s, at (t0 + kJudged), at (t0 + 2 * delay + kJudged));
    const float stepRatio = judged.step / std::max ({ before.step, between.step, 1.0e-9f });
    const float peakDb = 20.0f * std::log10 (std::max (judged.peak, 1.0e-9f) / std::max ({ before.peak, between.peak, 1.0e-9f }));
    std::printf ("[ change ] note %4d  %-45s step %5.2fx  peak %+6.2f dB\n", block,
                 ("echo on: repeats " + std::to_string (delay) + " samples apart").c_str(), stepRatio, peakDb);
    EXPECT_LE (stepRatio, kStepLimit);
    EXPECT_LE (peakDb, kPeakLimitDb);
    s.p.releaseResources();
}

// The host's bypass keeps the latency and changes nothing outside its
// crossfade: until the host bypasses, the output is that of a processor the
// host never bypasses, sample for sample; from one fade (21.3 ms) after it,
// the input delayed by the reported latency, exactly, on both channels. At
// 44.1 kHz, where the amplifier's rate islands give the plug-in a latency.
class HostBypassPaths : public ::testing::TestWithParam<int>
{
};

TEST_P (HostBypassPaths, ExactOutsideTheCrossfade)
{
    const int block = GetParam();
    constexpr double rate = 44100.0;
    KELPWIREAudioProcessor bypassed, reference;
    for (auto* p : { &bypassed, &reference })
        p->prepareToPlay (rate, block);
    const int latency = bypassed.getLatencySamples();
    ASSERT_GT (latency, 0);
    const int fade = kelpwire::SwitchDip::fadeSamplesAt (rate);

    const int switchAt = 16 * 1024; // a block boundary at every size
    const int total = switchAt + 8 * 1024;
    juce::AudioBuffer<float> input (2, total);
    for (int i = 0; i < total; ++i)
    {
        input.setSample (0, i, inputSample (Signal::note, i));
        input.setSample (1, i, 0.5f * inputSample (Signal::riff, i));
    }
    juce::AudioBuffer<float> out (2, total), ref (2, total);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        juce::AudioBuffer<float> a (2, block), b (2, block);
        for (int ch = 0; ch < 2; ++ch)
        {
            a.copyFrom (ch, 0, input, ch, start, block);
            b.copyFrom (ch, 0, input, ch, start, block);
        }
        if (start < switchAt)
            bypassed.processBlock (a, midi);
        else
            bypassed.processBlockBypassed (a, midi);
        reference.processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            out.copyFrom (ch, start, a, ch, 0, block);
            ref.copyFrom (ch, start, b, ch, 0, block);
        }
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < switchAt; ++i)
            ASSERT_EQ (out.getSample (ch, i), ref.getSample (ch, i)) << "channel " << ch << ", sample " << i;
        bool crossing = false;
        for (int i = switchAt; i < switchAt + fade; ++i)
            crossing = crossing || out.getSample (ch, i) != input.getSample (ch, i - latency);
        EXPECT_TRUE (crossing) << "channel " << ch << ": no crossfade into the bypass";
        for (int i = switchAt + fade; i < total; ++i)
            ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i - latency)) << "channel " << ch << ", sample " << i;
    }
    EXPECT_EQ (bypassed.getLatencySamples(), latency);
    for (auto* p : { &bypassed, &reference })
        p->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Blocks, HostBypassPaths, ::testing::Values (32, 128, 1024));

INSTANTIATE_TEST_SUITE_P (Blocks, EchoFirstRepeat, ::testing::Values (32, 128, 1024));

INSTANTIATE_TEST_SUITE_P (SignalsAndBlocks, MidPerformanceChange,
                          ::testing::Values (SessionCase { Signal::note, 32 }, SessionCase { Signal::note, 128 },
                                             SessionCase { Signal::note, 1024 }, SessionCase { Signal::riff, 32 },
                                             SessionCase { Signal::riff, 128 }, SessionCase { Signal::riff, 1024 }),
                          [] (const ::testing::TestParamInfo<SessionCase>& info)
                          {
                              return std::string (info.param.signal == Signal::note ? "HeldNote" : "PalmMutedRiff")
                                     + std::to_string (info.param.block);
                          });
} // namespace
