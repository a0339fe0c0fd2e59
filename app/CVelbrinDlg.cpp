// The main window: status, file counter, progress, Cancel, the drop hint, menus and the log pane.
#include "CVelbrinDlg.h"

#include "CVelbrinAboutDlg.h"
#include "CVelbrinLog.h"
#include "CVelbrinPreferencesWindow.h"
#include "CVelbrinThread.h"
#include "Preferences.h"
#include "StringTable.h"
#include "VekCatalogue.h"
#include "VekFileSystem.h"
#include "VelbrinGlobals.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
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

QString nameOf(const QString& path)
{
    return QString::fromStdString(Vek::splitPath(path.toStdString()).name);
}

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
    // The size limits are set before the window exists, so that it is created with them.
    ensurePolished();
    layout->activate();
    setFixedWidth(sizeHint().width());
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
    file->addSeparator();
    // Like the close box.
    item(file, kExitItem, {}, [this] { close(); });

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
        resize(base_);
}

void CVelbrinDlg::showLog()
{
    if (base_.isValid())
        resize(base_.width(), base_.height() + logHeight_);
}

void CVelbrinDlg::hideLog()
{
    if (base_.isValid())
        resize(base_);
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

void CVelbrinDlg::onJobQueued(const QString&)
{
    ++jobsQueued_;
    cancel_->setEnabled(true);
    if (jobsQueued_ > 1)
        showCounter();
}

void CVelbrinDlg::onJobStarted(const QString& path)
{
    const QString name = nameOf(path);
    log_->appendFormatted(kLogDecodingText, name);
    status_->setText(formatted(kStatusDecodingText, {name.toStdString()}));
    ++jobsStarted_;
    if (jobsQueued_ > 1)
        showCounter();
    if (!progressTimer_.isActive())
        progressTimer_.start();
}

void CVelbrinDlg::onJobComplete(const QString& path)
{
    log_->appendFormatted(kLogCompleteText, nameOf(path));
    if (jobsStarted_ == jobsQueued_)
        returnToIdle();
}

void CVelbrinDlg::onJobAborted(const QString& path)
{
    log_->appendFormatted(kLogAbortedText, nameOf(path));
    if (jobsStarted_ == jobsQueued_ || gCancelFlag)
        returnToIdle();
}

void CVelbrinDlg::onFileExtracted(const QString& path)
{
    log_->appendFormatted(kLogExtractedText, path);
}

void CVelbrinDlg::onProgressTick()
{
    const double value = gProgressValue;
    if (value > 0.0)
        progress_->setValue(static_cast<int>(value));
}

void CVelbrinDlg::showCounter()
{
    counter_->setText(formatted(kFileCounterText, {jobsStarted_, jobsQueued_}));
}

void CVelbrinDlg::cancel()
{
    gCancelFlag = true;
    counter_->clear();
    cancel_->setEnabled(false);
    status_->setText(text(kCancellingText));
}

void CVelbrinDlg::returnToIdle()
{
    if (progressTimer_.isActive()) {
        progress_->setValue(0);
        progressTimer_.stop();
    }
    jobsStarted_ = jobsQueued_ = 0;
    cancel_->setEnabled(false);
    gCancelFlag = false;
    // The next run starts from an empty bar, not from the last job's end.
    gProgressValue = 0.0;
    status_->clear();
    counter_->clear();
    emit becameIdle();
    if (autoClose_)
        done(1);
}

void CVelbrinDlg::decodeFiles()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(this, text(kDecodeChooserTitle));
    std::vector<std::string> paths;
    for (const QString& file : chosen)
        paths.push_back(QFile::encodeName(file).toStdString());
    addJobs(paths);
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

void CVelbrinDlg::helpContents()
{
    const std::string helpFile = currentPreferences().helpFile;
    // A wrong help file shows nothing, like an empty one.
    if (!helpFile.empty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(helpFile.c_str())));
}

void CVelbrinDlg::about()
{
    CVelbrinAboutDlg dialog(this);
    dialog.exec();
}
