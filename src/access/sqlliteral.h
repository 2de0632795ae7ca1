#pragma once
// The values the access-control statements compare with (user names, levels, drivers): between
// single quotes, a quote inside doubled, so that a name typed in the credentials dialog stays one
// value of the statement whatever it holds.
#include <QString>

namespace pkq {

inline QString accessLiteral(QString value)
{
    value.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace pkq
