#pragma once

// Which instruction set the pedal cores run with. Each core is compiled twice
// from one source: for the baseline x86-64 instruction set (SSE2), which every
// build and every processor can run, and for AVX2 with fused multiply-add,
// chosen at run time when the processor has both. The recursions run the two
// channels in a 128-bit register and the clippers two time steps of both in a
// 256-bit one; AVX-512 is not compiled: only the clippers could fill its
// eight lanes, and it was not measured to pay.
//
// runCore (below) makes the two variants of a core and calls the chosen one.

namespace gravik::dsp
{
enum class PedalIsa : int
{
    Baseline = 0,
    Avx2 = 1,
};

// The best variant this processor runs (AVX2 + FMA when it has both).
PedalIsa bestPedalIsa() noexcept;

// The variant the cores use: the best one unless chosen otherwise.
PedalIsa selectedPedalIsa() noexcept;

// Chooses the variant (tests compare them). A variant the processor cannot
// run is refused (returns false, selection unchanged). Not for the audio
// thread's hot path; it is a relaxed atomic store.
bool selectPedalIsa (PedalIsa isa) noexcept;
void selectBestPedalIsa() noexcept;

#if defined(__x86_64__) || defined(__i386__)
    #define GRAVIK_PEDAL_HAVE_AVX2 1
#else
    #define GRAVIK_PEDAL_HAVE_AVX2 0
#endif

namespace detail
{
    template <typename Core, typename Args>
    __attribute__ ((flatten)) void runBaseline (Args& args) noexcept
    {
        Core::run (args);
    }

#if GRAVIK_PEDAL_HAVE_AVX2
    template <typename Core, typename Args>
    __attribute__ ((target ("avx2,fma"), flatten)) void runAvx2 (Args& args) noexcept
    {
        Core::run (args);
    }
#endif
} // namespace detail

// Calls Core::run (args) in the selected variant. Core::run and everything it
// calls must be inline (header functions, lambdas, templates): flattening
// compiles all of it into each variant.
template <typename Core, typename Args>
void runCore (Args& args) noexcept
{
#if GRAVIK_PEDAL_HAVE_AVX2
    if (selectedPedalIsa() == PedalIsa::Avx2)
    {
        detail::runAvx2<Core> (args);
        return;
    }
#endif
    detail::runBaseline<Core> (args);
}

} // namespace gravik::dsp
