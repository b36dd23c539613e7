// Hostile state chunks handed to the hosted VST3 component (IComponent::setState),
// as a damaged or forged project file would: each is refused without a crash,
// within a bounded time, and with every parameter left as it was.
#include "host_runner.h"
#include "xml_chunk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>

using kelpwire::test::runHost;
using kelpwire::test::xmlChunkFromText;
using ::testing::HasSubstr;

namespace
{
juce::String bundle() { return kelpwire::test::pluginBundle().getFullPathName(); }

const char kMarker[] = "JUCEPrivateData";
constexpr size_t kMarkerSize = sizeof (kMarker) - 1;

// A real component chunk of the plug-in: its own state followed by the
// framework's trailer (zero word, private data, size word, marker).
juce::MemoryBlock savedComponentChunk (const kelpwire::test::ScratchFolder& scratch)
{
    const auto file = scratch.file ("saved.component");
    const auto r = runHost ({ "state", bundle(), "--param", "input=5", "--save-component", file.getFullPathName() });
    EXPECT_EQ (r.exitCode, 0) << r.output;
    juce::MemoryBlock chunk;
    file.loadFileAsData (chunk);
    return chunk;
}

void setSizeWord (juce::MemoryBlock& chunk, juce::uint64 size)
{
    std::memcpy (static_cast<char*> (chunk.getData()) + chunk.getSize() - kMarkerSize - 8, &size, 8);
}

juce::uint64 sizeWord (const juce::MemoryBlock& chunk)
{
    juce::uint64 size = 0;
    std::memcpy (&size, static_cast<const char*> (chunk.getData()) + chunk.getSize() - kMarkerSize - 8, 8);
    return size;
}

// Replaces the private data of a chunk by `data` (with a matching size word).
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& chunk, const juce::MemoryBlock& data)
{
    const auto oldSize = static_cast<size_t> (sizeWord (chunk));
    juce::MemoryBlock out (chunk.getData(), chunk.getSize() - kMarkerSize - 8 - oldSize);
    out.append (data.getData(), data.getSize());
    const auto newSize = static_cast<juce::uint64> (data.getSize());
    out.append (&newSize, 8);
    out.append (kMarker, kMarkerSize);
    return out;
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (int v : values)
    {
        const auto c = static_cast<char> (v);
        block.append (&c, 1);
    }
    return block;
}

struct LoadResult
{
    int exitCode = -1;
    int changed = -1;
    int milliseconds = -1;
    std::string output;
};

LoadResult loadComponent (const kelpwire::test::ScratchFolder& scratch, const juce::MemoryBlock& chunk)
{
    const auto file = scratch.file ("attack.component");
    file.replaceWithData (chunk.getData(), chunk.getSize());
    const auto r = runHost ({ "state", bundle(), "--load-component", file.getFullPathName() }, 120000);
    LoadResult result { r.exitCode, -1, -1, r.output };
    std::smatch m;
    if (std::regex_search (r.output, m, std::regex ("loaded in (\\d+) ms: (\\d+) parameter")))
    {
        result.milliseconds = std::stoi (m[1]);
        result.changed = std::stoi (m[2]);
    }
    return result;
}

TEST (HostStateAttack, ForgedChunksAreRefusedAndChangeNothing)
{
    kelpwire::test::ScratchFolder scratch;
    const auto good = savedComponentChunk (scratch);
    ASSERT_GT (good.getSize(), kMarkerSize + 16);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (good.getData()) + good.getSize() - kMarkerSize, kMarker, kMarkerSize), 0);

    // The genuine chunk is applied (it moves the input gain), so the path works.
    const auto applied = loadComponent (scratch, good);
    ASSERT_EQ (applied.exitCode, 0) << applied.output;
    EXPECT_GT (applied.changed, 0) << applied.output;

    struct Attack
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
    };
    const Attack attacks[] = {
        // A private-data size that underflows the chunk: a wild pointer before.
        { "size_beyond_the_chunk", [&] { auto c = good; setSizeWord (c, 0x7ffffffffffffff0ull); return c; } },
        // Larger than the chunk by a little: a silent read out of bounds before.
        { "size_slightly_too_large", [&] { auto c = good; setSizeWord (c, c.getSize() - kMarkerSize - 8); return c; } },
        // Private data whose counts the tree reader trusts.
        { "private_child_count", [&] { return withPrivateData (good, bytes ({ 'T', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f })); } },
        { "private_property_count", [&] { return withPrivateData (good, bytes ({ 'T', 0, 4, 0xff, 0xff, 0xff, 0x7f })); } },
        { "private_array", [&] { return withPrivateData (good, bytes ({ 'T', 0, 1, 1, 'B', 0, 1, 2, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 })); } },
        // An integer value whose size word says 2 bytes: the reader takes 4
        // whatever it says, and then a child count no size check saw.
        { "private_value_size",
          [&] { return withPrivateData (good, bytes ({ 'T', 0, 1, 1, 'B', 0, 1, 2, 1, 0, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0x7f })); } },
        // State XML that hid its nesting from a depth count (485 KB crashed the host).
        { "self_close_in_values",
          []
          {
              std::string deep = "<PARAMS>"; // (a juce::String would be copied at every append)
              for (int i = 0; i < 50000; ++i)
                  deep += "<a v=\"/>\">";
              return xmlChunkFromText (juce::String (deep));
          } },
        // Far more PARAM elements than a state holds (minutes on the message thread before).
        { "many_params",
          []
          {
              std::string many = "<PARAMS>";
              for (int i = 0; i < 200000; ++i)
                  many += "<PARAM id=\"input\" value=\"" + std::to_string (i % 20) + "\"/>";
              return xmlChunkFromText (juce::String (many + "</PARAMS>"));
          } },
    };

    for (const auto& attack : attacks)
    {
        const auto r = loadComponent (scratch, attack.make());
        EXPECT_EQ (r.exitCode, 0) << attack.name << "\n" << r.output;
        EXPECT_EQ (r.changed, 0) << attack.name << "\n" << r.output;
        EXPECT_GE (r.milliseconds, 0) << attack.name;
        EXPECT_LT (r.milliseconds, 3000) << attack.name;
    }
}
} // namespace
