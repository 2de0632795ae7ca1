#pragma once
// Errors of the system: an exception that carries the Italian message shown to the user.
#include <QString>
#include <stdexcept>

namespace pkq {

class PkqError : public std::runtime_error {
public:
    explicit PkqError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Restores the normal cursor through the user-interaction interface, then raises.
[[noreturn]] void tmRaiseErrorMessage(const QString &message);

// Text of any exception, as it reaches the user.
QString errorText(const std::exception &e);

} // namespace pkq
