# Global sanitizer switch. Applied to every target so the framework code and our
# own code are instrumented alike.
if(KELPWIRE_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(KELPWIRE_SANITIZED=1)
elseif(KELPWIRE_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(KELPWIRE_SANITIZED=1)
elseif(NOT KELPWIRE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KELPWIRE_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Test builds under a sanitizer are optimised at -O1 with line tables only:
# enough for the sanitizers' reports and stack traces, and several times
# quicker to compile than -O2 with full debug information (the A2 kernels'
# templates under ASan: 17 s instead of 240 s). These flags come after the
# build type's, so they win. Fuzz builds keep their build type's flags: there
# the speed of each execution counts.
if(NOT KELPWIRE_SANITIZE STREQUAL "" AND NOT KELPWIRE_BUILD_FUZZERS)
    add_compile_options(-O1 -g1)
endif()
