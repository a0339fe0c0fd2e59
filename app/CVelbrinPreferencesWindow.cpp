// The preferences dialog: the user's decoding choices, applied and saved together.
#include "CVelbrinPreferencesWindow.h"

#include "CVelbrinSelectDirectory.h"
#include "StringTable.h"
#include "VekError.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each visible text of the dialog is looked up in the string table by id and converted from its
// std::string form.
QString text(int id)
{
    return QString::fromStdString(stringText(id));
}

} // namespace

// The dialog edits a copy of the process-wide record, and nothing outside changes until accept.
// The default chooser opens the folder browser with this dialog as its parent.
CVelbrinPreferencesWindow::CVelbrinPreferencesWindow(QWidget* parent)
    : QDialog(parent), preferences_(currentPreferences()),
      chooseFolder_([this](const QString& start) { return CVelbrinSelectDirectory(this).choose(start); }),
      deleteOriginals_(new QCheckBox(text(kDeleteOriginalsBox), this)),
      fancyMIME_(new QCheckBox(text(kFancyMIMEBox), this)), openDecoded_(new QCheckBox(text(kOpenDecodedBox), this)),
      timestamped_(new QCheckBox(text(kTimestampedBox), this)),
      useDecodeDirectory_(new QCheckBox(text(kUseDecodeDirectoryBox), this)), directory_(new QLabel(this))
{
    setWindowTitle(text(kPreferencesTitle));
    deleteOriginals_->setObjectName("deleteoriginalfiles");
    fancyMIME_->setObjectName("fancymimedecoding");
    openDecoded_->setObjectName("opendecodedfiles");
    timestamped_->setObjectName("createtimestampeddirectories");
    useDecodeDirectory_->setObjectName("usedecodedirectory");
    directory_->setObjectName("decodedirectory");

    deleteOriginals_->setChecked(preferences_.deleteOriginalFiles);
    fancyMIME_->setChecked(preferences_.fancyMIMEDecoding);
    openDecoded_->setChecked(preferences_.openDecodedFiles);
    timestamped_->setChecked(preferences_.createTimestampedDirectories);
    useDecodeDirectory_->setChecked(preferences_.useDecodeDirectory);
    // As plain text, a folder name that holds markup characters is shown as it is and not read as
    // rich text.
    directory_->setTextFormat(Qt::PlainText);
    directory_->setText(QString::fromStdString(preferences_.decodeDirectory));
    directory_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    directory_->setWordWrap(true);
    // The label has room for two lines of the wrapped path plus a small margin.
    directory_->setMinimumHeight(fontMetrics().height() * 2 + 4);
    directory_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* select = new QPushButton(text(kSelectButton), this);
    select->setObjectName("select");
    // Apply alone is the default button. Enter accepts the dialog, and focus never makes Select or
    // Cancel the default.
    select->setAutoDefault(false);
    auto* cancel = new QPushButton(text(kCancelButton), this);
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    auto* apply = new QPushButton(text(kApplyButton), this);
    apply->setObjectName("apply");
    apply->setDefault(true);

    auto* directoryRow = new QHBoxLayout;
    directoryRow->addWidget(new QLabel(text(kDecodeDirectoryLabel), this));
    directoryRow->addStretch();
    directoryRow->addWidget(select);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(apply);

    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* box : {deleteOriginals_, fancyMIME_, openDecoded_, timestamped_, useDecodeDirectory_})
        layout->addWidget(box);
    layout->addLayout(directoryRow);
    layout->addWidget(directory_);
    layout->addLayout(buttons);
    // The dialog takes its layout's size hint, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(select, &QPushButton::clicked, this, &CVelbrinPreferencesWindow::select);
    // The slot connects to clicked, not toggled, so only a user's click asks for a folder. When
    // select or the slot itself calls setChecked, the slot does not run again.
    connect(useDecodeDirectory_, &QCheckBox::clicked, this, &CVelbrinPreferencesWindow::useDecodeDirectoryClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
}

void CVelbrinPreferencesWindow::select()
{
    // With no chooser set, this acts as a cancel. The folder shown now is where the chooser
    // starts.
    const std::optional<QString> chosen = chooseFolder_ ? chooseFolder_(directory_->text()) : std::nullopt;
    if (!chosen)
        return;
    directory_->setText(*chosen);
    // useDecodeDirectoryClicked checks this flag. Nothing in this dialog clears it again.
    preferences_.decodeDirectoryKnown = true;
    // A folder chosen is a folder to decode into.
    useDecodeDirectory_->setChecked(true);
}

// This runs after the click has already toggled the box. Once a folder is known, the new state
// stands, checked or not.
void CVelbrinPreferencesWindow::useDecodeDirectoryClicked()
{
    // Decoding into a folder needs one: ask for it, and stay off without it.
    if (preferences_.decodeDirectoryKnown)
        return;
    // With no folder known, the chooser opens whichever way the click turned the box. A cancel
    // leaves the flag false, and the box goes off.
    select();
    if (!preferences_.decodeDirectoryKnown)
        useDecodeDirectory_->setChecked(false);
}

void CVelbrinPreferencesWindow::accept()
{
    // Every choice is read back from the widgets, even the untouched ones. The folder comes from
    // the label, which only select changes after construction.
    preferences_.fancyMIMEDecoding = fancyMIME_->isChecked();
    preferences_.useDecodeDirectory = useDecodeDirectory_->isChecked();
    preferences_.decodeDirectory = directory_->text().toStdString();
    preferences_.deleteOriginalFiles = deleteOriginals_->isChecked();
    preferences_.openDecodedFiles = openDecoded_->isChecked();
    preferences_.createTimestampedDirectories = timestamped_->isChecked();
    // In effect at once, for the next job, even when it cannot be stored.
    setCurrentPreferences(preferences_);
    // A Vek::Error from the save shows in a message box. The record stays in effect, and the
    // dialog still closes as accepted.
    try {
        savePreferences(preferences_);
    } catch (const Vek::Error& error) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(error.what()));
    }
    QDialog::accept();
}
