// Runs every file named on the command line (folders: every file in them) once
// through the fuzz entry, so the seed corpus is replayed by ctest in ordinary
// builds. Exits non-zero only when no input was found; a crash fails the test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
void runFile (const std::filesystem::path& path, int& count)
{
    std::ifstream stream (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
    std::printf ("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
    LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
    ++count;
}
} // namespace

int main (int argc, char** argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::directory_iterator (path))
                if (entry.is_regular_file() && entry.path().extension() != ".py")
                    runFile (entry.path(), count);
        }
        else if (std::filesystem::is_regular_file (path))
        {
            runFile (path, count);
        }
    }
    std::printf ("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
