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
