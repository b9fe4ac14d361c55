// SPDX-License-Identifier: GPL-3.0-or-later
// What a HID report descriptor says of a device's reports: the sizes of its input, output and
// feature reports by report ID, as the transmitter, a relay board, a keyboard and broken
// descriptors give them.
#include "platform/hid/report_descriptor.h"

#include <QtTest>

#include <vector>

using Bytes = std::vector<uint8_t>;
using Sizes = QMap<int, qulonglong>; // report ID -> data bits

// Lets a QVariant carry Bytes, which the table columns and QFETCH rely on. Sizes needs no such
// line, as Qt handles a QMap of types it knows by itself.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Copies the parser's map into the type of the table columns, so that QCOMPARE gets the same type
// on both sides. Entries of zero bits would be kept and would show up as a difference.
Sizes toSizes(const std::map<uint8_t, uint64_t> &bits)
{
    Sizes sizes;
    for (const auto &[id, n] : bits)
        sizes.insert(id, n);
    return sizes;
}

// The vendor page, one application collection, 8-bit fields, the given main items.
Bytes vendorCollection(const Bytes &items)
{
    // The field size is set before the caller's items, so they can start with a count; items that
    // set another size override it.
    Bytes d{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    d.insert(d.end(), items.begin(), items.end());
    // Closes the collection opened above, so the caller's items must not close it themselves.
    d.push_back(0xC0);
    return d;
}

} // namespace

// Splits the parser's behaviour in two: descriptors it accepts, where every size is compared, and
// broken ones, where the only result is that there is none.
class ReportDescriptorTest : public QObject {
    Q_OBJECT
private slots:
    void sizesByReportId_data();
    void sizesByReportId();
    void brokenDescriptorsAreRefused_data();
    void brokenDescriptorsAreRefused();
};

// The maps count bits, with the report ID as the key and 0 for reports without a number. The last
// column counts bytes, so 24 bits under ID 0 go with 3.
void ReportDescriptorTest::sizesByReportId_data()
{
    QTest::addColumn<Bytes>("descriptor");
    QTest::addColumn<Sizes>("input");
    QTest::addColumn<Sizes>("output");
    QTest::addColumn<Sizes>("feature");
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<qulonglong>("outputBytes0"); // of the unnumbered output report

    QTest::newRow("the transmitter: 3 bytes in, 3 bytes out, no IDs")
        << vendorCollection({0x95, 0x03, 0x09, 0x01, 0x81, 0x02, 0x95, 0x03, 0x09, 0x01, 0x91, 0x02}) << Sizes{{0, 24}}
        << Sizes{{0, 24}} << Sizes{} << false << 3ull;
    // The size lands under feature alone, so the unnumbered output report has 0 bytes although the
    // device does take an 8-byte report.
    QTest::newRow("a relay board: one 8-byte feature report")
        << Bytes{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                 0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x00, 0xB2, 0x02, 0x01, 0xC0}
        << Sizes{} << Sizes{} << Sizes{{0, 64}} << false << 0ull;
    QTest::newRow("a 2-byte output report")
        << vendorCollection({0x95, 0x02, 0x91, 0x02}) << Sizes{} << Sizes{{0, 16}} << Sizes{} << false << 2ull;
    QTest::newRow("bits add up within a report, rounded up to bytes") << vendorCollection(
        {0x75, 0x01, 0x95, 0x05, 0x91, 0x02, 0x75, 0x03, 0x95, 0x01, 0x91, 0x03, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02})
                                                                      << Sizes{} << Sizes{{0, 24}} << Sizes{} << false
                                                                      << 3ull;
    // Reports 1 and 2 have 24 and 56 bits, yet the length for ID 0 is 0: numbered reports must not
    // be mistaken for an unnumbered one.
    QTest::newRow("numbered output reports only: none under ID 0")
        << vendorCollection({0x85, 0x01, 0x95, 0x03, 0x91, 0x02, 0x85, 0x02, 0x95, 0x07, 0x91, 0x02}) << Sizes{}
        << Sizes{{1, 24}, {2, 56}} << Sizes{} << true << 0ull;
    // The input is declared between push and pop and gets 8 bits; the output after the pop gets
    // 32. If the pop did not restore the earlier count, the output would have 8 bits as well.
    QTest::newRow("push and pop keep the globals")
        << vendorCollection({0x95, 0x04, 0xA4, 0x95, 0x01, 0x81, 0x02, 0xB4, 0x91, 0x02}) << Sizes{{0, 8}}
        << Sizes{{0, 32}} << Sizes{} << false << 4ull;
    // A wrong step over either item would make the parser read its data bytes as items of their
    // own.
    QTest::newRow("a 4-byte item and a long item are stepped over")
        << vendorCollection({0x97, 0x03, 0x00, 0x00, 0x00, 0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x91, 0x02}) << Sizes{}
        << Sizes{{0, 24}} << Sizes{} << false << 3ull;
    QTest::newRow("a keyboard: numbered inputs, no output")
        << Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
                 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x03, 0xC0}
        << Sizes{{1, 16}} << Sizes{} << Sizes{} << true << 0ull;
    // Nothing to read is not an error: the result is present, with empty maps and no numbering.
    QTest::newRow("empty") << Bytes{} << Sizes{} << Sizes{} << Sizes{} << false << 0ull;
}

void ReportDescriptorTest::sizesByReportId()
{
    QFETCH(Bytes, descriptor);
    QFETCH(Sizes, input);
    QFETCH(Sizes, output);
    QFETCH(Sizes, feature);
    QFETCH(bool, numbered);
    QFETCH(qulonglong, outputBytes0);
    const std::optional<HidReportSizes> sizes = ParseReportDescriptor(descriptor);
    // Must come before the fields are read, since a refused descriptor gives an empty optional.
    QVERIFY(sizes);
    QCOMPARE(toSizes(sizes->inputBits), input);
    QCOMPARE(toSizes(sizes->outputBits), output);
    QCOMPARE(toSizes(sizes->featureBits), feature);
    QCOMPARE(sizes->numbered, numbered);
    QCOMPARE(qulonglong(sizes->outputBytes(0)), outputBytes0);
}

void ReportDescriptorTest::brokenDescriptorsAreRefused_data()
{
    QTest::addColumn<Bytes>("descriptor");
    // The first rows end inside an item, so taking its announced length on trust would read beyond
    // the end of the vector.
    QTest::newRow("a 1-byte item without its byte") << Bytes{0x06, 0x00, 0xFF, 0x09};
    QTest::newRow("a 4-byte item cut short") << Bytes{0x97, 0x03, 0x00};
    QTest::newRow("a long item cut short") << Bytes{0xFE, 0x05, 0x10, 0x01};
    QTest::newRow("a long item without its size") << Bytes{0xFE};
    // Nothing has been saved at this point, so there is no state to go back to.
    QTest::newRow("a pop without a push") << Bytes{0xB4};
    QTest::newRow("an end without a collection") << Bytes{0xC0};
    // The parentheses matter: they make 100 copies of the byte, while braces would make a list of
    // two bytes.
    QTest::newRow("collections nested without end") << Bytes(100, 0xA0);
    QTest::newRow("pushes without end") << Bytes(100, 0xA4);
}

void ReportDescriptorTest::brokenDescriptorsAreRefused()
{
    QFETCH(Bytes, descriptor);
    // Only the refusal is checked; the optional carries no reason that would tell the rows apart.
    QVERIFY(!ParseReportDescriptor(descriptor));
}

QTEST_GUILESS_MAIN(ReportDescriptorTest)
#include "test_report_descriptor.moc"
