#include "CabinetStage.h"

#include "AmpModelLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <system_error>

namespace kelpwire
{
namespace cabinet
{
bool isAcceptableUserPath (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;

    // Only the file's metadata is looked at here: a FIFO or a device is
    // refused without ever being opened.
    std::error_code error;
    const std::filesystem::path p (path.toStdString());
    const auto status = std::filesystem::status (p, error);
    if (error || ! std::filesystem::is_regular_file (status))
        return false;
    const auto size = std::filesystem::file_size (p, error);
    if (error || size == 0 || size > static_cast<std::uintmax_t> (kMaxUserFileBytes))
        return false;
    return juce::File (path).hasReadAccess();
}

float measureResponseLevelDb (const juce::AudioBuffer<float>& buffer, int n, double rate)
{
    double sum = 0.0;
    int count = 0;
    n = std::min (n, buffer.getNumSamples());
    for (int ch = 0; ch < std::min (2, buffer.getNumChannels()); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int k = 0; k < 24; ++k)
        {
            const double f = 100.0 * std::pow (50.0, k / 23.0);
            if (f >= 0.5 * rate)
                continue;
            const double w = 2.0 * juce::MathConstants<double>::pi * f / rate;
            // A rotating phasor e^(-i w n), renormalised now and then.
            const std::complex<double> step (std::cos (w), -std::sin (w));
            std::complex<double> phasor (1.0, 0.0);
            std::complex<double> acc (0.0, 0.0);
            for (int i = 0; i < n; ++i)
            {
                acc += static_cast<double> (x[i]) * phasor;
                phasor *= step;
                if ((i & 1023) == 1023)
                    phasor /= std::abs (phasor);
            }
            sum += std::norm (acc);
            ++count;
        }
    }
    return count > 0 && sum > 1.0e-20 ? static_cast<float> (10.0 * std::log10 (sum / count)) : -120.0f;
}

std::optional<UserResponse> readUserResponse (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! isAcceptableUserPath (path))
        return std::nullopt;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0)
        return std::nullopt;

    UserResponse response;
    double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate <= 1.0)
        rate = 48000.0;
    rate = std::min (rate, kMaxUserRate);
    response.sampleRate = rate;

    const auto length = static_cast<int> (std::min<std::int64_t> (std::llround (4.0 * rate), reader->lengthInSamples));

    // Uncompressed data cut short is filled with silence by the framework's
    // readers; such a file is refused instead of being loaded half-silent.
    if (! reader->usesFloatingPointData || reader->bitsPerSample > 0)
    {
        const auto format = reader->getFormatName();
        if (format.containsIgnoreCase ("WAV") || format.containsIgnoreCase ("AIFF"))
        {
            const auto needed = static_cast<std::int64_t> (length) * reader->numChannels
                                * std::max (1, static_cast<int> (reader->bitsPerSample) / 8);
            if (needed > file.getSize())
                return std::nullopt;
        }
    }

    response.buffer.setSize (2, length);
    response.buffer.clear();
    float* destinations[2] = { response.buffer.getWritePointer (0), response.buffer.getWritePointer (1) };
    const int fileChannels = reader->numChannels >= 2 ? 2 : 1;
    if (! reader->read (destinations, fileChannels, 0, length))
        return std::nullopt;
    if (fileChannels == 1)
        response.buffer.copyFrom (1, 0, response.buffer, 0, 0, length);

    const int measured = static_cast<int> (std::min<std::int64_t> (std::lround (rate), length));
    const float level = measureResponseLevelDb (response.buffer, measured, rate);
    response.gainDb = std::clamp (3.9f - level, -24.0f, 40.0f);
    response.buffer.applyGain (std::pow (10.0f, response.gainDb / 20.0f));
    return response;
}
} // namespace cabinet

//==============================================================================
CabinetStage::CabinetStage() = default;

CabinetStage::~CabinetStage()
{
    reclaimTimer.stopTimer();
    activeIr.store (nullptr);
    pendingIr.store (nullptr);
}

void CabinetStage::ReclaimTimer::timerCallback()
{
    stage.reclaim();
}

CabinetStage::EnginePtr CabinetStage::loadIRShared (const juce::String& fileName)
{
    auto engine = std::make_shared<Engine> (convolutionQueue);
    auto stream = createAssetInputStream (fileName);
    auto* memory = dynamic_cast<juce::MemoryInputStream*> (stream.get());
    if (memory == nullptr)
        return nullptr;
    engine->loadImpulseResponse (memory->getData(), memory->getDataSize(), Engine::Stereo::yes, Engine::Trim::no, 0,
                                 Engine::Normalise::no);
    return engine;
}

void CabinetStage::prepareEngine (Engine& engine, double rate, int block)
{
    engine.prepare ({ rate, static_cast<juce::uint32> (std::max (1, block)), 2 });
}

bool CabinetStage::prepare (double sampleRate, int blockSize)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // No chunk runs during preparation: whatever the audio thread pointed at
    // is forgotten before the engines are replaced.
    activeIr.store (nullptr);
    pendingIr.store (nullptr);
    pendingIrReady.store (false);
    retired.clear();

    preparedRate.store (sampleRate);
    convolutionBlockSize.store (std::max (1, blockSize));

    for (int k = 1; k <= 3; ++k)
    {
        auto engine = loadIRShared (juce::String::formatted ("CAB%d.wav", k));
        if (engine != nullptr)
            prepareEngine (*engine, sampleRate, blockSize);
        builtInIrs[static_cast<std::size_t> (k - 1)] = std::move (engine);
    }

    if (customIr != nullptr)
        prepareEngine (*customIr, sampleRate, blockSize);
    return customIr != nullptr;
}

void CabinetStage::activateChoice (float irChoice)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const int choice = static_cast<int> (irChoice + 0.5f);
    Engine* engine = choice >= 4 ? customIr.get() : builtInIrs[static_cast<std::size_t> (std::clamp (choice, 1, 4) - 1)].get();
    activeIr.store (engine);
    lastIrChoice.store (std::clamp (choice, 1, 4));
    pendingIrReady.store (false);
    pendingIr.store (nullptr);
}

void CabinetStage::release()
{
    const std::lock_guard<std::mutex> lock (mutex);
    activeIr.store (nullptr);
    pendingIr.store (nullptr);
    pendingIrReady.store (false);
    for (auto& engine : builtInIrs)
        engine.reset();
    // The audio thread is stopped: nothing it pointed at is in use any more.
    retired.clear();
}

void CabinetStage::handOver (Engine* engine)
{
    if (engine == nullptr)
    {
        pendingIr.store (nullptr);
        pendingIrReady.store (false);
    }
    else
    {
        pendingIr.exchange (engine);
        pendingIrReady.store (true);
    }
}

void CabinetStage::select (float irChoice)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const int choice = static_cast<int> (irChoice + 0.5f);
        const int c = std::clamp (choice, 1, 4);
        if (c != lastIrChoice.load())
        {
            handOver (choice < 4 ? builtInIrs[static_cast<std::size_t> (c - 1)].get() : customIr.get());
            lastIrChoice.store (c);
        }
        reclaimLocked();
    }
}

void CabinetStage::installUserResponse (UserResponse&& response)
{
    auto engine = std::make_shared<Engine> (convolutionQueue);
    engine->loadImpulseResponse (std::move (response.buffer), response.sampleRate, Engine::Stereo::yes, Engine::Trim::no,
                                 Engine::Normalise::no);

    const std::lock_guard<std::mutex> lock (mutex);
    const double rate = preparedRate.load();
    const int block = convolutionBlockSize.load();
    if (rate > 0.0 && block > 0)
        prepareEngine (*engine, rate, block);

    auto previous = std::exchange (customIr, engine);
    if (lastIrChoice.load() == 4)
        handOver (engine.get());

    if (previous != nullptr)
    {
        // The old engine may still be pending or playing: it is kept until
        // the audio thread has finished a chunk since now and no longer
        // points at it.
        Engine* old = previous.get();
        pendingIr.compare_exchange_strong (old, nullptr);
        retired.push_back ({ std::move (previous), audioChunks.load (std::memory_order_acquire) });
    }
    reclaimLocked();
}

void CabinetStage::reclaim()
{
    const std::lock_guard<std::mutex> lock (mutex);
    reclaimLocked();
}

void CabinetStage::reclaimLocked()
{
    const auto chunks = audioChunks.load (std::memory_order_acquire);
    const Engine* active = activeIr.load();
    const Engine* pending = pendingIr.load();
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const Retired& r)
                                   {
                                       return chunks > r.stamp && r.engine.get() != active && r.engine.get() != pending;
                                   }),
                   retired.end());

    if (retired.empty())
        reclaimTimer.stopTimer();
    else if (! reclaimTimer.isTimerRunning())
        reclaimTimer.startTimer (100);
}

CabinetStage::EnginePtr CabinetStage::getCustomIr() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return customIr;
}

CabinetStage::EnginePtr CabinetStage::getBuiltIn (int index) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return index >= 0 && index < 3 ? builtInIrs[static_cast<std::size_t> (index)] : nullptr;
}

std::size_t CabinetStage::retiredCount() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return retired.size();
}

//==============================================================================
CabinetStage::Engine* CabinetStage::pickUp() noexcept
{
    Engine* ir = activeIr.load (std::memory_order_acquire);
    if (pendingIrReady.exchange (false))
    {
        if (Engine* p = pendingIr.exchange (nullptr))
        {
            activeIr.store (p, std::memory_order_release);
            ir = p;
            irSwitchPhase = 1;
            irSwitchGain = 1.0f;
            irFadeLeft = std::max (1, irFadeChunks);
            irGapLeft = std::max (1, irGapChunks);
        }
    }
    return ir;
}

void CabinetStage::convolve (Engine& engine, juce::AudioBuffer<float>& chunk, int channels) noexcept
{
    channels = std::min (channels, chunk.getNumChannels());
    const int n = chunk.getNumSamples();
    if (channels <= 0 || n <= 0)
        return;
    const int slice = std::max (1, convolutionBlockSize.load (std::memory_order_relaxed));
    juce::dsp::AudioBlock<float> block (chunk.getArrayOfWritePointers(), static_cast<std::size_t> (channels),
                                        static_cast<std::size_t> (n));
    for (int start = 0; start < n; start += slice)
    {
        auto piece = block.getSubBlock (static_cast<std::size_t> (start), static_cast<std::size_t> (std::min (slice, n - start)));
        engine.process (juce::dsp::ProcessContextReplacing<float> (piece));
    }
}

void CabinetStage::applyDip (juce::AudioBuffer<float>& chunk, int channels) noexcept
{
    channels = std::min (channels, chunk.getNumChannels());
    const int n = chunk.getNumSamples();
    const float stepSize = 1.0f / static_cast<float> (std::max (1, irFadeChunks));

    const auto ramp = [&] (float target)
    {
        if (n > 0)
        {
            const float start = irSwitchGain;
            const float delta = (target - start) / static_cast<float> (n);
            for (int ch = 0; ch < channels; ++ch)
            {
                float* x = chunk.getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                    x[i] *= start + static_cast<float> (i) * delta;
            }
        }
        irSwitchGain = target;
    };

    switch (irSwitchPhase)
    {
        case 1:
        {
            ramp (std::clamp (irSwitchGain - stepSize, 0.0f, 1.0f));
            if (irFadeLeft-- < 2)
                irSwitchPhase = 2;
            break;
        }
        case 2:
        {
            for (int ch = 0; ch < channels; ++ch)
                chunk.clear (ch, 0, n);
            if (irGapLeft > 0)
                --irGapLeft;
            if (irGapLeft <= 0)
            {
                irSwitchPhase = 3;
                irFadeLeft = std::max (1, irFadeChunks);
            }
            break;
        }
        case 3:
        {
            ramp (std::clamp (irSwitchGain + stepSize, 0.0f, 1.0f));
            if (irFadeLeft-- < 2)
            {
                irSwitchPhase = 0;
                irSwitchGain = 1.0f;
            }
            break;
        }
        default:
            break;
    }
}
} // namespace kelpwire
