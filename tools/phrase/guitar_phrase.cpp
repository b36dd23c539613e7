#include "guitar_phrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

namespace kelpwire
{
namespace
{
// Small deterministic generator, so the phrase is the same on every machine.
struct Lcg
{
    uint32_t state = 0x2545f491u;
    float next() // uniform in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
};

struct Pluck
{
    double startSeconds;
    double midiNote;
    float velocity;  // 0..1
    double lengthSeconds;
    bool palmMute;
    double ring = 1.0;  // decay time relative to an ordinary open note
    float pick = 1.0f;  // brightness of the pick relative to an ordinary note
    double vibratoCents = 0.0; // depth of a finger vibrato (5.5 Hz), either way
};

// Extended Karplus-Strong string: a delay loop with a two-point averaging
// low-pass and a loss factor; the excitation is filtered noise combed at the
// pick position. A palm mute damps the loop hard and darkens the pick.
void addPluck (std::vector<float>& out, double rate, const Pluck& p, Lcg& rng)
{
    const double freq = 440.0 * std::pow (2.0, (p.midiNote - 69.0) / 12.0);
    const double period = rate / freq;
    const int delay = std::max (2, static_cast<int> (period));
    const float frac = static_cast<float> (period - delay);

    std::vector<float> loop (static_cast<size_t> (delay) + 2, 0.0f);

    // Excitation: noise, softened for palm mutes, combed at 1/7 of the string.
    const float brightness = (p.palmMute ? 0.25f : 0.7f) * p.pick;
    float lp = 0.0f;
    for (auto& s : loop)
    {
        lp += brightness * (rng.next() - lp);
        s = lp;
    }
    const int pick = std::max (1, delay / 7);
    for (int i = delay - 1; i >= pick; --i)
        loop[static_cast<size_t> (i)] -= 0.8f * loop[static_cast<size_t> (i - pick)];

    float mean = 0.0f;
    for (int i = 0; i < delay; ++i)
        mean += loop[static_cast<size_t> (i)];
    mean /= static_cast<float> (delay);
    float peak = 1.0e-9f;
    for (int i = 0; i < delay; ++i)
    {
        loop[static_cast<size_t> (i)] -= mean;
        peak = std::max (peak, std::abs (loop[static_cast<size_t> (i)]));
    }
    for (auto& s : loop)
        s *= p.velocity / peak;

    // Decay time of the loop: about 3 s for open notes (times `ring`), 0.12 s
    // for palm mutes, shorter for higher notes.
    const double t60 = (p.palmMute ? 0.12 : 3.0 * p.ring) * std::pow (110.0 / freq, 0.35);
    const float loss = static_cast<float> (std::pow (10.0, -3.0 / (t60 * freq)));
    const float damping = p.palmMute ? 0.35f : 0.5f; // weight of the current sample

    const auto start = static_cast<size_t> (p.startSeconds * rate);
    const auto length = static_cast<size_t> (p.lengthSeconds * rate);
    const auto releaseSamples = static_cast<size_t> (0.03 * rate);
    size_t pos = 0;
    float prev = 0.0f;
    std::vector<float> note (std::min (length, out.size() - std::min (start, out.size())), 0.0f);
    for (size_t n = 0; n < note.size(); ++n)
    {
        const size_t read = pos;
        const size_t read2 = (pos + 1) % static_cast<size_t> (delay);
        const float y = loop[read] + frac * (loop[read2] - loop[read]);
        const float filtered = loss * (damping * y + (1.0f - damping) * prev);
        prev = y;
        loop[pos] = filtered;
        pos = read2;

        // A short release at the end of the note (the fretting hand lifting).
        float env = 1.0f;
        if (n + releaseSamples > length)
            env = static_cast<float> (length - n) / static_cast<float> (releaseSamples);
        note[n] = y * env;
    }

    // A vibrato sways the pitch by up to `vibratoCents` either way: the note
    // is read through a delay that grows and shrinks (the pitch follows the
    // rate of the change), reaching its full swing within 0.3 s. Without one
    // the note is added as it is.
    constexpr double vibratoHz = 5.5, twoPi = 6.283185307179586;
    const double swing = (std::pow (2.0, p.vibratoCents / 1200.0) - 1.0) * rate / (twoPi * vibratoHz); // samples
    for (size_t n = 0; n < note.size(); ++n)
    {
        const double t = static_cast<double> (n) / rate;
        const double lag = swing * std::min (1.0, t / 0.3) * (1.0 - std::cos (twoPi * vibratoHz * t));
        const double at = std::max (0.0, static_cast<double> (n) - lag);
        const auto i = static_cast<size_t> (at);
        const float f = static_cast<float> (at - static_cast<double> (i));
        const float next = i + 1 < note.size() ? note[i + 1] : 0.0f;
        out[start + n] += note[i] * (1.0f - f) + next * f;
    }
}

double validRate (double sampleRate)
{
    return sampleRate > 1000.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
}

// Plays the plucks into a buffer `seconds` long, brought to a peak at -6 dBFS.
std::vector<float> renderPlucks (const std::vector<Pluck>& plucks, double seconds, double rate)
{
    std::vector<float> out (static_cast<size_t> (seconds * rate), 0.0f);
    Lcg rng;
    for (const auto& p : plucks)
        addPluck (out, rate, p, rng);

    float peak = 1.0e-9f;
    for (float s : out)
        peak = std::max (peak, std::abs (s));
    const float scale = 0.5f / peak; // peak at -6 dBFS
    for (auto& s : out)
        s *= scale;
    return out;
}

// A single-note line: (MIDI note, seconds) pairs played one after another on
// one string, each note stopping where the next one starts.
using Line = std::vector<std::pair<double, double>>;

// How a line is played: the touch (velocity, pick brightness) of held notes
// (a second or longer) and of the notes on the way to them, and how long the
// string rings relative to an ordinary open note.
struct Touch
{
    float velocity;
    float pick;
};
struct LineStyle
{
    Touch held, passing;
    double ring;
    double heldVibratoCents = 0.0;
};

// Adds the line's plucks from `start`; returns the time its last note ends.
double addLine (std::vector<Pluck>& plucks, double start, const Line& line, const LineStyle& style)
{
    double t = start;
    for (const auto& [note, length] : line)
    {
        const auto& touch = length >= 1.0 ? style.held : style.passing;
        plucks.push_back ({ t, note, touch.velocity, length, false, style.ring, touch.pick,
                            length >= 1.0 ? style.heldVibratoCents : 0.0 });
        t += length;
    }
    return t;
}
} // namespace

std::vector<float> makeGuitarPhrase (double sampleRate)
{
    const double rate = validRate (sampleRate);
    std::vector<Pluck> plucks;

    // A single-note line.
    const double line[] = { 52, 55, 57, 59, 62, 64, 67, 64, 62, 59, 57, 55 };
    double t = 0.05;
    for (int i = 0; i < 12; ++i)
    {
        plucks.push_back ({ t, line[i], i % 4 == 0 ? 0.9f : 0.6f, 0.3, false });
        t += 0.25;
    }

    // An open E major chord, strummed down then up, ringing.
    t += 0.2;
    const double chord[] = { 40, 47, 52, 56, 59, 64 };
    for (int i = 0; i < 6; ++i)
        plucks.push_back ({ t + 0.012 * i, chord[i], 0.8f, 1.6, false });
    t += 1.7;
    for (int i = 0; i < 6; ++i)
        plucks.push_back ({ t + 0.010 * i, chord[5 - i], 0.5f, 1.5, false });
    t += 1.7;

    // Palm-muted chugs on the low E and A strings, with accents.
    for (int i = 0; i < 16; ++i)
    {
        const bool accent = i % 4 == 0;
        const double note = i >= 8 && i < 12 ? 45.0 : 40.0;
        plucks.push_back ({ t, note, accent ? 1.0f : 0.55f, 0.14, true });
        if (accent)
            plucks.push_back ({ t + 0.006, note + 7.0, 0.6f, 0.14, true });
        t += 0.125;
    }

    // A held bend-free high note and a low note to close.
    t += 0.15;
    plucks.push_back ({ t, 69, 0.9f, 1.4, false });
    t += 1.2;
    plucks.push_back ({ t, 40, 1.0f, 1.5, false });
    t += 1.6;

    return renderPlucks (plucks, t, rate);
}

std::vector<float> makeLeadPhrase (double sampleRate)
{
    // A lead line in E minor, runs into notes held for one to one and a half
    // seconds, picked softly near the neck with a long sustain.
    const Line line = {
        { 64, 0.12 }, { 67, 0.12 }, { 69, 0.12 }, { 71, 0.12 }, { 74, 0.12 }, { 76, 0.12 }, { 79, 1.2 }, // run up, held G
        { 76, 0.12 }, { 74, 0.12 }, { 71, 0.12 }, { 69, 0.12 }, { 71, 1.0 },                              // down to a held B
        { 74, 0.2 }, { 76, 0.2 }, { 74, 0.2 }, { 71, 0.2 }, { 74, 0.2 }, { 76, 0.2 }, { 79, 0.2 }, { 76, 0.2 },
        { 76, 1.5 },                                                                                      // a held E
        { 74, 0.12 }, { 71, 0.12 }, { 69, 0.12 }, { 67, 0.12 }, { 64, 1.5 },                              // home to E
    };
    std::vector<Pluck> plucks;
    const double end = addLine (plucks, 0.05, line, { { 1.0f, 0.5f }, { 0.9f, 0.5f }, 4.0 });
    return renderPlucks (plucks, end + 0.1, validRate (sampleRate));
}

std::vector<float> makeHeldNotesPhrase (double sampleRate)
{
    // Three notes high on the neck held for two seconds each with a finger
    // vibrato, each reached from a quick grace note, picked softly with a long
    // sustain: each rings on under its own echoes.
    const Line line = { { 71, 0.15 }, { 74, 2.0 }, { 76, 0.15 }, { 79, 2.0 }, { 76, 0.15 }, { 74, 0.15 }, { 76, 2.0 } };
    std::vector<Pluck> plucks;
    const double end = addLine (plucks, 0.05, line, { { 1.0f, 0.2f }, { 0.8f, 0.2f }, 8.0, 20.0 });
    return renderPlucks (plucks, end + 0.1, validRate (sampleRate));
}

std::vector<float> makeLegatoPhrase (double sampleRate)
{
    // Sixteenths at 100 beats per minute up and down E minor pentatonic,
    // hammered on and pulled off (softer, with no bright pick attack), each
    // run landing on a picked note held with a vibrato: the echoes of the run
    // fall on the notes after it.
    const Line line = {
        { 59, 0.15 }, { 62, 0.15 }, { 64, 0.15 }, { 67, 0.15 }, { 69, 0.15 }, { 71, 0.15 }, { 74, 0.15 }, { 76, 0.15 },
        { 74, 0.15 }, { 71, 0.15 }, { 69, 0.15 }, { 71, 1.2 },
        { 69, 0.15 }, { 67, 0.15 }, { 64, 0.15 }, { 62, 0.15 }, { 64, 0.15 }, { 67, 0.15 }, { 69, 0.15 }, { 67, 0.15 },
        { 64, 0.15 }, { 62, 0.15 }, { 59, 1.2 },
    };
    std::vector<Pluck> plucks;
    const double end = addLine (plucks, 0.05, line, { { 1.0f, 0.35f }, { 0.6f, 0.25f }, 6.0, 15.0 });
    return renderPlucks (plucks, end + 0.1, validRate (sampleRate));
}

std::vector<float> makeDoubleStopPhrase (double sampleRate)
{
    // Pairs of notes on two strings picked together and left ringing with a
    // vibrato, high on the neck: a fourth, a third and a fourth, the last one
    // longest.
    const std::pair<double, double> stops[] = { { 71, 76 }, { 72, 76 }, { 74, 79 } };
    const double lengths[] = { 1.6, 1.6, 2.2 };
    std::vector<Pluck> plucks;
    double t = 0.05;
    for (size_t i = 0; i < std::size (stops); ++i)
    {
        plucks.push_back ({ t, stops[i].first, 1.0f, lengths[i], false, 4.0, 0.5f, 15.0 });
        plucks.push_back ({ t + 0.006, stops[i].second, 0.9f, lengths[i], false, 4.0, 0.5f, 15.0 });
        t += lengths[i];
    }
    return renderPlucks (plucks, t + 0.1, validRate (sampleRate));
}

std::vector<float> makeArpeggioPhrase (double sampleRate)
{
    // E minor, then C major, picked a string at a time from the lowest every
    // 0.3 s with the chord held down, so that every string rings on to the
    // next chord; the last one rings out.
    const std::vector<std::vector<double>> chords = {
        { 40, 47, 52, 55, 59, 64 }, // E minor
        { 48, 52, 55, 60, 64 },     // C major
    };
    constexpr double step = 0.3, ringOn = 1.0;
    std::vector<Pluck> plucks;
    double t = 0.05;
    for (const auto& notes : chords)
    {
        const double chordLength = step * (double) notes.size() + ringOn;
        for (size_t i = 0; i < notes.size(); ++i)
            plucks.push_back ({ t + step * (double) i, notes[i], i == 0 ? 0.9f : 0.75f,
                                chordLength - step * (double) i, false, 1.5, 0.7f });
        t += chordLength;
    }
    return renderPlucks (plucks, t + 0.1, validRate (sampleRate));
}

std::vector<float> makeChordPhrase (double sampleRate)
{
    const double rate = validRate (sampleRate);
    std::vector<Pluck> plucks;

    // Open chords (low string to high), a bar each of down, down-up,
    // up-down-up at 120 beats per minute, the last chord left ringing.
    const std::vector<std::vector<double>> chords = {
        { 40, 47, 52, 56, 59, 64 }, // E
        { 45, 52, 57, 61, 64 },     // A
        { 50, 57, 62, 66 },         // D
        { 43, 47, 50, 55, 59, 67 }, // G
    };
    // One bar in eighths: 1 a down strum, -1 an up strum, 0 a rest.
    const int pattern[] = { 1, 0, 1, -1, 0, -1, 1, -1 };
    constexpr int eighths = static_cast<int> (std::size (pattern));
    constexpr double eighth = 0.25;

    double bar = 0.05;
    for (const auto& notes : chords)
    {
        for (int e = 0; e < eighths; ++e)
        {
            if (pattern[e] == 0)
                continue;
            // Each strum rings until the next one (over a rest, two eighths);
            // the last one of the phrase rings on.
            const bool last = &notes == &chords.back() && e == eighths - 1;
            const double length = last ? 1.5 : (e + 1 < eighths && pattern[e + 1] == 0 ? 2.0 : 1.0) * eighth + 0.02;
            const bool down = pattern[e] > 0;
            const size_t count = down ? notes.size() : std::min<size_t> (4, notes.size());
            for (size_t i = 0; i < count; ++i)
            {
                // Down strums start at the low string, up strums at the high
                // one; the beats are played harder.
                const double note = down ? notes[i] : notes[notes.size() - 1 - i];
                const float velocity = (down ? (e % 4 == 0 ? 0.9f : 0.75f) : 0.55f) * (1.0f - 0.03f * (float) i);
                const double start = bar + e * eighth + (down ? 0.011 : 0.008) * (double) i;
                plucks.push_back ({ start, note, velocity, length, false });
            }
        }
        bar += eighths * eighth;
    }
    return renderPlucks (plucks, bar + 1.5, rate);
}
} // namespace kelpwire
