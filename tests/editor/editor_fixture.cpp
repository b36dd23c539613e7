/*
 * Gives the tests a real editor window and runs the message loop for them by hand. A test creates
 * the processor first, then opens an editor on it; the mouse helpers hand synthesised events to
 * the window's native peer and pump the loop afterwards, so that queued reactions can run before
 * parameter values are read back. Closing goes the other way round, editor before processor, since
 * the editor refers to the processor. The remaining helpers find open menu windows and write PNG
 * pictures of components.
 */
#include "editor_fixture.h"

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

namespace juce
{
// The framework's own Linux message pump step (its modal loops are switched
// off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kelpwire::test
{
namespace
{
// A window manager defines the window-type atoms the framework sets on its
// windows; a bare Xvfb has none, and Xlib's default handler ends the process
// on the first BadAtom. The framework installs a handler that logs and goes
// on only inside its own applications, so the tests install one themselves.
std::atomic<int> xErrors { 0 };

// Xlib ignores the return value; what matters is that the handler returns instead of ending the
// process. The counter is atomic because the handler runs on whichever thread made the Xlib call.
int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

void toleratePartialWindowProperties()
{
    // The handler is process-wide, so a static initialiser installs it on the first call only. A
    // handler that other code sets later is not replaced by further calls.
    static const bool installed = [] {
        XSetErrorHandler (countXError);
        return true;
    }();
    juce::ignoreUnused (installed);
}
} // namespace

void pumpMessages (int milliseconds)
{
    // The condition never holds, so this runs until the time is up. With 0 milliseconds the
    // deadline has already passed and no message is run; runPendingMessages() is the one that
    // empties the queue without waiting.
    pumpUntil ([] { return false; }, milliseconds);
}

void runPendingMessages()
{
    // Bounded, should something post as fast as it is run.
    for (int i = 0; i < 100000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Asks done() before each message and once more at the deadline, so the predicate is called
// repeatedly and should not depend on how often. The deadline is looked at between messages: one
// slow message can overrun it.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return done();
        // Sleeps only when the queue was empty, which avoids a busy loop without delaying messages
        // that are already waiting.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

juce::File screenshotDirectory()
{
    const juce::File dir (KELPWIRE_SCREENSHOT_DIR);
    dir.createDirectory();
    return dir;
}

juce::File saveScreenshot (juce::Component& component, const juce::String& name)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto file = screenshotDirectory().getChildFile (name + ".png");
    // The output stream would append to a picture from an earlier run.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // The && keeps the encoder away from a stream that did not open. A failure is reported but
    // does not stop the test, and the file is returned either way.
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
    return file;
}

juce::Array<juce::Component*> openMenuWindows (const juce::Component* window)
{
    // The window is only compared by address, so passing null lists the showing windows without
    // exception.
    juce::Array<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != window && c->isShowing())
            menus.add (c);
    return menus;
}

juce::File saveScreenshotWithMenus (juce::Component& window, const juce::String& name)
{
    // Menus may stand out over the window's edges: the picture covers them
    // all, on black outside the window.
    const auto menus = openMenuWindows (&window);
    // Grows to the union in screen coordinates: a window at (0, 0) of 1024 x 690 with a 200 x 150
    // menu at (900, 600) gives 1100 x 750.
    auto area = window.getScreenBounds();
    for (auto* menu : menus)
        area = area.getUnion (menu->getScreenBounds());
    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        // Scoped so that the drawing context is finished before the image is encoded.
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        const auto draw = [&] (juce::Component& c) {
            // Shifts screen positions to the picture's origin: with a menu at x -20 the area
            // starts at -20 and a window at 0 is drawn at 20.
            g.drawImageAt (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), c.getScreenX() - area.getX(),
                           c.getScreenY() - area.getY());
        };
        // The window goes first and the menus follow bottom to top, so overlaps look as on the
        // screen.
        draw (window);
        for (auto* menu : menus)
            draw (*menu);
    }
    const auto file = screenshotDirectory().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
    return file;
}

void EditorFixture::SetUp()
{
    processor = std::make_unique<KELPWIREAudioProcessor>();
}

void EditorFixture::TearDown()
{
    closeEditor();
    processor.reset();
    // Runs messages still queued by the teardown, so they do not spill into the next test.
    pumpMessages (20);
}

void EditorFixture::openEditor (int width, int height)
{
    // Assigning the new editor alone would construct it while the old one still existed.
    closeEditor();
    // Has to precede addToDesktop(), which creates the native window and sets its properties.
    toleratePartialWindowProperties();
    editor = std::make_unique<KELPWIREAudioProcessorEditor> (*processor);
    editor->setSize (width, height);
    editor->setTopLeftPosition (0, 0);
    // Creates the peer that sendMouse() needs.
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessages (50);
}

void EditorFixture::closeEditor()
{
    if (editor != nullptr)
    {
        editor.reset();
        pumpMessages (10);
    }
}

namespace
{
void sendMouse (juce::Component& top, juce::Point<float> pos, juce::ModifierKeys mods, juce::int64 time)
{
    auto* peer = top.getPeer();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE (peer, nullptr) << "the window is not on the display";
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

juce::Point<float> centreInEditor (juce::Component& top, juce::Component& c)
{
    return top.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
}
} // namespace

void EditorFixture::clickAt (juce::Point<int> point, juce::ModifierKeys mods)
{
    auto t = juce::Time::currentTimeMillis();
    const auto pos = point.toFloat();
    // A move without buttons first puts the pointer over the target. Press and release are then
    // told by the change in modifiers, and the times are made up, not waited for.
    sendMouse (*editor, pos, {}, t);
    sendMouse (*editor, pos, mods, t + 1);
    sendMouse (*editor, pos, {}, t + 60);
    pumpMessages (20);
}

void EditorFixture::dragComponent (juce::Component& component, int dx, int dy)
{
    auto t = juce::Time::currentTimeMillis();
    const auto start = centreInEditor (*editor, component);
    const auto buttons = juce::ModifierKeys::leftButtonModifier;
    sendMouse (*editor, start, {}, t);
    sendMouse (*editor, start, buttons, t + 1);
    constexpr int steps = 10;
    // Even steps 10 ms apart: a dy of -60 moves by -6 each time. The float cast comes before the
    // division, so a dx of 5 gives 0.5 in the first step instead of 0.
    for (int i = 1; i <= steps; ++i)
        sendMouse (*editor, start + juce::Point<float> ((float) dx * i / steps, (float) dy * i / steps), buttons,
                   t + 10 * i);
    sendMouse (*editor, start + juce::Point<float> ((float) dx, (float) dy), {}, t + 10 * steps + 5);
    pumpMessages (20);
}

void EditorFixture::doubleClickComponent (juce::Component& component)
{
    auto t = juce::Time::currentTimeMillis();
    const auto pos = centreInEditor (*editor, component);
    const auto buttons = juce::ModifierKeys::leftButtonModifier;
    sendMouse (*editor, pos, {}, t);
    sendMouse (*editor, pos, buttons, t + 1);
    sendMouse (*editor, pos, {}, t + 30);
    // The second press comes 59 ms after the first at the same point, well within JUCE's
    // double-click time.
    sendMouse (*editor, pos, buttons, t + 60);
    sendMouse (*editor, pos, {}, t + 90);
    pumpMessages (20);
}

float EditorFixture::paramValue (const char* id) const
{
    const auto* raw = processor->apvts.getRawParameterValue (id);
    EXPECT_NE (raw, nullptr) << id;
    // An unknown id fails the test but yields 0, so the null pointer is not read.
    return raw != nullptr ? raw->load() : 0.0f;
}

void EditorFixture::setParamValue (const char* id, float plainValue)
{
    auto* param = processor->apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    // The host call takes a normalised value from 0 to 1, so the plain value is converted first.
    // No change gesture is opened around it.
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}
} // namespace kelpwire::test
