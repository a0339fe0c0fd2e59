// The folder chooser of the preferences: file-system folders only, starting at the current choice.
#include "CVelbrinSelectDirectory.h"

#include "StringTable.h"

#include <QFileDialog>

std::optional<QString> CVelbrinSelectDirectory::choose(const QString& start) const
{
    QFileDialog dialog(parent_, QString::fromStdString(stringText(kDecodeDirectoryChooserTitle)), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The chooser's own path field shows where the highlighted folder lies.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
