#pragma once

#include "ui_Info.h"

#include <QDialog>

// The about box. Created hidden with the main window as parent and shown modally on demand.
class TInfoForm : public QDialog, public Ui::TInfoForm {
    Q_OBJECT
public:
    explicit TInfoForm(QWidget *parent = nullptr);

    void Button1Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void sizeLabels();
};
