/*
 * Reads the host's name through its VST3 interface, decides from it whether the buses keep their
 * widths, and records each agreed layout for the chain.
 */
#include "HostBusWidths.h"

#include "pluginterfaces/vst/ivsthostapplication.h"

namespace kelpwire
{
juce::String HostBusWidths::hostApplicationName (Steinberg::FUnknown* hostContext)
{
    if (hostContext == nullptr)
        return {};

    Steinberg::Vst::IHostApplication* application = nullptr;
    if (hostContext->queryInterface (Steinberg::Vst::IHostApplication_iid, reinterpret_cast<void**> (&application))
            != Steinberg::kResultOk
        || application == nullptr)
        return {};

    Steinberg::Vst::String128 name {};
    juce::String result;
    if (application->getName (name) == Steinberg::kResultOk)
    {
        name[127] = 0; // a host that fills all 128 characters still ends the string
        result = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)));
    }
    // A successful queryInterface hands over a reference, so it is released here even when getName
    // fails.
    application->release();
    return result;
}

void HostBusWidths::setHostName (const juce::String& name) noexcept
{
    // Ardour 7 reads the channel counts once, at load (see the header).
    keepBuses.store (name == "Ardour", std::memory_order_relaxed);
}

HostBusWidths::BusesLayout HostBusWidths::agree (const BusesLayout& agreed, const BusesLayout& current) noexcept
{
    // Both widths are stored even when the current buses are kept: with mono agreed on a stereo
    // input bus, signalInputs(2) then returns 1.
    agreedIn.store (agreed.getMainInputChannels(), std::memory_order_relaxed);
    agreedOut.store (agreed.getMainOutputChannels(), std::memory_order_relaxed);
    return keepsLoadTimeWidths() ? current : agreed;
}
} // namespace kelpwire
