#pragma once
// The text window: a long text in an SQL editor, with a first button given by the caller
// ("Copia": the whole text to the clipboard) and "Uscita".
#include <QDialog>

class QsciScintilla;
class QPushButton;

namespace pkq {

class TfrmInfomessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInfomessage(QWidget *parent = nullptr);

    // Caller's fields, applied when the window is shown.
    QString srcInfoCaption = QStringLiteral("Message Information");
    QString srcMessageExecute;
    QString srcBtnCaption = QStringLiteral("Copia");
    bool srcBtnOk = false;

    QsciScintilla *edtMessage;
    QPushButton *btnExecute;
    QPushButton *btnExit;

    // Opens the window modally over parent with the caption, text and "Copia".
    static void showText(QWidget *parent, const QString &caption, const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void btnExecuteClick();
};

} // namespace pkq
