// The log pane: lines from any thread, shown at most 32000 characters at a time.
#include "CVelbrinLog.h"

#include "ShownText.h"
#include "StringTable.h"
#include "VekCatalogue.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

CVelbrinLog::CVelbrinLog(QWidget* parent) : QWidget(parent), text_(new QPlainTextEdit(this))
{
    auto* label = new QLabel(QString::fromStdString(stringText(kLogLabel)), this);
    label->setObjectName("logLabel");
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    text_->setObjectName("logText");
    text_->setReadOnly(true);
    // Edits come only from refresh; an undo history would keep every dropped character.
    text_->setUndoRedoEnabled(false);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* heading = new QHBoxLayout;
    heading->addWidget(label);
    heading->addWidget(line, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addWidget(text_, 1);

    // Whatever the window leaves it, down to nothing: the window decides when it is too small.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    timer_.setInterval(kRefreshMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &CVelbrinLog::refresh);
}

void CVelbrinLog::appendLine(const QString& text)
{
    // Names from encoded data may hold control characters: shown, never obeyed.
    const QString shown = QString::fromStdString(shownText(text.toStdString()));
    const std::lock_guard lock(pendingLock_);
    pending_ += shown;
    pending_ += QLatin1Char('\n');
    if (pending_.size() > kLimit)
        pending_.remove(0, pending_.size() - kLimit);
}

void CVelbrinLog::appendFormatted(int id, const QString& argument)
{
    appendLine(QString::fromStdString(Vek::formatString(stringText(id), {argument.toStdString()})));
}

void CVelbrinLog::setShown(bool shown)
{
    shown_ = shown;
    if (shown) {
        refresh();
        timer_.start();
    } else {
        timer_.stop();
    }
}

void CVelbrinLog::refresh()
{
    QString moved;
    {
        const std::lock_guard lock(pendingLock_);
        if (pending_.isEmpty())
            return;
        moved.swap(pending_);
    }

    const QTextCursor before = text_->textCursor();
    const int anchor = before.anchor();
    const int position = before.position();
    const int scrolled = text_->verticalScrollBar()->value();
    QTextDocument* document = text_->document();

    text_->setUpdatesEnabled(false);
    QTextCursor edit(document);
    edit.movePosition(QTextCursor::End);
    edit.insertText(moved);
    // The document counts one more character than its text: the final paragraph end.
    const int dropped = std::max(document->characterCount() - 1 - kLimit, 0);
    if (dropped > 0) {
        edit.setPosition(0);
        edit.setPosition(dropped, QTextCursor::KeepAnchor);
        edit.removeSelectedText();
    }

    QTextCursor after(document);
    if (anchor != position) {
        after.setPosition(std::max(anchor - dropped, 0));
        after.setPosition(std::max(position - dropped, 0), QTextCursor::KeepAnchor);
        text_->setTextCursor(after);
        // The user is reading there: the view stays.
        text_->verticalScrollBar()->setValue(scrolled);
    } else {
        after.movePosition(QTextCursor::End);
        text_->setTextCursor(after);
        text_->ensureCursorVisible();
    }
    text_->setUpdatesEnabled(true);
    update();
}
