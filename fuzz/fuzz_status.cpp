// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzer of the status report handler: TForm1::DeviceData with data of any size from 0 to 64
// bytes, each input copied into a heap buffer of exactly its size so that AddressSanitizer
// stops at the first byte read beyond it. A report of fewer than 3 bytes must change nothing;
// a longer one must show what its first three bytes say.
#include "app/main.h"
#include "link/reports.h"
#include "platform/hid/simulated_backend.h"

#include <QApplication>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

TForm1 *form = nullptr;

// What the window shows for a frequency word, formed the long way: the word times 0.01 in
// extended precision, rounded to single precision, printed with two decimals.
QString expectedDisplay(uint32_t word)
{
    const float kHz = static_cast<float>(static_cast<long double>(word) * 0.01L);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, double(kHz), std::chars_format::fixed, 2).ptr;
    return QString::fromLatin1(text, end - text);
}

[[noreturn]] void fail(const char *what, const uint8_t *data, size_t size)
{
    std::fprintf(stderr, "FAILED: %s; report of %zu bytes:", what, size);
    for (size_t i = 0; i < size; ++i)
        std::fprintf(stderr, " %02X", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv); // kept for the whole run
    form = new TForm1(new SimulatedHidBackend);
    QCoreApplication::processEvents(); // the first device notification: nothing attached
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64)
        return 0;
    const std::unique_ptr<uint8_t[]> report(new uint8_t[size]);
    if (size > 0)
        std::memcpy(report.get(), data, size);

    // A state that no report can produce, so that any change shows.
    const uint32_t kUntouched = 0xFFFFFFFF;
    const QString kMarker = QStringLiteral("untouched");
    ReportedFrequency = kUntouched;
    form->Edit2->setText(kMarker);
    form->Edit4->setText(kMarker);

    form->DeviceData(nullptr, 0, report.get(), static_cast<uint16_t>(size));

    if (size < 3) {
        if (ReportedFrequency != kUntouched || form->Edit2->text() != kMarker || form->Edit4->text() != kMarker)
            fail("a short report changed the state", data, size);
        return 0;
    }
    const uint32_t word = data[0] | uint32_t(data[1]) << 8 | uint32_t(data[2] % 64) << 16;
    if (ReportedFrequency != word)
        fail("wrong reported frequency", data, size);
    if (form->Edit4->text() != (data[2] >= 128 ? QStringLiteral("ON AIR") : QString()))
        fail("wrong on-air indicator", data, size);
    if (form->Edit2->text() != expectedDisplay(word))
        fail("wrong frequency display", data, size);
    return 0;
}
