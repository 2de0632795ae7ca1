#pragma once
#include <QWidget>

class QLabel;

namespace pkq {

// The splash window: "Packed v." + version, then "..avvio..".
class TfrmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSplash(QWidget *parent = nullptr);
    QLabel *versionLabel() const { return m_version; }
    QLabel *statusLabel() const { return m_status; }

private:
    QLabel *m_version;
    QLabel *m_status;
};

} // namespace pkq
