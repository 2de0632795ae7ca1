#pragma once
// The fixed format settings every parameter value and literal uses, whatever the region.
#include <QChar>
#include <QString>

namespace pkq {

struct FormatSettings {
    QChar decimalSeparator = QLatin1Char(',');
    QChar thousandSeparator = QLatin1Char('.');
    QChar dateSeparator = QLatin1Char('.');
    QString shortDateFormat = QStringLiteral("dd.mm.yyyy");
    QChar timeSeparator = QLatin1Char(':');
    QString shortTimeFormat = QStringLiteral("hh:mm");
    QString longTimeFormat = QStringLiteral("hh:mm:ss");
};

inline const FormatSettings &zptFormatLocalSettings()
{
    static const FormatSettings settings;
    return settings;
}

} // namespace pkq
