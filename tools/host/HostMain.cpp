// kelpwire-host: a small VST3 host for trying and testing the built plug-in.
//
//   kelpwire-host info   BUNDLE.vst3 [--defaults] [--param id=value ...]
//   kelpwire-host render BUNDLE.vst3 [IN.wav] OUT.wav [--rate R] [--block N] [--max-block M]
//                        [--tail S] [--layout IN:OUT] [--state FILE] [--param id=value ...] [--count-allocations]
//                        [--at SECONDS:id=value ...] [--at-preset SECONDS:NAME ...] [--float]
//   kelpwire-host state  BUNDLE.vst3 [--param id=value ...] [--save FILE] [--load FILE]
//                        [--save-component FILE] [--load-component FILE]
//   kelpwire-host chunks BUNDLE.vst3 FILE|FOLDER ...
//   kelpwire-host editor BUNDLE.vst3 --screenshot OUT.png [--cycles N] [--param id=value ...]
//
// --defaults puts every parameter at its default value before the --param
// assignments (the plug-in otherwise starts from its "Default" preset).
// A parameter is named by its ID (or its name); its value is a plain value as the
// plug-in shows it ("5", "-3.5") or, after '@', a normalised value ("@0.25").
// With no input file, render plays a built-in synthesized dry guitar phrase;
// --count-allocations reports the heap allocations made inside process().
// --max-block announces a larger maximum block to the plug-in than the blocks
// render sends (--block), as hosts do that prepare for 4096 or 8192 samples
// and then play 32 or 64; render reports the thread CPU time of its process
// calls and the real-time factor it amounts to.
// --save-component and --load-component write and read the plug-in
// component's own chunk (IComponent state) rather than the host's wrapping.
// render --state loads a state saved in either form before the --param
// assignments, so that a saved sound can be heard and measured; a file that
// is not a state of the plug-in, or that the plug-in refuses, is an error.
// editor --cycles N first opens and closes the editor N times while another
// thread keeps processing audio, as a host does, then takes the screenshot.
// --layout asks the plug-in for exactly that many main input and output
// channels (1:1, 1:2, 2:2); without it, render asks for the input file's width
// in and stereo out (or the input's width out when that is refused).
// --at makes a parameter change and --at-preset applies a factory preset (or
// "Default") while the render plays, from the message thread as a host's
// automation or the plug-in window does; such a render runs in real time (see
// RenderSession). --float writes 32-bit float WAV instead of 24-bit, so that
// overs above full scale and the smallest steps survive.
// Every failure is reported on standard error with a non-zero exit code.

#include <juce_audio_utils/juce_audio_utils.h>

#include "DefaultPreset.h"
#include "FactoryPresetData.h"
#include "alloc_counter.h"
#include "guitar_phrase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail (const juce::String& message) { throw Failure (message.toStdString()); }

struct Arguments
{
    juce::String command;
    juce::StringArray positional;
    std::map<juce::String, juce::String> options;
    juce::StringArray params;
    // --at and --at-preset in command-line order: (option, its value).
    std::vector<std::pair<juce::String, juce::String>> timedChanges;

    bool has (const juce::String& key) const { return options.count (key) > 0; }
    juce::String get (const juce::String& key, const juce::String& fallback = {}) const
    {
        auto it = options.find (key);
        return it == options.end() ? fallback : it->second;
    }
};

Arguments parseArguments (const juce::StringArray& args)
{
    static const juce::StringArray valueOptions { "--rate", "--block", "--max-block", "--tail", "--screenshot", "--save", "--load",
                                                  "--cycles", "--layout", "--save-component", "--load-component", "--state" };
    static const juce::StringArray flagOptions { "--defaults", "--count-allocations", "--float" };
    static const juce::StringArray timedOptions { "--at", "--at-preset" };

    Arguments parsed;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--param")
        {
            if (i + 1 >= args.size())
                fail ("--param needs id=value");
            parsed.params.add (args[++i]);
        }
        else if (timedOptions.contains (arg))
        {
            if (i + 1 >= args.size())
                fail (arg + (arg == "--at" ? " needs SECONDS:id=value" : " needs SECONDS:NAME"));
            parsed.timedChanges.emplace_back (arg, args[++i]);
        }
        else if (flagOptions.contains (arg))
        {
            parsed.options[arg] = "1";
        }
        else if (valueOptions.contains (arg))
        {
            if (i + 1 >= args.size())
                fail (arg + " needs a value");
            parsed.options[arg] = args[++i];
        }
        else if (arg.startsWith ("--"))
        {
            fail ("unknown option " + arg);
        }
        else if (parsed.command.isEmpty())
        {
            parsed.command = arg;
        }
        else
        {
            parsed.positional.add (arg);
        }
    }
    return parsed;
}

juce::File resolvePath (const juce::String& path)
{
    // getChildFile resolves relative paths and ".." so the framework gets an
    // absolute, normalised path (it finds nothing otherwise).
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& bundlePath, double rate, int block)
{
    const auto bundle = resolvePath (bundlePath);
    if (! bundle.exists())
        fail ("bundle not found: " + bundle.getFullPathName());
    if (! bundle.hasFileExtension ("vst3"))
        fail ("not a VST3 bundle (expected a .vst3 folder or file): " + bundle.getFullPathName());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        fail ("not a loadable VST3 plug-in (no plug-in class found): " + bundle.getFullPathName());

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, block, error);
    if (instance == nullptr)
        fail ("could not create the plug-in: " + (error.isEmpty() ? juce::String ("unknown error") : error));
    return instance;
}

juce::PluginDescription describe (const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, resolvePath (bundlePath).getFullPathName());
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

// The VST3 parameter ID the framework's client gives a string parameter ID.
juce::String vst3IdFor (const juce::String& parameterId)
{
    return juce::String (static_cast<juce::uint32> (parameterId.hashCode()) & 0x7fffffffu);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& idOrName)
{
    const auto wanted = vst3IdFor (idOrName);
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;
    for (auto* p : plugin.getParameters())
        if (p->getName (256) == idOrName)
            return p;
    return nullptr;
}

// The number at the start of `text` (after white space), or nothing. With
// `whole`, nothing may follow it.
std::optional<double> readNumber (const juce::String& text, bool whole)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || ! std::isfinite (value) || (whole && *end != '\0'))
        return std::nullopt;
    return value;
}

// The normalised value of a parameter assignment: "@0.25" is normalised and
// must lie in 0..1; otherwise the text is a plain value as the plug-in shows
// it: a number (with or without its unit) or one of the parameter's named
// values ("On", "Hall"). Anything else is an error, not a silent 0. `context`
// starts the error message ("--param input").
float parseValue (juce::AudioProcessorParameter& p, const juce::String& context, const juce::String& text)
{
    if (text.startsWithChar ('@'))
    {
        const auto value = readNumber (text.substring (1), true);
        if (! value.has_value() || *value < 0.0 || *value > 1.0)
            fail (context + ": a normalised value after '@' must be a number from 0 to 1, got: " + text);
        return static_cast<float> (*value);
    }

    const float normalised = juce::jlimit (0.0f, 1.0f, p.getValueForText (text));
    if (! readNumber (text, false).has_value() && ! p.getText (normalised, 256).trim().equalsIgnoreCase (text.trim()))
        fail (context + ": not a value of this parameter: " + text);
    return normalised;
}

// One "id=value" assignment of --param (or of --at, after its time), resolved
// to the parameter and its normalised value.
struct Assignment
{
    juce::AudioProcessorParameter* parameter = nullptr;
    float value = 0.0f;
};

Assignment resolveAssignment (juce::AudioPluginInstance& plugin, const juce::String& option, const juce::String& text)
{
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto value = text.fromFirstOccurrenceOf ("=", false, false).trim();
    if (id.isEmpty() || ! text.containsChar ('='))
        fail (option + " expects id=value, got: " + text);

    auto* p = findParameter (plugin, id);
    if (p == nullptr)
        fail ("no parameter with ID or name: " + id);
    return { p, parseValue (*p, option + " " + id, value) };
}

// With --defaults every parameter of the plug-in first goes to its default
// value (instead of the plug-in's start-up preset); then each --param applies.
void applyParameters (juce::AudioPluginInstance& plugin, const Arguments& args)
{
    if (args.has ("--defaults"))
        for (auto* p : plugin.getParameters())
            if (! p->getName (256).startsWith ("MIDI CC "))
                p->setValue (p->getDefaultValue());

    for (const auto& text : args.params)
    {
        const auto assignment = resolveAssignment (plugin, "--param", text);
        assignment.parameter->setValue (assignment.value);
    }
}

juce::AudioBuffer<float> readAudio (const juce::File& file, double& fileRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (! file.existsAsFile())
        fail ("input file not found: " + file.getFullPathName());

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        fail ("unreadable audio file (not WAV, AIFF, FLAC or Ogg Vorbis): " + file.getFullPathName());

    constexpr juce::int64 maxSeconds = 600;
    if (reader->numChannels < 1 || reader->sampleRate <= 0 || reader->lengthInSamples < 1
        || reader->lengthInSamples > static_cast<juce::int64> (reader->sampleRate) * maxSeconds)
        fail ("audio file is empty, has no channels or is longer than ten minutes: " + file.getFullPathName());

    const int channels = static_cast<int> (juce::jmin (2u, reader->numChannels));
    juce::AudioBuffer<float> audio (channels, static_cast<int> (reader->lengthInSamples));
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, channels > 1))
        fail ("could not read audio from: " + file.getFullPathName());
    fileRate = reader->sampleRate;
    return audio;
}

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& in, double fromRate, double toRate)
{
    if (std::abs (fromRate - toRate) < 1.0e-9)
        return in;
    const double ratio = fromRate / toRate;
    const int outLength = static_cast<int> (std::ceil (in.getNumSamples() / ratio));
    juce::AudioBuffer<float> out (in.getNumChannels(), outLength);
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, in.getReadPointer (ch), out.getWritePointer (ch), outLength,
                              in.getNumSamples(), 0);
    }
    return out;
}

// 24-bit integer WAV, or with `asFloat` 32-bit float WAV (the framework's WAV
// writer stores 32 bits as float and passes the samples unclipped).
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, bool asFloat)
{
    const int bits = asFloat ? 32 : 24;
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        fail ("cannot write to: " + file.getFullPathName());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    if (writer == nullptr || writer->isFloatingPoint() != asFloat)
        fail ("cannot create a " + juce::String (asFloat ? "32-bit float" : "24-bit") + " WAV writer for: "
              + file.getFullPathName());
    stream.release(); // the writer owns the stream now
    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        fail ("failed writing: " + file.getFullPathName());
}

bool setLayout (juce::AudioPluginInstance& plugin, int inputChannels, int outputChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputChannels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputChannels));
    return plugin.setBusesLayout (layout);
}

// Heap allocations made inside the hosted process() calls, on the calling
// thread: the plug-in's processing, its VST3 client and the framework's
// hosting side of the call. The first call after preparation is counted apart
// (one-time set-up); every later call is the steady state.
struct AllocationTally
{
    std::size_t firstCall = 0;
    std::size_t laterCalls = 0;
    int calls = 0;
};

// CPU time of the calling thread in seconds (the plug-in's processing runs on
// it; a loaded machine does not inflate it).
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

// Called before each block with the block's first sample; returning false
// stops the processing there.
using BeforeBlock = std::function<bool (int firstSample)>;

// Processes `input` through the plug-in in blocks of `block` samples.
juce::AudioBuffer<float> process (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                  int extraSamples, int block, AllocationTally* allocations = nullptr,
                                  const BeforeBlock& beforeBlock = {})
{
    const int inChannels = plugin.getTotalNumInputChannels();
    const int outChannels = plugin.getTotalNumOutputChannels();
    const int total = input.getNumSamples() + extraSamples;

    juce::AudioBuffer<float> output (outChannels, total);
    juce::AudioBuffer<float> work (juce::jmax (inChannels, outChannels), block);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += block)
    {
        if (beforeBlock && ! beforeBlock (start))
            break;
        const int n = juce::jmin (block, total - start);
        work.setSize (work.getNumChannels(), n, false, false, true);
        work.clear();
        for (int ch = 0; ch < inChannels; ++ch)
        {
            const int src = juce::jmin (ch, input.getNumChannels() - 1);
            const int available = juce::jlimit (0, n, input.getNumSamples() - start);
            if (available > 0)
                work.copyFrom (ch, 0, input, src, start, available);
        }
        midi.clear();
        {
            kelpwire::test::AllocationScope scope;
            plugin.processBlock (work, midi);
            if (allocations != nullptr)
                (allocations->calls++ == 0 ? allocations->firstCall : allocations->laterCalls) += scope.count();
        }
        for (int ch = 0; ch < outChannels; ++ch)
            output.copyFrom (ch, start, work, ch, 0, n);
    }
    return output;
}

int runInfo (const Arguments& args)
{
    if (args.positional.size() != 1)
        fail ("usage: kelpwire-host info BUNDLE.vst3 [--defaults] [--param id=value ...]");

    auto plugin = loadPlugin (args.positional[0], 48000.0, 512);
    const auto desc = describe (args.positional[0]);

    std::cout << "name: " << plugin->getName() << "\n"
              << "vendor: " << desc.manufacturerName << "\n"
              << "version: " << desc.version << "\n"
              << "category: " << desc.category << "\n"
              << "format: " << desc.pluginFormatName << "\n"
              << "midi input: " << (plugin->acceptsMidi() ? "yes" : "no") << "\n";

    const std::pair<int, int> layouts[] = { { 1, 1 }, { 1, 2 }, { 2, 2 }, { 2, 1 } };
    std::cout << "layouts:";
    for (auto [in, out] : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (in));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (out));
        std::cout << " " << in << "->" << out << "=" << (plugin->checkBusesLayoutSupported (layout) ? "yes" : "no");
    }
    std::cout << "\n";

    setLayout (*plugin, 2, 2);
    plugin->prepareToPlay (48000.0, 512);
    applyParameters (*plugin, args);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    process (*plugin, silence, 0, 512); // lets parameter changes reach the processor
    std::cout << "latency: " << plugin->getLatencySamples() << " samples\n"
              << "tail: " << plugin->getTailLengthSeconds() << " s\n"
              << "programs: " << plugin->getNumPrograms() << " (\"" << plugin->getProgramName (0) << "\")\n";

    // The framework's VST3 client adds a bypass parameter and, for MIDI
    // controllers, 2080 hidden "MIDI CC" parameters; the latter are only counted.
    juce::Array<juce::AudioProcessorParameter*> own;
    int midiControllerParameters = 0;
    for (auto* p : plugin->getParameters())
    {
        if (p->getName (256).startsWith ("MIDI CC "))
            ++midiControllerParameters;
        else
            own.add (p);
    }
    std::cout << "midi controller parameters: " << midiControllerParameters << "\n"
              << "parameters: " << own.size() << "\n";
    for (auto* p : own)
        std::cout << "  " << p->getParameterIndex() << " " << p->getName (256) << " = " << p->getCurrentValueAsText()
                  << "\n";
    plugin->releaseResources();
    return 0;
}

// The framework's host keeps a VST3 plug-in's state as XML holding the
// component's own chunk (what IComponent::getState wrote) in base64.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// The host's wrapping of a component chunk, as setStateInformation takes it.
juce::MemoryBlock hostStateFor (const juce::MemoryBlock& component)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return hostState;
}

// The values of a component chunk's parameters (its PARAM children, by id);
// nothing when the chunk is not the framework's XML-in-binary form.
std::map<juce::String, double> chunkParameters (const juce::MemoryBlock& component, juce::String* rootTag = nullptr)
{
    std::map<juce::String, double> values;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize())))
    {
        if (rootTag != nullptr)
            *rootTag = xml->getTagName();
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->hasAttribute ("id") && param->hasAttribute ("value"))
                values.emplace (param->getStringAttribute ("id"), param->getDoubleAttribute ("value"));
    }
    return values;
}

// render --state: loads a state written by `state --save` (the host's
// wrapping) or `state --save-component` (the component's own chunk), told
// apart by the wrapping's root element. The plug-in refuses a bad chunk
// without a word, so the file is checked first (the plug-in's own root
// element, at least one of its parameters) and the plug-in's state compared
// before and after: a file whose values differ from the current ones and
// that changes nothing was refused.
void loadStateFile (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    const auto name = file.getFullPathName();
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        fail ("cannot read state file: " + name);

    auto component = bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
        xml != nullptr && xml->hasTagName ("VST3PluginState"))
    {
        component = componentState (bytes);
        if (component.isEmpty())
            fail ("state file " + name + " holds no component state (no IComponent chunk)");
    }

    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    juce::String pluginTag, fileTag;
    const auto before = chunkParameters (componentState (hostState), &pluginTag);
    const auto wanted = chunkParameters (component, &fileTag);
    if (fileTag.isEmpty())
        fail ("state file " + name + " is not a saved state (neither the host's nor the component's form)");
    if (fileTag != pluginTag)
        fail ("state file " + name + " is not a state of this plug-in (root element <" + fileTag + ">)");

    int known = 0;
    bool differs = false;
    for (const auto& [id, value] : wanted)
        if (auto it = before.find (id); it != before.end())
        {
            ++known;
            differs = differs || ! (std::abs (it->second - value) <= 1.0e-6 * std::max (1.0, std::abs (value)));
        }
    if (known == 0)
        fail ("state file " + name + " holds none of the plug-in's parameters");

    const auto wrapped = hostStateFor (component);
    plugin.setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));

    plugin.getStateInformation (hostState);
    if (differs && chunkParameters (componentState (hostState)) == before)
        fail ("the plug-in refused the state in " + name + " (nothing changed)");
    std::cout << "state loaded from " << name << ": " << known << " parameter(s)\n";
}

// A preset the window offers: "Default" and the factory presets, each a
// parameter tree in XML.
struct WindowPreset
{
    juce::String name;
    juce::String xml;
};

const std::vector<WindowPreset>& windowPresets()
{
    static const std::vector<WindowPreset> presets = []
    {
        std::vector<WindowPreset> list { { "Default", kelpwire::kDefaultPresetXml } };
        for (const auto& entry : kelpwire::presetdata::kFactoryEntries)
            list.push_back ({ juce::String::fromUTF8 (entry.name), juce::String::fromUTF8 (entry.xml) });
        return list;
    }();
    return presets;
}

// The preset of that name; a name that matches none exactly may differ in
// case from exactly one. Anything else is an error that lists the names.
const WindowPreset& findWindowPreset (const juce::String& name)
{
    const WindowPreset* caseless = nullptr;
    int caselessMatches = 0;
    for (const auto& preset : windowPresets())
    {
        if (preset.name == name)
            return preset;
        if (preset.name.equalsIgnoreCase (name))
        {
            caseless = &preset;
            ++caselessMatches;
        }
    }
    if (caselessMatches == 1)
        return *caseless;

    juce::StringArray names;
    for (const auto& preset : windowPresets())
        names.add ("\"" + preset.name + "\"");
    fail ("--at-preset: no preset named \"" + name + "\"; the presets it can apply are " + names.joinIntoString (", "));
}

// The window applies a preset on the message thread: the plug-in migrates the
// preset's parameter tree (the steps every state and preset path runs) and
// replaces its parameter tree with it; a parameter the preset leaves out keeps
// its value, and the MIDI assignments and the user's impulse response stay.
// A VST3 host reaches that same plug-in code through the component's state
// (the plug-in's one program is "Default" and selects nothing), so the preset
// is loaded as the component state, carrying the instance's current MIDI
// assignments and impulse-response path so that only what the preset holds
// changes. This is that state, in the host's wrapping.
juce::MemoryBlock windowPresetState (juce::AudioPluginInstance& plugin, const WindowPreset& preset)
{
    auto tree = juce::parseXML (preset.xml);
    if (tree == nullptr)
        fail ("the preset \"" + preset.name + "\" is not readable XML");
    tree->setAttribute ("kelpWireCurrentPresetName", preset.name);

    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const auto current = componentState (hostState);
    if (auto live = juce::AudioProcessor::getXmlFromBinary (current.getData(), static_cast<int> (current.getSize())))
    {
        if (auto* midi = live->getChildByName ("MidiMappings"))
            tree->addChildElement (new juce::XmlElement (*midi));
        if (live->hasAttribute ("customIrPath"))
            tree->setAttribute ("customIrPath", live->getStringAttribute ("customIrPath"));
    }

    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (*tree, component);
    return hostStateFor (component);
}

// A change made during the render (--at or --at-preset).
struct TimedChange
{
    int sample = 0;                       // the block boundary it is made at
    Assignment assignment;                // --at
    const WindowPreset* preset = nullptr; // --at-preset
};

// Reads every --at and --at-preset and places each at the first block boundary
// at or after its time; changes at one boundary keep their command-line order.
std::vector<TimedChange> readTimedChanges (juce::AudioPluginInstance& plugin, const Arguments& args, double rate,
                                           int block, int totalSamples)
{
    std::vector<TimedChange> changes;
    for (const auto& [option, text] : args.timedChanges)
    {
        TimedChange change;
        const auto seconds = readNumber (text.upToFirstOccurrenceOf (":", false, false), true);
        const auto what = text.fromFirstOccurrenceOf (":", false, false).trim();
        if (! text.containsChar (':') || ! seconds.has_value() || *seconds < 0.0 || what.isEmpty())
            fail (option + " expects " + (option == "--at" ? "SECONDS:id=value" : "SECONDS:NAME") + ", got: " + text);

        const auto exact = *seconds * rate < totalSamples ? static_cast<juce::int64> (std::llround (*seconds * rate))
                                                          : juce::int64 (totalSamples);
        const auto boundary = (exact + block - 1) / block * block;
        if (boundary >= totalSamples)
            fail (option + " " + text + ": after the end of the render (" + juce::String (totalSamples / rate, 3)
                  + " s)");
        change.sample = static_cast<int> (boundary);

        if (option == "--at")
            change.assignment = resolveAssignment (plugin, option, what);
        else
            change.preset = &findWindowPreset (what);
        changes.push_back (change);
    }
    std::stable_sort (changes.begin(), changes.end(),
                      [] (const TimedChange& a, const TimedChange& b) { return a.sample < b.sample; });
    return changes;
}

// Makes one change on the message thread and reports it, at the sample of
// the block boundary it was handed over at. `loading` is called right before
// a preset's state goes to the plug-in.
void makeChange (juce::AudioPluginInstance& plugin, const TimedChange& change, int sample, double rate,
                 const std::function<void()>& loading = {})
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::String what;
    if (change.preset != nullptr)
    {
        const auto state = windowPresetState (plugin, *change.preset);
        if (loading)
            loading();
        plugin.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        what = "preset \"" + change.preset->name + "\"";
    }
    else
    {
        auto& p = *change.assignment.parameter;
        p.setValue (change.assignment.value);
        what = p.getName (256) + " = " + p.getText (change.assignment.value, 256);
    }
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "change at sample " << sample << " (" << sample / rate << " s): " << what
              << ", made on the message thread in " << juce::String (elapsed, 1) << " ms\n";
}

// Everything a render needs, read from the command line, with the plug-in
// loaded, its layout agreed and prepared.
struct RenderJob
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> input;
    double rate = 48000.0;
    int block = 512;
    int maxBlock = 512;
    int extraSamples = 0;
    bool floatOutput = false;
    bool countAllocations = false;
    juce::File outFile;
    std::vector<TimedChange> changes;
};

RenderJob prepareRender (const Arguments& args)
{
    if (args.positional.size() != 2 && args.positional.size() != 3)
        fail ("usage: kelpwire-host render BUNDLE.vst3 [IN.wav] OUT.wav [--rate R] [--block N] [--max-block M] [--tail S] "
              "[--layout IN:OUT] [--state FILE] [--param id=value ...] [--at SECONDS:id=value ...] [--at-preset SECONDS:NAME ...] [--float]");

    RenderJob job;
    const bool hasInput = args.positional.size() == 3;
    const double requestedRate = args.get ("--rate", "0").getDoubleValue();
    if (args.has ("--rate") && ! (requestedRate >= 8000.0 && requestedRate <= 768000.0))
        fail ("--rate must be between 8000 and 768000");
    job.block = args.get ("--block", "512").getIntValue();
    if (job.block < 1 || job.block > 65536)
        fail ("--block must be between 1 and 65536");
    job.maxBlock = args.get ("--max-block", juce::String (job.block)).getIntValue();
    if (job.maxBlock < job.block || job.maxBlock > 65536)
        fail ("--max-block must be between the block size and 65536");
    const double tailSeconds = args.get ("--tail", "0").getDoubleValue();
    if (tailSeconds < 0.0 || tailSeconds > 600.0)
        fail ("--tail must be between 0 and 600 seconds");
    if (args.has ("--state") && args.has ("--defaults"))
        fail ("--state and --defaults exclude each other (--defaults would undo the loaded state)");
    job.floatOutput = args.has ("--float");
    job.countAllocations = args.has ("--count-allocations");

    double inputRate = 48000.0;
    if (hasInput)
    {
        job.input = readAudio (resolvePath (args.positional[1]), inputRate);
    }
    else
    {
        inputRate = requestedRate > 0.0 ? requestedRate : 48000.0;
        const auto phrase = kelpwire::makeGuitarPhrase (inputRate);
        job.input.setSize (1, static_cast<int> (phrase.size()));
        // Played at a typical direct-input level (peaks near -12 dBFS), so the
        // start-up sound does not run into full scale.
        job.input.copyFrom (0, 0, phrase.data(), static_cast<int> (phrase.size()), 0.5f);
    }

    job.rate = requestedRate > 0.0 ? requestedRate : inputRate;
    job.input = resample (job.input, inputRate, job.rate);
    job.extraSamples = static_cast<int> (tailSeconds * job.rate);
    job.outFile = resolvePath (args.positional.getReference (args.positional.size() - 1));

    job.plugin = loadPlugin (args.positional[0], job.rate, job.maxBlock);
    auto& plugin = *job.plugin;
    if (args.has ("--layout"))
    {
        const auto text = args.get ("--layout");
        const int in = text.upToFirstOccurrenceOf (":", false, false).getIntValue();
        const int out = text.fromFirstOccurrenceOf (":", false, false).getIntValue();
        if (! text.containsChar (':') || in < 1 || in > 2 || out < 1 || out > 2)
            fail ("--layout expects IN:OUT with 1 or 2 channels each, got: " + text);
        if (! setLayout (plugin, in, out))
            fail ("the plug-in refuses the layout " + text);
    }
    else
    {
        const int inChannels = job.input.getNumChannels() > 1 ? 2 : 1;
        if (! setLayout (plugin, inChannels, 2) && ! setLayout (plugin, inChannels, inChannels))
            fail ("the plug-in accepts no layout for a " + juce::String (inChannels) + "-channel input");
    }

    plugin.prepareToPlay (job.rate, job.maxBlock);
    // A plug-in reports its latency from its preparation and announces the
    // change through a component restart, which arrives as a message; this
    // host handles no such message before rendering, so it prepares once more,
    // as a host does on that restart, and the instance reads the new latency.
    // The parameters are set in between: work the plug-in hands to its
    // message thread (such as loading the amplifier models for a new gain or
    // channel) is then done by that preparation.
    plugin.releaseResources();
    if (args.has ("--state"))
        loadStateFile (plugin, resolvePath (args.get ("--state")));
    applyParameters (plugin, args);
    job.changes = readTimedChanges (plugin, args, job.rate, job.block, job.input.getNumSamples() + job.extraSamples);
    plugin.prepareToPlay (job.rate, job.maxBlock);
    // The channel counts every process call passes: those of the buses the
    // plug-in agreed to.
    std::cout << "process calls pass " << plugin.getTotalNumInputChannels() << " input and "
              << plugin.getTotalNumOutputChannels() << " output channel(s)\n";
    return job;
}

// After the processing: the figures, the allocations and the file.
int finishRender (RenderJob& job, const juce::AudioBuffer<float>& output, const AllocationTally& allocations,
                  double cpuSeconds)
{
    job.plugin->releaseResources();
    const double audioSeconds = output.getNumSamples() / job.rate;
    std::cout << "process: " << job.block << "-sample blocks after a preparation for " << job.maxBlock << ", "
              << cpuSeconds << " s of thread CPU time for " << audioSeconds << " s of audio (real-time factor "
              << (cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0) << ")\n";
    if (job.countAllocations)
    {
        if (! kelpwire::test::allocationCountingAvailable())
            fail ("allocations cannot be counted in this build (sanitizers own the allocator)");
        std::cout << "allocations in process: " << allocations.laterCalls << " in " << allocations.calls - 1
                  << " calls after the first (first call: " << allocations.firstCall << ")\n";
    }

    writeWav (job.outFile, output, job.rate, job.floatOutput);
    std::cout << "rendered " << output.getNumSamples() << " samples at " << job.rate << " Hz, latency "
              << job.plugin->getLatencySamples() << " samples, " << (job.floatOutput ? "32-bit float" : "24-bit")
              << ", to " << job.outFile.getFullPathName() << "\n";
    return 0;
}

// A render without changes: processed as fast as it goes, on this thread.
int renderAtOnce (RenderJob& job)
{
    AllocationTally allocations;
    const auto cpuStart = threadCpuSeconds();
    const auto output = process (*job.plugin, job.input, job.extraSamples, job.block, &allocations);
    const auto cpuSeconds = threadCpuSeconds() - cpuStart;
    return finishRender (job, output, allocations, cpuSeconds);
}

// A render with changes made during it. The blocks are processed on an audio
// thread at playback speed while this program's message loop runs, as in a
// host: the plug-in's own work after a change (its timers, its message thread,
// the loading it starts) then takes the share of the audio it takes in a host.
// At a change's block boundary the audio thread hands the change to the
// message thread and waits until it is made, so that the change lands at the
// same sample in every run; what the plug-in does afterwards runs alongside.
// A state load (--at-preset) is the exception: the plug-in makes it at the
// bottom of a dip, which needs the audio to go on, and returns from it there.
// The audio thread waits until the message thread has begun the load and then
// plays on; later changes wait until the load is done (the audio playing on
// meanwhile) and are reported at the boundary they were handed over at.
class RenderSession
{
public:
    RenderSession (RenderJob jobIn, std::function<void (int)> done)
        : job (std::move (jobIn)), finished (std::move (done))
    {
        audioThread = std::thread ([this] { run(); });
    }

    ~RenderSession()
    {
        stopping.store (true);
        changeMade.signal();
        loadBegun.signal();
        if (audioThread.joinable())
            audioThread.join();
    }

private:
    // The audio thread.
    void run()
    {
        std::size_t next = 0;
        const auto startTime = std::chrono::steady_clock::now();
        const auto beforeBlock = [&] (int firstSample)
        {
            if (stopping.load())
                return false;
            const std::chrono::duration<double> at (firstSample / job.rate);
            std::this_thread::sleep_until (startTime + std::chrono::duration_cast<std::chrono::steady_clock::duration> (at));
            for (; next < job.changes.size() && job.changes[next].sample <= firstSample && ! loadInFlight.load();
                 ++next)
            {
                const auto& change = job.changes[next];
                const bool load = change.preset != nullptr;
                loadInFlight.store (load);
                juce::MessageManager::callAsync ([this, &change, firstSample, load]
                {
                    try
                    {
                        makeChange (*job.plugin, change, firstSample, job.rate, [this] { loadBegun.signal(); });
                    }
                    catch (const std::exception& e)
                    {
                        error = e.what();
                        stopping.store (true);
                        if (load)
                            loadBegun.signal();
                    }
                    if (load)
                        loadInFlight.store (false);
                    else
                        changeMade.signal();
                });
                if (load)
                    loadBegun.wait();
                else
                    changeMade.wait();
                if (stopping.load())
                    return false;
            }
            return true;
        };

        AllocationTally allocations;
        const auto cpuStart = threadCpuSeconds();
        auto output = process (*job.plugin, job.input, job.extraSamples, job.block, &allocations, beforeBlock);
        const auto cpuSeconds = threadCpuSeconds() - cpuStart;

        juce::MessageManager::callAsync ([this, output = std::move (output), allocations, cpuSeconds]
        {
            int code = 1;
            try
            {
                if (! error.empty())
                    fail (error);
                if (! stopping.load())
                    code = finishRender (job, output, allocations, cpuSeconds);
            }
            catch (const std::exception& e)
            {
                std::cerr << "kelpwire-host: " << e.what() << "\n";
            }
            finished (code);
        });
    }

    RenderJob job;
    std::function<void (int)> finished;
    std::thread audioThread;
    juce::WaitableEvent changeMade;
    juce::WaitableEvent loadBegun;
    std::atomic<bool> loadInFlight { false }; // a state load handed over and not yet done
    std::atomic<bool> stopping { false };
    std::string error; // written on the message thread before changeMade is signalled
};

// Hands raw bytes to the hosted component's IComponent::setState, as a host
// restoring a project does, and reports what changed and how long it took.
void loadComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component)
{
    const auto hostState = hostStateFor (component);

    std::vector<float> before;
    for (auto* p : plugin.getParameters())
        before.push_back (p->getValue());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    int changed = 0;
    for (int i = 0; i < plugin.getParameters().size(); ++i)
        changed += std::abs (plugin.getParameters()[i]->getValue() - before[(size_t) i]) > 1.0e-6f ? 1 : 0;
    std::cout << "component state of " << component.getSize() << " bytes loaded in " << juce::roundToInt (elapsed)
              << " ms: " << changed << " parameter(s) changed\n";
}

int runState (const Arguments& args)
{
    if (args.positional.size() != 1)
        fail ("usage: kelpwire-host state BUNDLE.vst3 [--param id=value ...] [--save FILE] [--load FILE] "
              "[--save-component FILE] [--load-component FILE]");

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::AudioBuffer<float> silence (2, block);

    auto first = loadPlugin (args.positional[0], rate, block);
    setLayout (*first, 2, 2);
    first->prepareToPlay (rate, block);
    if (args.has ("--load"))
    {
        juce::MemoryBlock chunk;
        if (! resolvePath (args.get ("--load")).loadFileAsData (chunk))
            fail ("cannot read state file: " + args.get ("--load"));
        first->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    }
    if (args.has ("--load-component"))
    {
        juce::MemoryBlock component;
        if (! resolvePath (args.get ("--load-component")).loadFileAsData (component))
            fail ("cannot read component state file: " + args.get ("--load-component"));
        loadComponentState (*first, component);
    }
    applyParameters (*first, args);
    process (*first, silence, 0, block); // lets parameter changes reach the processor

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    if (args.has ("--save") && ! resolvePath (args.get ("--save")).replaceWithData (saved.getData(), saved.getSize()))
        fail ("cannot write state file: " + args.get ("--save"));
    if (args.has ("--save-component"))
    {
        const auto component = componentState (saved);
        if (! resolvePath (args.get ("--save-component")).replaceWithData (component.getData(), component.getSize()))
            fail ("cannot write component state file: " + args.get ("--save-component"));
    }

    auto second = loadPlugin (args.positional[0], rate, block);
    setLayout (*second, 2, 2);
    second->prepareToPlay (rate, block);
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    process (*second, silence, 0, block);

    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    if (a.size() != b.size())
        fail ("parameter counts differ after restoring: " + juce::String (a.size()) + " vs " + juce::String (b.size()));

    int mismatches = 0;
    for (int i = 0; i < a.size(); ++i)
    {
        if (std::abs (a[i]->getValue() - b[i]->getValue()) > 1.0e-6f)
        {
            std::cerr << "parameter " << a[i]->getName (256) << " saved " << a[i]->getValue() << " restored "
                      << b[i]->getValue() << "\n";
            ++mismatches;
        }
    }
    if (mismatches > 0)
        fail ("state did not round-trip: " + juce::String (mismatches) + " parameter(s) differ");

    std::cout << "state round-trip OK: " << a.size() << " parameters, " << saved.getSize() << " bytes\n";
    first->releaseResources();
    second->releaseResources();
    return 0;
}

// Loads every file (every file of a folder) as a component chunk into one
// instance, one after the other, as the hosted state fuzz corpus is replayed.
int runChunks (const Arguments& args)
{
    if (args.positional.size() < 2)
        fail ("usage: kelpwire-host chunks BUNDLE.vst3 FILE|FOLDER ...");

    auto plugin = loadPlugin (args.positional[0], 48000.0, 512);
    setLayout (*plugin, 2, 2);
    plugin->prepareToPlay (48000.0, 512);

    juce::Array<juce::File> files;
    for (int i = 1; i < args.positional.size(); ++i)
    {
        const auto path = resolvePath (args.positional[i]);
        if (path.isDirectory())
            files.addArray (path.findChildFiles (juce::File::findFiles, false));
        else if (path.existsAsFile())
            files.add (path);
        else
            fail ("no such file or folder: " + path.getFullPathName());
    }
    files.sort();

    for (const auto& file : files)
    {
        juce::MemoryBlock component;
        if (! file.loadFileAsData (component))
            fail ("cannot read: " + file.getFullPathName());
        std::cout << file.getFileName() << ": ";
        loadComponentState (*plugin, component);
        for (auto* p : plugin->getParameters())
            if (! (p->getValue() >= 0.0f && p->getValue() <= 1.0f))
                fail ("parameter " + p->getName (256) + " out of range after " + file.getFileName());
    }
    plugin->releaseResources();
    std::cout << "loaded " << files.size() << " chunk(s)\n";
    return files.isEmpty() ? 1 : 0;
}

class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Kelpwire", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentNonOwned (editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
};

class EditorSession : private juce::Timer
{
public:
    EditorSession (const Arguments& args, std::function<void (int)> done)
        : finished (std::move (done))
    {
        if (args.positional.size() != 1 || ! args.has ("--screenshot"))
            fail ("usage: kelpwire-host editor BUNDLE.vst3 --screenshot OUT.png [--cycles N] [--param id=value ...]");
        screenshot = resolvePath (args.get ("--screenshot"));
        cyclesLeft = args.get ("--cycles", "0").getIntValue();
        if (cyclesLeft < 0)
            fail ("--cycles needs a count of 0 or more");
        cycles = cyclesLeft;

        plugin = loadPlugin (args.positional[0], 48000.0, 512);
        setLayout (*plugin, 2, 2);
        plugin->prepareToPlay (48000.0, 512);
        applyParameters (*plugin, args);

        if (cyclesLeft > 0)
        {
            audioThread = std::thread ([this] { processUntilStopped(); });
            startTimer (60);
        }
        else
        {
            openEditor();
            startTimer (1500);
        }
    }

    ~EditorSession() override
    {
        stopTimer();
        stopAudio();
        closeEditor();
        if (plugin != nullptr)
            plugin->releaseResources();
    }

private:
    void openEditor()
    {
        editor.reset (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            fail ("the plug-in has no editor");
        window = std::make_unique<EditorWindow> (editor.get());
    }

    void closeEditor()
    {
        window.reset();
        if (editor != nullptr)
            plugin->editorBeingDeleted (editor.get());
        editor.reset();
    }

    // The audio thread: blocks of a quiet sine, back to back, as a host plays.
    void processUntilStopped()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! stopAudioThread.load())
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.1f * (float) std::sin (phase));
            plugin->processBlock (buffer, midi);
            ++blocksProcessed;
        }
    }

    void stopAudio()
    {
        stopAudioThread.store (true);
        if (audioThread.joinable())
            audioThread.join();
    }

    void timerCallback() override
    {
        if (cyclesLeft > 0)
        {
            // One cycle: the editor opens on one tick and closes on the next.
            if (editor == nullptr)
                openEditor();
            else
            {
                closeEditor();
                if (--cyclesLeft == 0)
                {
                    stopAudio();
                    std::cout << "editor opened and closed " << cycles << " times while " << blocksProcessed.load()
                              << " blocks were processed\n";
                    openEditor();
                    startTimer (1500);
                }
            }
            return;
        }

        stopTimer();
        // A hosted VST3 editor is an embedded child window the framework cannot
        // snapshot, so the screen itself is captured (under Xvfb in tests),
        // cropped to where the editor is on it, in the screen's own pixels.
        const auto area = juce::Desktop::getInstance().getDisplays().logicalToPhysical (editor->getScreenBounds());
        juce::ChildProcess grab;
        juce::StringArray command { "import", "-window", "root", "-crop",
                                    juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                                        + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                    "+repage", screenshot.getFullPathName() };
        const bool ok = grab.start (command) && grab.waitForProcessToFinish (30000) && grab.getExitCode() == 0
                        && screenshot.existsAsFile();
        if (! ok)
            std::cerr << "kelpwire-host: screenshot failed (is ImageMagick's import installed and a display set?)\n";
        else
            std::cout << "editor " << area.getWidth() << "x" << area.getHeight() << " captured to "
                      << screenshot.getFullPathName() << "\n";
        finished (ok ? 0 : 1);
    }

    std::function<void (int)> finished;
    juce::File screenshot;
    int cycles = 0;
    int cyclesLeft = 0;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
    std::thread audioThread;
    std::atomic<bool> stopAudioThread { false };
    std::atomic<long> blocksProcessed { 0 };
};

void printUsage()
{
    std::cerr << "usage:\n"
                 "  kelpwire-host info   BUNDLE.vst3 [--defaults] [--param id=value ...]\n"
                 "  kelpwire-host render BUNDLE.vst3 [IN.wav] OUT.wav [--rate R] [--block N] [--max-block M] [--tail S]\n"
                 "                       [--layout IN:OUT] [--state FILE] [--param id=value ...] [--count-allocations]\n"
                 "                       [--at SECONDS:id=value ...] [--at-preset SECONDS:NAME ...] [--float]\n"
                 "  kelpwire-host state  BUNDLE.vst3 [--param id=value ...] [--save FILE] [--load FILE]\n"
                 "                       [--save-component FILE] [--load-component FILE]\n"
                 "  kelpwire-host chunks BUNDLE.vst3 FILE|FOLDER ...\n"
                 "  kelpwire-host editor BUNDLE.vst3 --screenshot OUT.png [--cycles N] [--param id=value ...]\n";
}
} // namespace

class KelpwireHostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "kelpwire-host"; }
    const juce::String getApplicationVersion() override { return "2.5"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        try
        {
            const auto args = parseArguments (getCommandLineParameterArray());
            if (args.command == "info")
                finish (runInfo (args));
            else if (args.command == "render")
            {
                auto job = prepareRender (args);
                if (job.changes.empty())
                    finish (renderAtOnce (job));
                else
                    renderSession = std::make_unique<RenderSession> (std::move (job), [this] (int code) { finish (code); });
            }
            else if (args.command == "state")
                finish (runState (args));
            else if (args.command == "chunks")
                finish (runChunks (args));
            else if (args.command == "editor")
                editorSession = std::make_unique<EditorSession> (args, [this] (int code) { finish (code); });
            else
            {
                printUsage();
                finish (2);
            }
        }
        catch (const std::exception& e)
        {
            std::cerr << "kelpwire-host: " << e.what() << "\n";
            finish (1);
        }
    }

    void shutdown() override
    {
        editorSession.reset();
        renderSession.reset();
    }
    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    void finish (int code)
    {
        setApplicationReturnValue (code);
        juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
    }

    std::unique_ptr<EditorSession> editorSession;
    std::unique_ptr<RenderSession> renderSession;
};

START_JUCE_APPLICATION (KelpwireHostApplication)
