// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Artwork.h"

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

namespace Artwork
{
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

    juce::Rectangle<int> scaledArea (const juce::Image& picture, int x, int y, float factor)
    {
        const auto width = static_cast<float> (picture.getWidth() / pictureDensity);
        const auto height = static_cast<float> (picture.getHeight() / pictureDensity);
        return { x, y, static_cast<int> (width * factor), static_cast<int> (height * factor) };
    }
}
