// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>

// The exception family that the error box knows how to show. Anything else that is
// thrown out of an event handler is shown as an empty error box.
class Exception {
public:
    explicit Exception(QString message = {}) : m_message(std::move(message)) {}
    virtual ~Exception() = default;
    const QString &Message() const { return m_message; }

private:
    QString m_message;
};

// Text that is not a number in the accepted form.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A value beyond the single-precision range.
class EOverflow : public Exception {
public:
    using Exception::Exception;
};
