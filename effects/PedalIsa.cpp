#include "effects/PedalIsa.h"

#include <atomic>

namespace gravik::dsp
{
namespace
{
    PedalIsa detect() noexcept
    {
#if GRAVIK_PEDAL_HAVE_AVX2
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return PedalIsa::Avx2;
#endif
        return PedalIsa::Baseline;
    }

    // Detected once when the library loads (no guard or lock on first use
    // from the audio thread).
    const PedalIsa best = detect();

    // -1: the best variant; otherwise the one chosen.
    std::atomic<int> selected { -1 };
} // namespace

PedalIsa bestPedalIsa() noexcept { return best; }

PedalIsa selectedPedalIsa() noexcept
{
    const int s = selected.load (std::memory_order_relaxed);
    return s < 0 ? bestPedalIsa() : (PedalIsa) s;
}

bool selectPedalIsa (PedalIsa isa) noexcept
{
    if ((int) isa > (int) bestPedalIsa())
        return false;
    selected.store ((int) isa, std::memory_order_relaxed);
    return true;
}

void selectBestPedalIsa() noexcept { selected.store (-1, std::memory_order_relaxed); }

} // namespace gravik::dsp
