// The About box: the program's icon, name and version.
#include "CVelbrinAboutDlg.h"

#include "CVelbrinDlg.h"
#include "StringTable.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Turns a string-table entry, held as a std::string, into the QString that Qt's labels and titles
// take.
QString text(int id)
{
    return QString::fromStdString(stringText(id));
}

} // namespace

CVelbrinAboutDlg::CVelbrinAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(text(kAboutTitle));

    auto* icon = new QLabel(this);
    // The program's drawn 64-pixel icon, scaled down to 48 pixels.
    icon->setPixmap(CVelbrinDlg::programIcon().pixmap(48, 48));

    auto* product = new QLabel(text(kProductName), this);
    product->setObjectName("product");
    QFont productFont(QStringLiteral("Arial"));
    productFont.setPixelSize(36);
    productFont.setBold(true);
    product->setFont(productFont);
    QPalette blue = product->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    product->setPalette(blue);

    auto* version = new QLabel(text(kVersionText), this);
    version->setObjectName("version");
    // Starts from the dialog's own font, so only size and weight differ from the desktop's, unlike
    // the name's fixed Arial.
    QFont versionFont = font();
    versionFont.setPixelSize(14);
    versionFont.setBold(true);
    version->setFont(versionFont);

    auto* close = new QPushButton(text(kCloseButton), this);
    close->setObjectName("close");
    // Enter presses Close, which accepts and ends the dialog's exec().
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    // The icon spans both rows of column 0, beside the name above the version; Close sits at the
    // top of column 2.
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(product, 0, 1);
    layout->addWidget(version, 1, 1);
    layout->addWidget(close, 0, 2, Qt::AlignTop);
    // The dialog keeps its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
