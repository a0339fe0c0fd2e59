// The folder chooser of the preferences: file-system folders only, starting at the current choice.
#pragma once

#include <QString>

#include <optional>

class QWidget;

class CVelbrinSelectDirectory {
public:
    explicit CVelbrinSelectDirectory(QWidget* parent) : parent_(parent) {}

    // The chosen folder's full path, or nothing when the user cancels.
    std::optional<QString> choose(const QString& start) const;

private:
    QWidget* parent_;
};
