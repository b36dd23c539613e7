#pragma once

// What every fuzz entry that feeds the processor checks afterwards: whatever
// the input, each parameter holds a finite normalised value. A failure
// aborts, which is how a libFuzzer target reports a finding.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>

namespace kelpwire::fuzz
{
inline void abortUnlessParametersInRange (const juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float v = parameter->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            std::abort();
    }
}
} // namespace kelpwire::fuzz
