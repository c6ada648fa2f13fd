// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Artwork.h"

#include <BackgroundPicture.h>
#include <PreparedPicture.h>
#include <VoxmarkPicture.h>

#include <algorithm>
#include <vector>

namespace
{
    // For each target pixel along one axis, the source pixels it covers and
    // their share of it.
    struct Tap
    {
        int index;
        float weight;
    };

    std::vector<std::vector<Tap>> boxTaps (int sourceSize, int targetSize)
    {
        std::vector<std::vector<Tap>> taps (static_cast<size_t> (targetSize));
        const double ratio = static_cast<double> (sourceSize) / targetSize;

        for (int i = 0; i < targetSize; ++i)
        {
            const double start = i * ratio, end = (i + 1) * ratio;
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
        if (width > source.getWidth() || height > source.getHeight())
            return source.rescaled (width, height, juce::Graphics::highResamplingQuality);

        const auto argb = source.convertedToFormat (juce::Image::ARGB);
        const auto columns = boxTaps (argb.getWidth(), width);
        const auto rows = boxTaps (argb.getHeight(), height);

        // Across first, into one row of four channels per source row.
        std::vector<float> across (static_cast<size_t> (argb.getHeight() * width * 4), 0.0f);
        {
            const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < argb.getHeight(); ++y)
                for (int x = 0; x < width; ++x)
                {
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

        juce::Image target (juce::Image::ARGB, width, height, false);
        const juce::Image::BitmapData out (target, juce::Image::BitmapData::writeOnly);
        const auto channel = [] (float v) { return static_cast<juce::uint8> (juce::jlimit (0, 255, juce::roundToInt (v))); };

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                float sum[4] = {};
                for (const auto& tap : rows[static_cast<size_t> (y)])
                    for (int c = 0; c < 4; ++c)
                        sum[c] += tap.weight * across[static_cast<size_t> ((tap.index * width + x) * 4 + c)];

                const auto alpha = channel (sum[0]);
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
            default:                           return { nullptr, 0 };
        }
    }

    // The largest side a prepared copy may claim, far above any display's.
    constexpr int largestSide = 16384;
}

namespace Artwork
{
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

    // A PNG file's width and height are the big-endian words at 16 and 20.
    juce::Rectangle<int> sourceBounds (Picture picture)
    {
        const auto file = embeddedSource (picture);
        if (file.data == nullptr || file.size < 24)
            return {};
        const auto* bytes = static_cast<const juce::uint8*> (file.data);
        const auto word = [bytes] (int at) { return static_cast<int> (juce::ByteOrder::bigEndianInt (bytes + at)); };
        return { word (16), word (20) };
    }

    juce::Image decodeSource (Picture picture)
    {
        const auto file = embeddedSource (picture);
        if (file.data == nullptr)
            return {};
        return juce::ImageFileFormat::loadFrom (file.data, static_cast<size_t> (file.size));
    }

    juce::Image forDisplay (Picture picture, juce::Rectangle<int> area, float scale)
    {
        if (area.isEmpty())
            return {};
        const auto width = juce::roundToInt (static_cast<float> (area.getWidth()) * scale);
        const auto height = juce::roundToInt (static_cast<float> (area.getHeight()) * scale);
        if (auto prepared = findPrepared (picture, width, height); prepared.isValid())
            return prepared;
        return forDisplay (decodeSource (picture), area, scale);
    }

    juce::Image findPrepared (Picture picture, int width, int height)
    {
        return loadPrepared (juce::String (nameOf (picture)) + "-" + juce::String (width) + "x" + juce::String (height)
                             + ".argbz");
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
        for (int i = 0; i < PreparedPicture::namedResourceListSize; ++i)
            if (name == PreparedPicture::originalFilenames[i])
            {
                int size = 0;
                const auto* data = PreparedPicture::getNamedResource (PreparedPicture::namedResourceList[i], size);
                return data != nullptr ? readPrepared (data, static_cast<size_t> (size)) : juce::Image();
            }
        return {};
    }

    bool writePrepared (const juce::Image& image, juce::OutputStream& out)
    {
        if (! image.isValid())
            return false;
        const auto argb = image.convertedToFormat (juce::Image::ARGB);
        juce::GZIPCompressorOutputStream zipped (out, 9);
        bool ok = zipped.writeInt (argb.getWidth()) && zipped.writeInt (argb.getHeight());

        const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
        std::vector<juce::uint8> row (static_cast<size_t> (argb.getWidth()) * 4);
        for (int y = 0; ok && y < argb.getHeight(); ++y)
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
            ok = zipped.write (row.data(), row.size());
        }
        zipped.flush();
        return ok;
    }

    juce::Image readPrepared (const void* data, size_t size)
    {
        juce::MemoryInputStream file (data, size, false);
        juce::GZIPDecompressorInputStream in (file);
        const auto width = in.readInt();
        const auto height = in.readInt();
        if (width <= 0 || height <= 0 || width > largestSide || height > largestSide)
            return {};

        juce::Image image (juce::Image::ARGB, width, height, false);
        {
            const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
            std::vector<juce::uint8> row (static_cast<size_t> (width) * 4);
            for (int y = 0; y < height; ++y)
            {
                if (in.read (row.data(), static_cast<int> (row.size())) != static_cast<int> (row.size()))
                    return {};
                for (int x = 0; x < width; ++x)
                {
                    const auto* bytes = &row[static_cast<size_t> (x) * 4];
                    reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))
                        ->setARGB (bytes[0], bytes[1], bytes[2], bytes[3]);
                }
            }
        }
        return image;
    }

    juce::Image forDisplay (const juce::Image& source, juce::Rectangle<int> area, float scale)
    {
        if (! source.isValid() || area.isEmpty())
            return {};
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
        g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / scale)
                                             .translated (static_cast<float> (area.getX()),
                                                          static_cast<float> (area.getY())));
    }

    juce::Rectangle<int> scaledArea (juce::Rectangle<int> source, int x, int y, float factor)
    {
        const auto width = static_cast<float> (source.getWidth() / pictureDensity);
        const auto height = static_cast<float> (source.getHeight() / pictureDensity);
        return { x, y, static_cast<int> (width * factor), static_cast<int> (height * factor) };
    }
}
