#pragma once

// Bus widths as the host passes them, and the layout the host agreed.
//
// Ardour 7 reads a plug-in's channel counts once, when it loads it (the buses
// are stereo in, stereo out then), and passes that many channels to every
// process call afterwards. On a mono track it then asks for a mono input
// (mono to stereo, or mono to mono with strict I/O); a plug-in that takes the
// narrower buses expects one input channel, gets two, and the framework's
// VST3 client hands the processor a blank buffer: the track goes silent.
//
// So, for that host only, every layout the plug-in offers is still accepted,
// but the buses keep the widths the host really passes; the agreed layout
// only tells the chain how many of those channels carry signal. Every other
// host gets exactly the buses it asks for.
//
// Known limit: the framework skips a requested layout equal to the current
// buses, so once such a host has agreed a narrower layout, a later request
// for stereo in, stereo out does not reach the plug-in, and the chain keeps
// the narrower widths until the plug-in is loaded again.
//
// Threads: the host name arrives on the host's thread when the framework's
// client connects to the host, before the host sets any layout; layouts are
// agreed on the host's thread while processing is stopped; the audio thread
// reads the agreed widths (relaxed atomics).

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace kelpwire
{
class HostBusWidths
{
public:
    using BusesLayout = juce::AudioProcessor::BusesLayout;

    // The name the host gives through its host-application interface; empty
    // when it has none.
    static juce::String hostApplicationName (Steinberg::FUnknown* hostContext);

    void setHostName (const juce::String& name) noexcept;

    // The host keeps passing the widths it read when it loaded the plug-in.
    bool keepsLoadTimeWidths() const noexcept { return keepBuses.load (std::memory_order_relaxed); }

    // Records an agreed layout and returns the layout the buses take for it:
    // the agreed one itself, or the current buses for a host that keeps its
    // load-time widths.
    BusesLayout agree (const BusesLayout& agreed, const BusesLayout& current) noexcept;

    // Channels that carry signal on a main bus of `busChannels` channels: the
    // agreed width, never more than the bus has.
    int signalInputs (int busChannels) const noexcept { return limit (agreedIn, busChannels); }
    int signalOutputs (int busChannels) const noexcept { return limit (agreedOut, busChannels); }

private:
    static int limit (const std::atomic<int>& agreed, int busChannels) noexcept
    {
        const int width = agreed.load (std::memory_order_relaxed);
        return width < 0 ? busChannels : juce::jmin (width, busChannels);
    }

    std::atomic<bool> keepBuses { false };
    std::atomic<int> agreedIn { -1 };  // -1: nothing agreed yet, the bus width counts
    std::atomic<int> agreedOut { -1 };
};
} // namespace kelpwire
