#pragma once
// The confirmation box of a command (TfrmCommitBox, "RUN Confirmation"): the statement in an
// editable editor with word wrap and its menu "Copia", "Incolla", "Pulisce"; a read-only message
// below it; "OK" confirms, "Annulla" or closing the window does not.
#include "core/interaction.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QMenu;
class QAction;

namespace pkq {

class TfrmCommitBox : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCommitBox(QWidget *parent = nullptr);

    // Inputs: the statement and the message (after the fixed opening text).
    void setStatement(const QString &srcRUNSqlExecute);
    void setMessage(const QString &srcMessageExecute);
    // Outputs: the editor's text and whether "OK" was pressed.
    QString srcRUNSqlExecute() const;
    bool srcSelected = false;

    QPlainTextEdit *edtSql;
    QPlainTextEdit *memMessage;
    QPushButton *btnOk;
    QPushButton *btnCancel;
    QMenu *mnuSql;
    QAction *selCopy;  // "Copia"
    QAction *selPaste; // "Incolla"
    QAction *selClear; // "Pulisce"

    // The memo's initial text.
    static QString initialMessage() { return QStringLiteral("Il numero di record coinvolti è :"); }
};

// The box shown for a request: fills it, runs it modally, gives back srcSelected and the text.
bool tmShowCommitBox(QWidget *parent, CommitRequest &request);

} // namespace pkq
