// Cuts a multipart body into its parts at delimiter lines, without copying the data.
#pragma once

#include "Vekstreambuf.h"

#include <string>
#include <string_view>
#include <vector>

class MIMEBoundarybuf : public std::streambuf {
public:
    // What finishing a part found after it.
    enum class Finish {
        Next,      // a delimiter: another part follows
        Closed,    // the closing delimiter: the multipart has ended and its delimiter is popped
        Exhausted, // the input ended before any delimiter
        Cut,       // the delimiter of an enclosing multipart came first: the multiparts inside it
                   // were never closed, their delimiters are popped and the line is read again;
                   // or, in a folder, the next mail's "From " line came (see endAtFromLines)
    };

    explicit MIMEBoundarybuf(std::streambuf* source, bool topLevel = true);
    ~MIMEBoundarybuf() override;
    MIMEBoundarybuf(const MIMEBoundarybuf&) = delete;
    MIMEBoundarybuf& operator=(const MIMEBoundarybuf&) = delete;

    // Makes "--" + boundary the active delimiter. The delimiters below it still end the part:
    // a multipart never closed ends at the delimiter of one that encloses it.
    void push(const std::string& boundary);
    // Forgets every delimiter: a new message starts.
    void clearDelimiters();
    // The input is an mbox folder: while a multipart of a mail is open, an mbox "From " line ends
    // the mail. Every part then finishes as Cut, every delimiter is popped, and the line stays,
    // read again once clearDelimiters starts the next mail.
    void endAtFromLines() { fromLines_ = true; }
    bool hasDelimiter() const { return !delimiters_.empty(); }
    bool topLevel() const { return topLevel_; }

    // Reads the current part to its end and steps over the delimiter line that ends it.
    Finish finishPart();
    // Puts text back in front of what is still to be read (a line that belongs to what follows).
    void unread(const std::string& text);

protected:
    int underflow() override;
    int overflow(int c) override;
    int sync() override;

private:
    // Where reading stands; transitions: Data -> AtCut at a line end that may start the
    // delimiter, AtCut -> Found when it is there or -> Data when it is not, Found -> Data when
    // the part is finished.
    enum class State {
        Data,  // the get area ends where no delimiter can start
        AtCut, // the get area ends at a line end that may be followed by the delimiter
        Found, // the delimiter was read: the part is at its end
    };

    int refill();
    // Shows text that was taken from below but not yet delivered.
    int show(std::string text, State state, bool foundAfter = false);
    // Where in window the get area must stop, or npos: before the line end of a delimiter, or
    // of a line that may be a folder's "From " line.
    std::size_t findCut(std::string_view window) const;
    std::size_t findDelimiterCut(std::string_view window) const;
    std::size_t findFromLineCut(std::string_view window) const;
    // Whether a "From " line ends what is read: in a folder, inside a multipart or after such a
    // line ended the mail.
    bool fromLinesEnd() const { return fromLines_ && (!delimiters_.empty() || mailCut_); }
    // Reads the rest of a line that starts like a "From " line into hold_; true when it is one.
    bool checkFromLine();
    // Takes the line end and compares the delimiter at the cut; true when it is there.
    bool checkDelimiter();
    // Gives back what was not delivered of the get area and leaves it empty.
    void releaseArea();
    int peek();
    int take();
    // Whether rest (read after a delimiter) and the characters below up to the line end leave
    // the delimiter alone on its line, with at most "--" and blanks; nothing more is taken.
    bool endsDelimiterLine(std::string rest);
    // Pops the delimiters above the first count.
    void keepDelimiters(std::size_t count);
    // Whether text is the start of some delimiter on the stack.
    bool startsDelimiter(std::string_view text) const;

    Vek::basic_streambuf inner_;
    std::vector<std::string> delimiters_;
    // Characters taken from below that are still to be looked at, before the rest below.
    std::string pending_;
    // The characters the get area shows when it is not a window below.
    std::string shown_;
    std::string hold_;
    // The longest delimiter on the stack.
    std::size_t longest_ = 0;
    // Which delimiter of the stack was found (the top one unless an enclosing one came first).
    std::size_t foundLevel_ = 0;
    State state_ = State::Data;
    // The get area is a window of the buffer below (else of shown_).
    bool fromBelow_ = true;
    // The character before the get area ends a line (or nothing was read yet).
    bool areaStartsLine_ = true;
    // The character before what is looked at next ends a line.
    bool atLineStart_ = true;
    // Text put back after the delimiter was found: the part ends again after it.
    bool foundAfterShown_ = false;
    bool topLevel_;
    // See endAtFromLines.
    bool fromLines_ = false;
    // The part is at its end because of a "From " line, not a delimiter.
    bool fromLineFound_ = false;
    // A "From " line ended the mail: it ends every part until the next mail starts.
    bool mailCut_ = false;
    // Delimiters are looked for 32 bytes at a time (AVX2).
    bool wideScan_;
};
