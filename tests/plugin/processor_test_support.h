#pragma once

// Shared support of the processor tests: setting a parameter as the window
// and hosts do, and a processor reduced to the stages a test measures.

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
// amplifier and the cabinet are off, and the tone and level stages are out of
// the way, so the output is the input through the stages under test and the
// output trim.
inline void isolateBoardsAndGains (KELPWIREAudioProcessor& p)
{
    setPlainValue (p, gravik::dsp::ids::gatebypass, 1.0f);
    setPlainValue (p, gravik::dsp::ids::ampbypass, 1.0f);
    setPlainValue (p, gravik::dsp::ids::irenable, 0.0f);
    p.toneAndLevelStages = false;
}
} // namespace kelpwire::test
