// The catalogue of embedded files: order, identifiers and file names, sizes and
// bytes against the files in resources/, the zero byte after each file, and
// lookups of unknown, file-name, empty and null identifiers.
#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// The model and impulse-response entries, in catalogue order.
const std::vector<std::pair<std::string, std::string>> kEntries = {
    { "amp01_nam", "amp01.nam" },   { "amp02_nam", "amp02.nam" },   { "amp03_nam", "amp03.nam" },
    { "amp04_nam", "amp04.nam" },   { "amp05_nam", "amp05.nam" },   { "amp06_nam", "amp06.nam" },
    { "amp07_nam", "amp07.nam" },   { "amp08_nam", "amp08.nam" },   { "amp09_nam", "amp09.nam" },
    { "bamp01_nam", "bamp01.nam" }, { "bamp02_nam", "bamp02.nam" }, { "bamp03_nam", "bamp03.nam" },
    { "bamp04_nam", "bamp04.nam" }, { "bamp05_nam", "bamp05.nam" }, { "bamp06_nam", "bamp06.nam" },
    { "bamp07_nam", "bamp07.nam" }, { "bamp08_nam", "bamp08.nam" }, { "bamp09_nam", "bamp09.nam" },
    { "pedal1_nam", "pedal1.nam" }, { "pedal2_nam", "pedal2.nam" }, { "pedal3_nam", "pedal3.nam" },
    { "pedal4_nam", "pedal4.nam" }, { "CAB1_wav", "CAB1.wav" },     { "CAB2_wav", "CAB2.wav" },
    { "CAB3_wav", "CAB3.wav" },     { "IR212_wav", "IR212.wav" },
};

std::string readFile (const std::string& name)
{
    std::ifstream in (std::string (KELPWIRE_RESOURCE_DIR) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
} // namespace

TEST (Catalogue, ListsTheEntriesInOrderWithTheirFileNames)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, static_cast<int> (kEntries.size()));
    for (size_t i = 0; i < kEntries.size(); ++i)
    {
        EXPECT_STREQ (BinaryData::namedResourceList[i], kEntries[i].first.c_str()) << i;
        EXPECT_STREQ (BinaryData::originalFilenames[i], kEntries[i].second.c_str()) << i;
    }
}

TEST (Catalogue, EveryEntryHoldsItsFileFollowedByAZeroByte)
{
    for (const auto& [id, file] : kEntries)
    {
        SCOPED_TRACE (id);
        const std::string onDisk = readFile (file);
        ASSERT_FALSE (onDisk.empty());
        int size = -1;
        const char* data = BinaryData::getNamedResource (id.c_str(), size);
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (size, static_cast<int> (onDisk.size()));
        EXPECT_EQ (std::memcmp (data, onDisk.data(), onDisk.size()), 0);
        EXPECT_EQ (data[size], 0);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (id.c_str()), file.c_str());
    }
    // The named symbols are the same bytes as the lookup's.
    int size = 0;
    EXPECT_EQ (BinaryData::getNamedResource ("amp06_nam", size), BinaryData::amp06_nam);
    EXPECT_EQ (size, BinaryData::amp06_namSize);
    EXPECT_EQ (BinaryData::getNamedResource ("CAB1_wav", size), BinaryData::CAB1_wav);
    EXPECT_EQ (std::string (BinaryData::CAB1_wav, 4), "RIFF");
    // A model file can be read as a zero-terminated string.
    EXPECT_EQ (std::strlen (BinaryData::bamp09_nam), static_cast<size_t> (BinaryData::bamp09_namSize));
}

TEST (Catalogue, UnknownEmptyAndNullIdentifiersFindNothing)
{
    struct Case
    {
        const char* id;
        const char* why;
    };
    const Case cases[] = { { "CAB1.wav", "a file name, not an identifier" },
                           { "cab1_wav", "wrong letter case" },
                           { "amp10_nam", "no such model" },
                           { "amp01_nam ", "trailing space" },
                           { "CAB_A_png", "artwork is not in the catalogue yet" },
                           { "", "empty" },
                           { nullptr, "null" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (c.id, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (c.id), nullptr);
    }
}
