// GoogleTest entry point for tests that use the framework: holds the GUI
// initialiser for the whole run (timers and async updates need a message
// manager) and turns framework assertions, which only log, into failures.
#include "juce_assertions.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <mutex>

namespace
{
// Guards both the file list and the count, since an assertion may be logged from a thread other
// than the one running the test.
std::mutex toleratedMutex;
std::vector<std::string> toleratedFiles;
int toleratedCount = 0;

bool isTolerated (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (toleratedMutex);
    // A plain substring match on the logged text; returning at the first hit counts an assertion
    // once even when two listed names match it.
    for (const auto& file : toleratedFiles)
        if (message.contains (file))
        {
            ++toleratedCount;
            return true;
        }
    return false;
}

class FailOnAssertionLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        // Relies on the framework's wording: text without this prefix is echoed to stderr and
        // fails nothing.
        if (message.startsWith ("JUCE Assertion failure"))
        {
            if (! isTolerated (message))
                ADD_FAILURE() << message;
        }
        else
            std::cerr << message << std::endl;
    }
};

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        juce::Logger::setCurrentLogger (&logger);
    }

    void TearDown() override
    {
        // The framework keeps only a raw pointer to the logger, so it is detached before this
        // object, which holds it, is destroyed.
        juce::Logger::setCurrentLogger (nullptr);
        initialiser.reset();
    }

private:
    FailOnAssertionLogger logger;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

namespace kelpwire::test
{
ScopedToleratedAssertions::ScopedToleratedAssertions (std::initializer_list<const char*> sourceFiles)
{
    const std::lock_guard<std::mutex> lock (toleratedMutex);
    // Replaces the list instead of adding to it, so scopes must not nest or overlap: an inner one
    // would drop the outer one's files and reset its count.
    toleratedFiles.assign (sourceFiles.begin(), sourceFiles.end());
    toleratedCount = 0;
}

ScopedToleratedAssertions::~ScopedToleratedAssertions()
{
    const std::lock_guard<std::mutex> lock (toleratedMutex);
    toleratedFiles.clear();
}

int ScopedToleratedAssertions::count() const
{
    const std::lock_guard<std::mutex> lock (toleratedMutex);
    return toleratedCount;
}
} // namespace kelpwire::test

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    // GoogleTest owns the registered environment and deletes it.
    return RUN_ALL_TESTS();
}
