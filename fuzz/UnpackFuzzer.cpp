// Voxmark Updater - fuzzes Drv8x7Unpack with any bytes.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The output buffer is exactly Drv8x7UnpackedSize(count) bytes on the heap,
// so the address sanitizer reports any write past it. Where the input is
// what Drv8x7Pack can produce (7-bit bytes, no group that is only a
// high-bits byte, no high bit set for a missing byte), packing the result
// again must give the input back.
#include "fuzz/FuzzCheck.h"
#include "link/Drv8x7.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
    bool isPackedForm (const uint8_t* data, int count)
    {
        for (int i = 0; i < count; ++i)
            if (data[i] >= 0x80)
                return false;

        const int tail = count % 8;
        if (tail == 1)
            return false;   // a high-bits byte with no data byte
        if (tail > 1)
        {
            const uint8_t highBits = data[count - tail];
            const uint8_t unused = static_cast<uint8_t> ((1u << (8 - tail)) - 1);   // low 8 - tail bits of 7
            if ((highBits & unused & 0x7F) != 0)
                return false;
        }
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;

    const int count = static_cast<int> (size);
    const int expected = Drv8x7UnpackedSize (count);
    FUZZ_CHECK (expected >= 0 && expected <= count);

    std::unique_ptr<uint8_t[]> unpacked (new uint8_t[static_cast<size_t> (expected)]);
    const int written = Drv8x7Unpack (unpacked.get(), data, count);
    FUZZ_CHECK (written == expected);

    if (isPackedForm (data, count))
    {
        const int repackedSize = Drv8x7PackedSize (written);
        FUZZ_CHECK (repackedSize == count);
        std::unique_ptr<uint8_t[]> repacked (new uint8_t[static_cast<size_t> (repackedSize)]);
        FUZZ_CHECK (Drv8x7Pack (repacked.get(), unpacked.get(), written) == count);
        FUZZ_CHECK (count == 0 || std::memcmp (repacked.get(), data, size) == 0);
    }

    return 0;
}
