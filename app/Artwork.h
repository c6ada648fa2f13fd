// Voxmark Updater - the embedded pictures, drawn sharp at any display scale.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

// The pictures are embedded at twice their size in the window. A picture is
// resampled once, for its window rectangle and the display's scale, and then
// copied pixel for pixel whenever it is painted.
namespace Artwork
{
    // The embedded pictures have this many pixels per window pixel.
    constexpr int pictureDensity = 2;

    // What to draw into `area` (window pixels) on a display with `scale`
    // device pixels per window pixel: one pixel per device pixel. Shrinking
    // averages the source area each pixel covers.
    juce::Image forDisplay (const juce::Image& source, juce::Rectangle<int> area, float scale);

    // Draws `picture`, made by forDisplay for `scale`, into `area`.
    void drawInto (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, float scale);

    // The size of `picture` in window pixels, scaled by `factor` in single
    // precision and truncated toward zero, at (x, y).
    juce::Rectangle<int> scaledArea (const juce::Image& picture, int x, int y, float factor);
}
