#pragma once

#include "launch/ExecuteFile.h"
#include "ui_Execute.h"

#include <QDialog>

class QFileDialog;
class TProgramFilter;

// The run dialog: launches what the user types or picks and keeps it in the field's list for
// the rest of the run. Created once, hidden, and shown modally again and again.
class TExecuteForm : public QDialog, public Ui::TExecuteForm {
    Q_OBJECT
public:
    // What is not a program goes to the default application `registry` names (not owned;
    // nullptr: none is asked). Every program started gets `limits` back.
    TExecuteForm(platform::DesktopRegistry *registry, const platform::ChildLimits &limits,
                 QWidget *parent = nullptr);
    // For a program that changed none of its limits.
    explicit TExecuteForm(platform::DesktopRegistry *registry, QWidget *parent = nullptr)
        : TExecuteForm(registry, platform::ChildLimits{}, parent) {}
    ~TExecuteForm() override;

    // The file browser of "Durchsuchen...": "Programme" first, then "Alle Dateien". Made when
    // first asked for: its model reads and watches a folder, which the start does not need.
    QFileDialog *OpenDialog();

    // The message of the error box after t failed to launch.
    static QString ErrorText(const QString &t);

    // Looks the field's text up in its list, exactly as it stands; appends it when new; then
    // selects that item. The field's text is never changed.
    void Remember();

    void FormShow();
    void FormClose();
    void edtChange();
    void edtExit();
    void bokClick();
    void bclClick();
    void bbrClick();

signals:
    // A launch succeeded and the dialog has closed.
    void launched();

public slots:
    // Esc closes the dialog the way "Abbrechen" and the title bar do.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    int historyIndex(const QString &text) const;
    void focusMoved(QWidget *old, QWidget *now);
    void centreOnScreen();

    QFileDialog *openDialog_ = nullptr;
    TProgramFilter *programFilter_ = nullptr;
    TLauncher launcher_;
};
