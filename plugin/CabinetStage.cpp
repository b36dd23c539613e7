#include "CabinetStage.h"

#include "AmpModelLoading.h"
#include "XmlGate.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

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

float peakGainDb (const juce::AudioBuffer<float>& buffer, double rate)
{
    const int n = buffer.getNumSamples();
    if (n <= 0 || ! (rate > 0.0))
        return -200.0f;
    // Zero-padded to at least twice the length: between two bins the
    // magnitude of a response of that length cannot rise far above them.
    const int size = 1 << std::max (10, juce::roundToInt (std::ceil (std::log2 (2.0 * n))));
    Eigen::FFT<float> fft;
    fft.SetFlag (Eigen::FFT<float>::HalfSpectrum);
    std::vector<float> data (static_cast<std::size_t> (size));
    std::vector<std::complex<float>> spectrum;
    const double binHz = rate / size;
    const int first = std::max (1, static_cast<int> (std::floor (20.0 / binHz)));
    const int last = std::min (size / 2, static_cast<int> (std::ceil (std::min (20000.0, 0.5 * rate) / binHz)));
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        std::copy_n (buffer.getReadPointer (ch), n, data.begin());
        fft.fwd (spectrum, data);
        for (int k = first; k <= last; ++k)
            peak = std::max (peak, std::abs (spectrum[static_cast<std::size_t> (k)]));
    }
    return peak > 0.0f ? 20.0f * std::log10 (peak) : -200.0f;
}

juce::AudioBuffer<float> asConvolvedAt (const juce::AudioBuffer<float>& response, double fileRate, double hostRate)
{
    if (fileRate == hostRate)
        return response;

    // The framework's engine, step by step: its resampler over the whole
    // response, to the length the rate ratio gives, then the rate ratio as gain.
    const double ratio = fileRate / hostRate;
    juce::AudioBuffer<float> source (response);
    juce::MemoryAudioSource memory (source, false);
    juce::ResamplingAudioSource resampler (&memory, false, source.getNumChannels());
    const int length = juce::roundToInt (std::max (1.0, source.getNumSamples() / ratio));
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (length, fileRate);
    juce::AudioBuffer<float> result (source.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    result.applyGain (static_cast<float> (ratio));
    return result;
}

namespace
{
// The chunk list of a RIFF/WAVE or FORM/AIFF file, checked against the file
// before the framework's reader sees it. The framework's readers trust the
// sizes and counts in these headers: a 49-byte AIFF whose marker chunk claims
// 65535 cue points kept the reader busy for over a second, and the XML
// metadata chunks go to the framework's recursive XML parser. A file passes
// when every chunk lies inside it, every count fits the chunk that carries it,
// and its XML metadata is plain XML of bounded nesting. Other formats pass.
bool chunkListFitsFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;
    const auto fileSize = in.getTotalLength();

    char magic[4] = {};
    if (in.read (magic, 4) != 4)
        return true; // too short to be either; the readers refuse it
    const bool riff = std::memcmp (magic, "RIFF", 4) == 0;
    const bool aiff = std::memcmp (magic, "FORM", 4) == 0;
    if (std::memcmp (magic, "RF64", 4) == 0)
        return false; // only for files beyond four gigabytes
    if (! riff && ! aiff)
        return true;

    const auto readSize = [&] { return static_cast<std::uint32_t> (riff ? in.readInt() : in.readIntBigEndian()); };
    const auto formSize = static_cast<std::int64_t> (readSize());
    in.skipNextBytes (4); // "WAVE", "AIFF" or "AIFC"
    const auto end = std::min<std::int64_t> (8 + formSize, fileSize);

    // The framework's readers read a chunk header wherever one starts before
    // the form's end, even one that runs past it, so the scan does the same.
    constexpr int kMaxChunks = 4096;
    for (int chunks = 0; in.getPosition() < end; ++chunks)
    {
        if (chunks >= kMaxChunks)
            return false;
        char type[4] = {};
        in.read (type, 4);
        const auto length = static_cast<std::int64_t> (readSize());
        const auto start = in.getPosition();
        if (start + length > fileSize)
            return false;

        const auto is = [&type] (const char* name) { return std::memcmp (type, name, 4) == 0; };
        // A count of entries of at least `entrySize` bytes after `headerSize` bytes.
        const auto countFits = [&] (std::int64_t count, std::int64_t headerSize, std::int64_t entrySize)
        { return headerSize + count * entrySize <= length; };

        if (riff && is ("cue ") && ! countFits (static_cast<std::uint32_t> (in.readInt()), 4, 24))
            return false;
        if (riff && is ("smpl"))
        {
            in.skipNextBytes (28);
            if (! countFits (static_cast<std::uint32_t> (in.readInt()), 36, 24))
                return false;
        }
        // Sample sizes the readers handle; an absurd one made the AIFF reader
        // assert on every sample.
        if (aiff && is ("COMM"))
        {
            in.skipNextBytes (6);
            const auto bits = in.readShortBigEndian();
            if (bits < 1 || bits > 32)
                return false;
        }
        if (aiff && (is ("MARK") || is ("COMT"))
            && ! countFits (static_cast<std::uint16_t> (in.readShortBigEndian()), 2, 8))
            return false;
        if (riff && (is ("iXML") || is ("axml")))
        {
            juce::MemoryBlock text;
            in.readIntoMemoryBlock (text, static_cast<ssize_t> (length));
            if (! xml::isPlainXmlWithin (text.toString(), { 64, 100000, 256 }))
                return false;
        }

        in.setPosition (start + length + (length & 1));
    }
    return true;
}

// Whether the FLAC stream in `file` decodes its first `needed` samples without
// an error. The framework's FLAC reader fills whatever it cannot decode with
// silence and reports success, so a file cut short would otherwise load as a
// response that ends (or is) silent.
bool flacDecodesCleanly (const juce::File& file, std::int64_t needed)
{
    struct Progress
    {
        std::int64_t decoded = 0, needed = 0;
        bool error = false;
    } progress { 0, needed, false };

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;
    FLAC__stream_decoder_set_md5_checking (decoder, false);

    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*,
                           void* data) -> FLAC__StreamDecoderWriteStatus
    {
        auto& p = *static_cast<Progress*> (data);
        p.decoded += frame->header.blocksize;
        return p.decoded >= p.needed ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    { static_cast<Progress*> (data)->error = true; };

    bool ok = FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, &progress)
              == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok)
    {
        // Stops early (an abort) once enough samples came out.
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        FLAC__stream_decoder_finish (decoder);
        ok = ! progress.error && progress.decoded >= needed;
    }
    FLAC__stream_decoder_delete (decoder);
    return ok;
}

// Whether every sample of the buffer is finite, and its largest magnitude.
struct Content
{
    bool finite = true;
    float peak = 0.0f;
};

Content inspect (const juce::AudioBuffer<float>& buffer)
{
    Content content;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            content.finite = content.finite && std::isfinite (x[i]);
            content.peak = std::max (content.peak, std::abs (x[i]));
        }
    }
    return content;
}

// A reader for the file by the formats that claim its extension; a file
// whose extension no format claims (an AIFF-C file named ".aifc", which the
// framework's AIFF reader reads but does not list) is given to the format its
// first four bytes name. Only that one: the FLAC decoder, offered a file that
// is not FLAC, would search all of it for a stream.
std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (formats.findFormatForFileExtension (file.getFileExtension()) != nullptr)
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));

    static constexpr std::pair<const char*, const char*> kMagic[] = {
        { "RIFF", ".wav" }, { "FORM", ".aiff" }, { "fLaC", ".flac" }, { "OggS", ".ogg" }
    };
    auto stream = std::make_unique<juce::FileInputStream> (file);
    char magic[4] = {};
    if (stream->failedToOpen() || stream->read (magic, 4) != 4 || ! stream->setPosition (0))
        return nullptr;
    for (const auto& [bytes, extension] : kMagic)
        if (std::memcmp (magic, bytes, 4) == 0)
            if (auto* format = formats.findFormatForFileExtension (extension))
                return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
    return nullptr;
}
} // namespace

std::optional<UserResponse> readUserResponse (const juce::File& file, double hostRate)
{
    if (! (std::isfinite (hostRate) && hostRate > 0.0))
        hostRate = kDefaultHostRate;

    const auto path = file.getFullPathName();
    if (! isAcceptableUserPath (path))
        return std::nullopt;

    if (! chunkListFitsFile (file))
        return std::nullopt;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto reader = createReader (formats, file);
    // The framework's readers take the channel count as an int: a header
    // count past that (a WAV reader left one at 4294949634) made a read
    // clear memory at a negative channel index.
    if (reader == nullptr || reader->numChannels == 0 || reader->numChannels > kMaxUserChannels || reader->lengthInSamples <= 0)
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
    // Float data counts too: a float WAV claiming 0 bits has frames of zero
    // bytes.
    {
        const auto format = reader->getFormatName();
        if (format.containsIgnoreCase ("WAV") || format.containsIgnoreCase ("AIFF"))
        {
            // Samples narrower than a byte give the framework's readers a
            // frame of zero bytes, which they divide by; only whole-byte
            // sizes are decoded.
            const auto bits = reader->bitsPerSample;
            if (bits < 8 || bits > 64 || bits % 8 != 0)
                return std::nullopt;
            const auto needed = static_cast<std::int64_t> (length) * reader->numChannels
                                * std::max (1, static_cast<int> (reader->bitsPerSample) / 8);
            if (needed > file.getSize())
                return std::nullopt;
        }
    }

    if (reader->getFormatName().containsIgnoreCase ("FLAC") && ! flacDecodesCleanly (file, length))
        return std::nullopt;

    response.buffer.setSize (2, length);
    response.buffer.clear();
    float* destinations[2] = { response.buffer.getWritePointer (0), response.buffer.getWritePointer (1) };
    const int fileChannels = reader->numChannels >= 2 ? 2 : 1;
    if (! reader->read (destinations, fileChannels, 0, length))
        return std::nullopt;
    if (fileChannels == 1)
        response.buffer.copyFrom (1, 0, response.buffer, 0, 0, length);

    // A NaN or infinite sample would make every output sample NaN; a
    // response too faint to be a cabinet would be raised by the largest
    // correction into audible noise (or, all zeros, silence the cabinet).
    // Both are refused.
    if (const auto content = inspect (response.buffer); ! content.finite || content.peak < kFaintestUserPeak)
        return std::nullopt;

    // Measured as convolved: at the host rate, over the whole kept length.
    // Samples near the largest float overflow on the way (the rate ratio as
    // gain, the transform's sums): such a response has no level to correct.
    const auto convolved = asConvolvedAt (response.buffer, rate, hostRate);
    const float level = measureResponseLevelDb (convolved, convolved.getNumSamples(), hostRate);
    const float peak = peakGainDb (convolved, hostRate);
    if (! std::isfinite (level) || ! std::isfinite (peak))
        return std::nullopt;
    response.gainDb = std::min ({ kUserLevelDb - level, kMaxRaiseDb, kMaxUserPeakGainDb - peak });
    response.levelledAt = hostRate;
    response.buffer.applyGain (std::pow (10.0f, response.gainDb / 20.0f));
    // Content the host rate cannot hold (above its half) is neither measured
    // nor convolved, but it is scaled: huge samples there, raised with the
    // rest, can overflow.
    if (! inspect (response.buffer).finite)
        return std::nullopt;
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
    incomingIr.store (nullptr);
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
    incomingIr.store (nullptr);
    pendingIrReady.store (false);
    retired.clear();

    preparedRate.store (sampleRate);
    const int partition = cabinet::partitionFor (blockSize);
    convolutionBlockSize.store (partition);
    feedScratch.setSize (2, std::max (1, blockSize), false, false, true);

    for (int k = 1; k <= 3; ++k)
    {
        auto engine = loadIRShared (juce::String::formatted ("CAB%d.wav", k));
        if (engine != nullptr)
            prepareEngine (*engine, sampleRate, partition);
        builtInIrs[static_cast<std::size_t> (k - 1)] = std::move (engine);
        builtInForAudio[static_cast<std::size_t> (k - 1)].store (builtInIrs[static_cast<std::size_t> (k - 1)].get());
    }

    if (customIr != nullptr)
        prepareEngine (*customIr, sampleRate, partition);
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
    incomingIr.store (nullptr);
}

void CabinetStage::release()
{
    const std::lock_guard<std::mutex> lock (mutex);
    activeIr.store (nullptr);
    pendingIr.store (nullptr);
    incomingIr.store (nullptr);
    pendingIrReady.store (false);
    feedScratch.setSize (0, 0);
    for (auto& engine : builtInForAudio)
        engine.store (nullptr);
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
    auto engine = std::make_shared<Engine> (Engine::NonUniform { cabinet::kUserHeadSamples }, convolutionQueue);
    engine->loadImpulseResponse (std::move (response.buffer), response.sampleRate, Engine::Stereo::yes, Engine::Trim::no,
                                 Engine::Normalise::no);

    const std::lock_guard<std::mutex> lock (mutex);
    const double rate = preparedRate.load();
    const int block = convolutionBlockSize.load();
    if (rate > 0.0 && block > 0)
        prepareEngine (*engine, rate, block);

    auto previous = std::exchange (customIr, engine);
    customIrLevelledAt = response.levelledAt;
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
    const Engine* incoming = incomingIr.load();
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const Retired& r)
                                   {
                                       return chunks > r.stamp && r.engine.get() != active && r.engine.get() != pending
                                              && r.engine.get() != incoming;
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

double CabinetStage::userLevelledAt() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return customIr != nullptr ? customIrLevelledAt : 0.0;
}

std::size_t CabinetStage::retiredCount() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return retired.size();
}

//==============================================================================
CabinetStage::Engine* CabinetStage::pickUp() noexcept
{
    if (pendingIrReady.exchange (false))
    {
        // A later selection replaces one still waiting; selecting the active
        // response again cancels the wait.
        if (Engine* p = pendingIr.exchange (nullptr))
            incomingIr.store (p == activeIr.load (std::memory_order_relaxed) ? nullptr : p, std::memory_order_release);
    }
    return activeIr.load (std::memory_order_acquire);
}

void CabinetStage::adoptIncoming() noexcept
{
    if (Engine* p = incomingIr.load (std::memory_order_relaxed))
    {
        activeIr.store (p, std::memory_order_release);
        incomingIr.store (nullptr, std::memory_order_release);
    }
}

void CabinetStage::feed (Engine& engine, const juce::AudioBuffer<float>& chunk, int channels) noexcept
{
    const int n = chunk.getNumSamples();
    channels = std::min ({ channels, chunk.getNumChannels(), feedScratch.getNumChannels() });
    if (n > feedScratch.getNumSamples() || channels <= 0)
        return;
    juce::AudioBuffer<float> copy (feedScratch.getArrayOfWritePointers(), channels, n);
    for (int ch = 0; ch < channels; ++ch)
        copy.copyFrom (ch, 0, chunk, ch, 0, n);
    convolve (engine, copy, channels);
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

int CabinetStage::cabinetIndexOf (const Engine* engine) const noexcept
{
    if (engine == nullptr)
        return 0;
    for (std::size_t k = 0; k < builtInForAudio.size(); ++k)
        if (builtInForAudio[k].load (std::memory_order_relaxed) == engine)
            return static_cast<int> (k) + 1;
    return 4; // every other engine is a user response
}

} // namespace kelpwire
