// The amplifier's hand-over under concurrency: an audio thread processes
// blocks while another thread storms the gain, the channel, the stereo
// switch, state loads and preparation, and the message thread runs its
// updates and the reclaim timer. Run it under ThreadSanitizer as well
// (configure with -DKELPWIRE_SANITIZE=thread).
#include "alloc_counter.h"
#include "amp_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace kelpwire::test;
using namespace kelpwire::amp;

namespace
{
TEST (AmpThreads, StormOfChangesWhileTheAudioThreadRuns)
{
    ServeTestModels serve;
    WatchWindowFrees watch;

    KELPWIREAudioProcessor p;
    setUpForAmpMeasurement (p, 5.0f);
    const int block = 128;
    p.prepareToPlay (44100.0, block);

    juce::MemoryBlock state;
    p.getStateInformation (state);

    // The host never processes while it prepares: the harness's own lock
    // stands for that contract. The processor takes no lock on the audio path.
    std::mutex hostLock;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::atomic<std::size_t> allocations { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        int t = 0;
        while (! stop.load())
        {
            for (int i = 0; i < block; ++i, ++t)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.3f * std::sin (0.031f * (float) t + (float) ch));
            {
                const std::lock_guard<std::mutex> host (hostLock);
                AudioThreadMarker marker;
                AllocationScope scope;
                p.processBlock (buffer, midi);
                allocations += scope.count();
            }
            for (int i = 0; i < block; ++i)
                if (! std::isfinite (buffer.getSample (0, i)) || ! std::isfinite (buffer.getSample (1, i)))
                    finite = false;
            ++blocks;
        }
    });

    std::atomic<bool> stormDone { false };
    std::thread storm ([&]
    {
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> gain (1.0f, 9.0f);
        for (int op = 0; op < 120; ++op)
        {
            switch (rng() % 8)
            {
                case 0:
                case 1:
                case 2: setPlainValue (p, "ampProfile", gain (rng)); break;
                case 3: setPlainValue (p, "ampBank", (float) (rng() % 2)); break;
                case 4: setPlainValue (p, "stereo", (float) (rng() % 2)); break;
                case 5:
                    // A state load: the tree is replaced and the window rebuilt,
                    // with right models loaded at once, on this host thread.
                    p.setStateInformation (state.getData(), (int) state.getSize());
                    break;
                case 6:
                {
                    const std::lock_guard<std::mutex> host (hostLock);
                    p.prepareToPlay (rng() % 2 ? 44100.0 : 48000.0, block);
                    break;
                }
                default:
                {
                    const std::lock_guard<std::mutex> host (hostLock);
                    p.releaseResources();
                    p.prepareToPlay (48000.0, block);
                    break;
                }
            }
            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 3000));
        }
        stormDone = true;
    });

    // This thread is the message thread: updates and the reclaim timer.
    while (! stormDone.load())
    {
        p.pollChangeFlags();
        p.amp.reclaimRetired();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    storm.join();

    // Settle: the last update must leave a window that fits the parameters
    // as they are now.
    p.pollChangeFlags();
    const int seen = blocks.load();
    while (blocks.load() < seen + 50)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_TRUE (finite.load());
    if (allocationCountingAvailable())
    {
        EXPECT_EQ (allocations.load(), 0u);
    }
    EXPECT_EQ (AudioThreadMarker::windowsFreedOnAudioThread().load(), 0);

    const auto published = p.amp.getPublishedWindow();
    ASSERT_NE (published, nullptr);
    EXPECT_EQ (published->center, ampWindowCenterForValue (p.apvts.getRawParameterValue ("ampProfile")->load()));
    EXPECT_EQ (published->channelB, p.apvts.getRawParameterValue ("ampBank")->load() > 0.5f);
    EXPECT_EQ (published->generation, p.amp.lastGeneration());
    EXPECT_EQ (p.amp.activeWindow(), published.get());

    // Every retired window is tagged with a generation above its own, and all
    // are freed (here, on the message thread) once the audio thread is done.
    for (const auto& retired : p.amp.getRetiredWindows())
        EXPECT_GT (retired.generation, retired.window->generation);
    p.amp.reclaimRetired();
    EXPECT_TRUE (p.amp.getRetiredWindows().empty());
    EXPECT_FALSE (p.amp.isReclaiming());
}
} // namespace
