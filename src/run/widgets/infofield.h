#pragma once
// The field detail window (TfrmInfoField, "Informazioni di dettaglio attributo") and its facts
// window (TfrmInfoFieldDett): one value of the result grid in full. Pictures are shown, PDF and RTF
// written to a file and opened with the desktop's opener, Office documents and Base64 texts opened
// after the user picks their type; text values are converted for viewing, saved, exported; in
// edit state a new value, a loaded file or Null is handed back to the grid as a FieldDetailOutcome.
// Everything the window decides comes from FieldDetail (run/fielddetail.h).
#include "run/fielddetail.h"

#include <QDialog>
#include <QImage>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace pkq {

// What the caller tells about the field beside its value (the grid passes empty texts and -1).
struct InfoFieldContext {
    QString srcTableName;
    QString srcDataDefinition;
    QString srcDriverId;
    qint64 srcBlobLength = -1; // -1: not given, the large object's own size is shown
    int fieldSize = 0;         // the field's length in characters
    bool editState = false;    // the row is being edited (srcEditState)
    bool insertState = false;  // ... or inserted
};

class TfrmInfoField : public QDialog {
    Q_OBJECT
public:
    // displayText: a plain value as the grid shows it.
    TfrmInfoField(const FieldValueSource &source, const QString &displayText, const InfoFieldContext &context,
                  QWidget *parent = nullptr);
    ~TfrmInfoField() override;

    const FieldDetail &detail() const { return m_detail; }
    // What the grid applies once the window closes (Unchanged unless confirmed in edit state).
    const FieldDetailOutcome &outcome() const { return m_outcome; }
    bool expConfirmUpdate() const { return m_confirmed; }

    // The file dialogs: asked with a caption, a filter and whether a file is written; the chosen
    // name or empty. The desktop's dialogs unless replaced.
    std::function<QString(const QString &caption, const QString &filter, bool save)> askFileName;

    // -- controls
    QTabWidget *pgcInfo;
    QWidget *tabContent;      // "Comtenuto"
    QWidget *tabDocument;     // "Visualizza Documento"
    QPlainTextEdit *memInfo;  // the editor
    QComboBox *cmbView;       // the views
    QScrollArea *scrImage;
    QLabel *imgField;         // the picture
    QLabel *panDocument;      // messages of the document tab
    QWidget *panDocType;      // the Office type chooser
    QComboBox *cmbDocType;    // "  Tipologia Documento MS Office "
    QLineEdit *edtDocExt;     // "Estensione documento"
    QPushButton *btnDocOK;    // "Conferma" of the chooser
    QPushButton *btnOK;       // "Copia" / "Conferma"
    QPushButton *btnExit;     // "Uscita"
    QPushButton *btnInfo;     // "Info dettaglio"
    QPushButton *btnSave;     // "Salva"
    QPushButton *btnExport;   // "Esporta"
    QPushButton *btnImport;   // "Importa"
    QLabel *stsMode;          // "Visualizzazione", "Modifica", "Inserimento"
    QLabel *stsNull;          // "NULL" when the value is Null

    // The picture shown (null when none), and whether it is drawn stretched.
    const QImage &picture() const { return m_picture; }
    bool isStretched() const { return m_stretched; }
    void setStretched(bool stretched);
    // The document written for the desktop's opener (empty: none yet).
    const QString &srcBlobFileName() const { return m_documentFile; }
    // The file loaded by "Importa" (empty: none) and its size.
    const QString &loadedFileName() const { return m_loadedFile; }
    qint64 srcBlobLengthNew() const { return m_loadedSize; }

    void btnOKClick();
    void btnInfoClick();
    void btnSaveClick();
    void btnExportClick();
    void btnImportClick();
    void btnDocOKClick();
    void cmbViewChange(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPicture(const QByteArray &bytes, ContentKind kind);
    void showNoPicture();
    // The document tab when chosen: PDF and RTF written and opened, the chooser for the others.
    void documentTabShown();
    void openDocument(const QString &file);
    void placePicture();

    const FieldValueSource &m_source;
    InfoFieldContext m_context;
    FieldDetail m_detail;
    FieldDetailOutcome m_outcome;
    bool m_confirmed = false;
    QImage m_picture;
    bool m_stretched = true;
    bool m_documentShown = false;
    QString m_documentFile;
    QString m_loadedFile;
    qint64 m_loadedSize = -1;
    ContentKind m_loadedKind = ContentKind::None;
};

// The facts window: a two-column list ("Parametro", "Valore Associato") about the field.
class TfrmInfoFieldDett : public QDialog {
    Q_OBJECT
public:
    // rows: "Nome Tabella=..." lines, each split at its first "=".
    explicit TfrmInfoFieldDett(const QStringList &rows, QWidget *parent = nullptr);
    QTableWidget *lstInfo;
};

// The rows of the facts window for a field detail.
QStringList infoFieldFacts(const FieldDetail &detail, const InfoFieldContext &context);

// Opens the field detail of a value modally and returns what the grid applies.
FieldDetailOutcome tmShowFieldDetail(const FieldValueSource &source, const QString &displayText,
                                     const InfoFieldContext &context, QWidget *parent);

} // namespace pkq
