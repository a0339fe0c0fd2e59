// The log pane: lines from any thread, shown at most 32000 characters at a time.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <mutex>

class QPlainTextEdit;

class CVelbrinLog : public QWidget {
    Q_OBJECT

public:
    // The most characters the log holds, pending or shown; the oldest go first, also mid-line.
    static constexpr int kLimit = 32000;
    static constexpr int kRefreshMilliseconds = 200;

    explicit CVelbrinLog(QWidget* parent = nullptr);

    // Any thread: the text, its control characters made visible, and a line end join the pending
    // text, which the next refresh shows.
    void appendLine(const QString& text);
    // Any thread: a string-table text filled with one argument.
    void appendFormatted(int id, const QString& argument);

    // Starts and stops the refreshing; hidden, lines keep collecting.
    void setShown(bool shown);
    bool isShown() const { return shown_; }
    // Moves the pending text into the field, keeping the user's selection on the same text.
    void refresh();

    QPlainTextEdit* textField() const { return text_; }

private:
    std::mutex pendingLock_;
    QString pending_;
    bool shown_ = false;
    QTimer timer_;
    QPlainTextEdit* text_;
};
