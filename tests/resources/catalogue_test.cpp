// The catalogue of embedded files: order, identifiers and file names, sizes and
// bytes against the files in resources/, the zero byte after each file, and
// lookups of unknown, file-name, empty and null identifiers.
#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue_entries.h"

namespace
{
using kelpwire::test::catalogueEntries;

// A file that can't be opened gives an empty string, because the stream iterator then equals the
// end iterator at once. The caller's check for an empty result catches that case.
std::string readFile (const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. Translated line endings would upset the
    // size and byte comparisons.
    std::ifstream in (std::string (KELPWIRE_RESOURCE_DIR) + "/" + path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
} // namespace

TEST (Catalogue, ListsTheEntriesInOrderWithTheirFileNames)
{
    const auto& entries = catalogueEntries();
    // Both size checks are fatal, so the loop below can't index past the end of either BinaryData
    // list.
    ASSERT_EQ (entries.size(), 105u);
    ASSERT_EQ (BinaryData::namedResourceListSize, static_cast<int> (entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_STREQ (BinaryData::namedResourceList[i], entries[i].id) << i;
        EXPECT_STREQ (BinaryData::originalFilenames[i], entries[i].fileName) << i;
    }
}

TEST (Catalogue, EveryEntryHoldsItsFileFollowedByAZeroByte)
{
    for (const auto& e : catalogueEntries())
    {
        SCOPED_TRACE (e.id);
        const std::string onDisk = readFile (e.path());
        ASSERT_FALSE (onDisk.empty());
        // The impossible size -1 shows up a lookup that returns data but never sets the size.
        int size = -1;
        const char* data = BinaryData::getNamedResource (e.id, size);
        ASSERT_NE (data, nullptr);
        // This must stay fatal and come before memcmp, which reads onDisk.size() bytes and would
        // run past a shorter embedded array.
        ASSERT_EQ (size, static_cast<int> (onDisk.size()));
        EXPECT_EQ (std::memcmp (data, onDisk.data(), onDisk.size()), 0);
        // The reported size leaves out the terminator, so this index is one past the file's last
        // byte.
        EXPECT_EQ (data[size], 0);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (e.id), e.fileName);
    }
    // The named symbols are the same bytes as the lookup's.
    int size = 0;
    // EXPECT_EQ on char pointers compares addresses, not text, so a second copy of the same bytes
    // would fail here.
    EXPECT_EQ (BinaryData::getNamedResource ("amp06_nam", size), BinaryData::amp06_nam);
    EXPECT_EQ (size, BinaryData::amp06_namSize);
    EXPECT_EQ (BinaryData::getNamedResource ("CAB1_wav", size), BinaryData::CAB1_wav);
    // The length of 4 is explicit because a WAV file is binary and may hold zero bytes early on.
    EXPECT_EQ (std::string (BinaryData::CAB1_wav, 4), "RIFF");
    EXPECT_EQ (BinaryData::getNamedResource ("Footswitch_ON_512x512_png", size), BinaryData::Footswitch_ON_512x512_png);
    EXPECT_EQ (size, BinaryData::Footswitch_ON_512x512_pngSize);
    // Text files can be read as zero-terminated strings.
    EXPECT_EQ (std::strlen (BinaryData::bamp09_nam), static_cast<size_t> (BinaryData::bamp09_namSize));
    // Equal lengths also prove that the text has no zero byte inside it, which would cut the
    // string short.
    EXPECT_EQ (std::strlen (BinaryData::KELPWIRE_GUI_json), static_cast<size_t> (BinaryData::KELPWIRE_GUI_jsonSize));
}

TEST (Catalogue, FileNamesWithSpacesAndDotsMapToTheirIdentifiers)
{
    struct Case
    {
        const char* id;
        const char* fileName;
    };
    // An underscore in an identifier may stand for a space, a dot or itself, so the file name
    // can't be worked out from it. CAB_A_png and cab_a_png differ only in letter case and must
    // stay separate entries.
    const Case cases[] = { { "Footswitch_ON_512x512_png", "Footswitch ON 512x512.png" },
                           { "Footswitch_OFF_512x512_png", "Footswitch OFF 512x512.png" },
                           { "LED_OFF_256x256_png", "LED OFF 256x256.png" },
                           { "CAB_A_png", "CAB A.png" },
                           { "CAB_B_png", "CAB B.png" },
                           { "CAB_C_png", "CAB C.png" },
                           { "CAB_OFF_png", "CAB OFF.png" },
                           { "cab_a_png", "cab_a.png" },
                           { "KELPWIRE_GUI_json", "KELPWIRE_GUI.json" } };
    for (const auto& c : cases)
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (c.id), c.fileName) << c.id;
}

TEST (Catalogue, UnknownEmptyAndNullIdentifiersFindNothing)
{
    struct Case
    {
        const char* id;
        const char* why;
    };
    const Case cases[] = { { "CAB1.wav", "a file name, not an identifier" },
                           { "CAB A.png", "a file name with a space" },
                           { "cab1_wav", "wrong letter case" },
                           { "amp10_nam", "no such model" },
                           { "amp01_nam ", "trailing space" },
                           { "TunerFaceplate_png", "outside the catalogue" },
                           { "", "empty" },
                           { nullptr, "null" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // Starting from a nonzero size proves that a failed lookup writes 0 itself. Each pass sets
        // it afresh, so one case can't hide another.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (c.id, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (c.id), nullptr);
    }
}

TEST (Catalogue, LookupHashesAreDistinctAndMatchTheWrappingRule)
{
    // The lookup selects an entry by a 32-bit wrapping hash of the identifier
    // (h = 31 h + c); a collision would make two identifiers find one file.
    const auto hash = [] (const char* s)
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition, where a signed overflow would be
        // undefined.
        uint32_t h = 0;
        for (; *s != 0; ++s)
            h = 31u * h + static_cast<uint32_t> (static_cast<int> (static_cast<signed char> (*s)));
        return h;
    };
    // A fixed value pins the rule. The hash is 1980198341 after "CAB1_w", the next step passes
    // 2^32 and wraps to 1256606524, and the final "v" gives 300096698.
    EXPECT_EQ (hash ("CAB1_wav"), 300096698u);
    std::vector<uint32_t> seen;
    for (const auto& e : catalogueEntries())
    {
        const uint32_t h = hash (e.id);
        EXPECT_EQ (std::find (seen.begin(), seen.end(), h), seen.end()) << e.id;
        seen.push_back (h);
    }
}
