// The panel's pictures at the display's scale: where they go in window
// pixels, how many pixels they are stored with, and that a display at twice
// the size gets the embedded detail rather than an enlarged 1x picture.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Artwork.h"
#include "app/ContentComp.h"
#include "app/MainWindow.h"
#include "sim/SimulatedMidiSystem.h"
#include "tests/support/ContentCompDriver.h"

#include <BackgroundPicture.h>
#include <VoxmarkPicture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace
{
    struct Panel
    {
        explicit Panel (int height)
        {
            ContentCompDriver::stopTicking (panel);
            panel.setSize (500, height);
        }

        // The panel painted as a display with `scale` device pixels per
        // window pixel paints it.
        juce::Image paintedAt (float scale)
        {
            return panel.createComponentSnapshot (panel.getLocalBounds(), true, scale);
        }

        SimulatedMidiSystem midi { false };
        ContentComp panel { midi };
    };

    // The main window as the product opens it, its panel not ticking.
    struct ProductWindow
    {
        ProductWindow()
        {
            window.centreWithSize (MainWindow::width, MainWindow::height);
            ContentCompDriver::stopTicking (panel);
        }

        SimulatedMidiSystem midi { false };
        MainWindow window { midi };
        ContentComp& panel { window.getContentComp() };
    };

    juce::Image decoded (const void* data, int size)
    {
        return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
    }

    // Mean square of the brightness steps between neighbouring pixels of
    // `area`: an edge spread over two pixels counts half as much as one made
    // in one step, so an enlarged picture scores about half a sharp one.
    double detail (const juce::Image& image, juce::Rectangle<int> area)
    {
        const auto brightness = [&] (int x, int y) { return image.getPixelAt (x, y).getPerceivedBrightness(); };
        double sum = 0.0;
        int count = 0;
        for (int y = area.getY(); y < area.getBottom() - 1; ++y)
            for (int x = area.getX(); x < area.getRight() - 1; ++x)
            {
                const auto here = brightness (x, y);
                sum += std::pow (here - brightness (x + 1, y), 2.0f) + std::pow (here - brightness (x, y + 1), 2.0f);
                ++count;
            }
        return sum / count;
    }

    juce::Rectangle<int> times (juce::Rectangle<int> r, int factor)
    {
        return { r.getX() * factor, r.getY() * factor, r.getWidth() * factor, r.getHeight() * factor };
    }
}

// The embedded files are at twice the window's size.
TEST (Artwork, EmbeddedAtTwiceTheirSizeInTheWindow)
{
    const auto background = decoded (BackgroundPicture::background_png, BackgroundPicture::background_pngSize);
    const auto artist = decoded (VoxmarkPicture::artist_png, VoxmarkPicture::artist_pngSize);
    const auto logo = decoded (VoxmarkPicture::logo_png, VoxmarkPicture::logo_pngSize);
    EXPECT_EQ (juce::Rectangle<int> (1000, 460), background.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (1280, 800), artist.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (546, 210), logo.getBounds());
    for (const auto* image : { &background, &artist, &logo })
        EXPECT_TRUE (image->hasAlphaChannel());
}

struct ScaleCase
{
    int height;
    float scale;
    juce::Rectangle<int> artist;                 // window pixels
    int artistPixelsWide, artistPixelsHigh;      // as stored
    int logoPixelsWide, logoPixelsHigh;
    int backgroundPixelsWide, backgroundPixelsHigh;
};

void PrintTo (const ScaleCase& c, std::ostream* os)
{
    *os << "panel " << c.height << " high at " << c.scale << "x";
}

class AtScale : public ::testing::TestWithParam<ScaleCase> {};

// Whatever the display, the pictures cover the same window pixels; they are
// stored with one pixel per device pixel.
TEST_P (AtScale, SameWindowAreasPixelsForTheDisplay)
{
    const auto& c = GetParam();
    Panel p (c.height);
    p.paintedAt (c.scale);
    const auto& panel = p.panel;

    EXPECT_FLOAT_EQ (c.scale, panel.getPictureScale());
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 500, 230), panel.getBackgroundArea());
    EXPECT_EQ (c.artist, panel.getArtistArea());
    EXPECT_EQ (juce::Rectangle<int> (10, 0, 260, 100), panel.getLogoArea());

    EXPECT_EQ (juce::Rectangle<int> (c.backgroundPixelsWide, c.backgroundPixelsHigh),
               panel.getBackgroundPicture().getBounds());
    EXPECT_EQ (juce::Rectangle<int> (c.artistPixelsWide, c.artistPixelsHigh), panel.getArtistPicture().getBounds());
    EXPECT_EQ (juce::Rectangle<int> (c.logoPixelsWide, c.logoPixelsHigh), panel.getLogoPicture().getBounds());
}

INSTANTIATE_TEST_SUITE_P (Displays, AtScale, ::testing::Values (
    ScaleCase { 210, 1.0f, { 230, 0, 336, 209 }, 336, 209, 260, 100, 500, 230 },
    ScaleCase { 200, 1.0f, { 230, 0, 320, 200 }, 320, 200, 260, 100, 500, 230 },
    ScaleCase { 210, 2.0f, { 230, 0, 336, 209 }, 672, 418, 520, 200, 1000, 460 },
    ScaleCase { 200, 2.0f, { 230, 0, 320, 200 }, 640, 400, 520, 200, 1000, 460 },
    ScaleCase { 210, 1.5f, { 230, 0, 336, 209 }, 504, 314, 390, 150, 750, 345 }));

// Laid out without a display, the pictures are made for 1x; painting at 2x
// makes them again for 2x, and back.
TEST (Artwork, MadeAgainWhenTheDisplayScaleChanges)
{
    Panel p (210);
    EXPECT_FLOAT_EQ (1.0f, p.panel.getPictureScale());
    EXPECT_EQ (juce::Rectangle<int> (336, 209), p.panel.getArtistPicture().getBounds());

    p.paintedAt (2.0f);
    EXPECT_EQ (juce::Rectangle<int> (672, 418), p.panel.getArtistPicture().getBounds());
    p.paintedAt (1.0f);
    EXPECT_EQ (juce::Rectangle<int> (336, 209), p.panel.getArtistPicture().getBounds());

    // A layout keeps the scale the last paint found.
    p.paintedAt (2.0f);
    p.panel.setSize (500, 200);
    EXPECT_EQ (juce::Rectangle<int> (640, 400), p.panel.getArtistPicture().getBounds());
}

// At 2x the background is the embedded file, pixel for pixel, on the screen;
// at 1x each pixel is the average of the 2 x 2 it stands for.
TEST (Artwork, BackgroundCopiedAt2xAveragedAt1x)
{
    const auto source = decoded (BackgroundPicture::background_png, BackgroundPicture::background_pngSize);
    Panel p (210);

    // Where nothing else is drawn: under the logo, above the bar; left of
    // the bar and the buttons.
    const juce::Rectangle<int> bare[] = { { 0, 100, 230, 20 }, { 0, 100, 10, 110 } };

    const auto at2 = p.paintedAt (2.0f);
    ASSERT_EQ (juce::Rectangle<int> (1000, 420), at2.getBounds());
    int differing = 0;
    for (const auto area : bare)
        for (int y = area.getY() * 2; y < area.getBottom() * 2; ++y)
            for (int x = area.getX() * 2; x < area.getRight() * 2; ++x)
                differing += source.getPixelAt (x, y) == at2.getPixelAt (x, y) ? 0 : 1;
    EXPECT_EQ (0, differing);

    const auto at1 = p.paintedAt (1.0f);
    for (const auto& [x, y] : { std::pair { 5, 120 }, { 100, 110 }, { 229, 119 }, { 0, 209 } })
    {
        int sum[3] = {};
        for (const auto& [dx, dy] : { std::pair { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } })
        {
            const auto s = source.getPixelAt (2 * x + dx, 2 * y + dy);
            sum[0] += s.getRed();
            sum[1] += s.getGreen();
            sum[2] += s.getBlue();
        }
        const auto shown = at1.getPixelAt (x, y);
        EXPECT_NEAR (sum[0] / 4.0, shown.getRed(), 1.0) << x << "," << y;
        EXPECT_NEAR (sum[1] / 4.0, shown.getGreen(), 1.0) << x << "," << y;
        EXPECT_NEAR (sum[2] / 4.0, shown.getBlue(), 1.0) << x << "," << y;
    }
}

// The wordmark and the player painted at 2x have far more detail than the
// 1x painting enlarged to the same size, which is what a display at 200 %
// showed when the pictures were drawn at their pixel size.
TEST (Artwork, SharperAt2xThanThe1xPaintingEnlarged)
{
    Panel p (210);
    const auto at1 = p.paintedAt (1.0f);
    const auto at2 = p.paintedAt (2.0f);
    const auto enlarged = at1.rescaled (at2.getWidth(), at2.getHeight(), juce::Graphics::highResamplingQuality);

    for (const auto area : { p.panel.getLogoArea(), juce::Rectangle<int> (350, 20, 120, 150) })
    {
        const auto sharp = detail (at2, times (area, 2));
        const auto soft = detail (enlarged, times (area, 2));
        EXPECT_GT (sharp, 1.4 * soft) << area.toString() << ": " << sharp << " against " << soft;
    }
}

namespace
{
    // Every premultiplied pixel the same, channel for channel.
    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return a.getWidth() * a.getHeight() + 1;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto* p = reinterpret_cast<const juce::PixelARGB*> (da.getPixelPointer (x, y));
                const auto* q = reinterpret_cast<const juce::PixelARGB*> (db.getPixelPointer (x, y));
                differing += p->getNativeARGB() == q->getNativeARGB() ? 0 : 1;
            }
        return differing;
    }
}

// Each prepared copy is the embedded picture resampled to its size, pixel
// for pixel: what a display at 1x or 2x draws is what resampling made before.
TEST (Artwork, PreparedCopiesAreTheEmbeddedPicturesResampled)
{
    const auto names = Artwork::preparedNames();
    ASSERT_FALSE (names.isEmpty());
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        const auto stem = name.upToFirstOccurrenceOf ("-", false, false);
        const auto size = name.fromFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf (".", false, false);
        const int width = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
        const int height = size.fromFirstOccurrenceOf ("x", false, false).getIntValue();

        const Artwork::Picture pictures[] = { Artwork::Picture::background, Artwork::Picture::artist, Artwork::Picture::logo };
        const auto* picture = std::find_if (std::begin (pictures), std::end (pictures),
                                            [&] (auto p) { return stem == Artwork::nameOf (p); });
        ASSERT_NE (std::end (pictures), picture);

        const auto prepared = Artwork::loadPrepared (name);
        ASSERT_EQ (juce::Rectangle<int> (width, height), prepared.getBounds());
        const auto made = Artwork::forDisplay (Artwork::decodeSource (*picture), { width, height }, 1.0f);
        EXPECT_EQ (0, differingPixels (made, prepared));
        EXPECT_EQ (prepared.getBounds(), Artwork::findPrepared (*picture, width, height).getBounds());
    }
}

// The window as the product opens it: at 1x and at 2x every picture it draws
// has a prepared copy, so neither scale decodes nor resamples the embedded
// pictures. A layout change without make-prepared.sh shows here.
TEST (Artwork, TheProductsPanelHasPreparedCopiesAt1xAnd2x)
{
    ProductWindow product;
    auto& panel = product.panel;

    const std::pair<Artwork::Picture, juce::Rectangle<int>> shown[] = {
        { Artwork::Picture::background, panel.getBackgroundArea() },
        { Artwork::Picture::artist, panel.getArtistArea() },
        { Artwork::Picture::logo, panel.getLogoArea() }
    };
    for (const auto& [picture, area] : shown)
        for (const int scale : { 1, 2 })
            EXPECT_TRUE (Artwork::findPrepared (picture, area.getWidth() * scale, area.getHeight() * scale).isValid())
                << Artwork::nameOf (picture) << " " << area.toString() << " at " << scale << "x";
}

namespace
{
    juce::MemoryBlock zlib (const juce::MemoryBlock& plain)
    {
        juce::MemoryOutputStream out;
        {
            juce::GZIPCompressorOutputStream zipped (out);
            zipped.write (plain.getData(), plain.getSize());
        }
        return out.getMemoryBlock();
    }

    // A prepared file made by hand: its header, then the given bands' data.
    juce::MemoryBlock preparedFile (int width, int height, int bandRows, const std::vector<juce::MemoryBlock>& bands)
    {
        juce::MemoryOutputStream out;
        out.writeInt (width);
        out.writeInt (height);
        out.writeInt (bandRows);
        for (const auto& band : bands)
            out.writeInt (static_cast<int> (band.getSize()));
        for (const auto& band : bands)
            out.write (band.getData(), band.getSize());
        return out.getMemoryBlock();
    }

    juce::MemoryBlock zeros (size_t bytes) { return juce::MemoryBlock (bytes, true); }

    // Every pixel different, translucent ones too.
    juce::Image testPicture (int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto alpha = static_cast<juce::uint8> (255 - (x * 40 + y * 7) % 256);
                reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))
                    ->setARGB (alpha, static_cast<juce::uint8> (alpha / 2), static_cast<juce::uint8> (alpha / 3),
                               static_cast<juce::uint8> ((alpha * y) / std::max (1, height)));
            }
        return image;
    }

    juce::MemoryBlock written (const juce::Image& image, int bandRows)
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (Artwork::writePrepared (image, out, bandRows));
        return out.getMemoryBlock();
    }
}

// Written and read back, translucent pixels too, exactly, whatever the
// bands' height; a damaged file gives no picture rather than a wrong one.
TEST (Artwork, PreparedFormatKeepsEveryPixelAndRefusesDamage)
{
    const auto image = testPicture (7, 5);
    for (const int bandRows : { 1, 2, 5, 16 })
    {
        const auto file = written (image, bandRows);
        const Artwork::PreparedRows rows (file.getData(), file.getSize());
        EXPECT_EQ ((5 + bandRows - 1) / bandRows, rows.getNumBands()) << bandRows;
        EXPECT_EQ (0, differingPixels (image, Artwork::readPrepared (file.getData(), file.getSize()))) << bandRows;
    }

    const auto file = written (image, 2);
    const auto row = static_cast<size_t> (7 * 4);
    auto lengthsOff = file;
    lengthsOff[12] = static_cast<char> (lengthsOff[12] + 1);   // the first band's length one too many
    const juce::MemoryBlock damaged[] = {
        juce::MemoryBlock (file.getData(), file.getSize() - 1),                                  // cut short
        juce::MemoryBlock (file.getData(), file.getSize() / 2),
        lengthsOff,
        preparedFile (7, 5, 2, { zlib (zeros (2 * row)), zlib (zeros (2 * row - 1)), zlib (zeros (row)) }),   // a pixel missing
        preparedFile (7, 5, 2, { zlib (zeros (2 * row)), zlib (zeros (2 * row + 1)), zlib (zeros (row)) }),   // a byte too many
        preparedFile (7, 5, 2, { zlib (zeros (2 * row)), zlib (zeros (2 * row)) }),                           // a band missing
        preparedFile (7, 5, 2, { zlib (zeros (2 * row)), zeros (20), zlib (zeros (row)) }),                   // not zlib
        preparedFile (0, 5, 2, {}),
        preparedFile (7, -1, 2, {}),
        preparedFile (7, 5, 0, {}),
        preparedFile (100000, 100000, 16, {}),
        juce::MemoryBlock ("not a picture", 13),
        juce::MemoryBlock(),
    };
    for (const auto& bytes : damaged)
        EXPECT_FALSE (Artwork::readPrepared (bytes.getData(), bytes.getSize()).isValid()) << bytes.getSize() << " bytes";
}

struct BandCase
{
    float scale;
    juce::Rectangle<int> clip;   // window pixels
    int bandsDecoded;
};

class PreparedBands : public ::testing::TestWithParam<BandCase> {};

// A picture drawn into a clip decodes only the bands under it, and gives the
// clip exactly the pixels a whole painting gives it; nothing outside it.
TEST_P (PreparedBands, DecodesOnlyWhatTheClipShows)
{
    const auto& c = GetParam();
    const int scale = static_cast<int> (c.scale);
    const juce::Rectangle<int> area (3, 2, 10, 11);   // window pixels, in a 16 x 16 window
    const auto picture = testPicture (area.getWidth() * scale, area.getHeight() * scale);
    const auto file = written (picture, 4);
    const Artwork::PreparedRows rows (file.getData(), file.getSize());
    ASSERT_TRUE (rows.isValid());

    const auto paint = [&] (juce::Rectangle<int> clip, int& decoded)
    {
        juce::Image out (juce::Image::ARGB, 16 * scale, 16 * scale, true);
        juce::Graphics g (out);
        g.addTransform (juce::AffineTransform::scale (c.scale));
        g.reduceClipRegion (clip);
        decoded = rows.drawInto (g, area, c.scale);
        return out;
    };
    int all = 0, some = 0;
    const auto whole = paint ({ 16, 16 }, all);
    const auto clipped = paint (c.clip, some);
    EXPECT_EQ (rows.getNumBands(), all);
    EXPECT_EQ (c.bandsDecoded, some);

    const auto shown = (c.clip * scale).getIntersection (area * scale);
    EXPECT_EQ (0, differingPixels (whole.getClippedImage (area * scale), picture));
    for (int y = 0; y < 16 * scale; ++y)
        for (int x = 0; x < 16 * scale; ++x)
            ASSERT_EQ (shown.contains (x, y) ? whole.getPixelAt (x, y) : juce::Colour(), clipped.getPixelAt (x, y))
                << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P (Clips, PreparedBands, ::testing::Values (
    BandCase { 1.0f, { 0, 0, 16, 1 }, 0 },    // above the picture
    BandCase { 1.0f, { 5, 2, 3, 4 }, 1 },     // the first band's rows only
    BandCase { 1.0f, { 0, 5, 16, 4 }, 2 },    // across a band's edge
    BandCase { 1.0f, { 0, 12, 16, 4 }, 1 },   // the last band, cut short
    BandCase { 2.0f, { 5, 2, 3, 2 }, 1 },     // 4 rows at 2x: one band
    BandCase { 2.0f, { 0, 5, 16, 4 }, 3 },
    BandCase { 2.0f, { 0, 12, 16, 4 }, 1 }));

// At the scales the product has prepared copies for, the panel keeps no
// picture's pixels between paintings; at any other it keeps what it made.
TEST (Artwork, PanelKeepsNoPixelsWherePreparedCopiesFit)
{
    ProductWindow product;
    auto& panel = product.panel;

    for (const float scale : { 1.0f, 2.0f, 1.5f, 1.0f })
    {
        const auto painted = panel.createComponentSnapshot (panel.getLocalBounds(), true, scale);
        EXPECT_EQ (juce::roundToInt (static_cast<float> (panel.getWidth()) * scale), painted.getWidth());
        if (scale == 1.5f)
            EXPECT_GT (panel.getKeptPictureBytes(), 0u);
        else
            EXPECT_EQ (0u, panel.getKeptPictureBytes()) << scale;
    }
}

// A repaint of the progress bar's area alone gives it the same pixels as a
// whole painting of the panel, at 1x and at 2x.
TEST (Artwork, PartRepaintedAsTheWholeIs)
{
    for (const int scale : { 1, 2 })
    {
        Panel p (210);
        const auto whole = p.paintedAt (static_cast<float> (scale));
        const auto bar = p.panel.getProgressBar().getBounds().expanded (3);
        const auto part = p.panel.createComponentSnapshot (bar, true, static_cast<float> (scale));
        EXPECT_EQ (0, differingPixels (whole.getClippedImage (bar * scale), part)) << scale << "x";
    }
}

// The sizes used for the layout are the embedded pictures' own.
TEST (Artwork, SourceBoundsAreTheEmbeddedPicturesSizes)
{
    for (const auto picture : { Artwork::Picture::background, Artwork::Picture::artist, Artwork::Picture::logo })
        EXPECT_EQ (Artwork::decodeSource (picture).getBounds(), Artwork::sourceBounds (picture)) << Artwork::nameOf (picture);
}
