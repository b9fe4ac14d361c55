// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzer of the HID report descriptor reader: any bytes, as a device may hand them over. It
// must never read beyond them, and a descriptor it takes must give sizes that add up: the
// unnumbered output report in bytes holds its bits.
#include "platform/hid/report_descriptor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly its size, so that AddressSanitizer stops at the first byte beyond it.
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    const std::optional<HidReportSizes> sizes = ParseReportDescriptor(std::span<const uint8_t>(bytes.get(), size));
    if (!sizes)
        return 0;
    const auto it = sizes->outputBits.find(0);
    const uint64_t bits = it == sizes->outputBits.end() ? 0 : it->second;
    if (sizes->outputBytes(0) * 8 < bits || sizes->outputBytes(0) * 8 >= bits + 8) {
        std::fprintf(stderr, "FAILED: %llu output bits in %llu bytes\n", static_cast<unsigned long long>(bits),
                     static_cast<unsigned long long>(sizes->outputBytes(0)));
        std::abort();
    }
    return 0;
}
