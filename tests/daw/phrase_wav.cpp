// Writes the built-in dry guitar phrase as a mono 32-bit float WAV file at
// 48 kHz, played at a direct-input level (gain 0.5, as the host program's
// render uses it): the known signal the DAW test imports into every track.
//   kelpwire-daw-phrase OUT.wav

#include "guitar_phrase.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
void put (std::FILE* f, const void* data, std::size_t bytes) { std::fwrite (data, 1, bytes, f); }

void put32 (std::FILE* f, std::uint32_t v)
{
    const unsigned char b[4] = { static_cast<unsigned char> (v), static_cast<unsigned char> (v >> 8),
                                 static_cast<unsigned char> (v >> 16), static_cast<unsigned char> (v >> 24) };
    put (f, b, 4);
}

void put16 (std::FILE* f, std::uint16_t v)
{
    const unsigned char b[2] = { static_cast<unsigned char> (v), static_cast<unsigned char> (v >> 8) };
    put (f, b, 2);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kelpwire-daw-phrase OUT.wav\n");
        return 2;
    }

    constexpr std::uint32_t rate = 48000;
    std::vector<float> phrase = kelpwire::makeGuitarPhrase (rate);
    for (auto& s : phrase)
        s *= 0.5f;

    std::FILE* f = std::fopen (argv[1], "wb");
    if (f == nullptr)
    {
        std::perror (argv[1]);
        return 1;
    }
    const auto dataBytes = static_cast<std::uint32_t> (phrase.size() * sizeof (float));
    put (f, "RIFF", 4);
    put32 (f, 36 + dataBytes);
    put (f, "WAVE", 4);
    put (f, "fmt ", 4);
    put32 (f, 16);
    put16 (f, 3); // IEEE float
    put16 (f, 1); // mono
    put32 (f, rate);
    put32 (f, rate * sizeof (float));
    put16 (f, sizeof (float));
    put16 (f, 32);
    put (f, "data", 4);
    put32 (f, dataBytes);
    static_assert (std::endian::native == std::endian::little, "the samples are written as they lie in memory");
    put (f, phrase.data(), dataBytes);
    const bool ok = std::fflush (f) == 0 && std::ferror (f) == 0;
    std::fclose (f);
    if (! ok)
    {
        std::fprintf (stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    std::printf ("%zu samples at %u Hz written to %s\n", phrase.size(), rate, argv[1]);
    return 0;
}
