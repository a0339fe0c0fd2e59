// The main window: status, file counter, progress, Cancel, the drop hint, menus and the log pane.
#include "CVelbrinDlg.h"

#include "CVelbrinAboutDlg.h"
#include "CVelbrinCommandLine.h"
#include "CVelbrinLog.h"
#include "CVelbrinPreferencesWindow.h"
#include "CVelbrinThread.h"
#include "DecodeJobs.h"
#include "Preferences.h"
#include "ShownText.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString text(int id)
{
    return QString::fromStdString(stringText(id));
}

QString formatted(int id, std::initializer_list<Vek::FormatArg> values)
{
    return QString::fromStdString(Vek::formatString(stringText(id), values));
}

// As the command line names it: with its folder when it was found in a folder.
QString nameOf(const QString& path)
{
    return QString::fromStdString(jobName(path.toStdString()));
}

// The name as a person sees it: control characters from encoded data made visible.
std::string shownName(const QString& path)
{
    return shownText(jobName(path.toStdString()));
}

// The page of help installed with the program: beside it in a build, under share/ once installed.
constexpr char kHelpPageName[] = "velbrin-help.html";

// Where the window's place and log are kept: a group of the preferences' own store.
QSettings windowStore()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, kOrganisationName, kApplicationName);
}

constexpr char kGeometry[] = "Window/geometry";
// Where older versions kept the window's place (its frame, restored as its inside: it crept).
constexpr char kOldWindowX[] = "Window/x";
constexpr char kOldWindowY[] = "Window/y";
constexpr char kLogShown[] = "Window/logshown";
constexpr char kLogHeight[] = "Window/logheight";

// The layout is measured in dialog units, which follow the font: a quarter of its average
// character width across, an eighth of its height down.
class DialogUnits {
public:
    explicit DialogUnits(const QFontMetrics& metrics)
        : x_(metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0 /
             4.0),
          y_(metrics.height() / 8.0)
    {
    }
    int x(int units) const { return qRound(units * x_); }
    int y(int units) const { return qRound(units * y_); }

private:
    double x_;
    double y_;
};

// How bad a run's exit status is: an aborted job outweighs a warning, whatever the numbers.
int severity(int status)
{
    return status == kExitAborted ? 2 : status == kExitWarnings ? 1 : 0;
}

// The help viewer of the desktop. Without xdg-open nothing on the desktop opens a local file,
// whatever Qt says of it.
bool openWithDesktopViewer(const QUrl& url)
{
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() && QDesktopServices::openUrl(url);
}

} // namespace

CVelbrinDlg::CVelbrinDlg(QWidget* parent)
    : QDialog(parent), status_(new QLabel(this)), counter_(new QLabel(this)), progress_(new QProgressBar(this)),
      cancel_(new QPushButton(text(kCancelButton), this)), hint_(new QLabel(text(kHintText), this)),
      log_(new CVelbrinLog(this))
{
    // A window of its own, in the task bar, with a minimise box.
    setWindowFlags(Qt::Window);
    setWindowTitle(text(kWindowTitle));
    setWindowIcon(programIcon());
    setAcceptDrops(true);

    status_->setObjectName("status");
    counter_->setObjectName("counter");
    progress_->setObjectName("progress");
    cancel_->setObjectName("cancel");
    hint_->setObjectName("hint");

    const DialogUnits units(fontMetrics());
    // Long names are cut rather than widening the window.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status_->setTextFormat(Qt::PlainText);
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counter_->setMinimumWidth(
        std::max(units.x(54), fontMetrics().horizontalAdvance(formatted(kFileCounterText, {999, 999}))));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(units.y(14));
    cancel_->setFixedSize(std::max(units.x(50), cancel_->sizeHint().width()),
                          std::max(units.y(14), cancel_->sizeHint().height()));
    cancel_->setEnabled(false);
    // Enter must not cancel by accident.
    cancel_->setAutoDefault(false);

    QFont hintFont(QStringLiteral("Arial"));
    hintFont.setPixelSize(14);
    hintFont.setBold(true);
    hintFont.setItalic(true);
    hint_->setFont(hintFont);
    QPalette hintColours = hint_->palette();
    hintColours.setColor(QPalette::WindowText, QColor(0, 0, 255));
    hint_->setPalette(hintColours);
    hint_->setAlignment(Qt::AlignCenter);

    auto* controls = new QWidget(this);
    auto* grid = new QGridLayout(controls);
    grid->setContentsMargins(units.x(7), units.y(7), units.x(7), units.y(7));
    grid->setHorizontalSpacing(units.x(5));
    grid->setVerticalSpacing(units.y(7));
    grid->addWidget(status_, 0, 0);
    grid->addWidget(counter_, 0, 1);
    grid->addWidget(progress_, 1, 0);
    grid->addWidget(cancel_, 1, 1, Qt::AlignRight);
    grid->addWidget(hint_, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    controls->setMinimumWidth(units.x(272));
    controls->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(controls);
    layout->addWidget(log_, 1);
    log_->hide();
    buildMenus();

    progressTimer_.setInterval(kProgressMilliseconds);
    connect(&progressTimer_, &QTimer::timeout, this, &CVelbrinDlg::onProgressTick);
    connect(cancel_, &QPushButton::clicked, this, &CVelbrinDlg::cancel);
    connect(log_->textField(), &QPlainTextEdit::copyAvailable, this, &CVelbrinDlg::updateActions);
    updateActions();
    // The status line is elided to its width whenever that changes.
    status_->installEventFilter(this);

    chooseFolder_ = [this] { return QFileDialog::getExistingDirectory(this, text(kDecodeChooserTitle)); };
    askQuit_ = [this] {
        return QMessageBox::question(this, windowTitle(), text(kQuitWhileBusyText), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    openHelp_ = &openWithDesktopViewer;
    // The size limits are set before the window exists, so that it is created with them.
    ensurePolished();
    layout->activate();
    // Wider at will, the log with it; never narrower than the controls need.
    setMinimumWidth(sizeHint().width());
    restoreWindowState();
}

CVelbrinDlg::~CVelbrinDlg() = default;

void CVelbrinDlg::buildMenus()
{
    auto* bar = new QMenuBar(this);
    layout()->setMenuBar(bar);
    const auto item = [this](QMenu* menu, int id, const QKeySequence& keys, auto handler) {
        QAction* action = menu->addAction(text(id));
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };

    QMenu* file = bar->addMenu(text(kFileMenu));
    item(file, kDecodeItem, QKeySequence(Qt::CTRL | Qt::Key_O), &CVelbrinDlg::decodeFiles);
    item(file, kDecodeFolderItem, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), &CVelbrinDlg::decodeFolder)
        ->setObjectName("decodeFolder");
    file->addSeparator();
    // Like the close box, with the desktop's Quit key.
    item(file, kExitItem, QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); })->setObjectName("exit");

    QMenu* edit = bar->addMenu(text(kEditMenu));
    copyAction_ = item(edit, kCopyItem, QKeySequence(Qt::CTRL | Qt::Key_C), &CVelbrinDlg::copy);
    edit->addSeparator();
    item(edit, kPreferencesItem, {}, &CVelbrinDlg::showPreferences);

    QMenu* window = bar->addMenu(text(kWindowMenu));
    showLogAction_ = item(window, kShowLogItem, QKeySequence(Qt::CTRL | Qt::Key_L), &CVelbrinDlg::showLog);
    hideLogAction_ = item(window, kHideLogItem, QKeySequence(Qt::CTRL | Qt::Key_H), &CVelbrinDlg::hideLog);

    QMenu* help = bar->addMenu(text(kHelpMenu));
    item(help, kContentsItem, QKeySequence(Qt::Key_F1), &CVelbrinDlg::helpContents);
    help->addSeparator();
    item(help, kAboutItem, {}, &CVelbrinDlg::about);
}

QIcon CVelbrinDlg::programIcon()
{
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 255));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setBrush(QColor(255, 255, 255));
    QPainterPath letter;
    letter.moveTo(14, 14);
    letter.lineTo(24, 14);
    letter.lineTo(32, 38);
    letter.lineTo(40, 14);
    letter.lineTo(50, 14);
    letter.lineTo(37, 50);
    letter.lineTo(27, 50);
    letter.closeSubpath();
    painter.drawPath(letter);
    painter.end();
    return QIcon(picture);
}

void CVelbrinDlg::AddPendingFile(const std::string& path)
{
    pendingPaths_.push_back(path);
    autoClose_ = true;
    startedWithPaths_ = true;
}

void CVelbrinDlg::SetThread(CVelbrinThread* thread)
{
    thread_ = thread;
    // Queued also when the thread emits from this one, so that the handlers run in the order
    // the notifications were sent.
    connect(thread, &CVelbrinThread::jobQueued, this, &CVelbrinDlg::onJobQueued, Qt::QueuedConnection);
    connect(thread, &CVelbrinThread::jobStarted, this, &CVelbrinDlg::onJobStarted, Qt::QueuedConnection);
    connect(thread, &CVelbrinThread::jobComplete, this, &CVelbrinDlg::onJobComplete, Qt::QueuedConnection);
    connect(thread, &CVelbrinThread::jobAborted, this, &CVelbrinDlg::onJobAborted, Qt::QueuedConnection);
    connect(thread, &CVelbrinThread::fileExtracted, this, &CVelbrinDlg::onFileExtracted, Qt::QueuedConnection);
    connect(thread, &CVelbrinThread::errorLine, log_, &CVelbrinLog::appendLine, Qt::QueuedConnection);
    connect(thread, &CVelbrinThread::warningLine, this, &CVelbrinDlg::onWarningLine, Qt::QueuedConnection);
}

void CVelbrinDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (initialised_)
        return;
    initialised_ = true;
    const std::vector<std::string> paths = std::move(pendingPaths_);
    pendingPaths_.clear();
    // With nothing to wait for, the last job has already ended.
    if (addJobs(paths) == 0 && autoClose_)
        QMetaObject::invokeMethod(
            this, [this] { done(1); }, Qt::QueuedConnection);
}

int CVelbrinDlg::addJobs(const std::vector<std::string>& paths)
{
    return thread_ && !paths.empty() ? thread_->AddJobs(paths) : 0;
}

void CVelbrinDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (!base_.isValid()) {
        base_ = event->size();
        if (restoreLog_)
            QMetaObject::invokeMethod(this, &CVelbrinDlg::showLog, Qt::QueuedConnection);
        return;
    }
    const int excess = event->size().height() - base_.height();
    if (excess >= kMinimumLogHeight) {
        logHeight_ = excess;
        if (!log_->isShown())
            setLogShown(true);
        return;
    }
    if (log_->isShown())
        setLogShown(false);
    if (event->size().height() != base_.height())
        resize(event->size().width(), base_.height());
}

void CVelbrinDlg::showLog()
{
    if (base_.isValid())
        resize(width(), base_.height() + logHeight_);
}

void CVelbrinDlg::hideLog()
{
    if (base_.isValid())
        resize(width(), base_.height());
}

void CVelbrinDlg::setLogShown(bool shown)
{
    log_->setVisible(shown);
    log_->setShown(shown);
    updateActions();
}

void CVelbrinDlg::updateActions()
{
    const bool shown = log_->isShown();
    showLogAction_->setEnabled(!shown);
    hideLogAction_->setEnabled(shown);
    copyAction_->setEnabled(shown && log_->textField()->textCursor().hasSelection());
}

void CVelbrinDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape cancels the jobs, never closes the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (cancel_->isEnabled())
            cancel();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CVelbrinDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CVelbrinDlg::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    addJobs(paths);
    event->acceptProposedAction();
}

void CVelbrinDlg::onJobQueued(const QString& path)
{
    waiting_.push_back(path);
    ++jobsQueued_;
    if (isFolderJob(path.toStdString()))
        ++foldersQueued_;
    cancel_->setEnabled(true);
    if (jobsQueued_ - foldersQueued_ > 1)
        showCounter();
}

void CVelbrinDlg::onJobStarted(const QString& path)
{
    leaveWaiting(path);
    // A folder stands for its files: each has its own lines.
    if (isFolderJob(path.toStdString()))
        ++foldersStarted_;
    else
        log_->appendFormatted(kLogDecodingText, nameOf(path));
    setStatus(formatted(kStatusDecodingText, {shownName(path)}));
    jobWarned_ = false;
    ++jobsStarted_;
    if (jobsQueued_ > 1)
        showCounter();
    if (!progressTimer_.isActive())
        progressTimer_.start();
}

void CVelbrinDlg::onJobComplete(const QString& path)
{
    // A folder stands for its files: each has its own lines.
    if (!isFolderJob(path.toStdString()))
        log_->appendFormatted(kLogCompleteText, nameOf(path));
    ++jobsCompleted_;
    if (jobWarned_)
        ++jobsWarned_;
    jobWarned_ = false;
    if (jobsStarted_ == jobsQueued_)
        returnToIdle();
}

void CVelbrinDlg::onJobAborted(const QString& path)
{
    log_->appendFormatted(kLogAbortedText, nameOf(path));
    // A job stopped by a cancel before it started is named by this line already.
    leaveWaiting(path);
    // A job the user cancelled is no failure to point out.
    if (!gCancelFlag)
        ++jobsAborted_;
    jobWarned_ = false;
    if (jobsStarted_ == jobsQueued_ || gCancelFlag)
        returnToIdle();
}

void CVelbrinDlg::onFileExtracted(const QString& path)
{
    log_->appendFormatted(kLogExtractedText, path);
    ++filesExtracted_;
}

void CVelbrinDlg::leaveWaiting(const QString& path)
{
    // Jobs start in queue order, so this is the first one but for a job the worker skipped.
    const auto found = std::find(waiting_.begin(), waiting_.end(), path);
    if (found != waiting_.end())
        waiting_.erase(found);
}

void CVelbrinDlg::onWarningLine(const QString& text)
{
    log_->appendLine(text);
    jobWarned_ = true;
}

void CVelbrinDlg::setStatus(const QString& text)
{
    statusText_ = text;
    showStatus();
}

void CVelbrinDlg::showStatus()
{
    // Long names lose their middle, where the end (the extension) and the start both still show.
    const QString shown = status_->fontMetrics().elidedText(statusText_, Qt::ElideMiddle, status_->width());
    status_->setText(shown);
    status_->setToolTip(shown == statusText_ ? QString() : statusText_);
}

bool CVelbrinDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == status_ && event->type() == QEvent::Resize)
        showStatus();
    return QDialog::eventFilter(watched, event);
}

void CVelbrinDlg::onProgressTick()
{
    const double value = gProgressValue;
    if (value > 0.0)
        progress_->setValue(static_cast<int>(value));
}

void CVelbrinDlg::showCounter()
{
    counter_->setText(formatted(kFileCounterText, {jobsStarted_ - foldersStarted_, jobsQueued_ - foldersQueued_}));
}

void CVelbrinDlg::cancel()
{
    gCancelFlag = true;
    cancelled_ = true;
    counter_->clear();
    cancel_->setEnabled(false);
    setStatus(text(kCancellingText));
}

void CVelbrinDlg::returnToIdle()
{
    const int jobs = jobsQueued_;
    const int files = jobsQueued_ - foldersQueued_;
    if (progressTimer_.isActive()) {
        progress_->setValue(0);
        progressTimer_.stop();
    }
    jobsStarted_ = jobsQueued_ = foldersQueued_ = foldersStarted_ = 0;
    cancel_->setEnabled(false);
    gCancelFlag = false;
    // The next run starts from an empty bar, not from the last job's end.
    gProgressValue = 0.0;
    counter_->clear();
    // A cancel that came as the last job ended stopped nothing: the run ended on its own.
    if (jobsCompleted_ + jobsAborted_ == jobs)
        cancelled_ = false;
    // A cancelled run did not decode everything: it counts as aborted.
    const int status = cancelled_ || jobsAborted_ > 0 ? kExitAborted : jobsWarned_ > 0 ? kExitWarnings : kExitClean;
    if (severity(status) > severity(worstStatus_))
        worstStatus_ = status;
    showOutcome(jobs, files);
    jobsAborted_ = jobsWarned_ = jobsCompleted_ = filesExtracted_ = 0;
    jobWarned_ = cancelled_ = false;
    waiting_.clear();
    emit becameIdle();
    if (quitWhenIdle_) {
        done(QDialog::Rejected);
    } else if (autoClose_) {
        // Failures and cancels keep the window open with its log: closing would lose them. From
        // here on the window is the user's, and stays.
        if (status == kExitClean)
            done(1);
        autoClose_ = false;
    }
}

int CVelbrinDlg::exitStatus() const
{
    return startedWithPaths_ ? worstStatus_ : kExitClean;
}

void CVelbrinDlg::showOutcome(int jobs, int files)
{
    if (cancelled_) {
        setStatus(formatted(kCancelledStatusText, {jobs - jobsCompleted_}));
        // The running job's end is in the log already; those that never started are not.
        for (const QString& path : waiting_)
            log_->appendFormatted(kLogNotDecodedText, path);
    } else if (jobsAborted_ > 0) {
        setStatus(formatted(kAbortedStatusText, {jobsAborted_, files}));
    } else if (jobsWarned_ > 0) {
        setStatus(text(kWarningsStatusText));
    } else {
        // A run that went well leaves its trace until the next one starts.
        setStatus(formatted(kCompleteStatusText, {filesExtracted_}));
        return;
    }
    if (!log_->isShown()) {
        if (base_.isValid())
            showLog();
        else
            restoreLog_ = true;
    }
}

void CVelbrinDlg::closeEvent(QCloseEvent* event)
{
    // Idle, or asked a second time while the jobs stop: the window closes at once.
    if (!busy() || quitWhenIdle_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    if (!askQuit_ || !askQuit_())
        return;
    // The job may have ended while the question was open.
    if (!busy()) {
        done(QDialog::Rejected);
        return;
    }
    // Stopped as Cancel stops it, so that the job removes the file it was writing; the window
    // closes when the job has ended.
    quitWhenIdle_ = true;
    if (!gCancelFlag)
        cancel();
}

void CVelbrinDlg::done(int result)
{
    saveWindowState();
    QDialog::done(result);
}

void CVelbrinDlg::restoreWindowState()
{
    const QSettings store = windowStore();
    // The place and width as they were; the height is the window's own, the log adds to it once
    // it shows. A place on a screen that has gone comes back onto the primary one: restoreGeometry
    // sees to that.
    const int height = sizeHint().height();
    if (restoreGeometry(store.value(kGeometry).toByteArray()))
        resize(std::max(width(), minimumWidth()), height);
    bool knownHeight = false;
    const int logHeight = store.value(kLogHeight).toInt(&knownHeight);
    if (knownHeight && logHeight >= kMinimumLogHeight)
        logHeight_ = logHeight;
    restoreLog_ = store.value(kLogShown).toString() == QLatin1String("true");
}

void CVelbrinDlg::saveWindowState() const
{
    // A window that never showed has no place of its own.
    if (!initialised_)
        return;
    QSettings store = windowStore();
    store.setValue(kGeometry, saveGeometry());
    store.remove(kOldWindowX);
    store.remove(kOldWindowY);
    store.setValue(kLogShown, QLatin1String(log_->isShown() ? "true" : "false"));
    store.setValue(kLogHeight, QString::number(logHeight_));
}

void CVelbrinDlg::decodeFiles()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(this, text(kDecodeChooserTitle));
    std::vector<std::string> paths;
    for (const QString& file : chosen)
        paths.push_back(QFile::encodeName(file).toStdString());
    addJobs(paths);
}

void CVelbrinDlg::decodeFolder()
{
    const QString folder = chooseFolder_ ? chooseFolder_() : QString();
    if (!folder.isEmpty())
        addJobs({QFile::encodeName(folder).toStdString()});
}

void CVelbrinDlg::copy()
{
    // The log's field is the window's only text field.
    if (log_->isShown())
        log_->textField()->copy();
}

void CVelbrinDlg::showPreferences()
{
    CVelbrinPreferencesWindow dialog(this);
    dialog.exec();
}

QString CVelbrinDlg::helpPage()
{
    const std::string helpFile = currentPreferences().helpFile;
    if (!helpFile.empty())
        return QFile::decodeName(helpFile.c_str());
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& page : {here + "/" + kHelpPageName, here + "/" VELBRIN_HELP_FROM_BIN}) {
        if (QFileInfo::exists(page))
            return QFileInfo(page).canonicalFilePath();
    }
    return {};
}

void CVelbrinDlg::helpContents()
{
    QString page = helpPage();
    const bool missing = page.isEmpty() || !QFileInfo::exists(page);
    if (page.isEmpty())
        page = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/" VELBRIN_HELP_FROM_BIN);
    if (!missing && openHelp_ && openHelp_(QUrl::fromLocalFile(page)))
        return;
    // Pressing F1 and seeing nothing would leave the user guessing: the path lets them open it.
    QMessageBox notice(QMessageBox::Warning, windowTitle(),
                       formatted(missing ? kHelpMissingText : kHelpNotOpenedText, {page.toStdString()}),
                       QMessageBox::Ok, this);
    notice.setTextFormat(Qt::PlainText);
    notice.setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice.exec();
}

void CVelbrinDlg::about()
{
    CVelbrinAboutDlg dialog(this);
    dialog.exec();
}
