#pragma once

#include "PluginProcessor.h"

// A processor whose parameters hold the layout's own defaults rather than the
// "Default" preset applied at construction: the neutral baseline of tests that
// measure one stage or one rule at a time.
struct LayoutDefaultsProcessor : KELPWIREAudioProcessor
{
    LayoutDefaultsProcessor()
    {
        for (auto* parameter : getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }
};
