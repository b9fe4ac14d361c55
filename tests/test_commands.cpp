// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's commands and the status display, as bytes on the wire of a simulated
// transmitter.
#include "form_fixture.h"

// Plays operator actions on the real window and compares the reports the simulated transmitter
// receives, byte for byte. init() gives each test row a new window with a device attached, and the
// tests then type into boxes, click Keying or send status reports back. Message boxes are recorded
// by the fixture in boxes instead of waiting for a user, and whileBoxOpen lets a test act while
// one is open. Status reports travel the other way, into Edit2, Edit4 and ReportedFrequency, and
// the last reported word is what a refused frequency falls back to.
class CommandsTest : public QObject {
    Q_OBJECT
private:
    // Both raw pointers refer into the current fixture, so they are valid from init() to cleanup()
    // and must not be kept longer.
    FormFixture *f = nullptr;
    SimulatedHidDevice *tx = nullptr;
    // A fresh window with the transmitter attached, for every test function.
    std::unique_ptr<FormFixture> fixture;

private slots:
    // Qt Test calls this before each test function and again for each data row. If the check at
    // its end fails, that row is not run.
    void init()
    {
        fixture = std::make_unique<FormFixture>();
        f = fixture.get();
        tx = &f->backend.plugIn(kVendor, kProduct);
        f->start();
        QCOMPARE(f->status(), QStringLiteral("USB connected"));
    }
    // Destroys the window before the next row builds its own. Several tests expect KeyingOn and
    // ControlReport to start at zero, so no keying may carry over.
    void cleanup() { fixture.reset(); }

    void sequencesOnTheWire_data();
    void sequencesOnTheWire();
    void refusalFallsBackToTheReportedFrequency_data();
    void refusalFallsBackToTheReportedFrequency();
    void reportArrivingWhileTheMessageIsOpen();
    void transmitterPulledOutWhileTheMessageIsOpen();
    void entriesThatEndWithAnError_data();
    void entriesThatEndWithAnError();
    void keyingWithoutATransmitter();
    void sidebandBoxWithNoItemSelected();
    void statusDisplay_data();
    void statusDisplay();
};

// Steps: "F:<entry>" set frequency (unit and band boxes typed beforehand with "U:" and "B:"),
// "K" keying, "S:<keys>" type into the sideband box. Expected: every report written.
void CommandsTest::sequencesOnTheWire_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Writes>("expected");
    QTest::addColumn<QString>("echo");

    // Keying sends the report as it stands. The sideband bit 0x40 is still clear here, because it
    // is set by a frequency or sideband command and not by this one.
    QTest::newRow("first keying sends word 0")
        << QStringList{"K", "K"} << Writes{{0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x00}} << QString();
    // 184000 is 0x02CEC0, sent low byte first after a leading zero byte. The last byte holds the
    // six high bits of the word plus flags: 0x02 with 0x40 for USB is 0x42, and 0x80 for keying
    // makes it 0xC2.
    QTest::newRow("1840,00 kHz USB, then keying twice")
        << QStringList{"F:1840,00", "K", "K"}
        << Writes{{0x00, 0xC0, 0xCE, 0x42}, {0x00, 0xC0, 0xCE, 0xC2}, {0x00, 0xC0, 0xCE, 0x42}} << "1840.00";
    // The sideband change touches bit 0x40 alone: 0xC2 becomes 0x82 and then 0xC2 again, with
    // keying and frequency kept.
    QTest::newRow("LSB while keyed keeps the keying") << QStringList{"F:1840,00", "K", "S:L", "S:U"}
                                                      << Writes{{0x00, 0xC0, 0xCE, 0x42},
                                                                {0x00, 0xC0, 0xCE, 0xC2},
                                                                {0x00, 0xC0, 0xCE, 0x82},
                                                                {0x00, 0xC0, 0xCE, 0xC2}}
                                                      << "1840.00";
    // A sideband command does not write to the frequency display, hence the empty echo.
    QTest::newRow("sideband before anything")
        << QStringList{"S:L", "S:U"} << Writes{{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x40}} << QString();
    // 2930000 is 0x2CB550, so its top bits 0x2C and the keying bit 0x80 share the last byte as
    // 0xAC without overlapping.
    QTest::newRow("29300 kHz LSB keyed") << QStringList{"B:28", "S:L", "K", "F:29300"}
                                         << Writes{{0x00, 0x00, 0x00, 0x00},
                                                   {0x00, 0x00, 0x00, 0x80},
                                                   {0x00, 0x50, 0xB5, 0xAC}}
                                         << "29300.00";
    QTest::newRow("7100 kHz on 7 MHz, LSB, keyed")
        << QStringList{"B:7", "S:L", "K", "F:7100"}
        << Writes{{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}, {0x00, 0x70, 0xD5, 0x8A}} << "7100.00";
    QTest::newRow("7,1 MHz") << QStringList{"B:7", "U:M", "F:7,1"} << Writes{{0x00, 0x70, 0xD5, 0x4A}} << "7100.00";
    // 1811103 is 0x1BA29F; one lost step would change the first data byte to 0x9E.
    QTest::newRow("18111,03 kHz is sent exactly")
        << QStringList{"B:18", "F:18111,03"} << Writes{{0x00, 0x9F, 0xA2, 0x5B}} << "18111.03";
    // "x" begins no item in the unit box, so the entry is taken as a ready frequency word.
    QTest::newRow("no unit: 184000 steps of 10 Hz")
        << QStringList{"U:x", "F:184000"} << Writes{{0x00, 0xC0, 0xCE, 0x42}} << "1840.00";
}

void CommandsTest::sequencesOnTheWire()
{
    QFETCH(QStringList, steps);
    QFETCH(Writes, expected);
    QFETCH(QString, echo);
    for (const QString &step : steps) {
        // For "K" there is nothing after position 2, so the argument is empty and unused.
        const QString arg = step.mid(2);
        if (step == "K")
            f->form->Button2->click();
        else if (step.startsWith("F:"))
            f->setFrequency(arg);
        else if (step.startsWith("S:"))
            FormFixture::type(f->form->ComboBox2, arg);
        else if (step.startsWith("B:"))
            FormFixture::type(f->form->ComboBox1, arg);
        else if (step.startsWith("U:"))
            FormFixture::type(f->form->ComboBox3, arg);
    }
    // The complete list is compared, so an extra report fails the row just as a missing one does.
    QCOMPARE(tx->writes(), expected);
    QCOMPARE(f->form->Edit2->text(), echo);
    QVERIFY(f->boxes.empty());
    // Each Keying toggles, so the final state is the parity of the clicks. The count matches whole
    // steps equal to "K", not steps that contain the letter.
    QCOMPARE(KeyingOn, uint8_t(steps.count("K") % 2));
}

void CommandsTest::refusalFallsBackToTheReportedFrequency_data()
{
    QTest::addColumn<QString>("band");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("status"); // reported before the command, if any
    QTest::addColumn<QString>("message");
    QTest::addColumn<Bytes>("sent");

    const QString low = "Frequency out of range. Set frequency between 1840 and 2000 kHz";
    // With nothing reported yet the fallback is word 0. The refusal still sends a report, with the
    // sideband bit taken from the box.
    QTest::newRow("below the band, nothing reported yet")
        << "1"
        << "1839,99" << QByteArray() << low << Bytes{0x00, 0x00, 0x00, 0x40};
    // The fallback is the reported 7100 kHz, although it lies outside the selected band: the band
    // limits apply to the entry, not to what the device reported.
    QTest::newRow("above the band, after a report")
        << "1"
        << "2000,01" << QByteArray("\x70\xD5\x0A", 3) << low << Bytes{0x00, 0x70, 0xD5, 0x4A};
    QTest::newRow("between the two 21 MHz windows")
        << "21"
        << "21130" << QByteArray()
        << "Frequency out of range. Set frequency between 21110 and 21120 kHz or between 21151 and 21450 kHz"
        << Bytes{0x00, 0x00, 0x00, 0x40};
    QTest::newRow("28 MHz names its real upper end")
        << "28"
        << "29300,01" << QByteArray() << "Frequency out of range. Set frequency between 28300 and 29300 kHz"
        << Bytes{0x00, 0x00, 0x00, 0x40};
    QTest::newRow("negative") << "1"
                              << "-1840" << QByteArray() << low << Bytes{0x00, 0x00, 0x00, 0x40};
    QTest::newRow("no band selected") << "9"
                                      << "1840" << QByteArray("\xC0\xCE\x02", 3) << "Set frequency band."
                                      << Bytes{0x00, 0xC0, 0xCE, 0x42};
    // The missing band is noticed before the size of the number, so this gives the operator
    // message and not the overflow error.
    QTest::newRow("no band selected, no overflow check")
        << "9"
        << "1E39" << QByteArray() << "Set frequency band." << Bytes{0x00, 0x00, 0x00, 0x40};
}

void CommandsTest::refusalFallsBackToTheReportedFrequency()
{
    QFETCH(QString, band);
    QFETCH(QString, entry);
    QFETCH(QByteArray, status);
    QFETCH(QString, message);
    QFETCH(Bytes, sent);
    FormFixture::type(f->form->ComboBox1, band);
    if (!status.isEmpty()) {
        tx->sendInputReport(Bytes(status.begin(), status.end()));
        // The report has to be handled before the command runs, or the fallback would still be 0.
        // Edit2 starts empty, so any text in it marks that point.
        QTRY_VERIFY(!f->form->Edit2->text().isEmpty());
    }
    f->setFrequency(entry);
    // Checked before boxes[0] is read; on an empty list the failed comparison leaves the function
    // first.
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].kind, Application::BoxRequest::OperatorMessage);
    QCOMPARE(f->boxes[0].text, message);
    QCOMPARE(f->boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(tx->writes(), Writes{sent});
    // Rebuilds the word from the expected bytes, with 0x3F removing the keying and sideband bits.
    // For 0x70, 0xD5, 0x4A that is 0x0AD570 = 710000, and the display must show the fallback as
    // 7100.00, not the refused entry.
    const uint32_t word = sent[1] | (sent[2] << 8) | ((sent[3] & 0x3F) << 16);
    QCOMPARE(f->form->Edit2->text(), FormatKHz(word));
}

void CommandsTest::reportArrivingWhileTheMessageIsOpen()
{
    // Runs while the refusal message is open. The fallback frequency must be read after the box
    // closes, otherwise word 0 would be sent. A failed check in here leaves just the lambda, so
    // the checks after the command still run.
    f->whileBoxOpen = [&] {
        tx->sendInputReport({0x70, 0xD5, 0x0A});
        QTRY_COMPARE(f->form->Edit2->text(), QStringLiteral("7100.00"));
    };
    f->setFrequency("1000");
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(tx->writes(), (Writes{{0x00, 0x70, 0xD5, 0x4A}}));
    QCOMPARE(f->form->Edit2->text(), QStringLiteral("7100.00"));
}

void CommandsTest::transmitterPulledOutWhileTheMessageIsOpen()
{
    tx->sendInputReport({0xC0, 0xCE, 0x82});
    QTRY_COMPARE(ReportedFrequency, 184000u);
    // The device disappears between the refusal and the sending of the fallback.
    f->whileBoxOpen = [&] {
        f->backend.pullOut(*tx);
        QTRY_COMPARE(f->status(), QStringLiteral("USB not connected"));
    };
    f->setFrequency("1000");
    QVERIFY(tx->writes().empty());
    QCOMPARE(f->form->Edit2->text(), QStringLiteral("1840.00"));
    // The fallback was still put into the shared report, 1840 kHz with the USB bit, although no
    // device was there to receive it.
    QCOMPARE(ControlReport, (ControlReportBytes{0x00, 0xC0, 0xCE, 0x42}));
}

void CommandsTest::entriesThatEndWithAnError_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("message");
    QTest::newRow("letters") << "abc"
                             << "'abc' is not a valid floating point value.";
    QTest::newRow("empty") << ""
                           << "'' is not a valid floating point value.";
    QTest::newRow("sign alone") << "+"
                                << "'+' is not a valid floating point value.";
    QTest::newRow("overflow") << "1E39"
                              << "Floating point overflow.";
    // 1E37 kHz fits in a float as typed but not after the scaling by 100.
    QTest::newRow("scaled overflow") << "1E37"
                                     << "Floating point overflow.";
}

void CommandsTest::entriesThatEndWithAnError()
{
    QFETCH(QString, entry);
    QFETCH(QString, message);
    // Gives the display a known text, so the check at the end can tell that the failed entry did
    // not overwrite it.
    tx->sendInputReport({0xC0, 0xCE, 0x82});
    QTRY_COMPARE(f->form->Edit2->text(), QStringLiteral("1840.00"));
    f->setFrequency(entry);
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].kind, Application::BoxRequest::ErrorBox);
    QCOMPARE(f->boxes[0].text, message);
    QCOMPARE(f->boxes[0].title, Application::Title());
    // Unlike a refused frequency, an entry that raises an error ends the command at once: no
    // fallback is sent and the shared report stays all zero.
    QVERIFY(tx->writes().empty());
    QCOMPARE(f->form->Edit2->text(), QStringLiteral("1840.00"));
    QCOMPARE(ControlReport, ControlReportBytes{});
}

void CommandsTest::keyingWithoutATransmitter()
{
    f->backend.pullOut(*tx);
    QTRY_COMPARE(f->status(), QStringLiteral("USB not connected"));
    // Replaces the expected text first, so finding it again proves that the handler wrote it and
    // that it is not left over from the removal.
    f->form->StatusBar1->setSimpleText("something else");
    f->form->Button2Click(f->form.get()); // the button itself is disabled now
    QCOMPARE(f->status(), QStringLiteral("USB not connected"));
    // With no device the click must not toggle keying, or the next transmitter would start from a
    // state the operator never saw.
    QCOMPARE(KeyingOn, uint8_t(0));
    QCOMPARE(ControlReport, ControlReportBytes{});
}

void CommandsTest::sidebandBoxWithNoItemSelected()
{
    FormFixture::type(f->form->ComboBox2, "U");
    FormFixture::type(f->form->ComboBox2, "x"); // begins no item: sent again, bit unchanged
    QCOMPARE(f->form->ComboBox2->ItemIndex(), -1);
    QCOMPARE(tx->writes(), (Writes{{0x00, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0x40}}));
    // The two commands treat a missing selection differently. A sideband change leaves the bit as
    // it was, while a frequency command takes it from the box, so 0x42 becomes 0x02 here.
    f->setFrequency("1840"); // no item: the bit goes out clear
    QCOMPARE(tx->writes().back(), (Bytes{0x00, 0xC0, 0xCE, 0x02}));
}

void CommandsTest::statusDisplay_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("onAir");
    QTest::addColumn<uint32_t>("word");
    QTest::newRow("zero") << Bytes{0x00, 0x00, 0x00} << "0.00"
                          << "" << 0u;
    QTest::newRow("on air") << Bytes{0xC0, 0xCE, 0x82} << "1840.00"
                            << "ON AIR" << 184000u;
    QTest::newRow("bit 6 means nothing") << Bytes{0xC0, 0xCE, 0x42} << "1840.00"
                                         << "" << 184000u;
    // Masking the last byte with 0x3F leaves a 22-bit word, at most 4194303, which shows as
    // 41943.03 with the on-air flag kept apart.
    QTest::newRow("all ones") << Bytes{0xFF, 0xFF, 0xFF} << "41943.03"
                              << "ON AIR" << 4194303u;
    QTest::newRow("all ones, off the air") << Bytes{0xFF, 0xFF, 0x7F} << "41943.03"
                                           << "" << 4194303u;
    // Small words need a padded fraction: 1 is 0.01 and 10 is 0.10, not 0.1.
    QTest::newRow("one step") << Bytes{0x01, 0x00, 0x00} << "0.01"
                              << "" << 1u;
    QTest::newRow("ten steps") << Bytes{0x0A, 0x00, 0x00} << "0.10"
                               << "" << 10u;
    // Bytes after the third are ignored, so a device may send longer reports.
    QTest::newRow("longer report") << Bytes{0x70, 0xD5, 0x8A, 0xFF, 0xFF} << "7100.00"
                                   << "ON AIR" << 710000u;
}

void CommandsTest::statusDisplay()
{
    QFETCH(Bytes, data);
    QFETCH(QString, frequency);
    QFETCH(QString, onAir);
    QFETCH(uint32_t, word);
    // Makes an off-air row prove that the field is cleared, since an untouched field would still
    // say "marker".
    f->form->Edit4->setText("marker");
    tx->sendInputReport(data);
    QTRY_COMPARE(f->form->Edit2->text(), frequency);
    QCOMPARE(f->form->Edit4->text(), onAir);
    QCOMPARE(ReportedFrequency, word);

    // Reports shorter than three bytes change nothing; the next full one is shown.
    tx->sendInputReport({0x12, 0x34});
    // Reports are handled in order, so once this one shows as 1.00 (0x64 is 100 steps) the short
    // one before it has been passed over.
    tx->sendInputReport({0x64, 0x00, 0x00});
    QTRY_COMPARE(f->form->Edit2->text(), QStringLiteral("1.00"));
    QCOMPARE(ReportedFrequency, 100u);
}

// Typing and clicking need real widgets, so the full application is used.
QTEST_MAIN(CommandsTest)
#include "test_commands.moc"
