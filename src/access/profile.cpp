// User profile settings.
#include "access/profile.h"
#include "core/session.h"

namespace pkq {

// The result is built from the arguments alone, so it must be computed again when the profile or
// the connection changes.
EffectiveProfile tmEffectiveProfile(const ProfileSettings &qmProfile, const QString &qmDriverId,
                                    const QString &qmOpSystem)
{
    const auto flag = [](bool on) { return on ? QStringLiteral("Y") : QStringLiteral("N"); };
    EffectiveProfile p;
    p.cnnFL_MSK_DAT_DIN = flag(qmProfile.usrKinAbiModMasked == QLatin1String("Y"));
    // Comparisons are case-sensitive: db2 with ZOS gives N.
    p.cnnFL_VIS_EXP_SQL = flag(qmDriverId == QLatin1String("DB2") && qmOpSystem == QLatin1String("ZOS"));
    return p;
}

} // namespace pkq
