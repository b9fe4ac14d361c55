// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hid/report_descriptor.h"

#include <vector>

namespace {

// Item types and the tags this reader needs (HID 1.11, 6.2.2).
enum ItemType : uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };
enum MainTag : uint8_t { Input = 0x8, Output = 0x9, Collection = 0xA, Feature = 0xB, EndCollection = 0xC };
enum GlobalTag : uint8_t { ReportSize = 0x7, ReportId = 0x8, ReportCount = 0x9, Push = 0xA, Pop = 0xB };

constexpr uint8_t kLongItem = 0xFE;
// Deep enough for any real device; a bound so that a hostile descriptor cannot grow the stacks.
constexpr size_t kMaxDepth = 64;
// Report sizes are counted in 64 bits; a size beyond this is capped, it fits anything anyway.
constexpr uint64_t kMaxBits = uint64_t(1) << 40;

struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

void Add(std::map<uint8_t, uint64_t> &reports, uint8_t id, const Globals &globals)
{
    uint64_t &bits = reports[id];
    bits += uint64_t(globals.reportSize) * globals.reportCount;
    if (bits > kMaxBits)
        bits = kMaxBits;
}

} // namespace

uint64_t HidReportSizes::outputBytes(uint8_t reportId) const
{
    const auto it = outputBits.find(reportId);
    return it == outputBits.end() ? 0 : (it->second + 7) / 8;
}

std::optional<HidReportSizes> ParseReportDescriptor(std::span<const uint8_t> descriptor)
{
    HidReportSizes sizes;
    Globals globals;
    std::vector<Globals> pushed;
    size_t depth = 0;
    size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at++];
        if (prefix == kLongItem) {
            // Size and tag follow; no long item is defined that this reader needs.
            if (descriptor.size() - at < 2)
                return std::nullopt;
            const size_t size = descriptor[at];
            at += 2;
            if (descriptor.size() - at < size)
                return std::nullopt;
            at += size;
            continue;
        }
        const size_t size = (prefix & 0x3) == 3 ? 4 : prefix & 0x3;
        if (descriptor.size() - at < size)
            return std::nullopt;
        uint32_t data = 0; // unsigned, little-endian: sizes and counts are never negative
        for (size_t i = 0; i < size; ++i)
            data |= uint32_t(descriptor[at + i]) << (8 * i);
        at += size;
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        if (type == Main) {
            switch (tag) {
            case Input:
                Add(sizes.inputBits, globals.reportId, globals);
                break;
            case Output:
                Add(sizes.outputBits, globals.reportId, globals);
                break;
            case Feature:
                Add(sizes.featureBits, globals.reportId, globals);
                break;
            case Collection:
                if (++depth > kMaxDepth)
                    return std::nullopt;
                break;
            case EndCollection:
                if (depth == 0)
                    return std::nullopt;
                --depth;
                break;
            default:
                break;
            }
        } else if (type == Global) {
            switch (tag) {
            case ReportSize:
                globals.reportSize = data;
                break;
            case ReportCount:
                globals.reportCount = data;
                break;
            case ReportId:
                globals.reportId = uint8_t(data);
                sizes.numbered = true;
                break;
            case Push:
                if (pushed.size() >= kMaxDepth)
                    return std::nullopt;
                pushed.push_back(globals);
                break;
            case Pop:
                if (pushed.empty())
                    return std::nullopt;
                globals = pushed.back();
                pushed.pop_back();
                break;
            default:
                break;
            }
        }
        // Local items name usages and change no sizes.
    }
    return sizes;
}
