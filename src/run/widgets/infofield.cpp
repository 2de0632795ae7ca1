/*
 * Shows one database field value in a modal dialog as text, as a picture or through an external
 * viewer, with a second small dialog listing facts about the field. The constructor builds all
 * controls first, then fills them from m_detail, and connects the view and tab signals last so
 * that filling them starts no conversion or document. Slots that read, convert or write run inside
 * guarded(), so an exception ends as an error box while the dialog stays open. An imported file is
 * held in m_loadedFile until btnOKClick hands it over through m_outcome or the destructor deletes
 * it. tmShowFieldDetail runs the dialog and returns that outcome, which keeps its default value
 * when the user leaves without confirming.
 */
#include "run/widgets/infofield.h"

#include "core/helpers.h"
#include "core/interaction.h"
#include "core/opendocument.h"
#include "core/pkqerror.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pkq {

namespace {
// Insertion is tested first, so a context with both flags set reads "Inserimento".
QString modeText(const InfoFieldContext &c)
{
    if (c.insertState)
        return QStringLiteral("Inserimento");
    return c.editState ? QStringLiteral("Modifica") : QStringLiteral("Visualizzazione");
}

// Makes a push button owned by its parent; the object name lets the control be found by name and a
// tooltip is set only when a hint is given.
QPushButton *button(QWidget *parent, const char *name, const QString &caption, const QString &hint = QString())
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty())
        b->setToolTip(hint);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in a line
    // edit such as edtDocExt would then click one of them.
    b->setAutoDefault(false);
    return b;
}

// Runs a step of the window; an error reaches the user as the standard error box.
template <typename Step> void guarded(Step &&step)
{
    // Qt does not support exceptions leaving a slot, so they have to end here. Whatever the step
    // did before throwing stays done, which is why the steps order their changes with care.
    try {
        step();
    } catch (const std::exception &e) {
        // The cursor goes back to normal before the box opens, as the step may have failed while
        // the busy cursor was on.
        ui().restoreCursor();
        ui().showError(QString::fromUtf8(e.what()));
    }
}
} // namespace

// m_source keeps a reference to the caller's source, which is read again by later exports and
// document openings, so the source must outlive the dialog. The context is copied.
TfrmInfoField::TfrmInfoField(const FieldValueSource &source, const QString &displayText,
                             const InfoFieldContext &context, QWidget *parent)
    : QDialog(parent), m_source(source), m_context(context),
      m_detail(source, displayText, context.editState, context.insertState)
{
    setObjectName(QStringLiteral("frmInfoField"));
    // the grid names no table: the caption then names the field
    setWindowTitle(context.srcTableName.isEmpty()
                       ? QStringLiteral("Dettaglio attributo [") + source.fieldName() + QLatin1Char(']')
                       : QStringLiteral("Informazioni di dettaglio attributo"));
    resize(760, 520);
    // Held as a replaceable function so that the save, export and import slots can run without a
    // desktop dialog. A cancelled dialog yields an empty name, which those slots take as "do
    // nothing".
    askFileName = [this](const QString &caption, const QString &filter, bool save) {
        return save ? QFileDialog::getSaveFileName(this, caption, QString(), filter)
                    : QFileDialog::getOpenFileName(this, caption, QString(), filter);
    };

    auto *layout = new QVBoxLayout(this);
    cmbView = new QComboBox(this);
    cmbView->setObjectName(QStringLiteral("cmbView"));
    layout->addWidget(cmbView);

    pgcInfo = new QTabWidget(this);
    pgcInfo->setObjectName(QStringLiteral("pgcInfo"));
    tabContent = new QWidget(pgcInfo);
    tabContent->setObjectName(QStringLiteral("tabContent"));
    auto *contentLayout = new QVBoxLayout(tabContent);
    memInfo = new QPlainTextEdit(tabContent);
    memInfo->setObjectName(QStringLiteral("memInfo"));
    memInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    contentLayout->addWidget(memInfo);
    pgcInfo->addTab(tabContent, QStringLiteral("Comtenuto"));

    tabDocument = new QWidget(pgcInfo);
    tabDocument->setObjectName(QStringLiteral("tabDocument"));
    auto *docLayout = new QVBoxLayout(tabDocument);
    panDocument = new QLabel(tabDocument);
    panDocument->setObjectName(QStringLiteral("panDocument"));
    panDocument->setAlignment(Qt::AlignCenter);
    panDocument->setWordWrap(true);
    docLayout->addWidget(panDocument);
    panDocType = new QWidget(tabDocument);
    panDocType->setObjectName(QStringLiteral("panDocType"));
    auto *typeLayout = new QHBoxLayout(panDocType);
    typeLayout->addWidget(new QLabel(QStringLiteral("  Tipologia Documento MS Office "), panDocType));
    cmbDocType = new QComboBox(panDocType);
    cmbDocType->setObjectName(QStringLiteral("cmbDocType"));
    // Entries keep the order of officeDocumentTypes(), so a combo index is also an index into that
    // list.
    for (const OfficeDocumentType &t : officeDocumentTypes())
        cmbDocType->addItem(t.caption);
    typeLayout->addWidget(cmbDocType);
    typeLayout->addWidget(new QLabel(QStringLiteral("Estensione documento"), panDocType));
    edtDocExt = new QLineEdit(panDocType);
    edtDocExt->setObjectName(QStringLiteral("edtDocExt"));
    typeLayout->addWidget(edtDocExt);
    btnDocOK = button(panDocType, "btnDocOK", QStringLiteral("Conferma"));
    typeLayout->addWidget(btnDocOK);
    typeLayout->addStretch(1);
    docLayout->addWidget(panDocType);
    scrImage = new QScrollArea(tabDocument);
    scrImage->setObjectName(QStringLiteral("scrImage"));
    scrImage->setAlignment(Qt::AlignCenter);
    // Created without a parent because QScrollArea::setWidget takes ownership of it.
    imgField = new QLabel;
    imgField->setObjectName(QStringLiteral("imgField"));
    imgField->setAlignment(Qt::AlignCenter);
    scrImage->setWidget(imgField);
    // The viewport is watched for resizes and for double clicks beside the picture, the label for
    // double clicks on the picture itself; both arrive in eventFilter.
    scrImage->viewport()->installEventFilter(this);
    imgField->installEventFilter(this);
    docLayout->addWidget(scrImage, 1);
    pgcInfo->addTab(tabDocument, QStringLiteral("Visualizza Documento"));
    layout->addWidget(pgcInfo, 1);

    auto *buttons = new QHBoxLayout;
    btnOK = button(this, "btnOK", context.editState || context.insertState ? QStringLiteral("Conferma")
                                                                          : QStringLiteral("Copia"));
    btnInfo = button(this, "btnInfo", QStringLiteral("Info dettaglio"));
    btnSave = button(this, "btnSave", QStringLiteral("Salva"), QStringLiteral("Salva il file di testo"));
    btnExport = button(this, "btnExport", QStringLiteral("Esporta"), QStringLiteral("Salvataggio esterno dello stream Blob"));
    btnImport = button(this, "btnImport", QStringLiteral("Importa"), QStringLiteral("Importa da file esterno"));
    btnExit = button(this, "btnExit", QStringLiteral("Uscita"));
    for (QPushButton *b : {btnOK, btnInfo, btnSave, btnExport, btnImport})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btnExit);
    layout->addLayout(buttons);

    auto *status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("stsInfo"));
    status->setSizeGripEnabled(false);
    stsMode = new QLabel(modeText(context), status);
    stsMode->setObjectName(QStringLiteral("stsMode"));
    stsNull = new QLabel(source.isNull() ? QStringLiteral("NULL") : QString(), status);
    stsNull->setObjectName(QStringLiteral("stsNull"));
    status->addWidget(stsMode);
    status->addWidget(stsNull);
    layout->addWidget(status);

    connect(btnOK, &QPushButton::clicked, this, [this] { guarded([this] { btnOKClick(); }); });
    // Leaving this way does not touch m_outcome, so the caller gets the default outcome.
    connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnInfo, &QPushButton::clicked, this, &TfrmInfoField::btnInfoClick);
    connect(btnSave, &QPushButton::clicked, this, [this] { guarded([this] { btnSaveClick(); }); });
    connect(btnExport, &QPushButton::clicked, this, [this] { guarded([this] { btnExportClick(); }); });
    connect(btnImport, &QPushButton::clicked, this, [this] { guarded([this] { btnImportClick(); }); });
    connect(btnDocOK, &QPushButton::clicked, this, [this] { guarded([this] { btnDocOKClick(); }); });
    // The last type in the list stands for a free choice: it makes the extension editable and
    // leaves its text alone. With five types, index 4 unlocks the field, while 0 to 3 lock it and
    // fill in their own extension. Index -1, an empty selection, locks it without changing the
    // text.
    connect(cmbDocType, &QComboBox::currentIndexChanged, this, [this](int i) {
        const QList<OfficeDocumentType> &types = officeDocumentTypes();
        const bool other = i == int(types.size()) - 1;
        edtDocExt->setReadOnly(!other);
        if (!other && i >= 0)
            edtDocExt->setText(types.at(i).extension);
    });

    // the views, the editor and the tabs as the kind says
    const ContentKind kind = m_detail.kind();
    // Adding the first item selects it, which would run cmbViewChange if its signal were already
    // connected.
    cmbView->addItems(m_detail.viewCaptions());
    memInfo->setPlainText(m_detail.originalText());
    btnImport->setVisible(m_detail.importVisible());
    btnExport->setVisible(m_detail.exportVisible());
    // A Null value has no content to export, so the button stays visible but disabled.
    btnExport->setEnabled(!source.isNull());
    // removeTab takes the page out without deleting it, so tabDocument stays valid and
    // btnImportClick can add it again when a picture is imported.
    if (!m_detail.hasDocumentTab())
        pgcInfo->removeTab(pgcInfo->indexOf(tabDocument));
    panDocType->hide();
    if (isPictureKind(kind)) {
        // Guarded here as well, so a picture that cannot be decoded gives an error box and the
        // dialog still opens with the placeholder text.
        guarded([&] { showPicture(source.readAll(), kind); });
    } else {
        showNoPicture();
    }
    // Starts the chooser from the extension last confirmed in btnDocOKClick, which is kept outside
    // the dialog.
    const int remembered = officeDocumentTypeFor(rememberedDocumentExtension());
    cmbDocType->setCurrentIndex(remembered);
    // Set explicitly because setCurrentIndex emits nothing when the index is already current, as
    // with index 0 after the items were added. It also puts the remembered extension into the
    // field when the free choice is selected.
    edtDocExt->setReadOnly(remembered != int(officeDocumentTypes().size()) - 1);
    edtDocExt->setText(remembered == int(officeDocumentTypes().size()) - 1 ? rememberedDocumentExtension()
                                                                           : officeDocumentTypes().at(remembered).extension);
    cmbView->setCurrentIndex(0);
    pgcInfo->setCurrentWidget(m_detail.opensOnDocument() && m_detail.hasDocumentTab() ? tabDocument : tabContent);
    // The tab signal is not connected yet, so documentTabShown does not run for a dialog that
    // starts on this tab, and the flag keeps later visits from running it.
    if (pgcInfo->currentWidget() == tabDocument)
        m_documentShown = true;
    connect(cmbView, &QComboBox::currentIndexChanged, this, [this](int i) { guarded([&] { cmbViewChange(i); }); });
    connect(pgcInfo, &QTabWidget::currentChanged, this, [this] {
        if (pgcInfo->currentWidget() == tabDocument)
            guarded([this] { documentTabShown(); });
    });
}

// When the outcome is LoadedLargeObject, the file belongs to whoever took the outcome and must
// survive the dialog.
TfrmInfoField::~TfrmInfoField()
{
    // a loaded file not handed to the caller is not left behind
    if (!m_loadedFile.isEmpty() && m_outcome.change != FieldDetailOutcome::Change::LoadedLargeObject)
        QFile::remove(m_loadedFile);
}

// Decodes strictly in the format the kind names; a kind that is not bitmap, PNG or GIF is read as
// JPEG, so callers pass picture kinds only. Throws PkqError when decoding fails, hence the calls
// from within guarded().
void TfrmInfoField::showPicture(const QByteArray &bytes, ContentKind kind)
{
    QImage image;
    const char *format = kind == ContentKind::Bitmap ? "BMP"
                         : kind == ContentKind::Png  ? "PNG"
                         : kind == ContentKind::Gif  ? "GIF"
                                                     : "JPEG";
    if (!image.loadFromData(bytes, format) || image.isNull()) {
        // The placeholder is set before throwing, so no earlier picture stays on screen or gets
        // copied to the clipboard after a failure.
        showNoPicture();
        throw PkqError(pictureReadError(kind));
    }
    m_picture = image;
    panDocument->hide();
    scrImage->show();
    placePicture();
}

// Leaves m_picture null, the state that placePicture, eventFilter and btnOKClick test to know
// there is nothing to draw or copy.
void TfrmInfoField::showNoPicture()
{
    m_picture = QImage();
    imgField->clear();
    scrImage->hide();
    panDocument->setText(QStringLiteral("Nessuna immagine disponibile"));
    panDocument->show();
}

void TfrmInfoField::setStretched(bool stretched)
{
    m_stretched = stretched;
    placePicture();
}

// Draws from the full-size m_picture each time, so repeated resizing does not degrade the image.
void TfrmInfoField::placePicture()
{
    if (m_picture.isNull())
        return;
    const QPixmap pixmap = QPixmap::fromImage(m_picture);
    if (m_stretched) {
        // drawn to fit the area, its proportions kept
        scrImage->setWidgetResizable(true);
        // The lower bound keeps the target usable while the viewport is tiny or not laid out yet.
        // In a 400x300 area an 800x400 picture becomes 400x200, and a 100x50 one is enlarged to
        // the same size.
        const QSize area = scrImage->viewport()->size().expandedTo(QSize(16, 16));
        imgField->setPixmap(pixmap.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        // At natural size the scroll area must not resize the label; the label takes the pixmap's
        // size through adjustSize, and larger pictures get scroll bars.
        scrImage->setWidgetResizable(false);
        imgField->setPixmap(pixmap);
        imgField->adjustSize();
    }
}

// A double click toggles between fitted and natural size and is consumed. A resize redraws only a
// fitted picture and is then passed on, since the scroll area needs it for its own layout.
bool TfrmInfoField::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick && !m_picture.isNull()) {
        setStretched(!m_stretched);
        return true;
    }
    if (event->type() == QEvent::Resize && watched == scrImage->viewport() && m_stretched)
        placePicture();
    return QDialog::eventFilter(watched, event);
}

// Converts from the text now in the editor, so changes typed before switching views go into the
// conversion. Indexes outside the view list, such as -1 for no selection, are ignored.
void TfrmInfoField::cmbViewChange(int index)
{
    if (index < 0 || index >= m_detail.views().size())
        return;
    const QString text = m_detail.viewText(m_detail.views().at(index), memInfo->toPlainText());
    memInfo->setPlainText(text);
    pgcInfo->setCurrentWidget(tabContent);
}

void TfrmInfoField::documentTabShown()
{
    if (m_documentShown)
        return;
    // Set before the work starts, so the document is handled once per dialog and a failure is not
    // repeated on every visit to the tab.
    m_documentShown = true;
    const ContentKind kind = m_detail.kind();
    if (kind == ContentKind::Pdf || kind == ContentKind::Rtf) {
        BusyScope busy;
        const QString file =
            tmWriteFieldDocument(m_source, kind == ContentKind::Pdf ? QStringLiteral("PDF") : QStringLiteral("RTF"));
        openDocument(file);
    } else if (kind == ContentKind::Office || kind == ContentKind::Base64) {
        // These kinds do not tell which extension the file needs, so the work waits for
        // btnDocOKClick.
        panDocument->setText(QStringLiteral("..seleziona.."));
        panDocument->show();
        panDocType->show();
    }
}

// The success text follows the opening call, so an exception from it leaves the previous message
// in place.
void TfrmInfoField::openDocument(const QString &file)
{
    m_documentFile = file;
    tmGlobalOpenDocument(file);
    panDocument->setText(QStringLiteral("Il documento [") + file + QStringLiteral(" ] è stato aperto correttamente."));
    panDocument->show();
}

// An empty extension is refused before the remembered one is replaced. Base64 text is decoded into
// the file, while other kinds are written from the source directly.
void TfrmInfoField::btnDocOKClick()
{
    const QString ext = edtDocExt->text().trimmed();
    if (ext.isEmpty())
        throw PkqError(QStringLiteral("Estensione documento non indicata."));
    rememberedDocumentExtension() = ext;
    BusyScope busy;
    const QString file = m_detail.kind() == ContentKind::Base64 ? tmDecodeFieldDocument(m_source, ext)
                                                               : tmWriteFieldDocument(m_source, ext);
    // Hidden after the file exists; if writing fails, the chooser stays up for another try.
    panDocType->hide();
    openDocument(file);
}

// Outside edit state the button copies and leaves the dialog open. In edit state it turns the
// editor text, the chosen view and the imported file into the outcome and closes.
void TfrmInfoField::btnOKClick()
{
    if (!m_detail.editState()) {
        // the text and the picture together, so that each program takes the form it reads
        auto *data = new QMimeData;
        data->setText(memInfo->toPlainText());
        if (!m_picture.isNull())
            data->setImageData(m_picture);
        // The clipboard takes ownership of the data object, so it is not deleted here.
        QApplication::clipboard()->setMimeData(data);
        return;
    }
    const int view = cmbView->currentIndex();
    // Stored before accept() ends exec(), after which the caller reads it. If confirm throws, the
    // dialog stays open and unconfirmed.
    m_outcome = m_detail.confirm(view >= 0 ? m_detail.views().at(view) : FieldView::EditValue, memInfo->toPlainText(),
                                 m_loadedFile, m_loadedSize);
    m_confirmed = true;
    accept();
}

// Writes the editor text as it stands, including unsaved edits and the current view's conversion;
// btnExportClick writes the content of m_source instead.
void TfrmInfoField::btnSaveClick()
{
    const QString file = askFileName(QStringLiteral("Salva"), QStringLiteral("Tutto (*)"), true);
    if (file.isEmpty())
        return;
    tmSaveFieldText(memInfo->toPlainText(), file);
}

void TfrmInfoField::btnExportClick()
{
    const QString file = askFileName(QStringLiteral("Esporta"), QStringLiteral("Tutto (*)"), true);
    if (file.isEmpty())
        return;
    BusyScope busy;
    tmExportFieldContent(m_source, file);
}

// Brings an outside file in as the new value: the file is loaded, its kind is worked out, and the
// picture, text or file name is shown. The value itself changes only through btnOKClick.
void TfrmInfoField::btnImportClick()
{
    const QString file = askFileName(QStringLiteral("Importa"), QStringLiteral("Tutto (*)"), false);
    if (file.isEmpty())
        return;
    qint64 size = 0;
    QString loaded;
    {
        BusyScope busy;
        // Events are processed during the load so that the window keeps repainting with a large
        // file.
        loaded = tmImportFileToLargeObject(file, size, [](qint64) { ui().processEvents(); });
    }
    // The previous import is deleted after the new one has succeeded, so a failed import leaves
    // the earlier one in use.
    if (!m_loadedFile.isEmpty())
        QFile::remove(m_loadedFile);
    m_loadedFile = loaded;
    m_loadedSize = size;
    QFile f(loaded);
    // Up to eight leading bytes; a shorter file gives fewer, and one that cannot be opened gives
    // none.
    QByteArray head;
    if (f.open(QIODevice::ReadOnly))
        head = f.read(8);
    // The kind is judged by the name the user chose, not the name of the loaded file, together
    // with the leading bytes.
    m_loadedKind = contentKindOfFile(file, head);
    if (isPictureKind(m_loadedKind)) {
        if (pgcInfo->indexOf(tabDocument) < 0)
            pgcInfo->addTab(tabDocument, QStringLiteral("Visualizza Documento"));
        // Reading the head moved the position, so the file is rewound before it is read whole.
        f.seek(0);
        showPicture(f.readAll(), m_loadedKind);
        memInfo->setPlainText(contentKindLabel(m_loadedKind));
        // Must be set before the tab is switched: the switch signals documentTabShown, which goes
        // by the kind of the original value and not of the import.
        m_documentShown = true;
        pgcInfo->setCurrentWidget(tabDocument);
    } else if (m_loadedKind == ContentKind::Text) {
        f.seek(0);
        memInfo->setPlainText(ansiDecode(f.readAll()));
    } else {
        if (m_loadedKind == ContentKind::Pdf) {
            // a copy under the same naming with the extension a viewer knows
            const QString pdf = QFileInfo(loaded).path() + QLatin1Char('/') + QFileInfo(loaded).completeBaseName()
                                + QStringLiteral(".Pdf");
            // QFile::copy refuses to overwrite, so an older copy goes first. A loaded
            // "/tmp/a.b.tmp" gives "/tmp/a.b.Pdf", as completeBaseName drops the last suffix
            // alone.
            QFile::remove(pdf);
            QFile::copy(loaded, pdf);
        }
        // Content that cannot be shown as text is represented by its name: "data.zip" reads
        // "...data.zip".
        memInfo->setPlainText(QStringLiteral("...") + QFileInfo(file).fileName());
    }
}

void TfrmInfoField::btnInfoClick()
{
    TfrmInfoFieldDett facts(infoFieldFacts(m_detail, m_context), this);
    facts.exec();
}

// ---- facts window -----------------------------------------------------------------------------------

QStringList infoFieldFacts(const FieldDetail &detail, const InfoFieldContext &context)
{
    const FieldValueSource &source = detail.source();
    const bool large = source.isLargeObject();
    // A given length of 0 counts as given; a negative one falls back to the source's own size.
    const qint64 length = large ? (context.srcBlobLength >= 0 ? context.srcBlobLength : source.size())
                                : qint64(context.fieldSize);
    // characters of the trimmed value; a large object shown by its label counts its bytes
    const bool shownByLabel = large && detail.kind() != ContentKind::None && detail.kind() != ContentKind::Text;
    // The original value is measured, not the editor's text: " abc " counts as 3.
    const qint64 actual = shownByLabel ? source.size() : detail.originalText().trimmed().size();
    // Each row must have the form name=value, since TfrmInfoFieldDett splits it at the first
    // equals sign.
    return {
        QStringLiteral("Nome Tabella=")
            + (context.srcTableName.isEmpty() ? QStringLiteral("nd") : context.srcTableName),
        QStringLiteral("Attributo=") + source.fieldName(),
        QStringLiteral("Tipologia=")
            + (context.srcDataDefinition.isEmpty() ? fieldTypeName(source.fieldType()) : context.srcDataDefinition),
        QStringLiteral("Lunghezza=") + tmSetNumFmt(length),
        QStringLiteral("Effettiva=") + tmSetNumFmt(actual),
        QStringLiteral("Origine documento=") + contentKindName(detail.kind()),
    };
}

TfrmInfoFieldDett::TfrmInfoFieldDett(const QStringList &rows, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmInfoFieldDett"));
    setWindowTitle(QStringLiteral("Info dettaglio"));
    resize(460, 240);
    auto *layout = new QVBoxLayout(this);
    lstInfo = new QTableWidget(int(rows.size()), 2, this);
    lstInfo->setObjectName(QStringLiteral("lstInfo"));
    lstInfo->setHorizontalHeaderLabels({QStringLiteral("Parametro"), QStringLiteral("Valore Associato")});
    lstInfo->verticalHeader()->hide();
    lstInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstInfo->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < rows.size(); ++r) {
        // Later equals signs stay in the value: "Attributo=A=B" becomes "Attributo" and "A=B".
        const qsizetype at = rows.at(r).indexOf(QLatin1Char('='));
        auto *name = new QTableWidgetItem(rows.at(r).left(at));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        lstInfo->setItem(r, 0, name);
        lstInfo->setItem(r, 1, new QTableWidgetItem(rows.at(r).mid(at + 1)));
    }
    lstInfo->resizeColumnToContents(0);
    layout->addWidget(lstInfo);
}

FieldDetailOutcome tmShowFieldDetail(const FieldValueSource &source, const QString &displayText,
                                     const InfoFieldContext &context, QWidget *parent)
{
    // The outcome is copied out before the window is destroyed, and the destructor then decides by
    // the same outcome whether the loaded file stays.
    TfrmInfoField window(source, displayText, context, parent);
    window.exec();
    return window.outcome();
}

} // namespace pkq
