#pragma once
// User profile settings: the profile record of the local store's table CRVN_GEN_USRCFG and the
// effective profile of a run (the two switches that act: dynamic masking, access-plan examination).
#include <QString>

namespace pkq {

struct ProfileSettings;

// The switches of the current connection. cnnFL_MSK_DAT_DIN: dynamic masking in force (a copy of
// the installation's masking switch usrKinAbiModMasked); cnnFL_VIS_EXP_SQL: the access plan of a
// SELECT is examined before it runs, only on Db2 for z/OS.
struct EffectiveProfile {
    QString cnnFL_MSK_DAT_DIN = QStringLiteral("N");
    QString cnnFL_VIS_EXP_SQL = QStringLiteral("N");
};

// The effective profile of a packed-query run on qmDriverId / qmOpSystem (upper case, as the
// connection fields hold them).
EffectiveProfile tmEffectiveProfile(const ProfileSettings &qmProfile, const QString &qmDriverId,
                                    const QString &qmOpSystem);

} // namespace pkq
