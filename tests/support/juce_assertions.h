#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace kelpwire::test
{
// Framework assertions fail the running test. Some of the framework's parsers
// assert (in addition to coping) when fed malformed text on purpose; while an
// object of this class lives, assertions raised in the named framework source
// files are counted instead of failing the test. Tests of outside input use it
// around the calls that parse that input; nothing else should.
class ScopedToleratedAssertions
{
public:
    explicit ScopedToleratedAssertions (std::initializer_list<const char*> sourceFiles);
    ~ScopedToleratedAssertions();
    ScopedToleratedAssertions (const ScopedToleratedAssertions&) = delete;
    ScopedToleratedAssertions& operator= (const ScopedToleratedAssertions&) = delete;

    int count() const;
};
} // namespace kelpwire::test
