#pragma once

// Shared support of the processor tests: setting a parameter as the window
// and hosts do, a processor reduced to the stages a test measures, and the
// fixed gains such a processor applies.

#include "LevelMatch.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace kelpwire::test
{
// Sets a parameter by its plain value, as the plug-in shows it ("-3.5" dB, a
// gain of 5); an unknown ID fails the test.
inline void setPlainValue (KELPWIREAudioProcessor& p, const char* id, float plain)
{
    auto* parameter = p.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// Leaves the stages that the gain, transposer and board tests measure sample
// by sample: the input gate (which opens over its first milliseconds), the
// amplifier with its tone and level stages and the cabinet are off, so the
// output is the input through the stages under test, the cabinet stage's
// level for that setting and the output trim (see throughIsolatedStages).
inline void isolateBoardsAndGains (KELPWIREAudioProcessor& p)
{
    setPlainValue (p, gravik::dsp::ids::gatebypass, 1.0f);
    setPlainValue (p, gravik::dsp::ids::ampbypass, 1.0f);
    setPlainValue (p, gravik::dsp::ids::irenable, 0.0f);
}

// The input gate and the amplifier off and cabinet `choice` on: the output is
// the input through that cabinet and the levels around it.
inline void isolateCabinet (KELPWIREAudioProcessor& p, float choice)
{
    setPlainValue (p, gravik::dsp::ids::gatebypass, 1.0f);
    setPlainValue (p, gravik::dsp::ids::ampbypass, 1.0f);
    setPlainValue (p, gravik::dsp::ids::irenable, 1.0f);
    setPlainValue (p, gravik::dsp::ids::irChoice, choice);
}

// The linear gain the chain applies for a decibel value (exactly 0 at or
// below -100 dB), as the processor converts it.
inline float linearGain (float db) { return DbGainCache {}.toLinear (db); }

// The output stage's fixed trim.
inline float outputTrim() { return linearGain (kOutputTrimDb); }

// The cabinet stage's level in a chain isolated by isolateBoardsAndGains
// (no cabinet, amplifier bypassed).
inline float isolatedCabinetLevel()
{
    const auto level = levels::cabinetLevel (0, true, false, 1.0f);
    return linearGain (level.db) * level.factor;
}

// A sample through the isolated chain's fixed gains in the chain's order:
// the cabinet stage's level, then the output gain (the trim by default).
inline float throughIsolatedStages (float x, float outputGain = outputTrim())
{
    return (x * isolatedCabinetLevel()) * outputGain;
}

// The isolated chain's fixed gain as one factor (for measurements with a
// tolerance).
inline float isolatedChainGain() { return isolatedCabinetLevel() * outputTrim(); }
} // namespace kelpwire::test
