// The About box: the program's icon, name and version.
#pragma once

#include <QDialog>

class CVelbrinAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CVelbrinAboutDlg(QWidget* parent = nullptr);
};
