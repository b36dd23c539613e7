// Cost of the effects board at 48 kHz stereo, 512-sample blocks, per effect
// and for the whole board with shimmer on. The "ns_per_sample" counter is the
// time per stereo frame; one core's budget at 48 kHz is 20833 ns per frame,
// so 3 % of a core is 625 ns.
#include "FxBoard.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

enum Which
{
    Echo = 1,
    Chamber = 2,
    Contour = 4,
    Board = 7
};

std::unique_ptr<gravik::dsp::FxBoard> makeBoard (int which, bool shimmer)
{
    auto board = std::make_unique<gravik::dsp::FxBoard>();
    board->echo.prepare (kRate, kBlock);
    board->chamber.prepare (kRate, kBlock);
    board->contour.prepare (kRate, kBlock);
    board->reset();

    board->echo.on = (which & Echo) != 0;
    board->echo.setTime (0.35f);
    board->echo.setFeedback (0.5f);
    board->echo.setMix (0.4f);
    board->echo.updateTone (0.5f);

    board->chamber.on = (which & Chamber) != 0;
    board->chamber.setShimmer (shimmer);
    board->chamber.setParams (0.6f, 0.5f, 0.5f, gravik::dsp::FxChamber::Hall);

    board->contour.on = (which & Contour) != 0;
    for (int b = 0; b < 10; ++b)
        board->contour.setBandGain (b, (b % 2 == 0 ? 3.0f : -3.0f)); // every band active

    board->setChannelMode (2, true, true);
    return board;
}

void runBoard (benchmark::State& state, int which, bool shimmer)
{
    auto board = makeBoard (which, shimmer);
    juce::AudioBuffer<float> buffer (2, kBlock);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    juce::AudioBuffer<float> source (2, kBlock * 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, dist (rng));

    int block = 0;
    for (auto _ : state)
    {
        const int offset = (block++ % 64) * kBlock;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, offset, kBlock);
        board->echo.process (buffer);
        board->chamber.process (buffer);
        board->contour.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
    // Inverted rates: time / value. ns per frame = time / (frames * 1e-9);
    // share of one core in percent = time / (audio seconds / 100).
    const double frames = static_cast<double> (state.iterations() * kBlock);
    state.counters["ns_per_sample"] = benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_percent"] = benchmark::Counter (frames / kRate / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Echo (benchmark::State& s) { runBoard (s, Echo, false); }
void BM_Chamber (benchmark::State& s) { runBoard (s, Chamber, false); }
void BM_ChamberShimmer (benchmark::State& s) { runBoard (s, Chamber, true); }
void BM_Contour (benchmark::State& s) { runBoard (s, Contour, false); }
void BM_BoardShimmer (benchmark::State& s) { runBoard (s, Board, true); }
void BM_BoardAllOff (benchmark::State& s) { runBoard (s, 0, false); }
} // namespace

BENCHMARK (BM_Echo);
BENCHMARK (BM_Chamber);
BENCHMARK (BM_ChamberShimmer);
BENCHMARK (BM_Contour);
BENCHMARK (BM_BoardShimmer);
BENCHMARK (BM_BoardAllOff);

BENCHMARK_MAIN();
