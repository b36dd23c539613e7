// Small-signal frequency responses of every pedal voicing, measured with a
// multi-sine and compared with each circuit's filter cascade evaluated here,
// independently, in double precision. At tiny levels every clipper is linear:
// an antiderivative clipper then acts as its slope at the bias point times
// the half-sample average (1 + z^-1) / 2.

#include "pedal_test_support.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelpwire::test;
using namespace gravik::dsp;

// Predicts each pedal's gain at single frequencies as a product of complex filter sections, then
// measures the real pedal and compares the two in decibels. at() turns a frequency into the unit
// delays the section helpers need; each model multiplies sections into a core, and frame() adds
// the parts common to the pedals. Sections stay complex until the end because parallel paths, such
// as dry and wet, add with their phases. The models share no state, and a case pairs one with a
// pedal voicing at the same settings.
constexpr double kPiD = M_PI;

// Evaluation point: z^-1 at the base rate and at the oversampled rate.
struct At
{
    // At 12 kHz with a 48 kHz rate and factor 4, fos is 192 kHz, zb is a quarter turn back and z a
    // sixteenth of a turn.
    double f, fs, fos;
    Cd zb, z;
};

At at (double f, double fs, int factor)
{
    const double fos = fs * factor;
    return { f, fs, fos, std::polar (1.0, -2.0 * kPiD * f / fs), std::polar (1.0, -2.0 * kPiD * f / fos) };
}

// Evaluates a biquad in powers of z^-1 by Horner's scheme. A factor common to the six coefficients
// cancels, which is why a0 need not be 1.
Cd ratio (Cd z, double b0, double b1, double b2, double a0, double a1, double a2)
{
    return (b0 + z * (b1 + z * b2)) / (a0 + z * (a1 + z * a2));
}

// The corner is held below Nyquist, so the sine of the result stays positive for a positive f0: 30
// kHz at a 48 kHz rate is treated as 23520 Hz.
double omega (double f0, double rate) { return 2.0 * kPiD * std::min (f0, 0.49 * rate) / rate; }
// Half the decibels, because peak and shelf reach a gain of A squared: amp (6) is about 1.413,
// whose square is 1.995, or 6 dB. Plain gains use gainDb instead; mixing the two up halves or
// doubles the decibels.
double amp (double db) { return std::pow (10.0, db / 40.0); }
double gainDb (double db) { return std::pow (10.0, db / 20.0); }

// Single-pole smoothing filter y += a (x - y).
Cd onePole (const At& p, double fc)
{
    // The gain at DC is exactly 1, so 1 - onePole is the matching high-pass with a true zero at
    // DC. The models use that form throughout.
    const double a = 1.0 - std::exp (-omega (fc, p.fos));
    return a / (1.0 - (1.0 - a) * p.z);
}

Cd dcBlock (const At& p)
{
    // A zero at DC with a pole for a 5 Hz corner. At 192 kHz R is about 0.99984, inside the clamp.
    const double R = std::clamp (1.0 - 2.0 * kPiD * 5.0 / p.fos, 0.9, 0.99999);
    return (1.0 - p.z) / (1.0 - R * p.z);
}

// The magnitude is cos (pi f / fos). At 12 kHz and 192 kHz that is -0.17 dB per clipper, more than
// the 0.1 dB tolerance, so each antiderivative stage needs its own factor.
Cd halfSample (const At& p) { return (1.0 + p.z) / 2.0; }

// Cookbook sections, left unnormalised.
Cd lowPass (const At& p, double f0, Cd z)
{
    // The corner must be designed for the rate that z belongs to, so the rate is inferred by
    // comparing z with zb. The divisor 1.414 stands for 2Q with Q near 0.707.
    const double w = omega (f0, z == p.zb ? p.fs : p.fos), al = std::sin (w) / 1.414, c = std::cos (w);
    return ratio (z, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
}
Cd lowPass (const At& p, double f0) { return lowPass (p, f0, p.z); }

// The flag switches rate and delay together. frame() uses the base rate; the cores run
// oversampled.
Cd highPass (const At& p, double f0, bool baseRate = false)
{
    const double rate = baseRate ? p.fs : p.fos;
    const Cd z = baseRate ? p.zb : p.z;
    const double w = omega (f0, rate), al = std::sin (w) / 1.414, c = std::cos (w);
    return ratio (z, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
}

// The gain at f0 is 1 whatever q is, so a caller's multiplier is directly the gain at the centre.
Cd bandPass (const At& p, double f0, double q)
{
    const double w = omega (f0, p.fos), al = std::sin (w) / (2 * q), c = std::cos (w);
    return ratio (p.z, al, 0, -al, 1 + al, -2 * c, 1 - al);
}

// With A = 1 the numerator and denominator are equal and the section is flat; A below 1 cuts.
Cd peak (const At& p, double f0, double q, double A)
{
    const double w = omega (f0, p.fos), al = std::sin (w) / (2 * q), c = std::cos (w);
    return ratio (p.z, 1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
}

// S is the shelf slope and A the square root of the shelf gain. The low and high forms differ only
// in the signs of the cosine terms, and either one is flat for A = 1.
Cd shelf (const At& p, double f0, double S, double A, bool high)
{
    const double w = omega (f0, p.fos), c = std::cos (w);
    const double al = std::sin (w) / 2 * std::sqrt ((A + 1 / A) * (1 / S - 1) + 2), k = 2 * std::sqrt (A) * al;
    if (high)
        return ratio (p.z, A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
                      (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k);
    return ratio (p.z, A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
                  (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k);
}
Cd lowShelf (const At& p, double f0, double S, double A) { return shelf (p, f0, S, A, false); }
Cd highShelf (const At& p, double f0, double S, double A) { return shelf (p, f0, S, A, true); }

// The frame around every core: 15 Hz high-pass at the base rate, then the
// wet path (DC blocker and output gain) mixed with the dry upsampled input.
Cd frame (const At& p, double mix, double gain, Cd core)
{
    // The dry term passes the input high-pass but neither the DC blocker nor the output gain. At a
    // mix of 0.66 it adds 0.34 to the complex wet response, so an error of phase in a core shows
    // up as an error of level.
    return highPass (p, 15.0, true) * (mix * gain * dcBlock (p) * core + (1.0 - mix));
}

// The derivative of tanh (k x) / k at the bias, so it is 1 without bias. For k = 1.06 and a bias
// of 0.03 it is about 0.999.
double tanhSlope (double k, double bias) { return 1.0 - std::pow (std::tanh (k * bias), 2.0); }

// Corner of R with 51 pF, limited to 2 to 20 kHz. R = 401000 gives about 7.8 kHz; R = 51000 would
// give 61 kHz and is held at 20 kHz.
double feedbackCorner (double R) { return std::clamp (1.0 / (2 * kPiD * R * 51e-12), 2000.0, 20000.0); }

//==============================================================================
// Response models, one per pedal, from the circuit descriptions.

Cd darivaModel (const At& p, double drive, double tone, double level, double mix, bool focus, double extraGain = 1.0)
{
    // A drive of 0.7 gives R = 401000 and G of about 86.3.
    const double R = 51000 + 500000 * drive, G = 1 + R / 4700;
    Cd h = 1.0 - onePole (p, focus ? 900 : 720);
    if (focus)
        h += 2.2 * bandPass (p, 1150, 1.8);
    // The 1 keeps the lows at unity while G lifts only what passes h, as in a non-inverting stage.
    Cd core = (1.0 + G * h) * onePole (p, feedbackCorner (R)) * tanhSlope (1.06, 0.03) * halfSample (p) * dcBlock (p);
    // Blends from the plain 723 Hz low-pass at tone 0 to a treble path plus 0.35 at tone 1. The
    // treble corner moves with tone too, from 700 to 3200 Hz.
    core *= onePole (p, 723) + tone * (0.9 * (1.0 - onePole (p, 700 + 2500 * tone)) + 0.35 - onePole (p, 723));
    if (focus)
        core *= peak (p, 1150, 1.2, amp (3.5));
    core *= onePole (p, 6200);
    // The first factor takes back part of the gain added by drive. A level of 0.75 gives 16 * 0.75
    // - 12 = 0 dB.
    const double gain = 1 / (1 + 0.006 * G) * gainDb (16 * level - 12) * (focus ? 0.29188 : 0.31062) * extraGain;
    return frame (p, mix, gain, core);
}

Cd rivuvModel (const At& p, double dist, double tone, double level, double mix, bool orange)
{
    // Narrows the tone travel to 0.075 to 0.925 around an unchanged centre of 0.5.
    const double pos = 0.5 + 0.85 * (tone - 0.5);
    if (orange)
    {
        const double G = 200 * std::pow (dist, 1.6) + 25;
        Cd core = (1.0 - onePole (p, 110)) * G * 0.3 * halfSample (p) * dcBlock (p);
        // The two shelves tilt against each other around 1200 Hz and are both flat at tone 0.5. At
        // tone 0 the lows gain 5.95 dB and the highs lose 11.05 dB.
        core *= peak (p, 700, 0.9, amp (-7.5)) * lowShelf (p, 1200, 0.7, amp (7 - 14 * pos))
              * highShelf (p, 1200, 0.7, amp (26 * pos - 13)) * dcBlock (p) * lowPass (p, 6500);
        return frame (p, mix, gainDb (16 * level - 14) * 0.1466, core);
    }
    // Dist 0 still leaves R at 10000, so G never drops below about 3.1.
    const double R = 500000 * std::pow (dist, 1.7) + 10000, G = 1 + R / 4700;
    Cd core = (1.0 + G * (1.0 - onePole (p, 720))) * onePole (p, feedbackCorner (R)) * halfSample (p) * dcBlock (p);
    core *= onePole (p, 723) + pos * (0.9 * (1.0 - onePole (p, 700 + 2700 * pos)) + 0.35 - onePole (p, 723));
    core *= lowPass (p, 8000);
    return frame (p, mix, gainDb (16 * level - 14) * 0.37767 / (1 + 0.0187 * G), core);
}

Cd durodModel (const At& p, double fuzz, double tone, double burn, double mix, bool square)
{
    const double b = 0.75 * burn;
    // The shelf's A of 10^-0.25 is a 10 dB cut, the same as amp (-10).
    Cd core = square ? Cd (1.0) : lowShelf (p, 280, 0.6, std::pow (10.0, -0.25)) * dcBlock (p);
    // Burn lowers the linear path only: a setting of 0.5 gives b = 0.375 and a factor of 0.85.
    if (b > 0.0001)
        core *= 1 - 0.4 * b; // the rectified burn path is second order in the signal
    core *= (square ? 220 * std::pow (fuzz, 1.9) + 8 : 396 * std::pow (fuzz, 2.2) + 4) * halfSample (p) * dcBlock (p);
    if (square)
        core *= lowShelf (p, 300, 0.7, amp (3 - 6 * tone)) * highShelf (p, 1600, 0.7, amp (24 * tone - 16));
    // Outside square mode the corner sweeps exponentially: about 163 Hz at tone 0, 2366 Hz at 0.5
    // and 34 kHz at 1.
    core *= onePole (p, square ? 8500 : 2366 * std::pow (2.0, (tone - 0.5) * 7.72));
    return frame (p, mix, square ? 0.16484371 : 0.15333712, core);
}

Cd ziredModel (const At& p, double nuke, double lo, double hi, double level, double mix, bool crush)
{
    if (crush)
    {
        const double G = 240 * std::pow (nuke, 1.7) + 10;
        // Remaps hi so that values up to 0.45 give 0 and 1 gives 1. The smoothstep below then
        // lowers the 4898 Hz peak from 4.5 dB to 1.5 dB over that range.
        const double q = std::clamp ((hi - 0.45) / 0.55, 0.0, 1.0);
        Cd core = highPass (p, 106) * peak (p, 1000, 1.1, amp (20)) * lowPass (p, 8500) * G;
        // Two clippers in series, each contributing its slope, one half-sample average and one DC
        // blocker.
        core *= 0.45 * tanhSlope (1.06, 0.045) * halfSample (p) * dcBlock (p) * 2.4 * halfSample (p) * dcBlock (p);
        // The lo and hi sections are centred differently. At 0.5 the 105 Hz control peak and the
        // 5200 Hz shelf are flat, but the 300 Hz and 1600 Hz peaks each still give 3 dB.
        core *= peak (p, 105, 1.8, amp (6.5)) * peak (p, 4898, 1.1, amp (4.5 - 3 * q * q * (3 - 2 * q)))
              * peak (p, 105, 3.1, amp (32 * lo - 16)) * peak (p, 300, 0.7, amp (16 * lo - 5))
              * peak (p, 1600, 0.7, amp (12 * hi - 3)) * highShelf (p, 5200, 0.55, amp (0.55 * (24 * hi - 12)))
              * lowPass (p, 7500 + 3000 * hi);
        return frame (p, mix, gainDb (16 * level - 13.7) * 0.33648, core);
    }
    const double G = 180 * std::pow (nuke, 2.1) + 6;
    // Slope at 0 of the crossover shaper between the clippers.
    const double shaperSlope = 1.9 * (1.18 * (1 - 0.055 / std::sqrt (0.055 * 0.055 + 0.0009150625)) / 2 + 0.12);
    // shaperSlope comes to about 0.367 and multiplies the signal between the two clipper stages.
    Cd core = highPass (p, 40) * peak (p, 1000, 0.8, amp (6)) * lowPass (p, 9000) * G;
    core *= 0.5 * tanhSlope (1.08, 0.015) * halfSample (p) * dcBlock (p) * shaperSlope * halfSample (p) * dcBlock (p);
    // Both hi peaks follow the same knob, so their overlapping skirts add: at 0.8 each contributes
    // 9 dB at its own centre.
    core *= peak (p, 86.8, 1.1, amp (30 * lo - 15)) * peak (p, 958.5, 2.2, amp (30 * hi - 15))
          * peak (p, 1278.6, 2.2, amp (30 * hi - 15)) * lowPass (p, 11000);
    return frame (p, mix, gainDb (16 * level - 13.7) * 0.13572, core);
}

Cd rz4Model (const At& p, double drive, double tone, double level, double bass, bool push)
{
    const double R = 1e6 * std::pow (drive, 1.7) + 10000, G = 1 + R / 4700;
    Cd core = (1.0 + G * (1.0 - onePole (p, 720))) * onePole (p, feedbackCorner (R)) * halfSample (p) * dcBlock (p);
    // The bass peak spans 24 dB either way; 0.1 gives -19.2 dB. Without push the low shelf gets A
    // = 1 and drops out of the product.
    core *= onePole (p, 5500) * peak (p, 100, 0.9, amp (48 * bass - 24)) * highShelf (p, 2700, 0.7, amp (16 * tone - 8))
          * lowShelf (p, 540, 0.8, push ? amp (6) : 1.0);
    if (push)
        core *= peak (p, 850, 0.7, amp (3));
    core *= lowPass (p, 9000);
    const double gain = 1 / (1 + 0.0093 * G) * gainDb (16 * level - 12) * (push ? 0.2039563 : 0.17358);
    // A mix of 1.0 removes the dry term, since this model takes no mix setting.
    return frame (p, 1.0, gain, core);
}

// The passive tone stack evaluated from its analog transfer function at the
// frequency the bilinear transform maps onto this z.
Cd toneStack (const At& p, double filter, bool scoop)
{
    // The two halves of the potentiometer, each kept at 100 ohms or more, so that at filter 0 or 1
    // neither becomes zero.
    const double Ra = std::max (1e5 * filter, 100.0), Rb = std::max (1e5 * (1 - filter), 100.0);
    // Scoop sets the conductance to zero, which removes each term containing g and leaves a
    // different transfer function from the same formulas.
    const double g = scoop ? 0.0 : 1.0 / 56000;
    const double B0 = 2.2e9 + 1e5 * Rb + 8.58e13 * g + 2.2e9 * Ra * g + 3.9e9 * Rb * g + 1e5 * Ra * Rb * g;
    const double B1 = 283140 + 7.26 * Ra + 7.26 * Rb + 4032600 * Ra * g + 283140 * Rb * g + 190.56 * Ra * Rb * g;
    const double B2 = 0.01330758 * Ra * (1 + Rb * g);
    const double A0 = 6.958e9 + 122000 * Ra + 139000 * Rb + 8.58e13 * g + Ra * Rb + 2.2e9 * Ra * g + 3.9e9 * Rb * g + 1e5 * Ra * Rb * g;
    const double A1 = 4315740 + 230.886 * Ra + 193.3914 * Rb + 0.0019056 * Ra * Rb + 4032600 * Ra * g + 283140 * Rb * g + 190.56 * Ra * Rb * g;
    const double A2 = 0.01330758 * Ra + 0.01330758 * Rb + 1.330758e-7 * Ra * Rb + 0.01330758 * Ra * Rb * g;
    // On the unit circle this is j * 2 fos * tan (pi f / fos), which includes the frequency
    // warping of the digital filter. It is singular where z = -1, so f must stay below half of
    // fos.
    const Cd s = 2.0 * p.fos * (1.0 - p.z) / (1.0 + p.z);
    return (B0 + s * (B1 + s * B2)) / (A0 + s * (A1 + s * A2));
}

Cd zorozModel (const At& p, double loudness, double filter, double sustain, double mix, bool crunch, bool scoop)
{
    const double G = crunch ? 25 : 8;
    Cd core = 6.0 * (1.0 - onePole (p, 30));
    // Crunch adds a whole clipper stage, so it brings its own half-sample average besides the
    // higher G.
    if (crunch)
        core *= 3.0 * halfSample (p);
    // Sustain acts between the input stage and the two equal gain stages: 0.5 gives -22 dB and 1
    // gives 0 dB. The second stage repeats the first without it.
    core *= gainDb (44 * sustain - 44) * G * (1.0 - onePole (p, 35)) * halfSample (p) * onePole (p, 5200) * dcBlock (p);
    core *= G * (1.0 - onePole (p, 35)) * halfSample (p) * onePole (p, 5200) * dcBlock (p);
    core *= toneStack (p, filter, scoop) * 3.0 * dcBlock (p) * onePole (p, 9000);
    // Ordered plain, scoop, crunch, crunch with scoop. Crunch alone, for example, picks index 2,
    // or 0.11224.
    static constexpr double kTrims[] = { 0.13735, 0.31953, 0.11224, 0.2278 };
    return frame (p, mix, gainDb (16 * loudness - 12) * kTrims[(crunch ? 2 : 0) + (scoop ? 1 : 0)], core);
}

//==============================================================================
struct ResponseCase
{
    // voicing sets up the real pedal and model predicts it, while factor must equal the pedal's
    // own oversampling factor because at() derives z from it.
    PedalVoicing voicing;
    int factor;
    std::function<Cd (const At&)> model;
};

std::vector<ResponseCase> responseCases()
{
    std::vector<ResponseCase> cases;
    auto add = [&] (PedalVoicing v, int factor, std::function<Cd (const At&)> m) { cases.push_back ({ std::move (v), factor, std::move (m) }); };

    // The numbers in each pair are written twice, as floats for the pedal and doubles for the
    // model, and must be changed together.
    add (makeVoicing<PedalScream> ("Dariva", [] (PedalScream& p) { p.setParams (0.7f, 0.6f, 0.75f, 1.0f, false); }), 4,
         [] (const At& p) { return darivaModel (p, 0.7, 0.6, 0.75, 1.0, false); });
    add (makeVoicing<PedalScream> ("DarivaLowDriveMix", [] (PedalScream& p) { p.setParams (0.0f, 0.0f, 0.2f, 0.66f, false); }), 4,
         [] (const At& p) { return darivaModel (p, 0.0, 0.0, 0.2, 0.66, false); });
    add (makeVoicing<PedalScream> ("DarivaFocus", [] (PedalScream& p) { p.setParams (1.0f, 1.0f, 0.5f, 1.0f, true); }), 4,
         [] (const At& p) { return darivaModel (p, 1.0, 1.0, 0.5, 1.0, true); });
    // Grimmock reuses the Dariva model with mix 1 and no focus; the extra 3.1622777 is 10 dB of
    // output gain.
    add (makeVoicing<PedalGrimmock> ("Grimmock", [] (PedalGrimmock& p) { p.applyParams (0.4f, 0.5f, 0.75f); }), 4,
         [] (const At& p) { return darivaModel (p, 0.4, 0.5, 0.75, 1.0, false, 3.1622777); });
    add (makeVoicing<PedalSnarl> ("Rivuv", [] (PedalSnarl& p) { p.setParams (0.8f, 0.3f, 0.75f, 1.0f, false); }), 8,
         [] (const At& p) { return rivuvModel (p, 0.8, 0.3, 0.75, 1.0, false); });
    add (makeVoicing<PedalSnarl> ("RivuvMix", [] (PedalSnarl& p) { p.setParams (0.1f, 0.9f, 0.5f, 0.5f, false); }), 8,
         [] (const At& p) { return rivuvModel (p, 0.1, 0.9, 0.5, 0.5, false); });
    add (makeVoicing<PedalSnarl> ("RivuvOrange", [] (PedalSnarl& p) { p.setParams (0.6f, 0.8f, 0.75f, 1.0f, true); }), 8,
         [] (const At& p) { return rivuvModel (p, 0.6, 0.8, 0.75, 1.0, true); });
    add (makeVoicing<PedalSnarl> ("RivuvOrangeDark", [] (PedalSnarl& p) { p.setParams (0.0f, 0.0f, 1.0f, 1.0f, true); }), 8,
         [] (const At& p) { return rivuvModel (p, 0.0, 0.0, 1.0, 1.0, true); });
    add (makeVoicing<PedalHyper> ("Durod", [] (PedalHyper& p) { p.setParams (0.5f, 0.5f, 0.0f, 1.0f, false); }), 8,
         [] (const At& p) { return durodModel (p, 0.5, 0.5, 0.0, 1.0, false); });
    add (makeVoicing<PedalHyper> ("DurodBright", [] (PedalHyper& p) { p.setParams (0.2f, 0.9f, 0.5f, 1.0f, false); }), 8,
         [] (const At& p) { return durodModel (p, 0.2, 0.9, 0.5, 1.0, false); });
    add (makeVoicing<PedalHyper> ("DurodSquare", [] (PedalHyper& p) { p.setParams (0.5f, 0.2f, 0.0f, 1.0f, true); }), 8,
         [] (const At& p) { return durodModel (p, 0.5, 0.2, 0.0, 1.0, true); });
    add (makeVoicing<PedalHyper> ("DurodSquareBright", [] (PedalHyper& p) { p.setParams (0.9f, 1.0f, 0.0f, 0.7f, true); }), 8,
         [] (const At& p) { return durodModel (p, 0.9, 1.0, 0.0, 0.7, true); });
    add (makeVoicing<PedalChaos> ("Zired", [] (PedalChaos& p) { p.setParams (0.5f, 0.2f, 0.8f, 0.75f, 1.0f, false); }), 4,
         [] (const At& p) { return ziredModel (p, 0.5, 0.2, 0.8, 0.75, 1.0, false); });
    add (makeVoicing<PedalChaos> ("ZiredCrush", [] (PedalChaos& p) { p.setParams (0.7f, 0.7f, 0.3f, 0.75f, 1.0f, true); }), 4,
         [] (const At& p) { return ziredModel (p, 0.7, 0.7, 0.3, 0.75, 1.0, true); });
    add (makeVoicing<PedalChaos> ("ZiredCrushBright", [] (PedalChaos& p) { p.setParams (0.2f, 0.1f, 1.0f, 0.5f, 0.8f, true); }), 4,
         [] (const At& p) { return ziredModel (p, 0.2, 0.1, 1.0, 0.5, 0.8, true); });
    add (makeVoicing<PedalRz4> ("Rz4", [] (PedalRz4& p) { p.setParams (0.5f, 0.3f, 0.75f, 0.1f, false); }), 4,
         [] (const At& p) { return rz4Model (p, 0.5, 0.3, 0.75, 0.1, false); });
    add (makeVoicing<PedalRz4> ("Rz4Push", [] (PedalRz4& p) { p.setParams (0.9f, 0.8f, 0.5f, 0.9f, true); }), 4,
         [] (const At& p) { return rz4Model (p, 0.9, 0.8, 0.5, 0.9, true); });
    // The four Zoroz cases cover both switches in their four combinations, so each entry of the
    // trim table is exercised.
    add (makeVoicing<PedalZoroz> ("Zoroz", [] (PedalZoroz& p) { p.setParams (0.75f, 0.3f, 0.5f, 1.0f, false, false); }), 8,
         [] (const At& p) { return zorozModel (p, 0.75, 0.3, 0.5, 1.0, false, false); });
    add (makeVoicing<PedalZoroz> ("ZorozScoop", [] (PedalZoroz& p) { p.setParams (0.5f, 0.5f, 1.0f, 0.6f, false, true); }), 8,
         [] (const At& p) { return zorozModel (p, 0.5, 0.5, 1.0, 0.6, false, true); });
    add (makeVoicing<PedalZoroz> ("ZorozCrunch", [] (PedalZoroz& p) { p.setParams (1.0f, 1.0f, 0.2f, 1.0f, true, false); }), 8,
         [] (const At& p) { return zorozModel (p, 1.0, 1.0, 0.2, 1.0, true, false); });
    add (makeVoicing<PedalZoroz> ("ZorozCrunchScoop", [] (PedalZoroz& p) { p.setParams (0.3f, 0.0f, 0.7f, 1.0f, true, true); }), 8,
         [] (const At& p) { return zorozModel (p, 0.3, 0.0, 0.7, 1.0, true, true); });
    return cases;
}

// Measures a prepared pedal against its model at 20 frequencies.
void expectResponseMatches (PedalBase& pedal, const ResponseCase& rc, double fs)
{
    constexpr int kWindow = 24000;
    // 0.75 s longer than the analysis window, against a time constant of about 32 ms for the 5 Hz
    // DC blockers. At 48 kHz this makes 60000 samples.
    const int total = (int) (fs * 0.75) + kWindow;
    const auto freqs = testFrequencies (40.0, 12000.0, fs, kWindow);
    ASSERT_EQ (freqs.size(), 20u);

    // Small enough to keep the clippers on their slope at the bias point even after gains in the
    // hundreds; a larger level would bring in curvature the models leave out.
    const double amplitude = 1.0e-7;
    const auto left = multiSine (freqs, fs, total, amplitude, 1);
    const auto right = multiSine (freqs, fs, total, amplitude, 2);
    pedal.on = true;
    const auto out = runPedal (pedal, rc.voicing, left, right, 256);

    for (double f : freqs)
    {
        // Only magnitudes are compared, so a pure delay through the pedal does not matter.
        const auto expected = std::abs (rc.model (at (f, fs, rc.factor)));
        // Dividing by the same tone in the input cancels its amplitude and phase, which lets the
        // two channels carry different signals.
        const auto measuredL = std::abs (toneAt (out.left, f, fs, kWindow) / toneAt (left, f, fs, kWindow));
        const auto measuredR = std::abs (toneAt (out.right, f, fs, kWindow) / toneAt (right, f, fs, kWindow));
        EXPECT_NEAR (dB (measuredL), dB (expected), 0.1) << rc.voicing.name << " at " << f << " Hz, " << fs << " Hz rate";
        EXPECT_NEAR (dB (measuredR), dB (expected), 0.1) << rc.voicing.name << " right channel at " << f << " Hz";
    }
}

class PedalResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P (PedalResponse, SmallSignalResponseMatchesCircuitCascade)
{
    const auto& rc = GetParam();
    auto pedal = rc.voicing.make();
    rc.voicing.prepare (*pedal, 48000.0, 256);
    // A wrong factor would shift each oversampled section of the model, so the test stops here
    // instead of reporting many misleading level errors.
    ASSERT_EQ (pedal->getOversamplingFactor(), rc.factor);
    expectResponseMatches (*pedal, rc, 48000.0);
}

// A pedal prepared at one rate and then at another must redesign at the next
// setParams even though its arguments did not change.
TEST_P (PedalResponse, IdenticalParametersRedesignAfterPrepareAtNewRate)
{
    const auto& rc = GetParam();
    auto pedal = rc.voicing.make();
    // The apply between the two prepares matters: it leaves the pedal holding these very arguments
    // at 44.1 kHz. Coefficients kept from then would move a 720 Hz one-pole corner to about 1567
    // Hz at 96 kHz, far outside the tolerance.
    rc.voicing.prepare (*pedal, 44100.0, 256);
    rc.voicing.apply (*pedal);
    rc.voicing.prepare (*pedal, 96000.0, 256);
    expectResponseMatches (*pedal, rc, 96000.0);
}

// The voicing names become test names and must therefore be unique within this list.
INSTANTIATE_TEST_SUITE_P (AllVoicings, PedalResponse, ::testing::ValuesIn (responseCases()),
                          [] (const auto& info) { return info.param.voicing.name; });

} // namespace
