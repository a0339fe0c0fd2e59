// The "From " lines that separate the mails of an mbox folder, and the lines that only look so.
#include "MboxFromLine.h"

#include <gtest/gtest.h>

// The cases expect a separator to need "From " at the start of the line, a non-empty sender, a
// month name, and a year. The time needs two-digit minutes and hours of no more than two digits.
// Seconds may be missing, and the case of the date words does not matter.
TEST(MboxFromLineTest, SeparatorsAsFolderWritersPutThem)
{
    // separator is what isMboxFromLine should return; why names the writer or rule behind the
    // case.
    const struct {
        const char* line;
        bool separator;
        const char* why;
    } kCases[] = {
        {"From MAILER-DAEMON Sat Dec 12 10:00:00 2026", true, "Python's mailbox"},
        {"From MAILER-DAEMON Thu Jan  1 00:00:00 1970", true, "asctime pads the day with a space"},
        {"From - Mon Jan 6 10:00:00 2025", true, "Thunderbird"},
        {"From 1234567890@xxx Sat Jan 03 12:00:00 +0000 2015", true, "a zone before the year"},
        {"From bob@example.org Tue, 3 Mar 2020 10:00 +0100", true, "an RFC 822 date, no seconds"},
        {"From nobody mon jan 6 10:00:00 2025", true, "any case"},
        {"From the start this line is text.", false, "a sentence"},
        {"From March on we meet at 10:00 in 2024", false, "a month only as the sender"},
        {"From me Jan 6 at 10 in 2025", false, "no time"},
        {"From me Mon Jan 6 10:00:00", false, "no year"},
        {"From me Mon 6 10:00:00 2025", false, "no month"},
        {"From me Mon Jan 6 100:00:00 2025", false, "three digits of hours"},
        {"From me Mon Jan 6 10:0:00 2025", false, "one digit of minutes"},
        {">From MAILER-DAEMON Sat Dec 12 10:00:00 2026", false, "escaped by mboxrd"},
        {" From MAILER-DAEMON Sat Dec 12 10:00:00 2026", false, "not at the start of the line"},
        {"From: a@example.com", false, "a header field"},
        {"from MAILER-DAEMON Sat Dec 12 10:00:00 2026", false, "the word is capitalised"},
        {"From  Sat Dec 12 10:00:00 2026", false, "no sender"},
        {"From ", false, "nothing after it"},
        {"From", false, "no space"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // Streaming c.line prints the line itself next to the why trace when the case fails.
        EXPECT_EQ(isMboxFromLine(c.line), c.separator) << c.line;
    }
}
