// Painting the plug-in window at 2000 x 1348, drawn offscreen (no display).
//
//   tools/with_display.sh ./bench/editor_bench
//
// BM_PaintSteady: a paint at a steady size and page, after the first one has
// rescaled the background: one image blit plus the controls.
// BM_PaintAfterResize: every paint follows a size change, so the background
// is rescaled each time (what the steady paint avoids).
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

namespace
{
struct Window
{
    KELPWIREAudioProcessor processor;
    std::unique_ptr<KELPWIREAudioProcessorEditor> editor = std::make_unique<KELPWIREAudioProcessorEditor> (processor);
    juce::Image target { juce::Image::ARGB, 2000, 1348, true };

    void paint()
    {
        juce::Graphics g (target);
        editor->paintEntireComponent (g, false);
    }

    ~Window() { editor.reset(); }
};

void BM_PaintSteady (benchmark::State& state)
{
    Window w;
    w.editor->setSize (2000, 1348);
    w.paint();
    for (auto _ : state)
        w.paint();
}
BENCHMARK (BM_PaintSteady)->Unit (benchmark::kMillisecond);

// The window's own paint alone (the background blit), without its controls.
void BM_PaintBackgroundSteady (benchmark::State& state)
{
    Window w;
    w.editor->setSize (2000, 1348);
    w.paint();
    for (auto _ : state)
    {
        juce::Graphics g (w.target);
        w.editor->paint (g);
    }
}
BENCHMARK (BM_PaintBackgroundSteady)->Unit (benchmark::kMillisecond);

void BM_PaintAfterResize (benchmark::State& state)
{
    Window w;
    bool toggle = false;
    for (auto _ : state)
    {
        toggle = ! toggle;
        w.editor->setSize (toggle ? 2000 : 1999, toggle ? 1348 : 1347);
        w.paint();
    }
}
BENCHMARK (BM_PaintAfterResize)->Unit (benchmark::kMillisecond);
} // namespace
