#include "Execute.h"

#include "MessageBox.h"
#include "Picture.h"
#include "ShownText.h"
#include "WindowFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <algorithm>
#include <limits>
#include <utility>

// Narrows the file browser to folders and programs while "Programme" is chosen. Programs here
// carry no extension, so every executable file counts besides the *.exe, *.bat and *.com names.
class TProgramFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setProgramsOnly(bool on) {
        if (on == programsOnly_)
            return;
        programsOnly_ = on;
        invalidateFilter();
    }
    bool programsOnly() const { return programsOnly_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override {
        if (!programsOnly_)
            return true;
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files)
            return true;
        const QModelIndex index = files->index(sourceRow, 0, sourceParent);
        if (files->isDir(index))
            return true;
        const QString name = files->fileName(index);
        for (const char *suffix : {".exe", ".bat", ".com"})
            if (name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
                return true;
        return files->fileInfo(index).isExecutable();
    }

private:
    bool programsOnly_ = true;
};

namespace {

// Beyond this many characters the field draws only what it can show: Qt would shape the whole
// text again for every paint and every blink of the cursor.
constexpr qsizetype kLongText = 4096;

// The field's editor. A long text is drawn as the part around the cursor, which is all a
// field of this width can show; the editor itself keeps the whole text.
class TFieldEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent *event) override {
        if (text().size() <= kLongText || echoMode() != Normal) {
            QLineEdit::paintEvent(event);
            return;
        }
        paintAroundCursor();
    }

private:
    static constexpr int kMargin = 2; // as QLineEdit leaves on either side of its text

    // The part [from, to) of `all` that a field `width` pixels wide can show of it: characters
    // of the field's width in pixels on either side of the cursor fill more than the field; only
    // marks of no width of their own leave part of it empty. No surrogate pair is cut.
    std::pair<qsizetype, qsizetype> aroundCursor(const QString &all, int width) const {
        const qsizetype cursor = cursorPosition();
        qsizetype from = std::max<qsizetype>(0, cursor - width - 1);
        qsizetype to = std::min<qsizetype>(all.size(), cursor + width + 1);
        if (from > 0 && all.at(from).isLowSurrogate())
            --from;
        if (to < all.size() && all.at(to).isLowSurrogate())
            ++to;
        return {from, to};
    }

    // The selection as far as it lies in [from, to), in the colours the field shows it in.
    QList<QTextLayout::FormatRange> selectionIn(qsizetype from, qsizetype to) const {
        if (!hasSelectedText())
            return {};
        const qsizetype start = std::max<qsizetype>(selectionStart(), from);
        const qsizetype end = std::min<qsizetype>(selectionEnd(), to);
        if (end <= start)
            return {};
        QTextLayout::FormatRange range;
        range.start = int(start - from);
        range.length = int(end - start);
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        range.format.setBackground(palette().brush(group, QPalette::Highlight));
        range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        return {range};
    }

    void paintAroundCursor() {
        QPainter painter(this);
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        const QRect r = style()
                            ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                            .marginsRemoved(textMargins())
                            .adjusted(kMargin, 0, -kMargin, 0);
        painter.setClipRect(r);

        const QString all = text();
        const auto [from, to] = aroundCursor(all, r.width());
        QTextLayout layout(all.mid(from, to - from), font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return;

        // The cursor stays in sight: at the start when it is near it, else at the right edge.
        const int cursor = int(cursorPosition() - from);
        const int cursorWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this);
        const qreal cursorX = line.cursorToX(cursor);
        const qreal scroll =
            from == 0 && cursorX + cursorWidth < r.width() ? 0 : cursorX + cursorWidth - r.width();
        const QFontMetrics metrics(font());
        const QPointF origin(r.x() - scroll, r.y() + (r.height() - metrics.height() + 1) / 2);

        painter.setPen(palette().color(QPalette::Text));
        layout.draw(&painter, origin, selectionIn(from, to));
        if (hasFocus() && !isReadOnly())
            layout.drawCursor(&painter, origin, cursor, cursorWidth);
    }
};

// The items of the field's list: a long one shows as the error box shows it, so that the list
// never lays out a paste whole.
class TFieldItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override {
        return shownText::shortened(QStyledItemDelegate::displayText(value, locale));
    }
};

// The file browser's choices. Both let every name through the browser's own name filter, so
// the proxy above decides what "Programme" shows; the patterns are not shown.
const QString kProgramsName = QStringLiteral("Programme");
const QString kProgramsFilter = kProgramsName + QStringLiteral(" (*)");
const QString kAllFilesFilter = QStringLiteral("Alle Dateien (*)");

} // namespace

TExecuteForm::TExecuteForm(platform::DesktopRegistry *registry, const platform::ChildLimits &limits,
                           QWidget *parent)
    : QDialog(parent), launcher_(registry, limits) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(341, 154);
    setFont(windowFont());
    // 34 pixels centred in a 32-pixel box: the outermost pixel of each side is cut off.
    img->setPixmap(transparentPicture(QStringLiteral(":/execute.png")));
    img->setAlignment(Qt::AlignCenter);
    // The system's stand-in for the dialog font may need a third line; there is room for it
    // above the field.
    lbl1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbl1->resize(lbl1->width(), std::clamp(lbl1->heightForWidth(lbl1->width()), lbl1->height(),
                                           edt->y() - lbl1->y()));

    // The field takes any length, completes nothing by itself and never files an item on
    // Enter: the list is kept by Remember alone. Its size is the definition's, whatever its
    // items, so no item is measured.
    edt->setLineEdit(new TFieldEdit(edt));
    edt->setItemDelegate(new TFieldItemDelegate(edt));
    edt->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    edt->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    edt->setCompleter(nullptr);
    edt->setInsertPolicy(QComboBox::NoInsert);

    connect(edt, &QComboBox::editTextChanged, this, &TExecuteForm::edtChange);
    connect(bok, &QPushButton::clicked, this, &TExecuteForm::bokClick);
    connect(bcl, &QPushButton::clicked, this, &TExecuteForm::bclClick);
    connect(bbr, &QPushButton::clicked, this, &TExecuteForm::bbrClick);
    connect(qApp, &QApplication::focusChanged, this, &TExecuteForm::focusMoved);
}

TExecuteForm::~TExecuteForm() {
    // Hiding during destruction moves the focus; this object is no longer there to hear it.
    disconnect(qApp, &QApplication::focusChanged, this, &TExecuteForm::focusMoved);
}

QFileDialog *TExecuteForm::OpenDialog() {
    if (openDialog_)
        return openDialog_;
    openDialog_ = new QFileDialog(this);
    openDialog_->setObjectName(QStringLiteral("OpenDialog"));
    // Qt's own browser: a native one would not take the proxy that finds the programs.
    openDialog_->setOption(QFileDialog::DontUseNativeDialog);
    openDialog_->setOption(QFileDialog::HideNameFilterDetails);
    openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    openDialog_->setFileMode(QFileDialog::ExistingFile);
    openDialog_->setNameFilters({kProgramsFilter, kAllFilesFilter});
    programFilter_ = new TProgramFilter(openDialog_);
    openDialog_->setProxyModel(programFilter_);
    openDialog_->selectNameFilter(kProgramsFilter);
    connect(
        openDialog_, &QFileDialog::filterSelected, programFilter_, [this](const QString &filter) {
            // The dialog names the choice without its patterns, as it shows it.
            programFilter_->setProgramsOnly(filter == kProgramsFilter || filter == kProgramsName);
        });
    return openDialog_;
}

QString TExecuteForm::ErrorText(const QString &t) {
    return QStringLiteral("Die Datei \"") + t +
           QStringLiteral("\" (oder eine ihrer Komponenten) ") +
           QStringLiteral("wurde nicht gefunden. Stellen Sie sicher, dass die Pfad- und ") +
           QStringLiteral("Dateinamenangaben stimmen und alle erforderlichen Bibilotheken ") +
           QStringLiteral("verfügbar sind.");
}

// Exactly: file and program names are case-sensitive here, so a text of another letter case
// names another file and is never replaced by a stored one.
int TExecuteForm::historyIndex(const QString &text) const {
    for (int i = 0; i < edt->count(); ++i)
        if (edt->itemText(i) == text)
            return i;
    return -1;
}

void TExecuteForm::Remember() {
    const QString text = edt->currentText();
    int index = historyIndex(text);
    if (index < 0) {
        edt->addItem(text);
        index = edt->count() - 1;
    }
    edt->setCurrentIndex(index);
}

void TExecuteForm::FormShow() {
    edtChange();
    edt->setFocus();
}

void TExecuteForm::FormClose() {
    QDialog::done(result());
}

void TExecuteForm::edtChange() {
    bok->setEnabled(!edt->currentText().isEmpty());
}

void TExecuteForm::edtExit() {
    if (!edt->currentText().isEmpty())
        Remember();
}

void TExecuteForm::bokClick() {
    Remember();
    if (launcher_.ExecuteFile(edt->currentText())) {
        setResult(QDialog::Accepted);
        close();
        emit launched();
        return;
    }
    // A title is one line of visible text: a newline or an invisible character shows as U+FFFD.
    TMessageBox::Error(this, ErrorText(shownText::shortened(edt->currentText())),
                       shownText::shortened(shownText::sanitized(edt->currentText())));
    // The box may hand the activation elsewhere as it goes; the text is to be corrected here.
    activateWindow();
    edt->setFocus();
    // Unlike selectAll, a selection set this way does not lay out the whole text again.
    edt->lineEdit()->setSelection(0, int(edt->currentText().size()));
}

void TExecuteForm::bclClick() {
    close();
}

void TExecuteForm::bbrClick() {
    if (OpenDialog()->exec() == QDialog::Accepted) {
        const QStringList files = openDialog_->selectedFiles();
        if (!files.isEmpty()) {
            edt->setEditText(files.first());
            Remember();
        }
    }
    edtChange();
}

void TExecuteForm::reject() {
    close();
}

void TExecuteForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        setResult(QDialog::Rejected);
        centreOnScreen();
        FormShow();
    }
}

void TExecuteForm::closeEvent(QCloseEvent *event) {
    FormClose();
    event->accept();
}

void TExecuteForm::centreOnScreen() {
    QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->geometry().center());
    move(frame.topLeft());
}

// The field is left only when the focus moves on to another control of this dialog. Closing or
// hiding the dialog, a message box or the field's own drop-down list take the focus to another
// window and leave the text where it is.
void TExecuteForm::focusMoved(QWidget *old, QWidget *now) {
    const auto inField = [this](QWidget *w) { return w && (w == edt || edt->isAncestorOf(w)); };
    if (inField(old) && now && !inField(now) && now->window() == this)
        edtExit();
}
