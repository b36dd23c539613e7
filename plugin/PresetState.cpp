// The plug-in state: saving and loading the host's chunk, the built-in
// "Default" preset, and the migration that brings states and presets of older
// versions up to date. Every path that applies a tree (host state, default
// preset, window presets) runs the same steps in the same order: single-pedal
// upgrade, pedal chain completion, effects-mode completion, then the
// parameter tree's replacement.

#include "DefaultPreset.h"
#include "PluginProcessor.h"
#include "XmlGate.h"

#include "effects/PedalChainCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace
{
using Codes = gravik::dsp::PedalChainCodes;
namespace ids = gravik::dsp::ids;

const juce::Identifier kParamType ("PARAM");
const juce::Identifier kId ("id");
const juce::Identifier kValue ("value");
const juce::Identifier kPresetName ("kelpWireCurrentPresetName");
const juce::Identifier kCustomIrPath ("customIrPath");
const juce::Identifier kBoardMigrated ("boardMigrated");
const juce::Identifier kMidiMappings ("MidiMappings");

// The longest preset name and custom impulse-response path a loaded tree may
// bring into the live state. Names come from the save prompt (23 characters)
// or a file name (at most 255 bytes); paths are at most 4096 bytes long. A
// longer name is cut, a longer path names no file and is dropped: either,
// kept whole, would be shown by the window and written by every later save.
constexpr int kMaxPresetNameLength = 255;
constexpr int kMaxPathLength = 4096;

// The first direct child with this id; with `paramsOnly`, only PARAM children.
juce::ValueTree findChild (const juce::ValueTree& tree, const juce::String& id, bool paramsOnly)
{
    for (const auto& child : tree)
        if ((! paramsOnly || child.hasType (kParamType)) && child.getProperty (kId).toString() == id)
            return child;
    return {};
}

// A value text as a finite number, or nothing.
std::optional<double> parseNumber (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return std::nullopt;
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
    {
        const double d = static_cast<double> (value);
        return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
    }
    const auto text = value.toString().trim();
    if (text.isEmpty())
        return std::nullopt;
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double d = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (d))
        return std::nullopt;
    return d;
}

float readValue (const juce::ValueTree& tree, const juce::String& id, bool paramsOnly)
{
    const auto child = findChild (tree, id, paramsOnly);
    return child.isValid() ? static_cast<float> (parseNumber (child.getProperty (kValue)).value_or (0.0)) : 0.0f;
}

void writeValue (juce::ValueTree& tree, const juce::String& id, double value, bool paramsOnly)
{
    auto child = findChild (tree, id, paramsOnly);
    if (! child.isValid())
    {
        child = juce::ValueTree (kParamType);
        child.setProperty (kId, id, nullptr);
        tree.appendChild (child, nullptr);
    }
    child.setProperty (kValue, value, nullptr);
}

void addIfMissing (juce::ValueTree& tree, const juce::String& id, double value)
{
    auto child = findChild (tree, id, true);
    if (! child.isValid())
    {
        child = juce::ValueTree (kParamType);
        child.setProperty (kId, id, nullptr);
        tree.appendChild (child, nullptr);
    }
    if (! child.hasProperty (kValue))
        child.setProperty (kValue, value, nullptr);
}

bool hasValue (const juce::ValueTree& tree, const juce::String& id)
{
    const auto child = findChild (tree, id, true);
    return child.isValid() && child.hasProperty (kValue);
}

// Reads the framework's XML-in-binary form like AudioProcessor::getXmlFromBinary,
// but lets the parser see only plain XML within the state limits (nesting,
// element and attribute counts).
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8
        || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return nullptr;

    const auto stringLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (stringLength <= 0)
        return nullptr;

    // The text is outside input: refuse what is not UTF-8 rather than decode it.
    const auto* utf8 = static_cast<const char*> (data) + 8;
    const int utf8Length = juce::jmin (sizeInBytes - 8, stringLength);
    if (! juce::CharPointer_UTF8::isValidString (utf8, utf8Length))
        return nullptr;
    const auto text = juce::String::fromUTF8 (utf8, utf8Length);
    if (! kelpwire::xml::isPlainXmlWithin (text))
        return nullptr;
    return juce::parseXML (text);
}

} // namespace

void KELPWIREAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    for (auto old = state.getChildWithName (kMidiMappings); old.isValid(); old = state.getChildWithName (kMidiMappings))
        state.removeChild (old, nullptr);
    state.appendChild (midiControlMap.save(), nullptr);
    state.setProperty (kCustomIrPath, getCustomIrPathForState(), nullptr);
    state.setProperty (kBoardMigrated, true, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KELPWIREAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Read and checked first: a refused chunk changes nothing and asks for no
    // dip.
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return;
    kelpwire::xml::removeTextElements (*xml);

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    tree = upgradeLegacyPresetTree (tree);
    ensurePedalSlotsInState (tree);
    ensureFxModeInState (tree);

    // A host that loads a state from its audio thread gets it at once: nothing
    // may wait there, and no lock is taken.
    if (onAudioThread())
    {
        applyLoadedState (tree);
        return;
    }

    // A window preset still waiting for its dip is superseded by the state.
    std::unique_lock<std::mutex> lock (presetMutex);
    pendingPreset = {};
    if (! audioRunning())
    {
        applyLoadedState (tree);
        return;
    }

    // While the audio runs (a host's preset browser or undo mid-song), the
    // state is applied at the bottom of the preset dip, all of it at once
    // with its amplifier window and cabinet, as a window preset is. The call
    // waits for the silence, briefly and never for good: without it (the
    // audio stopped, or too slow to get there) the state applies at once.
    // Everything is applied before the call returns: the host reads the
    // parameters back right after it. The change-flag timer leaves the
    // preset steps alone meanwhile (stateLoadWaiting).
    stateLoadWaiting = true;
    requestPresetDip();
    lock.unlock();
    waitForPresetSilence();
    lock.lock();

    applyLoadedState (tree);
    handleAsyncUpdate();

    // The audio thread fades in from the silence; a dip the audio thread never
    // reached is released.
    for (int step = presetStep.load (std::memory_order_acquire);;)
    {
        const int next = step == presetSilent ? presetApplied : (step == presetRequested ? presetNone : step);
        if (next == step || presetStep.compare_exchange_weak (step, next, std::memory_order_acq_rel))
            break;
    }
    stateLoadWaiting = false;

    // A window preset chosen while the state waited goes after it, in the
    // same silence when the audio thread is still in it.
    if (pendingPreset.isValid())
        requestPresetDip();
}

void KELPWIREAudioProcessor::applyLoadedState (const juce::ValueTree& tree)
{
    replaceParameterState (tree);

    // The bindings are read from the loaded tree (the live tree keeps none:
    // every save writes them afresh), the path from the live tree, where it
    // is bounded.
    midiControlMap.restore (tree.getChildWithName (kMidiMappings));

    applyLoadedStateToEngine (apvts.state.getProperty (kCustomIrPath).toString());
}

void KELPWIREAudioProcessor::requestPresetDip()
{
    // A dip already asked for or silent is taken over as it is.
    for (int step = presetStep.load(); step == presetNone || step == presetApplied;)
        if (presetStep.compare_exchange_weak (step, presetRequested))
            break;
}

bool KELPWIREAudioProcessor::waitForPresetSilence() const
{
    // The dip reaches its silence a fade (21.3 ms) after the audio thread's
    // next block: the wait allows that and three of the host's longest blocks,
    // at least stateLoadWaitMs (150 ms). The audio counts as stopped when no
    // block has come for three of them (at least stateLoadStallMs, 40 ms), or
    // when the host releases or bypasses.
    const double rate = currentSampleRate > 0.0 ? currentSampleRate : 48000.0;
    const double blockMs = 1000.0 * maxBlockSize / rate;
    const double fadeMs = 1000.0 * kelpwire::SwitchDip::fadeSamplesAt (rate) / rate;
    const double limitMs = std::max (stateLoadWaitMs, fadeMs + 3.0 * blockMs);
    const auto stalledMs = static_cast<juce::uint32> (std::max (stateLoadStallMs, 3.0 * blockMs));
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        if (presetStep.load (std::memory_order_acquire) == presetSilent)
            return true;
        const auto since = juce::Time::getMillisecondCounter() - lastChunkTime.load (std::memory_order_relaxed);
        if (channelPointers.size() < 2 || hostBypassed.load (std::memory_order_relaxed) || since > stalledMs
            || juce::Time::getMillisecondCounterHiRes() - start > limitMs)
            return false;
        juce::Thread::sleep (1);
    }
}

void KELPWIREAudioProcessor::loadDefaultPreset()
{
    const auto xml = juce::parseXML (kelpwire::kDefaultPresetXml);
    if (xml == nullptr)
        return;

    auto preset = upgradeLegacyPresetTree (juce::ValueTree::fromXml (*xml)).createCopy();
    ensurePedalSlotsInState (preset);
    ensureFxModeInState (preset);
    preset.setProperty (kPresetName, "Default", nullptr);
    replaceParameterState (preset);
}

void KELPWIREAudioProcessor::applyPreset (const juce::ValueTree& preset, const juce::String& name)
{
    if (! preset.isValid())
        return;

    // The trees kept in the window's preset map are never changed: the fixes
    // below work on a deep copy.
    auto work = upgradeLegacyPresetTree (preset).createCopy();
    ensurePedalSlotsInState (work);
    ensureFxModeInState (work);
    work.setProperty (kPresetName, name, nullptr);

    // While the audio runs, the preset waits for the bottom of the chain's
    // dip and is applied there, all at once (pollChangeFlags); otherwise at
    // once. A parameter the preset leaves out keeps its current value (the
    // framework's own replaceState would give it its default). While a state
    // load holds the dip, the preset waits for it and follows it.
    const std::lock_guard<std::mutex> lock (presetMutex);
    if (! audioRunning() && ! stateLoadWaiting)
    {
        pendingPreset = {};
        replaceParameterState (work);
        return;
    }
    pendingPreset = work;
    if (! stateLoadWaiting)
        requestPresetDip();
}

void KELPWIREAudioProcessor::replaceParameterState (juce::ValueTree tree)
{
    // Outside input is made safe before anything is applied. The live tree is
    // built afresh from what the plug-in knows: the preset name (cut to its
    // longest length), the custom path (dropped when longer than a path can
    // be), `boardMigrated`, and for each parameter the first PARAM child of
    // its id with only its id and value. Unknown elements and attributes,
    // later duplicates and PARAM children of no parameter are dropped, so a
    // loaded tree cannot grow every later save and reload with them. (The
    // framework would also take another element carrying a parameter's id as
    // that parameter's child and pass its value unchecked.)
    // A value that is not a finite number keeps the parameter's current value,
    // and a parameter without a PARAM child keeps its current value too (the
    // framework would give it its default). Values out of range are limited
    // by the parameters themselves. One pass over the children with a hash
    // map, so that the time stays linear in the number of children.
    juce::ValueTree live (apvts.state.getType());
    if (tree.hasProperty (kPresetName))
        live.setProperty (kPresetName, tree.getProperty (kPresetName).toString().substring (0, kMaxPresetNameLength),
                          nullptr);
    if (const auto path = tree.getProperty (kCustomIrPath).toString();
        tree.hasProperty (kCustomIrPath) && path.length() <= kMaxPathLength)
        live.setProperty (kCustomIrPath, path, nullptr);
    if (tree.hasProperty (kBoardMigrated))
        live.setProperty (kBoardMigrated, tree.getProperty (kBoardMigrated), nullptr);

    std::unordered_map<juce::String, juce::ValueTree> params;
    for (const auto& child : tree)
    {
        if (! child.hasType (kParamType))
            continue;
        const auto id = child.getProperty (kId).toString();
        if (apvts.getParameter (id) == nullptr || params.count (id) != 0)
            continue;
        juce::ValueTree param (kParamType);
        param.setProperty (kId, id, nullptr);
        if (child.hasProperty (kValue))
            param.setProperty (kValue, child.getProperty (kValue), nullptr);
        live.appendChild (param, nullptr);
        params.emplace (id, param);
    }

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        const double current = ranged->convertFrom0to1 (ranged->getValue());
        const auto found = params.find (id);
        auto child = found != params.end() ? found->second : juce::ValueTree();
        if (! child.isValid())
        {
            writeValue (live, id, current, true);
            continue;
        }
        if (child.hasProperty (kValue))
        {
            if (const auto value = parseNumber (child.getProperty (kValue)))
                child.setProperty (kValue, *value, nullptr);
            else
                child.setProperty (kValue, current, nullptr);
        }
    }

    apvts.replaceState (live);
}

bool KELPWIREAudioProcessor::holdsUsableParameter (const juce::ValueTree& tree) const
{
    for (const auto& child : tree)
        if (child.hasType (kParamType) && apvts.getParameter (child.getProperty (kId).toString()) != nullptr
            && parseNumber (child.getProperty (kValue)).has_value())
            return true;
    return false;
}

juce::ValueTree KELPWIREAudioProcessor::upgradeLegacyPresetTree (const juce::ValueTree& tree) const
{
    if (! tree.isValid() || findChild (tree, ids::p1On, false).isValid())
        return tree;

    const auto profileChild = findChild (tree, ids::pedalProfile, false);
    const auto mixChild = findChild (tree, ids::pedalMix, false);
    const auto toneChild = findChild (tree, ids::tone, false);
    if (! profileChild.isValid() && ! mixChild.isValid() && ! toneChild.isValid())
        return tree;

    const double profile = profileChild.isValid() ? readValue (tree, ids::pedalProfile, false) : 1.0;
    const auto k = std::lround (profile);
    const double mix = mixChild.isValid() ? juce::jlimit (0.0, 1.0, double (readValue (tree, ids::pedalMix, false))) : 0.0;
    const double t = toneChild.isValid()
                         ? juce::jlimit (0.0, 1.0, (double (readValue (tree, ids::tone, false)) + 1.0) * 0.5)
                         : 0.5;

    auto upgraded = tree.createCopy();
    writeValue (upgraded, ids::p1On, k < 2 ? 1.0 : 0.0, false);
    writeValue (upgraded, ids::p2On, k == 2 ? 1.0 : 0.0, false);
    writeValue (upgraded, ids::p3On, k == 3 ? 1.0 : 0.0, false);
    writeValue (upgraded, ids::p4On, k >= 4 ? 1.0 : 0.0, false);

    if (k <= 1)
    {
        writeValue (upgraded, ids::p1Mix, mix, false);
        writeValue (upgraded, ids::p1Tone, t, false);
    }
    else if (k == 2)
    {
        writeValue (upgraded, ids::p2Mix, mix, false);
        writeValue (upgraded, ids::p2Tone, t, false);
    }
    else if (k == 3)
    {
        writeValue (upgraded, ids::p3Mix, mix, false);
        writeValue (upgraded, ids::p3Tone, t, false);
    }
    else
    {
        writeValue (upgraded, ids::p4Mix, mix, false);
        writeValue (upgraded, ids::p4Low, t, false);
        writeValue (upgraded, ids::p4High, t, false);
    }
    return upgraded;
}

void KELPWIREAudioProcessor::ensurePedalSlotsInState (juce::ValueTree& tree)
{
    if (! tree.isValid() || hasValue (tree, ids::pedalChain))
        return;

    int chain = 0;
    if (hasValue (tree, ids::pedalBoard))
    {
        chain = Codes::chainCodeFromBoardCode (static_cast<int> (std::lround (readValue (tree, ids::pedalBoard, true))));
    }
    else if (hasValue (tree, ids::pedalSlots))
    {
        chain = Codes::chainCodeFromSlotsCode (static_cast<int> (std::lround (readValue (tree, ids::pedalSlots, true))));
    }
    else
    {
        static const char* const switches[] = { ids::p1On, ids::p2On, ids::p3On, ids::p4On };
        const auto order = juce::jlimit (0, Codes::kNumPedalOrders - 1,
                                         static_cast<int> (std::lround (readValue (tree, ids::pedalOrder, true))));
        Codes::Slots slots { Codes::kEmptySlot, Codes::kEmptySlot, Codes::kEmptySlot, Codes::kEmptySlot };
        int filled = 0;
        for (const int pedal : Codes::kPedalOrders[static_cast<size_t> (order)])
            if (readValue (tree, switches[pedal], true) > 0.5f)
                slots[static_cast<size_t> (filled++)] = pedal;
        chain = filled > 0 ? Codes::chainCodeFromSlots (slots) : Codes::kDefaultChainCode;
    }

    writeValue (tree, ids::pedalChain, chain, true);

    // Keep the older codes in step with the chain, for older readers of the state.
    const auto slots = Codes::slotsFromChainCode (chain);
    int board = 0, slotsCode = 0, power7 = 1, power5 = 1;
    for (const int pedal : slots)
    {
        if (pedal >= 0 && pedal <= 5)
            board += (pedal + 1) * power7;
        if (pedal >= 0 && pedal <= 3)
            slotsCode += (pedal + 1) * power5;
        power7 *= 7;
        power5 *= 5;
    }
    writeValue (tree, ids::pedalBoard, board, true);
    writeValue (tree, ids::pedalSlots, slotsCode, true);
}

void KELPWIREAudioProcessor::ensureFxModeInState (juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    addIfMissing (tree, ids::fxStereo, 0.0);
    const double stereo = readValue (tree, ids::fxStereo, true) > 0.5f ? 1.0 : 0.0;
    addIfMissing (tree, ids::fxEchoStereo, stereo);
    addIfMissing (tree, ids::fxChamberStereo, stereo);

    double shimmer = 0.0;
    if (auto type = findChild (tree, ids::fx2Type, true); type.isValid() && type.hasProperty (kValue)
                                                         && readValue (tree, ids::fx2Type, true) > 3.5f)
    {
        type.setProperty (kValue, 2.0, nullptr);
        shimmer = 1.0;
    }
    addIfMissing (tree, ids::fx2Shimmer, shimmer);
    addIfMissing (tree, ids::fx1Sync, 0.0);
    addIfMissing (tree, ids::fx1PingPong, 1.0);
}
