// Level steps and clicks through the whole processor: user actions taken
// mid-performance, each rendered with a steady sine and measured against the
// settled output. Where the chain means no change of level the first chunks
// after the action sit at the settled level; where it fades or ramps, the
// level moves in small steps and no sample jumps further than the steady sine
// itself does.
#include "layout_defaults_processor.h"
#include "test_cabinets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace kelpwire::test;

namespace
{
// A processor at the layout's defaults with the test models and cabinets:
// gate off, amplifier at gain 5 on channel A, cabinet 1 (all three cabinets
// the same impulse). The input is a sine
// whose period is 48 samples, so 48-sample windows measure its level exactly.
struct Rig
{
    ServeTestCabinets served;
    LayoutDefaultsProcessor p;
    double rate = 48000.0;
    int block = 512;
    long long t = 0;
    std::vector<float> out; // left output of everything rendered

    static constexpr int kPeriod = 48;

    Rig()
    {
        // Three built-in cabinets of the same response: a switch between them
        // changes the level only through the level tables (as real cabinets,
        // which the tables match).
        for (int k = 2; k <= 3; ++k)
            TestModelFiles::instance().set (juce::String::formatted ("CAB%d.wav", k).toStdString(),
                                            std::string (static_cast<const char*> (served.cabs[0].getData()),
                                                         served.cabs[0].getSize()));
        setPlainValue (p, "gatebypass", 1.0f);
        setPlainValue (p, "ampBank", 0.0f);
        setPlainValue (p, "irenable", 1.0f);
        setPlainValue (p, "irChoice", 1.0f);
        setPlainValue (p, "ampProfile", 5.0f);
    }

    void set (const char* id, float value) { setPlainValue (p, id, value); }
    void messageThread() { p.handleAsyncUpdate(); }

    void prepare (double newRate, int newBlock)
    {
        rate = newRate;
        block = newBlock;
        p.prepareToPlay (rate, block);
    }

    void render (double seconds)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, block);
        const int chunks = static_cast<int> (std::ceil (seconds * rate / block));
        for (int k = 0; k < chunks; ++k)
        {
            for (int i = 0; i < block; ++i, ++t)
            {
                const auto x = 0.1f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi
                                                                    * static_cast<double> (t % kPeriod) / kPeriod));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
    }
};

float rms (const std::vector<float>& x, std::size_t from, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return static_cast<float> (std::sqrt (sum / static_cast<double> (length)));
}

float largestStep (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float largest = 0.0f;
    for (std::size_t i = std::max<std::size_t> (from, 1); i < to; ++i)
        largest = std::max (largest, std::abs (x[i] - x[i - 1]));
    return largest;
}

float toDb (float ratio) { return 20.0f * std::log10 (std::max (ratio, 1.0e-9f)); }

enum class Expect
{
    unchanged,   // the level does not change: every chunk after the action at the level before it
    settled,     // a hard switch of paths: every chunk after it at the level it settles to
    asReference, // every chunk after the action at the level of the reference action's chunks
    smoothFade   // a fade or ramp: the level moves by at most 1 dB of the louder side per period
};

struct Action
{
    std::string name;
    int block;
    Expect expect;
    std::function<void (Rig&)> before; // settings before preparation
    std::function<void (Rig&)> act;    // the action, after the output settled
    double settle = 0.3;               // seconds rendered before the action
    std::vector<Action> reference {};  // Expect::asReference: the same without what is measured
};

// What one action did to the output.
struct Measured
{
    float worstChunkDb = 0.0f; // largest chunk level off the reference level (before or after the action)
    float worstStepDb = 0.0f;  // Expect::smoothFade: largest window-to-window change, in dB of the louder side
    float clickRatio = 0.0f;   // largest sample step after the action over the steady sine's largest step
    std::vector<float> chunkLevels; // of the first chunks after the action
};

Measured measure (const Action& a)
{
    Rig rig;
    if (a.before)
        a.before (rig);
    rig.prepare (48000.0, a.block);
    rig.render (a.settle);
    const std::size_t settledEnd = rig.out.size();
    const std::size_t steadyLength = 4096;
    const float levelBefore = settledEnd >= steadyLength ? rms (rig.out, settledEnd - steadyLength, steadyLength) : 0.0f;
    const float stepBefore = settledEnd >= steadyLength ? largestStep (rig.out, settledEnd - steadyLength, settledEnd) : 0.0f;

    if (a.act)
        a.act (rig);
    const std::size_t from = rig.out.size();
    rig.render (0.4);
    const std::size_t end = rig.out.size();
    const float levelAfter = rms (rig.out, end - steadyLength, steadyLength);
    const float stepAfter = largestStep (rig.out, end - steadyLength, end);

    Measured m;
    // Chunk by chunk (at least one period long), from the action on.
    const auto chunk = static_cast<std::size_t> (std::max (a.block, Rig::kPeriod));
    const float reference = a.expect == Expect::unchanged && levelBefore > 0.0f ? levelBefore : levelAfter;
    for (std::size_t k = from; k + chunk <= from + 8 * chunk && k + chunk <= end; k += chunk)
    {
        m.chunkLevels.push_back (rms (rig.out, k, chunk));
        m.worstChunkDb = std::max (m.worstChunkDb, std::abs (toDb (m.chunkLevels.back() / reference)));
    }
    m.worstChunkDb = std::max (m.worstChunkDb, std::abs (toDb (levelAfter / reference)));

    // Period by period, from the last settled period on.
    const float louder = std::max (levelBefore, levelAfter);
    const std::size_t first = from >= Rig::kPeriod ? from - Rig::kPeriod : from;
    float previous = rms (rig.out, first, Rig::kPeriod);
    float worstStep = 0.0f;
    for (std::size_t k = first + Rig::kPeriod; k + Rig::kPeriod <= end; k += Rig::kPeriod)
    {
        const float level = rms (rig.out, k, Rig::kPeriod);
        worstStep = std::max (worstStep, std::abs (level - previous));
        previous = level;
    }
    m.worstStepDb = toDb (1.0f + worstStep / louder);
    // A hard switch of paths at the action itself (out of a bypass or the
    // tuner's silence) is how those switches work, and the stages that were
    // frozen meanwhile resume from their filter states: what follows the first
    // period must not click.
    const std::size_t clickFrom = a.expect == Expect::settled ? from + Rig::kPeriod : from;
    m.clickRatio = largestStep (rig.out, clickFrom, end) / std::max (stepBefore, stepAfter);
    return m;
}

void switchChannel (Rig& rig)
{
    rig.set ("ampBank", 1.0f);
    rig.messageThread();
}

std::vector<Action> actions()
{
    std::vector<Action> list;
    const auto bypassThenSwitchThenBack = [] (const char* id)
    {
        return [id] (Rig& rig)
        {
            rig.set (id, 1.0f);
            rig.render (0.05);
            switchChannel (rig);
            rig.render (0.1);
            rig.set (id, 0.0f);
            // The louder dry signal fades out first (1024 samples); what is
            // judged is the chain coming back, from the silence of the
            // output's dip on (the measure looks one period back).
            rig.render ((1024.0 + Rig::kPeriod) / 48000.0);
        };
    };
    list.push_back ({ "channel switch while playing", 512, Expect::smoothFade, nullptr, switchChannel });
    list.push_back ({ "channel switch while playing, 32-sample blocks", 32, Expect::smoothFade, nullptr, switchChannel });
    // Un-bypassing the amplifier switches paths and ramps the cabinet level
    // from its bypass entry across the first chunk; the reference does the
    // same on channel B from the start, so what is measured is the level
    // match of the window adopted while bypassed.
    const auto startBypassed = [] (bool channelB)
    {
        return [channelB] (Rig& rig)
        {
            rig.set ("ampbypass", 1.0f);
            rig.set ("ampBank", channelB ? 1.0f : 0.0f);
        };
    };
    list.push_back ({ "channel switch with the amplifier bypassed, then un-bypassed", 512, Expect::asReference,
                      startBypassed (false),
                      [] (Rig& rig)
                      {
                          switchChannel (rig);
                          rig.render (0.1);
                          rig.set ("ampbypass", 0.0f);
                      },
                      0.3,
                      { Action { "un-bypassed on channel B", 512, Expect::settled, startBypassed (true),
                                 [] (Rig& rig)
                                 {
                                     rig.render (0.1);
                                     rig.set ("ampbypass", 0.0f);
                                 } } } });
    // Out of the plug-in bypass or the tuner the chain fades in after the
    // output's dip.
    list.push_back ({ "channel switch with the plug-in bypassed, then back", 512, Expect::smoothFade, nullptr,
                      bypassThenSwitchThenBack ("bypass") });
    list.push_back ({ "channel switch with the tuner on, then off", 512, Expect::smoothFade, nullptr,
                      [] (Rig& rig)
                      {
                          rig.p.tunerEnabled = true;
                          rig.render (0.05);
                          switchChannel (rig);
                          rig.render (0.1);
                          rig.p.tunerEnabled = false;
                      } });
    list.push_back ({ "gain position 5 to 6 while playing", 512, Expect::smoothFade, nullptr,
                      [] (Rig& rig)
                      {
                          rig.set ("ampProfile", 6.0f);
                          rig.messageThread();
                      } });
    for (bool ampBypassed : { false, true })
    {
        const auto bypass = [ampBypassed] (Rig& rig) { rig.set ("ampbypass", ampBypassed ? 1.0f : 0.0f); };
        const std::string amp = ampBypassed ? ", amplifier bypassed" : "";
        list.push_back ({ "cabinet choice 4 without a user file" + amp, 512, Expect::unchanged, bypass,
                          [] (Rig& rig)
                          {
                              rig.set ("irChoice", 4.0f);
                              rig.messageThread();
                          } });
        list.push_back ({ "first chunks after preparation with cabinet choice 4 and no user file" + amp, 512,
                          Expect::settled,
                          [bypass] (Rig& rig)
                          {
                              bypass (rig);
                              rig.set ("irChoice", 4.0f);
                          },
                          nullptr, 0.0 });
    }
    for (int block : { 32, 512, 4096 })
        list.push_back ({ "cabinet switch, " + std::to_string (block) + "-sample blocks", block, Expect::smoothFade, nullptr,
                          [] (Rig& rig)
                          {
                              rig.set ("irChoice", 2.0f);
                              rig.messageThread();
                          } });
    list.push_back ({ "cabinet switch during a switch dip", 512, Expect::smoothFade, nullptr,
                      [] (Rig& rig)
                      {
                          rig.set ("irChoice", 2.0f);
                          rig.messageThread();
                          rig.render (0.03);
                          rig.set ("irChoice", 3.0f);
                          rig.messageThread();
                      } });
    return list;
}

class LevelSteps : public ::testing::TestWithParam<Action>
{
};

TEST_P (LevelSteps, NoStepBeyondTheBound)
{
    const auto& a = GetParam();
    auto m = measure (a);
    if (a.expect == Expect::asReference)
    {
        const auto r = measure (a.reference.front());
        m.worstChunkDb = 0.0f;
        for (std::size_t k = 0; k < m.chunkLevels.size(); ++k)
            m.worstChunkDb = std::max (m.worstChunkDb, std::abs (toDb (m.chunkLevels[k] / r.chunkLevels[k])));
    }
    if (a.expect != Expect::smoothFade)
        EXPECT_LT (m.worstChunkDb, 0.1f) << a.name;
    else
        EXPECT_LT (m.worstStepDb, 1.0f) << a.name;
    // A sample-to-sample step beyond the steady sine's own (at the louder
    // settled level) is a click.
    EXPECT_LT (m.clickRatio, 1.3f) << a.name;
    if (a.expect == Expect::smoothFade)
        std::printf ("[ level ] %-75s step %5.2f dB  click %5.2f\n", a.name.c_str(), m.worstStepDb, m.clickRatio);
    else
        std::printf ("[ level ] %-75s off  %5.2f dB  click %5.2f\n", a.name.c_str(), m.worstChunkDb, m.clickRatio);
}

INSTANTIATE_TEST_SUITE_P (UserActions, LevelSteps, ::testing::ValuesIn (actions()),
                          [] (const ::testing::TestParamInfo<Action>& info)
                          {
                              std::string name;
                              for (char c : info.param.name)
                                  name += std::isalnum (static_cast<unsigned char> (c)) ? c : '_';
                              return name;
                          });
} // namespace
