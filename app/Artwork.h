// Voxmark Updater - the embedded pictures, drawn sharp at any display scale.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

// The pictures are embedded at twice their size in the window (PNG), and
// beside them as prepared copies: each already resampled for a pixel size the
// window draws (its panel at 1x and at 2x), stored as premultiplied pixels.
// A picture is made once for its window rectangle and the display's scale,
// from its prepared copy when there is one, and then copied pixel for pixel
// whenever it is painted.
namespace Artwork
{
    // The embedded pictures have this many pixels per window pixel.
    constexpr int pictureDensity = 2;

    enum class Picture
    {
        background,
        artist,
        logo
    };

    // The file name stem of `picture` ("background", "artist", "logo").
    const char* nameOf (Picture picture);

    // The size in pixels of the embedded picture, read from its header.
    juce::Rectangle<int> sourceBounds (Picture picture);
    // The embedded picture, decoded.
    juce::Image decodeSource (Picture picture);

    // What to draw into `area` (window pixels) on a display with `scale`
    // device pixels per window pixel: one pixel per device pixel. The
    // prepared copy of that size when one is embedded, else the embedded
    // picture decoded and resampled (forDisplay below): the same pixels.
    juce::Image forDisplay (Picture picture, juce::Rectangle<int> area, float scale);

    // The prepared copy of `picture` with exactly `width` x `height` pixels;
    // invalid when none is embedded.
    juce::Image findPrepared (Picture picture, int width, int height);

    // The names of the embedded prepared copies ("artist-326x203.argbz").
    juce::StringArray preparedNames();
    // A prepared copy, by its name; invalid when none has it.
    juce::Image loadPrepared (const juce::String& name);

    // The prepared format: a zlib stream of the width and height (32-bit,
    // little-endian), then every pixel's premultiplied alpha, red, green and
    // blue, row by row. It is read straight into the image, with no second
    // copy of the pixels, and gives back exactly the pixels written.
    bool writePrepared (const juce::Image& image, juce::OutputStream& out);
    juce::Image readPrepared (const void* data, size_t size);

    // What to draw into `area` on a display with `scale` device pixels per
    // window pixel, from the decoded `source`: shrinking averages the source
    // area each pixel covers.
    juce::Image forDisplay (const juce::Image& source, juce::Rectangle<int> area, float scale);

    // Draws `picture`, made by forDisplay for `scale`, into `area`.
    void drawInto (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, float scale);

    // The size in window pixels of a picture of `sourceBounds` pixels, scaled
    // by `factor` in single precision and truncated toward zero, at (x, y).
    juce::Rectangle<int> scaledArea (juce::Rectangle<int> sourceBounds, int x, int y, float factor);
}
