/*
 * Lays out a frameless splash window with a title, the version and a status line; showing it,
 * changing its labels and closing it are left to the caller.
 */
#include "core/widgets/splash.h"
#include "core/config.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pkq {

TfrmSplash::TfrmSplash(QWidget *parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("CorvinaPkQ"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    auto *title = new QLabel(QStringLiteral("Corvina Packed Query"), this);
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 8);
    f.setBold(true);
    title->setFont(f);
    m_version = new QLabel(QStringLiteral("Packed v.") + tmGetApplicationVersion(), this);
    m_version->setObjectName(QStringLiteral("lblVersion"));
    m_status = new QLabel(QStringLiteral("..avvio.."), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    layout->addWidget(title);
    layout->addWidget(m_version);
    layout->addWidget(m_status);
    setStyleSheet(QStringLiteral("QWidget#frmSplash { background: #1f3b57; } QLabel { color: white; }"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the white text would stand on the default background.
    setAttribute(Qt::WA_StyledBackground);
    resize(420, 160);
}

} // namespace pkq
