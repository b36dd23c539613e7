#pragma once

#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelpwire::test
{
// Runs the message loop for about `milliseconds` (timers, async calls, repaints).
void pumpMessages (int milliseconds);

// Runs the message loop until `done` holds or `timeoutMs` passes; returns done().
bool pumpUntil (const std::function<bool()>& done, int timeoutMs);

// Runs the messages waiting on the message queue, and those they post, until
// none is left: what a window posted when it opened has then run.
void runPendingMessages();

// Directory of the screenshots in the build tree (created on first use).
juce::File screenshotDirectory();

// Writes a PNG snapshot of a component; returns the file.
juce::File saveScreenshot (juce::Component& component, const juce::String& name);

// The popup menu windows on the display (top-level windows other than
// `window`), bottom to top.
juce::Array<juce::Component*> openMenuWindows (const juce::Component* window);

// Writes a PNG of a window with its open popup menus (windows of their own)
// drawn over it where they stand on the screen, the picture grown to hold
// menus that stand out over the window's edges; returns the file.
juce::File saveScreenshotWithMenus (juce::Component& window, const juce::String& name);

// A processor and its editor, the editor shown in a window on the display.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window at the given size (closing a previous one first).
    void openEditor (int width = 1024, int height = 690);
    void closeEditor();

    // Synthesised left click at a point of the editor, in window pixels.
    void clickAt (juce::Point<int> point, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    // Synthesised drag on a component from its centre by (dx, dy) window pixels.
    void dragComponent (juce::Component& component, int dx, int dy);
    // Double click on a component's centre.
    void doubleClickComponent (juce::Component& component);

    // A parameter's plain value.
    float paramValue (const char* id) const;
    // Sets a parameter's plain value as a host would.
    void setParamValue (const char* id, float plainValue);

    std::unique_ptr<KELPWIREAudioProcessor> processor;
    std::unique_ptr<KELPWIREAudioProcessorEditor> editor;
};
} // namespace kelpwire::test
