// Voxmark Updater - fuzzes Drv8x7Pack then Drv8x7Unpack, and frame building.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Any bytes packed must give Drv8x7PackedSize bytes, all below 0x80, and
// unpacking them must give the input back. Buffers are exactly as large as
// the sizes say, on the heap, so the address sanitizer sees an overrun.
// A frame built around the same bytes carries the header, the packed
// payload and F7, and nothing else.
#include "fuzz/FuzzCheck.h"
#include "link/Drv8x7.h"
#include "link/SysexFrame.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;

    const int count = static_cast<int> (size);
    const int packedSize = Drv8x7PackedSize (count);
    FUZZ_CHECK (packedSize == count + (count + 6) / 7);

    std::unique_ptr<uint8_t[]> packed (new uint8_t[static_cast<size_t> (packedSize)]);
    FUZZ_CHECK (Drv8x7Pack (packed.get(), data, count) == packedSize);
    for (int i = 0; i < packedSize; ++i)
        FUZZ_CHECK (packed[static_cast<size_t> (i)] < 0x80);

    FUZZ_CHECK (Drv8x7UnpackedSize (packedSize) == count);
    std::unique_ptr<uint8_t[]> unpacked (new uint8_t[size]);
    FUZZ_CHECK (Drv8x7Unpack (unpacked.get(), packed.get(), packedSize) == count);
    FUZZ_CHECK (size == 0 || std::memcmp (unpacked.get(), data, size) == 0);

    const int frameSize = SysexFrame::overhead + packedSize;
    std::unique_ptr<uint8_t[]> frame (new uint8_t[static_cast<size_t> (frameSize)]);
    const uint8_t model = size > 0 ? static_cast<uint8_t> (data[0] & 0x7F) : 0x6C;
    FUZZ_CHECK (SysexFrame::build (frame.get(), model, SysexFrame::cmdUploadFrame, data, count) == frameSize);
    FUZZ_CHECK (SysexFrame::hasOurHeader (frame.get(), static_cast<size_t> (frameSize)));
    FUZZ_CHECK (frame[SysexFrame::modelPos] == model);
    FUZZ_CHECK (frame[SysexFrame::commandPos] == SysexFrame::cmdUploadFrame);
    FUZZ_CHECK (std::memcmp (frame.get() + SysexFrame::payloadPos, packed.get(), static_cast<size_t> (packedSize)) == 0);
    FUZZ_CHECK (frame[static_cast<size_t> (frameSize - 1)] == SysexFrame::end);

    return 0;
}
