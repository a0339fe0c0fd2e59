// The log pane: the 32000-character limit, pending and shown, and the selection kept on its text.
#include "AppTest.h"

#include "CVelbrinLog.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

namespace {

class CVelbrinLogTest : public QObject {
    Q_OBJECT

private slots:
    void aHiddenLogKeepsTheLastCharacters()
    {
        CVelbrinLog log;
        QString all;
        for (int i = 0; i < 1000; ++i) {
            const QString line = QString("line %1 ").arg(i, 4, 10, QChar('0')) + QString(40, QChar('x'));
            log.appendLine(line);
            all += line + '\n';
        }
        QVERIFY(all.size() > 40000);
        // Hidden: nothing reaches the field.
        QCOMPARE(log.textField()->toPlainText(), QString());

        log.setShown(true);
        QCOMPARE(log.textField()->toPlainText(), all.right(CVelbrinLog::kLimit));
        // Shown: still the last characters, also when the cut falls in the middle of a line.
        log.appendLine("last");
        log.refresh();
        QCOMPARE(log.textField()->toPlainText(), (all + "last\n").right(CVelbrinLog::kLimit));
        log.setShown(false);
    }

    void aSelectionMovesBackByWhatIsDropped()
    {
        const struct {
            int anchor;
            int position;
            int appended; // characters, with the line end
            int expectedAnchor;
            int expectedPosition;
            const char* why;
        } kCases[] = {
            {100, 120, 50, 60, 80, "forwards, 40 dropped"},
            {120, 100, 50, 80, 60, "backwards keeps its direction"},
            {10, 30, 50, 0, 0, "all of it dropped"},
            {30, 10, 30, 10, 0, "partly dropped: held at the start"},
            {100, 120, 5, 100, 120, "nothing dropped"},
        };
        for (const auto& c : kCases) {
            CVelbrinLog log;
            log.setShown(true);
            // 31990 characters: 799 lines of 40 and a line of 30.
            for (int i = 0; i < 799; ++i)
                log.appendLine(QString("%1").arg(i, 39, 10, QChar('.')));
            log.appendLine(QString(29, QChar('z')));
            log.refresh();
            QTextCursor cursor = log.textField()->textCursor();
            cursor.setPosition(c.anchor);
            cursor.setPosition(c.position, QTextCursor::KeepAnchor);
            log.textField()->setTextCursor(cursor);
            const QString text = log.textField()->toPlainText();

            log.appendLine(QString(c.appended - 1, QChar('n')));
            log.refresh();

            const QTextCursor after = log.textField()->textCursor();
            QVERIFY2(after.anchor() == c.expectedAnchor && after.position() == c.expectedPosition, c.why);
            // A selection that lost none of its characters is still on them.
            if (text.size() + c.appended - CVelbrinLog::kLimit <= std::min(c.anchor, c.position))
                QCOMPARE(after.selectedText(), cursor.selectedText());
            log.setShown(false);
        }
    }

    void withoutASelectionTheCaretFollowsTheEnd()
    {
        CVelbrinLog log;
        log.setShown(true);
        log.appendLine("first");
        log.appendLine("second");
        log.refresh();
        const QTextCursor cursor = log.textField()->textCursor();
        QVERIFY(!cursor.hasSelection());
        QCOMPARE(cursor.position(), QString("first\nsecond\n").size());
        log.setShown(false);
    }
};

const bool kRegistered = apptest::registerTest<CVelbrinLogTest>();

} // namespace

#include "CVelbrinLogTest.moc"
