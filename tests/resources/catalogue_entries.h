#pragma once

// The catalogue's 105 entries in order, with the picture sizes the window
// relies on (film strips: the whole strip and its frame count).

#include <string>
#include <vector>

namespace kelpwire::test
{
struct CatalogueEntry
{
    const char* id;       // "CAB_A_png"
    const char* fileName; // "CAB A.png"
    int width = 0;        // pictures only
    int height = 0;       // the whole strip
    int frames = 0;       // 1 for a single picture, 0 for other files

    bool isPicture() const { return frames > 0; }
    // The file's path under resources/.
    std::string path() const;
};

const std::vector<CatalogueEntry>& catalogueEntries();
} // namespace kelpwire::test
