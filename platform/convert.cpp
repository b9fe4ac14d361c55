// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/convert.h"

#include "platform/exceptions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <optional>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>

#include <windows.h>
#endif

namespace {

// An exponent beyond this changes nothing that matters: the value is then far outside the
// single-precision range, or far below a tenth of a hertz. Clamping keeps every sum of
// exponents well inside 64 bits.
constexpr int64_t kExponentLimit = 1'000'000'000'000'000;

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

[[noreturn]] void Invalid(const QString &text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

// The separator after a change of the locale has been announced.
//
// Windows: the user's regional settings. Qt's system locale asks Windows for the separator
// every time, so an edited separator shows at once (a change of the whole locale only in the
// next process); the environment plays no part.
//
// Linux: Qt's system locale takes its number format from LC_ALL, LC_NUMERIC or LANG (the
// first one set wins) once per process, and Qt 6 offers no public way to make it look again.
// So the locale those variables name is looked up here directly: that is what
// QLocale::system() would report had it read them afresh.
QString ChangedDecimalPoint()
{
#ifdef Q_OS_WIN
    return QLocale::system().decimalPoint();
#else
    for (const char *variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const QByteArray name = qgetenv(variable);
        if (!name.isEmpty())
            return QLocale(QString::fromLatin1(name)).decimalPoint();
    }
    return QLocale::c().decimalPoint();
#endif
}

QChar SingleCharacterOrPoint(const QString &separator)
{
    return separator.size() == 1 ? separator.front() : QChar(u'.');
}

// Holds the separator for the application's lifetime and forgets it when the application
// object receives QEvent::LocaleChange. On Windows, a change of the regional settings comes
// to every top-level window as WM_SETTINGCHANGE for "intl", and Qt's windows platform plugin
// makes no QEvent::LocaleChange of it: the message itself makes the separator be read again.
class SeparatorCache : public QObject
#ifdef Q_OS_WIN
    ,
                       public QAbstractNativeEventFilter
#endif
{
public:
    explicit SeparatorCache(QCoreApplication *app) : QObject(app)
    {
        app->installEventFilter(this);
#ifdef Q_OS_WIN
        app->installNativeEventFilter(this);
#endif
    }

    QChar Get()
    {
        if (!m_separator)
            m_separator = SingleCharacterOrPoint(m_localeChanged ? ChangedDecimalPoint()
                                                                 : QLocale::system().decimalPoint());
        return *m_separator;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LocaleChange && watched == parent())
            Forget();
        return false;
    }

#ifdef Q_OS_WIN
    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        // Other areas (a policy, the colours) name themselves, or nothing, in lParam.
        if (msg->message == WM_SETTINGCHANGE && msg->lParam
            && lstrcmpiW(reinterpret_cast<const wchar_t *>(msg->lParam), L"intl") == 0)
            Forget();
        return false; // Qt and the window handle the message as ever
    }
#endif

private:
    void Forget()
    {
        m_separator.reset();
        m_localeChanged = true;
    }

    std::optional<QChar> m_separator;
    bool m_localeChanged = false;
};

} // namespace

DecimalNumber TextToDecimal(const QString &text, QChar separator)
{
    const qsizetype end = text.size();
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < end && text[i] == u' ')
            ++i;
    };
    const auto readSign = [&] {
        const bool negative = i < end && text[i] == u'-';
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        return negative;
    };

    skipSpaces();
    const bool negative = readSign();

    std::string digits;
    int64_t exponent = 0;
    bool haveMantissa = false;
    for (; i < end && IsDigit(text[i]); ++i) {
        digits += char(text[i].unicode());
        haveMantissa = true;
    }
    if (i < end && text[i] == separator) {
        haveMantissa = true;
        for (++i; i < end && IsDigit(text[i]); ++i) {
            digits += char(text[i].unicode());
            --exponent;
        }
    }
    if (!haveMantissa)
        Invalid(text);

    if (i < end && (text[i] == u'E' || text[i] == u'e')) {
        ++i;
        const bool negativeExponent = readSign();
        if (i == end || !IsDigit(text[i]))
            Invalid(text);
        int64_t written = 0;
        for (; i < end && IsDigit(text[i]); ++i)
            written = std::min(written * 10 + (text[i].unicode() - u'0'), kExponentLimit);
        exponent += negativeExponent ? -written : written;
    }

    skipSpaces();
    if (i != end)
        Invalid(text);

    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return {};
    const auto last = digits.find_last_not_of('0');
    DecimalNumber number;
    number.negative = negative;
    number.digits = digits.substr(first, last - first + 1);
    number.exponent = exponent + int64_t(digits.size() - 1 - last);
    return number;
}

QChar DecimalSeparator()
{
    // Without an application object nothing can announce a change, so nothing is kept.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return SingleCharacterOrPoint(QLocale::system().decimalPoint());

    static QPointer<SeparatorCache> cache;
    if (!cache)
        cache = new SeparatorCache(app);
    return cache->Get();
}
