// The preferences dialog: the user's decoding choices, applied and saved together.
#pragma once

#include "Preferences.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

class CVelbrinPreferencesWindow : public QDialog {
    Q_OBJECT

public:
    // Asks for a folder, starting at the given one; nothing when the user cancels.
    using FolderChooser = std::function<std::optional<QString>(const QString& start)>;

    // Shows the process-wide record.
    explicit CVelbrinPreferencesWindow(QWidget* parent = nullptr);

    // The folder browser, unless replaced (tests do).
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    // Apply: the record takes the dialog's choices and is saved; a failing save is shown.
    void accept() override;

private:
    void select();
    void useDecodeDirectoryClicked();

    Preferences preferences_;
    FolderChooser chooseFolder_;

    QCheckBox* deleteOriginals_;
    QCheckBox* fancyMIME_;
    QCheckBox* openDecoded_;
    QCheckBox* timestamped_;
    QCheckBox* useDecodeDirectory_;
    QLabel* directory_;
};
