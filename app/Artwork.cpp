// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Artwork.h"

#include <BackgroundPicture.h>
#include <PictureSizes.h>
#include <PreparedPicture.h>
#include <VoxmarkPicture.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    // For each target pixel along one axis, the source pixels it covers and
    // their share of it.
    struct Tap
    {
        int index;
        // A share of the target pixel, not of the source pixel: the weights of one target pixel
        // add up to 1, so a plain weighted sum is already the average.
        float weight;
    };

    // Target pixel i covers the source span from i * ratio to (i + 1) * ratio. Shrinking 5 pixels
    // to 2 gives a ratio of 2.5: target 0 takes source 0 and 1 at 0.4 each and half of source 2 at
    // 0.2, and target 1 takes the other half of source 2 at 0.2, then 3 and 4 at 0.4.
    std::vector<std::vector<Tap>> boxTaps (int sourceSize, int targetSize)
    {
        std::vector<std::vector<Tap>> taps (static_cast<size_t> (targetSize));
        const double ratio = static_cast<double> (sourceSize) / targetSize;

        for (int i = 0; i < targetSize; ++i)
        {
            const double start = i * ratio, end = (i + 1) * ratio;
            // The test against sourceSize matters for the last target pixel, whose end may be
            // rounded to just above the source size and would otherwise let in an index past the
            // edge.
            for (int s = static_cast<int> (start); s < sourceSize && s < end; ++s)
            {
                const double covered = std::min (end, s + 1.0) - std::max (start, static_cast<double> (s));
                if (covered > 0.0)
                    taps[static_cast<size_t> (i)].push_back ({ s, static_cast<float> (covered / ratio) });
            }
        }
        return taps;
    }

    // `source` shrunk to `width` x `height`, each pixel the average of the
    // source area it covers (premultiplied), so that lines thinner than a
    // target pixel fade rather than break up. Enlarging, which only a display
    // above twice the window's size needs, is left to JUCE.
    juce::Image resampled (const juce::Image& source, int width, int height)
    {
        if (source.getWidth() == width && source.getHeight() == height)
            return source;
        // One side that has to grow is enough to send the whole picture to JUCE, because the box
        // average below only makes sense when each target pixel covers at least one source pixel.
        if (width > source.getWidth() || height > source.getHeight())
            return source.rescaled (width, height, juce::Graphics::highResamplingQuality);

        // The casts to PixelARGB below need this format, and its premultiplied colours can be
        // averaged directly: a transparent pixel adds nothing to the colour of its neighbours.
        const auto argb = source.convertedToFormat (juce::Image::ARGB);
        // A box average can be split by axis, so two short one-dimensional passes give the same
        // result as visiting the whole source rectangle for each target pixel.
        const auto columns = boxTaps (argb.getWidth(), width);
        const auto rows = boxTaps (argb.getHeight(), height);

        // Across first, into one row of four channels per source row.
        std::vector<float> across (static_cast<size_t> (argb.getHeight() * width * 4), 0.0f);
        {
            const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < argb.getHeight(); ++y)
                for (int x = 0; x < width; ++x)
                {
                    // Four floats per pixel in the order alpha, red, green, blue, at source height
                    // but already at target width. The second pass relies on this layout and
                    // order.
                    auto* sum = &across[static_cast<size_t> ((y * width + x) * 4)];
                    for (const auto& tap : columns[static_cast<size_t> (x)])
                    {
                        const auto* p = reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (tap.index, y));
                        sum[0] += tap.weight * p->getAlpha();
                        sum[1] += tap.weight * p->getRed();
                        sum[2] += tap.weight * p->getGreen();
                        sum[3] += tap.weight * p->getBlue();
                    }
                }
        }

        // Left uncleared, since the loops below write every pixel.
        juce::Image target (juce::Image::ARGB, width, height, false);
        const juce::Image::BitmapData out (target, juce::Image::BitmapData::writeOnly);
        // Rounding to whole channel values happens only here, after both passes; the sums stay in
        // floating point until then so that no error from the first pass is built on by the
        // second.
        const auto channel = [] (float v) { return static_cast<juce::uint8> (juce::jlimit (0, 255, juce::roundToInt (v))); };

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                float sum[4] = {};
                for (const auto& tap : rows[static_cast<size_t> (y)])
                    for (int c = 0; c < 4; ++c)
                        sum[c] += tap.weight * across[static_cast<size_t> ((tap.index * width + x) * 4 + c)];

                const auto alpha = channel (sum[0]);
                // In a premultiplied pixel no colour may exceed alpha. The separate float sums
                // could break that by a step, so each colour is capped.
                reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))
                    ->setARGB (alpha, std::min (alpha, channel (sum[1])), std::min (alpha, channel (sum[2])),
                               std::min (alpha, channel (sum[3])));
            }
        return target;
    }
}

namespace
{
    struct Embedded
    {
        const void* data;
        int size;
    };

    Embedded embeddedSource (Artwork::Picture picture)
    {
        switch (picture)
        {
            case Artwork::Picture::background: return { BackgroundPicture::background_png, BackgroundPicture::background_pngSize };
            case Artwork::Picture::artist:     return { VoxmarkPicture::artist_png, VoxmarkPicture::artist_pngSize };
            case Artwork::Picture::logo:       return { VoxmarkPicture::logo_png, VoxmarkPicture::logo_pngSize };
            // Null data marks a value outside the enumeration, which decodeSource turns into an
            // invalid image.
            default:                           return { nullptr, 0 };
        }
    }

    // The largest side a prepared copy may claim, far above any display's.
    constexpr int largestSide = 16384;
}

namespace
{
    // The embedded prepared copy called `name`, read in place; invalid when none is.
    Artwork::PreparedRows preparedNamed (const juce::String& name)
    {
        // The two resource tables run in parallel: the file name is matched in one, and the same
        // index gives the resource name to ask for in the other.
        for (int i = 0; i < PreparedPicture::namedResourceListSize; ++i)
            if (name == PreparedPicture::originalFilenames[i])
            {
                int size = 0;
                const auto* data = PreparedPicture::getNamedResource (PreparedPicture::namedResourceList[i], size);
                return data != nullptr ? Artwork::PreparedRows (data, static_cast<size_t> (size)) : Artwork::PreparedRows();
            }
        return {};
    }
}

namespace Artwork
{
    // These words are also the first part of the prepared copies' file names, so changing one here
    // makes findPreparedRows miss the embedded copies.
    const char* nameOf (Picture picture)
    {
        switch (picture)
        {
            case Picture::background: return "background";
            case Picture::artist:     return "artist";
            case Picture::logo:       return "logo";
            default:                  return "";
        }
    }

    juce::Rectangle<int> sourceBounds (Picture picture)
    {
        switch (picture)
        {
            case Picture::background: return { PictureSizes::backgroundWidth, PictureSizes::backgroundHeight };
            case Picture::artist:     return { PictureSizes::artistWidth, PictureSizes::artistHeight };
            case Picture::logo:       return { PictureSizes::logoWidth, PictureSizes::logoHeight };
            default:                  return {};
        }
    }

    // Decodes anew on each call and keeps nothing, so a caller that paints repeatedly should hold
    // on to the result.
    juce::Image decodeSource (Picture picture)
    {
        const auto file = embeddedSource (picture);
        if (file.data == nullptr)
            return {};
        return juce::ImageFileFormat::loadFrom (file.data, static_cast<size_t> (file.size));
    }

    // The size is part of the name looked up, so only an exact match is found: 326 x 203 for the
    // artist asks for artist-326x203.argbz, and a request one pixel wider finds nothing.
    PreparedRows findPreparedRows (Picture picture, int width, int height)
    {
        return preparedNamed (juce::String (nameOf (picture)) + "-" + juce::String (width) + "x" + juce::String (height)
                              + ".argbz");
    }

    juce::Image findPrepared (Picture picture, int width, int height)
    {
        return findPreparedRows (picture, width, height).decode();
    }

    juce::StringArray preparedNames()
    {
        juce::StringArray names;
        for (int i = 0; i < PreparedPicture::namedResourceListSize; ++i)
            names.add (PreparedPicture::originalFilenames[i]);
        return names;
    }

    juce::Image loadPrepared (const juce::String& name)
    {
        return preparedNamed (name).decode();
    }

    // Compresses all the bands into memory before writing anything, because the table of their
    // lengths stands ahead of the data. False means a bad argument or a failed write; in the
    // latter case part of the output may already be written.
    bool writePrepared (const juce::Image& image, juce::OutputStream& out, int bandRows)
    {
        // The upper limit on bandRows is the one the PreparedRows constructor applies when
        // reading.
        if (! image.isValid() || bandRows < 1 || bandRows > largestSide)
            return false;
        const auto argb = image.convertedToFormat (juce::Image::ARGB);
        const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
        std::vector<juce::uint8> row (static_cast<size_t> (argb.getWidth()) * 4);

        std::vector<juce::MemoryBlock> bands;
        for (int top = 0; top < argb.getHeight(); top += bandRows)
        {
            juce::MemoryOutputStream band;
            {
                // The inner scope is needed: the compressor writes the end of its zlib stream to
                // band when it is destroyed, so taking the memory block before that would give a
                // truncated band. 9 is the strongest compression.
                juce::GZIPCompressorOutputStream zipped (band, 9);
                // The last band may be shorter: 40 rows in bands of 16 start at 0, 16 and 32, and
                // the third holds 8 rows.
                for (int y = top; y < std::min (top + bandRows, argb.getHeight()); ++y)
                {
                    for (int x = 0; x < argb.getWidth(); ++x)
                    {
                        const auto* p = reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (x, y));
                        auto* bytes = &row[static_cast<size_t> (x) * 4];
                        bytes[0] = p->getAlpha();
                        bytes[1] = p->getRed();
                        bytes[2] = p->getGreen();
                        bytes[3] = p->getBlue();
                    }
                    if (! zipped.write (row.data(), row.size()))
                        return false;
                }
            }
            bands.push_back (band.getMemoryBlock());
        }

        // writeInt writes little-endian on every platform, matching the constructor's
        // littleEndianInt. With three bands the header takes 12 bytes and the table 12 more, so
        // the first band starts at byte 24.
        bool ok = out.writeInt (argb.getWidth()) && out.writeInt (argb.getHeight()) && out.writeInt (bandRows);
        for (const auto& band : bands)
            ok = ok && out.writeInt (static_cast<int> (band.getSize()));
        for (const auto& band : bands)
            ok = ok && out.write (band.getData(), band.getSize());
        return ok;
    }

    juce::Image readPrepared (const void* data, size_t size)
    {
        return PreparedRows (data, size).decode();
    }

    // Checks the header and the length table without decompressing anything. The members are
    // assigned only at the very end, so each early return leaves the object in its default,
    // invalid state; damage inside a band shows up later, in readBand.
    PreparedRows::PreparedRows (const void* data, size_t size)
    {
        const auto* file = static_cast<const juce::uint8*> (data);
        const auto word = [file] (size_t at) { return static_cast<int> (juce::ByteOrder::littleEndianInt (file + at)); };
        if (file == nullptr || size < 12)
            return;
        const int w = word (0), h = word (4), rows = word (8);
        // Besides refusing absurd sizes, the limit keeps the int arithmetic on these values, such
        // as h + rows - 1 below, clear of overflow.
        if (w <= 0 || h <= 0 || rows <= 0 || w > largestSide || h > largestSide || rows > largestSide)
            return;

        // Rounds up so that a partial last band counts: 203 rows in bands of 16 give 218 / 16 = 13
        // bands, the last with 11 rows.
        const auto count = static_cast<size_t> ((h + rows - 1) / rows);
        size_t offset = 12 + 4 * count;
        if (size < offset)
            return;
        std::vector<Band> table;
        table.reserve (count);
        for (size_t i = 0; i < count; ++i)
        {
            // Read as unsigned, so a length with the top bit set is a huge number and fails the
            // test. Comparing with size - offset cannot wrap, as offset never exceeds size here,
            // whereas offset + length could on a 32-bit size_t.
            const auto length = static_cast<juce::uint32> (word (12 + 4 * i));
            if (length == 0 || length > size - offset)
                return;
            table.push_back ({ offset, length });
            offset += length;
        }
        // The bands must fill the data exactly; leftover bytes make the copy invalid too.
        if (offset != size)
            return;

        // A non-null pointer here is what isValid tests. The pixels are not copied.
        bytes = file;
        width = w;
        height = h;
        bandRows = rows;
        bands = std::move (table);
    }

    // Decodes from the top row of `into`, whatever the band's place in the picture; the caller
    // positions it. Rows of a taller image below the band keep their old contents.
    bool PreparedRows::readBand (int index, juce::Image& into) const
    {
        if (index < 0 || index >= getNumBands() || ! into.isValid() || into.getFormat() != juce::Image::ARGB
            || into.getWidth() != width)
            return false;
        const int top = index * bandRows;
        const int rows = std::min (bandRows, height - top);
        if (into.getHeight() < rows)
            return false;

        const auto& band = bands[static_cast<size_t> (index)];
        // The stream is limited to this band's bytes, so the decompressor cannot run on into the
        // next band; false makes it read them in place without a copy.
        juce::MemoryInputStream file (bytes + band.offset, band.length, false);
        juce::GZIPDecompressorInputStream in (file);
        const juce::Image::BitmapData out (into, 0, 0, width, rows, juce::Image::BitmapData::writeOnly);
        std::vector<juce::uint8> row (static_cast<size_t> (width) * 4);
        for (int y = 0; y < rows; ++y)
        {
            // A short read means the data ended early or is corrupt. Rows decoded before that stay
            // in the image, so the caller has to discard it on false.
            if (in.read (row.data(), static_cast<int> (row.size())) != static_cast<int> (row.size()))
                return false;
            for (int x = 0; x < width; ++x)
            {
                const auto* p = &row[static_cast<size_t> (x) * 4];
                reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))->setARGB (p[0], p[1], p[2], p[3]);
            }
        }
        // Nothing may follow the band's last row.
        juce::uint8 extra = 0;
        return in.read (&extra, 1) == 0;
    }

    juce::Image PreparedRows::decode() const
    {
        if (! isValid())
            return {};
        juce::Image image (juce::Image::ARGB, width, height, false);
        for (int i = 0; i < getNumBands(); ++i)
        {
            // The band's rows of the image, drawn into in place.
            const int top = i * bandRows;
            // A clipped image shares its pixels with the original, so readBand writes straight
            // into `image`. Its height is exactly the band's, which satisfies readBand's size
            // check.
            auto rows = image.getClippedImage ({ 0, top, width, std::min (bandRows, height - top) });
            if (! readBand (i, rows))
                return {};
        }
        return image;
    }

    // Maps the clip from window pixels to picture rows and decodes only the bands in between. With
    // the area at y = 10, a scale of 2 and a clip from 30 to 50, the rows are 40 to 79, which in
    // bands of 16 are bands 2 to 4.
    int PreparedRows::drawInto (juce::Graphics& g, juce::Rectangle<int> area, float scale) const
    {
        const auto clip = g.getClipBounds().getIntersection (area);
        if (! isValid() || clip.isEmpty() || scale <= 0.0f)
            return 0;

        // The picture's rows under the clip, a band at a time.
        const auto rowAt = [&] (int windowY) { return static_cast<float> (windowY - area.getY()) * scale; };
        const int first = juce::jlimit (0, height - 1, static_cast<int> (std::floor (rowAt (clip.getY())))) / bandRows;
        // The clip's bottom is exclusive, hence the - 1 after rounding up. The limits hold the row
        // inside the picture when a fractional scale rounds past its edge.
        const int last = juce::jlimit (0, height - 1, static_cast<int> (std::ceil (rowAt (clip.getBottom()))) - 1) / bandRows;

        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        // One buffer serves all the bands in turn, so memory use stays at one band whatever the
        // picture's height.
        juce::Image band (juce::Image::ARGB, width, std::min (bandRows, height), false);
        int decoded = 0;
        for (int i = first; i <= last; ++i)
        {
            // Counted before decoding, so a damaged band is included in the returned number.
            ++decoded;
            // A damaged band is left out and the rest still drawn; decode, by contrast, gives up
            // the whole picture.
            if (! readBand (i, band))
                continue;
            const int top = i * bandRows;
            const int rows = std::min (bandRows, height - top);
            // A short last band fills only the top of the buffer; without the clip, rows left from
            // the band before would be painted below the picture's end.
            const auto shown = rows == band.getHeight() ? band : band.getClippedImage ({ 0, 0, width, rows });
            // The order matters: the band moves to its row in picture pixels, is scaled to window
            // pixels, then moves to the area. Band 3 of 16 rows at scale 2 starts at row 48, so 24
            // window pixels below the area's top.
            g.drawImageTransformed (shown, juce::AffineTransform::translation (0.0f, static_cast<float> (top))
                                               .scaled (1.0f / scale)
                                               .translated (static_cast<float> (area.getX()),
                                                            static_cast<float> (area.getY())));
        }
        return decoded;
    }

    juce::Image forDisplay (const juce::Image& source, juce::Rectangle<int> area, float scale)
    {
        if (! source.isValid() || area.isEmpty())
            return {};
        // An area of 100 x 60 at a scale of 1.25 asks for 125 x 75 pixels.
        return resampled (source, juce::roundToInt (static_cast<float> (area.getWidth()) * scale),
                          juce::roundToInt (static_cast<float> (area.getHeight()) * scale));
    }

    // On a display of that scale the pixels are copied, not resampled.
    void drawInto (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, float scale)
    {
        if (! picture.isValid())
            return;
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        // Dividing by the scale cancels the display's own enlargement, so one picture pixel lands
        // on one device pixel.
        g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / scale)
                                             .translated (static_cast<float> (area.getX()),
                                                          static_cast<float> (area.getY())));
    }

    juce::Rectangle<int> scaledArea (juce::Rectangle<int> source, int x, int y, float factor)
    {
        // The density is divided out in whole numbers before the factor is applied, so an odd size
        // loses its half: 653 pixels become 326, and a factor of 0.5 then gives 163. x and y are
        // used as given.
        const auto width = static_cast<float> (source.getWidth() / pictureDensity);
        const auto height = static_cast<float> (source.getHeight() / pictureDensity);
        return { x, y, static_cast<int> (width * factor), static_cast<int> (height * factor) };
    }
}
