#include "host_runner.h"

#include <gtest/gtest.h>

namespace kelpwire::test
{
juce::File hostExecutable() { return juce::File (KELPWIRE_HOST_PATH); }
juce::File pluginBundle() { return juce::File (KELPWIRE_BUNDLE_PATH); }

HostResult runHost (const juce::StringArray& args, int timeoutMs, bool underXvfb)
{
    juce::StringArray command;
    if (underXvfb)
        command.addArray ({ "xvfb-run", "-a", "-s", "-screen 0 1920x1200x24" });
    else
        // No display: without DISPLAY the framework tries ":0", which on a
        // shared machine may be another program's short-lived X server whose
        // exit would end the host with an X error.
        command.addArray ({ "env", "DISPLAY=:32767" });
    command.add (hostExecutable().getFullPathName());
    command.addArray (args);

    HostResult result;
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        result.output = "could not start: " + command.joinIntoString (" ").toStdString();
        return result;
    }
    result.output = process.readAllProcessOutput().toStdString();
    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        result.output += "\n(timed out)";
        return result;
    }
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

// A name no other test process can pick at the same moment: ctest runs the
// tests as parallel processes, and a "first free name" search races.
ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("kelpwire-test-" + juce::Uuid().toDashedString()))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder() { folder.deleteRecursively(); }

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return audio;
}
} // namespace kelpwire::test
