# The framework's VST3 client (JUCE 7.0.5), compiled from copies in the build
# tree with three repairs. The installed framework is never touched; the copies
# are made at configure time, and configuring stops if the framework's text
# differs from what the repairs expect (another JUCE version needs a new look).
#
# 1. setStateInformation trusts the 64-bit size stored before the
#    "JUCEPrivateData" marker at the end of a state chunk. A forged size
#    underflows the remaining size and the private data is then read through a
#    wild pointer (a crash, or a silent read out of bounds), before the
#    plug-in's own setStateInformation is reached. A size that does not fit the
#    chunk now refuses the whole chunk.
# 2. The private data is read with ValueTree::readFromData, which trusts every
#    count in it (recursion per child, storage reserved for any child count,
#    loops over any property count). It is now read only when its layout is the
#    flat one the client writes: a few properties, no children, no arrays, every
#    value within the data and of the size its type is read at. Other private
#    data refuses the whole chunk.
# 3. Each process() call copied the channel mapping of every input bus, and
#    with it a heap-allocated channel table: an allocation on the audio thread.
#    The mapping is now taken by reference (in a copy of the shared header the
#    client includes; the framework's hosting code keeps the original).
#
# kelpwire_use_patched_vst3_client() makes the VST3 wrapper target of the
# plug-in compile the repaired client instead of the framework's.

function(_kelpwire_replace_once var old new what)
    string(FIND "${${var}}" "${old}" first)
    string(FIND "${${var}}" "${old}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "VST3 client repair '${what}': the framework's text was not found exactly once "
                            "(a different JUCE version?). Review cmake/PatchVst3Client.cmake.")
    endif()
    string(REPLACE "${old}" "${new}" result "${${var}}")
    set(${var} "${result}" PARENT_SCOPE)
endfunction()

function(_kelpwire_read_source path var)
    file(READ "${path}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Writes only when the content changed, so a new configure does not rebuild.
function(_kelpwire_write_if_changed path content)
    file(WRITE "${path}.new" "${content}")
    file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.new")
endfunction()

function(kelpwire_use_patched_vst3_client)
    set(modules "${JUCE_MODULES_DIR}")
    set(out "${CMAKE_BINARY_DIR}/patched_vst3_client")
    file(MAKE_DIRECTORY "${out}")

    # --- The shared header: the input-bus mapping by reference (repair 3).
    _kelpwire_read_source("${modules}/juce_audio_processors/format_types/juce_VST3Common.h" common)
    _kelpwire_replace_once(common
        [==[            const auto mapping = map[busIndex];]==]
        [==[            const auto& mapping = map[busIndex];]==]
        "input mapping by reference")
    _kelpwire_write_if_changed("${out}/juce_VST3Common.h" "${common}")

    # --- The client.
    _kelpwire_read_source("${modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp" wrapper)

    # Relative includes of the client's own folder, and the repaired header.
    string(REPLACE [==[#include "../utility/]==]
                   "#include \"${modules}/juce_audio_plugin_client/utility/" wrapper "${wrapper}")
    _kelpwire_replace_once(wrapper
        [==[#include <juce_audio_processors/format_types/juce_VST3Common.h>]==]
        "#include \"${out}/juce_VST3Common.h\""
        "repaired header")

    # Repair 1: the private-data size checked against the chunk.
    _kelpwire_replace_once(wrapper
        [==[                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);]==]
        [==[                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // Kelpwire: the private data, its size word and the zero word
                // before it must lie inside the chunk; a chunk that claims
                // more is damaged or forged and is refused as a whole.
                const auto trailerOverhead = (uint64) jucePrivDataIdentifierSize + 2 * sizeof (uint64);
                if (size < trailerOverhead || privateDataSize > size - trailerOverhead)
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);]==]
        "private data size")

    # Repair 2: the private data read only in the flat layout the client
    # writes; other private data refuses the whole chunk.
    _kelpwire_replace_once(wrapper
        [==[                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));]==]
        [==[                // Kelpwire: readFromData trusts every count in the data.
                if (privateDataSize > 0 && ! isFlatPrivateData (buffer + size, static_cast<size_t> (privateDataSize)))
                    return;

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));]==]
        "private data layout")
    _kelpwire_replace_once(wrapper
        [==[    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
    {]==]
        [==[    // Kelpwire: whether `data` is a ValueTree in the layout the client
    // writes: a named tree with at most 64 properties whose values lie inside
    // the data, are no arrays and have the size their type is read at, and no
    // children.
    static bool isFlatPrivateData (const void* data, size_t size)
    {
        MemoryInputStream in (data, size, false);
        if (in.readString().isEmpty())
            return false;

        const auto numProperties = in.readCompressedInt();
        if (numProperties < 0 || numProperties > 64)
            return false;

        for (int i = 0; i < numProperties; ++i)
        {
            if (in.readString().isEmpty())
                return false;
            const auto numBytes = in.readCompressedInt();
            if (numBytes < 0 || numBytes > in.getNumBytesRemaining())
                return false;
            const auto start = in.getPosition();
            if (numBytes > 0)
            {
                // The binary forms of a var: an array is refused; a number or
                // a boolean is read at its own size whatever the size word
                // says, so the two must agree for the reader to end where
                // this check does.
                const auto marker = in.readByte();
                if (marker == 7)
                    return false;
                const int ownSize = marker == 1 ? 5 : (marker == 4 || marker == 6) ? 9 : (marker == 2 || marker == 3) ? 1 : numBytes;
                if (ownSize != numBytes)
                    return false;
            }
            in.setPosition (start + numBytes);
        }

        return in.readCompressedInt() == 0;
    }

    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
    {]==]
        "private data check")

    _kelpwire_write_if_changed("${out}/juce_VST3_Wrapper.cpp" "${wrapper}")
    _kelpwire_write_if_changed("${out}/juce_audio_plugin_client_VST3.cpp"
        "// The framework's VST3 client, repaired (see cmake/PatchVst3Client.cmake).\n#include \"${out}/juce_VST3_Wrapper.cpp\"\n")

    # The wrapper target gets its client sources from this interface library.
    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FILTER sources EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
    list(APPEND sources "${out}/juce_audio_plugin_client_VST3.cpp")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()
