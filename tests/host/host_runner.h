#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

namespace kelpwire::test
{
struct HostResult
{
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Paths of the built host program and plug-in bundle.
juce::File hostExecutable();
juce::File pluginBundle();

// Runs kelpwire-host with the given arguments and waits for it (at most
// `timeoutMs`). With `underXvfb`, runs it inside xvfb-run.
HostResult runHost (const juce::StringArray& args, int timeoutMs = 300000, bool underXvfb = false);

// A fresh scratch folder for one test, removed by its destructor.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File folder;
};

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24);
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* rate = nullptr);
} // namespace kelpwire::test
