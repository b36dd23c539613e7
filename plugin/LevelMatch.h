#pragma once

// Output level matching across the amplifier channel, the gain position, the
// cabinet and the amplifier bypass. All values are decibels unless named a
// factor; the gain position g runs 1 .. 9 and the tables are sampled along it.

#include <algorithm>
#include <array>
#include <cmath>

namespace kelpwire::levels
{
using Row65 = std::array<float, 65>; // one entry per eighth of a gain step, g = 1 .. 9
using Row11 = std::array<float, 11>; // one entry per 0.8 of a gain step, g = 1 .. 9

// Reference match of the amplifier models, by channel (A, B).
inline constexpr std::array<Row65, 2> kAmpReferenceMatchGainDb { {
    { 4.7902684f, 5.6601176f, 6.504727f,  7.2705083f, 7.882994f,   8.259709f,  8.340277f,   8.118006f,
      7.6436872f, 8.163353f,  8.579763f,  8.860442f,  8.981318f,   8.934137f,  8.729297f,   8.392379f,
      7.95631f,   8.686419f,  9.337659f,  9.855715f,  10.18416f,   10.282048f, 10.141384f,  9.790762f,
      9.282487f,  9.648688f,  9.8448925f, 9.852815f,  9.677385f,   9.34471f,   8.893072f,   8.362239f,
      7.7863474f, 8.385634f,  8.96047f,   9.490887f,  9.9523535f,  10.317981f, 10.562659f,  10.668521f,
      10.629834f, 10.896579f, 11.074449f, 11.154986f, 11.1359625f, 11.021729f, 10.822448f,  10.552003f,
      10.225842f, 10.6606865f, 11.011892f, 11.258499f, 11.384768f, 11.384008f, 11.260269f,  11.027327f,
      10.705176f, 10.984639f, 11.204947f, 11.358319f, 11.439661f,  11.447224f, 11.382972f,  11.252223f,
      11.062931f },
    { -7.164786f,  -6.229543f,  -5.5160503f, -5.167214f,   -5.2648635f, -5.768364f,  -6.5465417f, -7.4604464f,
      -8.411247f,  -7.820745f,  -7.280049f,  -6.816708f,   -6.4604974f, -6.238271f,  -6.1672688f, -6.249992f,
      -6.4733806f, -6.303103f,  -6.139088f,  -5.9819503f,  -5.83231f,   -5.69077f,   -5.557933f,  -5.434359f,
      -5.320581f,  -5.011573f,  -4.7300124f, -4.4814677f,  -4.271306f,  -4.104327f,  -3.9843507f, -3.9138114f,
      -3.8935213f, -3.7453864f, -3.641272f,  -3.5829287f,  -3.570731f,  -3.603584f,  -3.6790707f, -3.7936528f,
      -3.9430096f, -3.7287302f, -3.5355906f, -3.3660004f,  -3.222143f,  -3.1058402f, -3.0184603f, -2.9608297f,
      -2.9331584f, -1.8717458f, -0.9291712f, -0.25406396f, 0.0f,        -0.22876014f, -0.8594611f, -1.7338212f,
      -2.7093003f, -2.1927428f, -1.7490499f, -1.4046763f,  -1.1834966f, -1.1012819f, -1.1614352f, -1.3538845f,
      -1.6580873f },
} };

// Gain law of the amplifier models, by channel.
inline constexpr std::array<Row11, 2> kGainLawDb { {
    { -8.92f, -7.78f, -6.64f, -6.49f, -6.58f, -6.07f, -6.42f, -6.48f, -6.57f, -6.57f, -5.91f },
    { 5.52f, 5.64f, 5.76f, 5.05f, 3.05f, -0.49f, -1.44f, -2.17f, -3.85f, -2.86f, -2.84f },
} };

// Extra level of a built-in cabinet behind the running amplifier, by channel.
inline constexpr std::array<Row11, 2> kCabOnMatchDb { {
    { 1.66f, 1.87f, 2.08f, 2.14f, 2.26f, 1.89f, 1.79f, 2.11f, 2.41f, 2.38f, 2.68f },
    { 0.13f, 0.23f, 0.34f, -0.24f, -0.14f, 0.03f, -0.4f, 0.06f, 0.66f, 0.06f, 0.08f },
} };

// Transfer match of the final path at the whole gain values 1 .. 9, by cabinet
// index 0 .. 3 and channel. The rows between the whole values are filled by
// expandWholeSteps below.
inline constexpr std::array<std::array<std::array<float, 9>, 2>, 4> kFinalPathTransferWholeStepsDb { {
    { { { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0, 0, 0, 0 } } },
    { { { -11.92842f, -11.686019f, -11.388486f, -11.838837f, -11.648745f, -11.405585f, -11.990581f, -11.900184f, -12.080126f },
        { -10.053398f, -9.809228f, -9.694152f, -9.724003f, -10.055658f, -9.329974f, -9.651305f, -9.401305f, -9.578154f } } },
    { { { -11.686844f, -11.254364f, -10.972505f, -11.42543f, -11.213613f, -11.014784f, -11.740715f, -11.722151f, -11.94547f },
        { -9.228211f, -8.953008f, -8.810772f, -8.864141f, -9.10357f, -8.409374f, -8.84897f, -8.620641f, -8.778f } } },
    { { { -11.561387f, -11.245412f, -11.01758f, -11.41654f, -11.228742f, -11.039662f, -11.679183f, -11.625979f, -11.811642f },
        { -9.385775f, -9.1341f, -9.006097f, -9.052573f, -9.339278f, -8.63501f, -9.010173f, -8.7741995f, -8.943128f } } },
} };

// The measured curve of cabinet 1, channel A, from g = 1 to g = 1.875: the
// transfer dips between the whole values there rather than running straight.
inline constexpr std::array<float, 8> kCab1ChannelAFirstStepDb {
    -11.92842f, -12.0843115f, -12.237235f, -12.363685f, -12.428722f, -12.394953f, -12.243099f, -11.990611f
};

// A 65-point row from its nine whole-step values, straight between them.
constexpr Row65 expandWholeSteps (const std::array<float, 9>& whole)
{
    Row65 row {};
    for (int step = 0; step < 8; ++step)
        for (int k = 0; k < 8; ++k)
            row[static_cast<std::size_t> (step * 8 + k)] =
                whole[static_cast<std::size_t> (step)]
                + (whole[static_cast<std::size_t> (step + 1)] - whole[static_cast<std::size_t> (step)]) * static_cast<float> (k) / 8.0f;
    row[64] = whole[8];
    return row;
}

constexpr std::array<std::array<Row65, 2>, 4> makeFinalPathTransferMatch()
{
    std::array<std::array<Row65, 2>, 4> table {};
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t ch = 0; ch < 2; ++ch)
            table[c][ch] = expandWholeSteps (kFinalPathTransferWholeStepsDb[c][ch]);
    for (std::size_t k = 0; k < kCab1ChannelAFirstStepDb.size(); ++k)
        table[1][0][k] = kCab1ChannelAFirstStepDb[k];
    return table;
}

// Final path transfer match by cabinet index 0 .. 3, channel, 65-point position.
inline constexpr std::array<std::array<Row65, 2>, 4> kFinalPathTransferMatchDb = makeFinalPathTransferMatch();

// By cabinet index 0 (cabinet off) .. 3.
inline constexpr std::array<float, 4> kAmpBypassPathUnityGainDb { 0.0f, -6.6743984f, -6.385673f, -6.342528f };
inline constexpr std::array<float, 4> kAmpBypassGravikMatchDb { -6.5f, -6.6f, -6.9f, -6.95f };
inline constexpr std::array<float, 4> kAmpActiveGravikMatchDb { 1.78f, 1.95f, 1.57f, 1.53f };

// Linear factor of the cabinet stage by channel (A, B) and cabinet index 0 .. 3.
inline constexpr std::array<std::array<float, 4>, 2> kCabFactor { {
    { 1.855026f, 1.1619836f, 1.1621174f, 1.0333561f },
    { 1.6017694f, 1.0f, 0.9284318f, 0.84013677f },
} };

inline float lookup65 (const Row65& t, float g) noexcept
{
    const float p = g < 1.0f ? 0.0f : (std::min (g, 9.0f) - 1.0f) * 8.0f;
    const int i = std::clamp (static_cast<int> (std::floor (p)), 0, 64);
    const int j = std::min (i, 63) + 1;
    const float f = p - static_cast<float> (i);
    return t[static_cast<std::size_t> (i)] + (t[static_cast<std::size_t> (j)] - t[static_cast<std::size_t> (i)]) * f;
}

inline float lookup11 (const Row11& t, float g) noexcept
{
    const float p = g < 1.0f ? 0.0f : (std::min (g, 9.0f) - 1.0f) * 0.125f * 10.0f;
    const int i = std::clamp (static_cast<int> (std::floor (p)), 0, 10);
    const int j = std::min (i, 9) + 1;
    float f = p - static_cast<float> (i);
    if (f < 0.0f || f > 1.0f)
        f = 0.0f;
    return t[static_cast<std::size_t> (i)] + (t[static_cast<std::size_t> (j)] - t[static_cast<std::size_t> (i)]) * f;
}

// Reference match of the amplifier at gain position g.
inline float ampReferenceMatchGainDb (bool channelB, float g) noexcept
{
    const std::size_t ch = channelB ? 1 : 0;
    return 0.6f * (lookup65 (kAmpReferenceMatchGainDb[ch], g) + (channelB ? 0.5f : 0.0f)) + lookup11 (kGainLawDb[ch], g);
}

// Level match applied after the amplifier's EQ.
inline float ampLevelMatchDb (bool channelB, float g) noexcept
{
    return (channelB ? -9.64f : -5.64f) + ampReferenceMatchGainDb (channelB, g);
}

// Extra level of a built-in cabinet behind the running amplifier.
inline float cabOnMatchDb (unsigned channel, float g) noexcept
{
    return lookup11 (kCabOnMatchDb[channel != 0 ? 1 : 0], g);
}

struct CabinetLevel
{
    float db = 0.0f;
    float factor = 1.0f;
};

// Level of the cabinet stage for cabinet index c (0 off, 1 .. 3 built in,
// 4 the user's response). `cabFactor` is the [channel][cabinet] factor table.
inline CabinetLevel cabinetLevel (int c, bool ampBypassed, bool channelB, float g,
                                  const std::array<std::array<float, 4>, 2>& cabFactor = kCabFactor) noexcept
{
    c = std::clamp (c, 0, 4);
    if (c == 4)
        return {};
    const auto ci = static_cast<std::size_t> (c);
    if (ampBypassed)
        return { kAmpBypassPathUnityGainDb[ci] + kAmpBypassGravikMatchDb[ci], 1.0f };
    const std::size_t ch = channelB ? 1 : 0;
    float db = lookup65 (kFinalPathTransferMatchDb[ci][ch], g) + kAmpActiveGravikMatchDb[ci];
    if (c >= 1)
        db += cabOnMatchDb (channelB ? 1u : 0u, g);
    return { db, cabFactor[ch][ci] };
}
} // namespace kelpwire::levels
