// The FFT behind the framework's dsp::FFT, and so behind the cabinet's
// convolution.
//
// The framework's own fallback FFT transforms real data as a full complex
// transform of the same length, with generic butterflies; it was the largest
// single cost of the cabinet. Built with JUCE_DSP_USE_STATIC_FFTW, the
// framework instead makes plans and runs transforms through seven functions
// by FFTW's names, which it declares itself. This file defines them over
// Eigen's FFT module (its KISS FFT back end, which the model runtime's Linear
// model uses too): a real transform runs as a complex one of half the length.
// FFTW itself is not linked: its plans, made with the flags the framework
// uses, allocate on every real transform of 256 points and more.
//
// The framework's expectations, met here: transforms are unnormalised (it
// scales inverse results itself); a real forward transform writes n / 2 + 1
// bins and may run in place; a real inverse transform ignores the imaginary
// parts of the first and last bins and may run in place; a complex transform
// may run in place.
//
// Threads: plans are made and destroyed where the framework builds its FFTs
// (the convolution's loading thread, the message thread). A plan runs its
// transform once when made, so Eigen's tables and buffers exist before the
// audio thread executes it, and executing allocates nothing. A plan keeps
// scratch space, so one plan must not run on two threads at once; the
// framework gives every convolution engine its own FFT.
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <complex>
#include <vector>

// The framework calls the entry points below through function pointers of
// its own types, whose plan handle is a pointer to FFTWImpl::FFTWPlan, a class
// it declares and never defines (juce_FFT.cpp). The entry points are defined
// with exactly those types, so that a call through the framework's pointers is
// a call of a function of the pointer's type, which the language requires
// (and UndefinedBehaviorSanitizer checks); the framework's enclosing class is
// declared here with only the nested class, which is the plan.
namespace juce::dsp
{
struct FFTWImpl
{
    struct FFTWPlan;
};
} // namespace juce::dsp

namespace
{
using Complex = std::complex<float>;
} // namespace

struct juce::dsp::FFTWImpl::FFTWPlan
{
public:
    enum class Kind
    {
        complexForward,
        complexInverse,
        realForward,
        realInverse
    };

    FFTWPlan (Kind kindToUse, int size)
        : kind (kindToUse), n (std::max (size, 1)), scratch (static_cast<std::size_t> (n) + 1)
    {
        fft.SetFlag (Eigen::FFT<float>::HalfSpectrum);
        fft.SetFlag (Eigen::FFT<float>::Unscaled);

        // One transform now, so that every table and buffer Eigen keeps for
        // this length exists before the first real one.
        std::vector<Complex> data (static_cast<std::size_t> (n) + 1);
        if (kind == Kind::complexForward || kind == Kind::complexInverse)
            complexTransform (data.data(), data.data());
        else if (kind == Kind::realForward)
            realForward (reinterpret_cast<float*> (data.data()), data.data());
        else
            realInverse (data.data(), reinterpret_cast<float*> (data.data()));
    }

    void complexTransform (const Complex* in, Complex* out) noexcept
    {
        if (n == 1)
        {
            out[0] = in[0];
            return;
        }
        // Eigen's transforms read and write different arrays.
        if (in == out)
        {
            std::copy (in, in + n, scratch.begin());
            in = scratch.data();
        }
        if (kind == Kind::complexForward)
            fft.fwd (out, in, n);
        else
            fft.inv (out, in, n);
    }

    void realForward (const float* in, Complex* out) noexcept
    {
        if (n == 1)
        {
            out[0] = Complex (in[0], 0.0f);
            return;
        }
        // In place, the n / 2 + 1 bins overwrite the input as they are written.
        auto* copy = reinterpret_cast<float*> (scratch.data());
        std::copy (in, in + n, copy);
        fft.fwd (out, copy, n);
    }

    // Eigen's real inverse copies the bins before it writes the output.
    void realInverse (const Complex* in, float* out) noexcept
    {
        if (n == 1)
        {
            out[0] = in[0].real();
            return;
        }
        fft.inv (out, in, n);
    }

private:
    Kind kind;
    int n;
    Eigen::FFT<float> fft;
    std::vector<Complex> scratch;
};

// The framework declares these itself with untyped pointers (juce_FFT.cpp,
// with JUCE_DSP_USE_STATIC_FFTW) but calls them only through its typed
// function pointers, whose types the definitions have. Hidden, so that a host
// that has loaded FFTW keeps its own and the plug-in keeps these.
#define KELPWIRE_FFT_ENTRY extern "C" __attribute__ ((visibility ("hidden")))

using Plan = juce::dsp::FFTWImpl::FFTWPlan;

KELPWIRE_FFT_ENTRY Plan* fftwf_plan_dft_1d (unsigned n, Complex*, Complex*, int sign, unsigned)
{
    return new Plan (sign < 0 ? Plan::Kind::complexForward : Plan::Kind::complexInverse, static_cast<int> (n));
}

KELPWIRE_FFT_ENTRY Plan* fftwf_plan_dft_r2c_1d (unsigned n, float*, Complex*, unsigned)
{
    return new Plan (Plan::Kind::realForward, static_cast<int> (n));
}

KELPWIRE_FFT_ENTRY Plan* fftwf_plan_dft_c2r_1d (unsigned n, Complex*, float*, unsigned)
{
    return new Plan (Plan::Kind::realInverse, static_cast<int> (n));
}

KELPWIRE_FFT_ENTRY void fftwf_destroy_plan (Plan* plan)
{
    delete plan;
}

KELPWIRE_FFT_ENTRY void fftwf_execute_dft (Plan* plan, const Complex* in, Complex* out)
{
    plan->complexTransform (in, out);
}

KELPWIRE_FFT_ENTRY void fftwf_execute_dft_r2c (Plan* plan, float* in, Complex* out)
{
    plan->realForward (in, out);
}

KELPWIRE_FFT_ENTRY void fftwf_execute_dft_c2r (Plan* plan, Complex* in, float* out)
{
    plan->realInverse (in, out);
}
