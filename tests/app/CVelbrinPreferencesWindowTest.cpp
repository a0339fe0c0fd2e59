// The preferences dialog: it shows the record, Apply saves it, Cancel drops the changes, and
// decoding into a folder needs a folder.
#include "AppTest.h"

#include "CVelbrinPreferencesWindow.h"
#include "Preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Each slot builds a fresh dialog after setting the record, because the dialog shows whatever
// currentPreferences() holds when it is constructed.
class CVelbrinPreferencesWindowTest : public QObject {
    Q_OBJECT

private:
    // Looks a check box up by its object name; findChild returns null when no child has that name.
    static QCheckBox* box(const CVelbrinPreferencesWindow& window, const char* name)
    {
        return window.findChild<QCheckBox*>(name);
    }

    // Kept as a member so the temporary folder lives from init through the test; the next init
    // replaces it, which removes the old folder.
    std::unique_ptr<QTemporaryDir> store_;

private slots:
    void init()
    {
        // Each test its own store; the record starts from the defaults.
        store_ = std::make_unique<QTemporaryDir>();
        QVERIFY(store_->isValid());
        // Sends user-scope INI settings into the temporary folder, so saved keys land there and
        // not in the user's real store.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store_->path());
        // The in-memory record is shared across tests, so it is reset here as well as the file
        // store.
        setCurrentPreferences(Preferences{});
    }

    // Resetting after each test keeps a changed record from carrying over into the next test.
    void cleanup() { setCurrentPreferences(Preferences{}); }

    void applySavesWhatTheDialogShows()
    {
        // fancyMIMEDecoding is left at its default, which the checks below expect to be on;
        // opendecodedfiles and createtimestampeddirectories are expected off by default.
        Preferences shown;
        shown.deleteOriginalFiles = true;
        shown.decodeDirectory = "/data/out";
        shown.decodeDirectoryKnown = true;
        shown.useDecodeDirectory = true;
        shown.helpFile = "/doc/help.html";
        setCurrentPreferences(shown);

        CVelbrinPreferencesWindow window;
        QVERIFY(box(window, "deleteoriginalfiles")->isChecked());
        QVERIFY(box(window, "fancymimedecoding")->isChecked());
        QVERIFY(!box(window, "opendecodedfiles")->isChecked());
        QVERIFY(!box(window, "createtimestampeddirectories")->isChecked());
        QVERIFY(box(window, "usedecodedirectory")->isChecked());
        QCOMPARE(window.findChild<QLabel*>("decodedirectory")->text(), "/data/out");

        // Each click toggles a box: fancy MIME goes from on to off, timestamped directories from
        // off to on.
        QTest::mouseClick(box(window, "fancymimedecoding"), Qt::LeftButton);
        QTest::mouseClick(box(window, "createtimestampeddirectories"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("apply"), Qt::LeftButton);

        QCOMPARE(window.result(), int(QDialog::Accepted));
        const Preferences applied = currentPreferences();
        QVERIFY(!applied.fancyMIMEDecoding && applied.createTimestampedDirectories && applied.deleteOriginalFiles);
        QCOMPARE(applied.helpFile, "/doc/help.html");
        // Reads back the INI file under the same organisation and application names. Apply writes
        // the whole record, including buffersize and cleanupmime, but helpFile is not among the
        // saved keys even though it stays in the record.
        QSettings saved(QSettings::IniFormat, QSettings::UserScope, kOrganisationName, kApplicationName);
        QCOMPARE(saved.childKeys(),
                 (QStringList{"buffersize", "cleanupmime", "createtimestampeddirectories", "decodedirectory",
                              "deleteoriginalfiles", "fancymimedecoding", "opendecodedfiles", "usedecodedirectory"}));
        // Booleans are stored as the strings "false" and "true".
        QCOMPARE(saved.value("fancymimedecoding").toString(), "false");
        QCOMPARE(saved.value("createtimestampeddirectories").toString(), "true");
        QCOMPARE(saved.value("decodedirectory").toString(), "/data/out");
    }

    void cancelDropsTheChanges()
    {
        CVelbrinPreferencesWindow window;
        QTest::mouseClick(box(window, "deleteoriginalfiles"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("cancel"), Qt::LeftButton);
        // Rejecting leaves the record unchanged and writes no key at all, not even the old value.
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QVERIFY(!currentPreferences().deleteOriginalFiles);
        QVERIFY(!QSettings(QSettings::IniFormat, QSettings::UserScope, kOrganisationName, kApplicationName)
                     .contains("deleteoriginalfiles"));
    }

    void aFailingSaveIsShownAndTheChoicesStillHold()
    {
        // A file where the settings folder should be.
        apptest::writeFile(store_->filePath("blocked"), "");
        // Makes the settings path a plain file, so the INI folder cannot be created and the save
        // fails.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store_->filePath("blocked"));
        CVelbrinPreferencesWindow window;
        QString shown;
        // Runs inside the message box's own event loop.
        QTimer::singleShot(0, &window, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(box(window, "opendecodedfiles"), Qt::LeftButton);
        // The offscreen platform cannot pass on the message box's size limits, and says so.
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
        QTest::mouseClick(window.findChild<QPushButton*>("apply"), Qt::LeftButton);

        // The error text opens with a line marker and names cantwritepreferences; on failure
        // qPrintable prints the actual text.
        QVERIFY2(shown.startsWith("Error at [line ") && shown.contains("cantwritepreferences"), qPrintable(shown));
        // The in-memory record keeps the toggled choice even though writing it failed.
        QVERIFY(currentPreferences().openDecodedFiles);
    }

    void useDecodeDirectoryNeedsAFolder()
    {
        CVelbrinPreferencesWindow window;
        QCheckBox* use = box(window, "usedecodedirectory");
        QStringList asked;
        std::optional<QString> answer;
        // Replaces the folder dialog with a stub that records each start folder it is given and
        // returns answer; an empty optional stands for a cancelled choice.
        window.setFolderChooser([&](const QString& start) {
            asked << start;
            return answer;
        });

        // No folder known and none chosen: the box stays off.
        QTest::mouseClick(use, Qt::LeftButton);
        QVERIFY(!use->isChecked());
        // With no folder known, the chooser is asked once and starts from an empty path.
        QCOMPARE(asked, QStringList{""});

        answer = "/chosen/folder";
        QTest::mouseClick(use, Qt::LeftButton);
        QVERIFY(use->isChecked());
        QCOMPARE(window.findChild<QLabel*>("decodedirectory")->text(), "/chosen/folder");
        // Known now: unchecking and checking again asks no more.
        QTest::mouseClick(use, Qt::LeftButton);
        QTest::mouseClick(use, Qt::LeftButton);
        // Two requests only: the cancelled one and the one that chose a folder.
        QCOMPARE(asked.size(), 2);

        QTest::mouseClick(window.findChild<QPushButton*>("apply"), Qt::LeftButton);
        const Preferences applied = currentPreferences();
        QVERIFY(applied.useDecodeDirectory && applied.decodeDirectoryKnown);
        QCOMPARE(applied.decodeDirectory, "/chosen/folder");
    }

    void choosingAFolderTicksUseDecodeDirectory()
    {
        CVelbrinPreferencesWindow window;
        QCheckBox* use = box(window, "usedecodedirectory");
        std::optional<QString> answer;
        window.setFolderChooser([&](const QString&) { return answer; });
        // The select button always asks for a folder; a chosen folder also ticks the use box,
        // while a cancel leaves it off.
        auto* select = window.findChild<QPushButton*>("select");
        // Cancelled: nothing changes.
        QTest::mouseClick(select, Qt::LeftButton);
        QVERIFY(!use->isChecked());
        answer = "/chosen/folder";
        QTest::mouseClick(select, Qt::LeftButton);
        QVERIFY(use->isChecked());
        QCOMPARE(window.findChild<QLabel*>("decodedirectory")->text(), "/chosen/folder");
    }
};

const bool kRegistered = apptest::registerTest<CVelbrinPreferencesWindowTest>();

} // namespace

#include "CVelbrinPreferencesWindowTest.moc"
