// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a HID report descriptor says of the reports a device takes and gives: for each kind
// (input, output, feature) the size of each report, by report ID. Read from the descriptor's
// bytes as the system hands them over (on Linux the hidraw node's report_descriptor in sysfs),
// without opening the device.
#include <cstdint>
#include <map>
#include <optional>
#include <span>

struct HidReportSizes {
    // Data bits of each report by its report ID; ID 0 stands for the reports of a descriptor
    // that numbers none (and for items before its first Report ID).
    std::map<uint8_t, uint64_t> inputBits;
    std::map<uint8_t, uint64_t> outputBits;
    std::map<uint8_t, uint64_t> featureBits;
    bool numbered = false; // a Report ID item stands in the descriptor

    // The data bytes of the output report with this ID (0: the descriptor numbers none), 0
    // when there is no such report.
    uint64_t outputBytes(uint8_t reportId) const;
};

// nullopt when the bytes are no descriptor: an item runs past the end, a Pop without its Push,
// a collection closed that was never opened, or nesting deeper than any device needs.
std::optional<HidReportSizes> ParseReportDescriptor(std::span<const uint8_t> descriptor);
