// Compiled with getNamedResourceOriginalFilename defined to
// getNamedResourceOriginalFilenameUnguarded (see CMakeLists.txt): the header
// below then declares the generated lookup under that name.
#include "BinaryData.h"

#undef getNamedResourceOriginalFilename

namespace BinaryData
{
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    if (resourceNameUTF8 == nullptr)
        return nullptr;
    return getNamedResourceOriginalFilenameUnguarded (resourceNameUTF8);
}
} // namespace BinaryData
