// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/convert.h"
#include "platform/exceptions.h"

#include <QtTest>
#include <array>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Table texts write the locale's decimal separator as '#' and the other usual one as '~', so
// the same table holds under a comma and under a point.
QString Spelled(QString text)
{
    const QChar separator = DecimalSeparator();
    // The two replacements cannot disturb each other, as neither result contains a placeholder.
    // Under a comma "1~840#00" becomes "1.840,00", under a point "1,840.00".
    return text.replace(u'#', separator).replace(u'~', separator == u',' ? u'.' : u',');
}

// Adds a row for text that must convert. The value is the digits times ten to the exponent, with
// no zeros at either end of the digits, so 1840,00 is expected as "184" and 1.
void Accepted(const char *name, const QString &text, bool negative, const char *digits, qint64 exponent)
{
    QTest::newRow(name) << text << true << negative << QString::fromLatin1(digits) << exponent;
}

// Zero has a single form: no digits, exponent 0 and no minus sign, whatever sign or exponent was
// typed.
void Zero(const char *name, const QString &text)
{
    Accepted(name, text, false, "", 0);
}

// The last three columns are placeholders to fill the row; for invalid text the test looks at the
// error message and not at them.
void Refused(const char *name, const QString &text)
{
    QTest::newRow(name) << text << false << false << QString() << qint64(0);
}

// Puts the locale variables back and announces it, whatever way a test leaves.
class LocaleEnvironment {
public:
    LocaleEnvironment()
    {
        // A variable that is not set is saved as an empty value, which Set() turns back into
        // unset.
        for (size_t i = 0; i < kNames.size(); ++i)
            m_saved[i] = qgetenv(kNames[i]);
    }
    ~LocaleEnvironment()
    {
        for (size_t i = 0; i < kNames.size(); ++i)
            Set(kNames[i], m_saved[i]);
        // Comes after all the variables are back, so the separator is read again from the restored
        // values and later tests are not affected.
        Announce();
    }
    // An empty value unsets the variable.
    static void Set(const char *name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static void Announce()
    {
        QEvent change(QEvent::LocaleChange);
        // sendEvent delivers before it returns, so the new separator can be checked on the next
        // line without an event loop.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    }

private:
    // The variables a test may change; one left out of this list would not be restored. It has to
    // stand before m_saved, whose size is taken from it.
    static constexpr std::array kNames{"LC_ALL", "LC_NUMERIC", "LANG"};
    std::array<QByteArray, kNames.size()> m_saved;
};

} // namespace

// Checks the conversion of typed text to an exact decimal number and the decimal separator it
// depends on. Table texts are spelled for the current locale and then converted, and each row
// expects either a normalised number or an error that quotes the text. The separator is held until
// a locale change is announced, so the later tests change the environment or regional settings,
// check that nothing moves, announce the change and check again. Their guards restore and announce
// the old settings for the tests that follow.
class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void separatorOfStartingLocale()
    {
        // Covers the value read at program start, so the result depends on how the test was
        // launched. Under other settings it is skipped, since the right separator is then not
        // known here.
        const QByteArray locale = qgetenv("LC_ALL");
        if (locale == "de_DE.UTF-8")
            QCOMPARE(DecimalSeparator(), QChar(u','));
        else if (locale == "en_US.UTF-8")
            QCOMPARE(DecimalSeparator(), QChar(u'.'));
        else
            QSKIP("run with LC_ALL=de_DE.UTF-8 or LC_ALL=en_US.UTF-8");
    }

    void conversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("negative");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<qint64>("exponent");

        Accepted("initial entry", "1840#00", false, "184", 1);
        Accepted("whole number", "7100", false, "71", 2);
        Accepted("space on each side", " 7100 ", false, "71", 2);
        Accepted("many spaces", "   7100   ", false, "71", 2);
        Accepted("plus sign", "+7100", false, "71", 2);
        Accepted("minus sign", "-1840", true, "184", 1);
        Accepted("exponent", "1#84E3", false, "184", 1);
        Accepted("lower-case signed exponent", "1#84e+3", false, "184", 1);
        // The exponent and the removed zeros are added up: 184000 is 184 with exponent 3, and E-2
        // leaves 1. In the same way "7100#E2" below is 71 with 2 + 2 = 4.
        Accepted("negative exponent", "184000E-2", false, "184", 1);
        Accepted("exponent with leading zeros", "1E0005", false, "1", 5);
        Accepted("trailing separator", "7100#", false, "71", 2);
        Accepted("trailing separator and exponent", "7100#E2", false, "71", 4);
        Accepted("leading separator", "#5", false, "5", -1);
        Accepted("leading zeros", "00184", false, "184", 0);
        // Leading zeros go and trailing zeros of the fraction go too, leaving 1 with exponent -3.
        Accepted("small fraction", "0#00100", false, "1", -3);
        Accepted("half step", "1840#005", false, "1840005", -3);
        Accepted("two decimals", "18111#03", false, "1811103", -2);
        // No rounding takes place: all 31 digits are kept, so a later limit check can work on the
        // exact value.
        Accepted("more digits than any float holds", "123456789012345678901234567890#5", false,
                 "1234567890123456789012345678905", -1);
        Accepted("everything at once", "  -0#5e-1  ", true, "5", -2);
        Accepted("huge exponent", "1E99999999", false, "1", 99999999);
        Accepted("tiny exponent", "1E-99999999", false, "1", -99999999);
        // A separator with no digit on either side still counts as a number, while a bare sign or
        // an empty text, further down, does not.
        Zero("lone separator", "#");
        Zero("signed lone separator", "-#");
        Zero("lone separator with exponent", "#e5");
        Zero("zeros", "000#000");
        Zero("zero with huge exponent", "0E99999999");

        Refused("empty", "");
        Refused("spaces only", "   ");
        Refused("letters", "abc");
        Refused("plus only", "+");
        Refused("minus only", "-");
        Refused("space after sign", "+ 7100");
        Refused("two signs", "+-1");
        // Grouping is not understood, so the other separator is an error and is never skipped or
        // read as a decimal mark.
        Refused("thousands separator", "1~840#00");
        Refused("other separator", "1840~00");
        Refused("two separators", "1840#00#");
        Refused("inner space", "7 100");
        // Only plain spaces are dropped at the ends; a tab or a no-break space makes the text
        // invalid.
        Refused("leading tab", "\t7100");
        Refused("trailing tab", "7100\t");
        Refused("no-break space", QStringLiteral("\u00A07100"));
        Refused("exponent alone", "E3");
        Refused("separator and empty exponent", "#E");
        Refused("exponent without digits", "1E");
        Refused("exponent sign without digits", "1E+");
        Refused("space in exponent", "1e 3");
        Refused("second exponent", "1E2E3");
        Refused("fraction in exponent", "1E2#5");
        Refused("unit after number", "1840kHz");
        Refused("hexadecimal", "0x10");
        Refused("infinity", "INF");
        // Digits of other scripts are refused, although Unicode classes them as decimal digits.
        Refused("Arabic-Indic digits", QStringLiteral("\u0661\u0668\u0664\u0660"));
        Refused("fullwidth digits", QStringLiteral("\uFF11\uFF18\uFF14\uFF10"));
    }

    void conversion()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // Done before the conversion and kept in the same variable, because the error message must
        // quote the text exactly as it was passed in, spaces included.
        text = Spelled(text);
        try {
            const DecimalNumber number = TextToDecimal(text, DecimalSeparator());
            if (!valid)
                QFAIL(qPrintable(QStringLiteral("'%1' was accepted").arg(text)));
            QTEST(number.negative, "negative");
            QTEST(QString::fromStdString(number.digits), "digits");
            QTEST(qint64(number.exponent), "exponent");
        } catch (const EConvertError &error) {
            if (valid)
                QFAIL(qPrintable(error.Message()));
            QCOMPARE(error.Message(), QStringLiteral("'%1' is not a valid floating point value").arg(text));
        }
    }

    void separatorReadAgainOnLocaleChange_data()
    {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcNumeric");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QChar>("separator");

        QTest::newRow("LC_ALL comma") << QByteArray("de_DE.UTF-8") << QByteArray() << QByteArray() << QChar(u',');
        QTest::newRow("LC_ALL point") << QByteArray("en_US.UTF-8") << QByteArray() << QByteArray() << QChar(u'.');
        // The rows from here to the LANG one fix the precedence: LC_ALL wins over LC_NUMERIC,
        // which wins over LANG.
        QTest::newRow("LC_ALL over LC_NUMERIC")
            << QByteArray("en_US.UTF-8") << QByteArray("de_DE.UTF-8") << QByteArray() << QChar(u'.');
        QTest::newRow("LC_NUMERIC over LANG")
            << QByteArray() << QByteArray("de_DE.UTF-8") << QByteArray("en_US.UTF-8") << QChar(u',');
        QTest::newRow("LANG alone") << QByteArray() << QByteArray() << QByteArray("fr_FR.UTF-8") << QChar(u',');
        // LC_ALL set to C still hides the German LANG, so the result is a point.
        QTest::newRow("C locale") << QByteArray("C") << QByteArray() << QByteArray("de_DE") << QChar(u'.');
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << QChar(u'.');
        // The separator need not be a comma or a point; U+066B has to come through as it is.
        QTest::newRow("non-ASCII separator")
            << QByteArray("ar_EG.UTF-8") << QByteArray() << QByteArray() << QChar(u'\u066B');
    }

    void separatorReadAgainOnLocaleChange()
    {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcNumeric);
        QFETCH(QByteArray, lang);
        QFETCH(QChar, separator);
#ifdef Q_OS_WIN
        QSKIP("Windows takes the separator from the regional settings, not from these variables");
#endif

        const QChar before = DecimalSeparator();
        // Must exist before the first Set(), so that it saves the untouched values. Being a local
        // object, it also restores them when a failed comparison leaves the function early.
        const LocaleEnvironment restore;
        LocaleEnvironment::Set("LC_ALL", lcAll);
        LocaleEnvironment::Set("LC_NUMERIC", lcNumeric);
        LocaleEnvironment::Set("LANG", lang);
        QCOMPARE(DecimalSeparator(), before); // kept until the change is announced
        LocaleEnvironment::Announce();
        QCOMPARE(DecimalSeparator(), separator);
    }

#ifdef Q_OS_WIN
    // The user's regional settings decide, also after an announced change; the locale
    // variables are not looked at. The setting is put back afterwards.
    void separatorFollowsTheRegionalSettings()
    {
        wchar_t saved[8] = {};
        // A return of 0 means failure; the check also makes sure that there is a setting to put
        // back.
        QVERIFY(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved, 8) > 0);
        const QChar before = DecimalSeparator();
        QCOMPARE(before, QChar(saved[0]));

        // Declared before putBack on purpose. Locals are destroyed in reverse order, so the
        // regional setting is put back first and the announcement from this object then reads the
        // restored one.
        const LocaleEnvironment restore;
        struct PutBack {
            const wchar_t *separator;
            ~PutBack() { SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator); }
        } putBack{saved};
        // Picks a locale with the opposite separator, so a program that followed the variables
        // would be caught.
        LocaleEnvironment::Set("LC_ALL", before == u',' ? "en_US.UTF-8" : "de_DE.UTF-8");
        // An apostrophe matches neither of the two locales named above, so finding it later can
        // come only from the regional settings.
        QVERIFY(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, L"'"));
        QCOMPARE(DecimalSeparator(), before); // kept until the change is announced
        LocaleEnvironment::Announce();
        QCOMPARE(DecimalSeparator(), QChar(u'\''));
    }
#endif
};

// A core application is enough, but one is needed: the locale change is sent to its instance.
QTEST_GUILESS_MAIN(TestConvert)
#include "test_convert.moc"
