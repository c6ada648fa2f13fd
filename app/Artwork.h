// Voxmark Updater - the embedded pictures, drawn sharp at any display scale.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The pictures are embedded at twice their size in the window (PNG), and
// beside them as prepared copies: each already resampled for a pixel size the
// window draws (its panel at 1x and at 2x), stored as premultiplied pixels in
// bands of rows. A prepared copy is drawn straight from its embedded bytes,
// only the bands a painting's clip touches decoded, and nothing kept; a
// picture without a copy of its size is made once for its window rectangle
// and the display's scale, kept, and copied pixel for pixel when painted.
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

    // The size in pixels of the embedded picture, known without reading it.
    juce::Rectangle<int> sourceBounds (Picture picture);
    // The embedded picture, decoded.
    juce::Image decodeSource (Picture picture);

    // The prepared format: the width, the height and the rows per band
    // (32-bit, little-endian), the length in bytes of each band's data
    // (32-bit), then the bands from the top, each a zlib stream of its rows:
    // every pixel's premultiplied alpha, red, green and blue. A band is read
    // on its own, straight into an image, and gives back exactly the pixels
    // written.
    constexpr int preparedBandRows = 16;

    // A prepared copy read in place, band by band, from bytes that outlive it.
    class PreparedRows
    {
    public:
        PreparedRows() = default;
        // Invalid when the header or the band lengths do not fit `size`.
        PreparedRows (const void* data, size_t size);

        bool isValid() const noexcept           { return bytes != nullptr; }
        int getWidth() const noexcept           { return width; }
        int getHeight() const noexcept          { return height; }
        int getNumBands() const noexcept        { return static_cast<int> (bands.size()); }
        int getBandRows() const noexcept        { return bandRows; }

        // Band `index` decoded into `into`, which must be an ARGB image as
        // wide as the picture with at least the band's rows; false (and no
        // rows trusted) when its data is damaged.
        bool readBand (int index, juce::Image& into) const;
        // Every band: the whole picture, or invalid when any is damaged.
        juce::Image decode() const;
        // Draws into `area`, on a display with `scale` device pixels per
        // window pixel (the picture's size is the area's times the scale),
        // the bands the clip touches. Returns the number of bands decoded.
        int drawInto (juce::Graphics& g, juce::Rectangle<int> area, float scale) const;

    private:
        struct Band
        {
            size_t offset, length;
        };

        const juce::uint8* bytes = nullptr;
        int width = 0, height = 0, bandRows = 0;
        std::vector<Band> bands;
    };

    // The prepared copy of `picture` with exactly `width` x `height` pixels;
    // invalid when none is embedded.
    PreparedRows findPreparedRows (Picture picture, int width, int height);
    // The same, decoded.
    juce::Image findPrepared (Picture picture, int width, int height);

    // The names of the embedded prepared copies ("artist-326x203.argbz").
    juce::StringArray preparedNames();
    // A prepared copy, by its name, decoded; invalid when none has it.
    juce::Image loadPrepared (const juce::String& name);

    // `image` in the prepared format, in bands of `bandRows` rows.
    bool writePrepared (const juce::Image& image, juce::OutputStream& out, int bandRows = preparedBandRows);
    // A whole prepared copy; invalid when anything in it is damaged.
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
