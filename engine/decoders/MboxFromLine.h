// The "From " line that separates the mails of an mbox folder.
#pragma once

#include <string_view>

class MIMEBoundarybuf;

// Whether line (without its line end) is the "From sender date" line that begins a mail in an
// mbox folder: "From ", a sender, then a date with a month name, a time and a year, as the
// folder writers put it ("From MAILER-DAEMON Thu Jan  1 00:00:00 1970", "From - Mon Jan 6
// 10:00:00 2025", "From 1234@xxx Sat Jan 03 12:00:00 +0000 2015"). A text line that merely starts
// with "From " ("From the start ...") is not one; ">From " lines, as mboxrd escapes them, never are.
bool isMboxFromLine(std::string_view line);

// Whether the input, at its read position, begins with such a line: then it is a folder of mails.
// Nothing is consumed.
bool beginsMboxFolder(MIMEBoundarybuf& input);
