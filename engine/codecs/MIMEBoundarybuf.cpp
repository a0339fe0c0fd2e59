// Cuts a multipart body into its parts at delimiter lines, without copying the data.
#include "MIMEBoundarybuf.h"

#include "LineStarts.h"
#include "MboxFromLine.h"
#include "VekCPU.h"

#include <algorithm>
#include <utility>

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Where the line that ends before at in window ends: before the line end, CR LF taken whole.
std::size_t lineEndBefore(std::string_view window, std::size_t at)
{
    if (at == 0)
        return at;
    std::size_t lineEnd = at - 1;
    if (window[lineEnd] == '\n' && lineEnd > 0 && window[lineEnd - 1] == '\r')
        --lineEnd;
    return lineEnd;
}

} // namespace

MIMEBoundarybuf::MIMEBoundarybuf(std::streambuf* source, bool topLevel)
    : inner_(source), topLevel_(topLevel), wideScan_(Vek::cpuLevel() >= Vek::CPULevel::AVX2)
{
    setg(nullptr, nullptr, nullptr);
}

MIMEBoundarybuf::~MIMEBoundarybuf()
{
    releaseArea();
}

void MIMEBoundarybuf::push(const std::string& boundary)
{
    // What is shown was cut for the old delimiter: it is looked at again.
    releaseArea();
    delimiters_.push_back("--" + boundary);
    longest_ = std::max(longest_, delimiters_.back().size());
    if (state_ == State::AtCut)
        state_ = State::Data;
}

void MIMEBoundarybuf::clearDelimiters()
{
    releaseArea();
    keepDelimiters(0);
    mailCut_ = false;
    // A "From " line found but not yet given back by finishPart still begins the next mail.
    if (std::exchange(fromLineFound_, false) && state_ == State::Found) {
        pending_.insert(0, hold_);
        atLineStart_ = true;
    }
    if (!foundAfterShown_)
        state_ = State::Data;
}

void MIMEBoundarybuf::releaseArea()
{
    // Text read again up to a delimiter already found is delivered as it stands.
    if (eback() == nullptr || foundAfterShown_)
        return;
    atLineStart_ = gptr() > eback() ? isLineEnd(gptr()[-1]) : areaStartsLine_;
    if (fromBelow_) {
        inner_.setGetPosition(gptr());
    } else if (gptr() < egptr()) {
        const std::string rest(gptr(), egptr());
        pending_.insert(0, rest);
    }
    setg(nullptr, nullptr, nullptr);
    fromBelow_ = true;
}

int MIMEBoundarybuf::peek()
{
    if (!pending_.empty())
        return traits_type::to_int_type(pending_.front());
    return inner_.sgetc();
}

int MIMEBoundarybuf::take()
{
    if (!pending_.empty()) {
        const char c = pending_.front();
        pending_.erase(0, 1);
        return traits_type::to_int_type(c);
    }
    return inner_.sbumpc();
}

void MIMEBoundarybuf::keepDelimiters(std::size_t count)
{
    delimiters_.resize(count);
    longest_ = 0;
    for (const std::string& d : delimiters_)
        longest_ = std::max(longest_, d.size());
}

bool MIMEBoundarybuf::startsDelimiter(std::string_view text) const
{
    return std::any_of(delimiters_.rbegin(), delimiters_.rend(),
                       [text](const std::string& d) { return std::string_view(d).starts_with(text); });
}

std::size_t MIMEBoundarybuf::findCut(std::string_view window) const
{
    std::size_t cut = delimiters_.empty() ? std::string_view::npos : findDelimiterCut(window);
    // Looked for only in folders, and only before the delimiter found.
    if (fromLinesEnd() && cut != 0)
        cut = std::min(cut, findFromLineCut(cut == std::string_view::npos ? window : window.substr(0, cut + 1)));
    return cut;
}

std::size_t MIMEBoundarybuf::findFromLineCut(std::string_view window) const
{
    constexpr std::string_view kFrom = "From ";
    if (window.empty())
        return std::string_view::npos;
    for (std::size_t at = atLineStart_ ? 0 : 1; (at = nextLineStart(window, at, 'F', wideScan_)) < window.size();
         ++at) {
        const std::string_view rest = window.substr(at);
        // The rest of the line is looked at when it is read: it may go on below the window.
        if (rest.starts_with(kFrom) || kFrom.starts_with(rest))
            return lineEndBefore(window, at);
    }
    // The window may end right after a line end, before the "F".
    if (isLineEnd(window.back()))
        return lineEndBefore(window, window.size());
    return std::string_view::npos;
}

std::size_t MIMEBoundarybuf::findDelimiterCut(std::string_view window) const
{
    // Every delimiter starts with "--".
    const char first = delimiters_.back().front();
    const auto delimiterAt = [&](std::size_t at) {
        return std::any_of(delimiters_.rbegin(), delimiters_.rend(),
                           [&](const std::string& d) { return window.compare(at, d.size(), d) == 0; });
    };
    // A delimiter counts only at the start of a line; the line end before it belongs to it.
    for (std::size_t at = atLineStart_ ? 0 : 1; (at = nextLineStart(window, at, first, wideScan_)) < window.size();
         ++at) {
        if (delimiterAt(at))
            return lineEndBefore(window, at);
    }
    // A delimiter may begin at the end of the window and go on below it.
    if (atLineStart_ && window.size() < longest_ && startsDelimiter(window))
        return 0;
    const std::size_t tail = std::min(window.size(), longest_ + 1);
    for (std::size_t i = window.size() - tail; i < window.size(); ++i) {
        if (!isLineEnd(window[i]))
            continue;
        std::size_t after = i + 1;
        if (window[i] == '\r' && after < window.size() && window[after] == '\n')
            ++after;
        if (startsDelimiter(window.substr(after)))
            return i;
    }
    return std::string_view::npos;
}

int MIMEBoundarybuf::show(std::string text, State state, bool foundAfter)
{
    shown_.swap(text);
    state_ = state;
    foundAfterShown_ = foundAfter;
    fromBelow_ = false;
    areaStartsLine_ = atLineStart_;
    setg(shown_.data(), shown_.data(), shown_.data() + shown_.size());
    if (shown_.empty())
        return underflow();
    return traits_type::to_int_type(shown_.front());
}

int MIMEBoundarybuf::refill()
{
    releaseArea();
    state_ = State::Data;
    if (!pending_.empty()) {
        const std::size_t cut = findCut(pending_);
        std::string text;
        if (cut == std::string::npos) {
            text.swap(pending_);
        } else {
            text.assign(pending_, 0, cut);
            pending_.erase(0, cut);
        }
        return show(std::move(text), cut == std::string::npos ? State::Data : State::AtCut);
    }
    if (traits_type::eq_int_type(inner_.refill(), traits_type::eof()))
        return traits_type::eof();
    char* begin = inner_.gcur();
    char* end = inner_.gend();
    const std::size_t cut = findCut(std::string_view(begin, static_cast<std::size_t>(end - begin)));
    fromBelow_ = true;
    areaStartsLine_ = atLineStart_;
    if (cut == std::string_view::npos) {
        setg(begin, begin, end);
    } else {
        state_ = State::AtCut;
        setg(begin, begin, begin + cut);
        if (cut == 0)
            return underflow();
    }
    return traits_type::to_int_type(*begin);
}

bool MIMEBoundarybuf::checkDelimiter()
{
    hold_.clear();
    if (peek() == '\r')
        hold_ += traits_type::to_char_type(take());
    if (peek() == '\n')
        hold_ += traits_type::to_char_type(take());
    // Compared a character at a time with every delimiter; the first that fits none stays, so
    // that a line end there can still start one.
    std::string taken;
    while (taken.size() < longest_) {
        const int c = peek();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            break;
        taken += traits_type::to_char_type(c);
        if (!startsDelimiter(taken)) {
            taken.pop_back();
            break;
        }
        take();
    }
    // The innermost delimiter read whole wins; what was read beyond it begins what follows.
    // An enclosing one must stand alone on its line: a boundary may begin another ("b1" and
    // "b11"), and its multipart is not the one being read.
    for (std::size_t level = delimiters_.size(); level-- > 0;) {
        const std::string& d = delimiters_[level];
        if (!taken.starts_with(d) || (level + 1 < delimiters_.size() && !endsDelimiterLine(taken.substr(d.size()))))
            continue;
        pending_.insert(0, taken, d.size());
        hold_ += d;
        foundLevel_ = level;
        return true;
    }
    hold_ += taken;
    if (taken.empty() && fromLinesEnd() && checkFromLine()) {
        fromLineFound_ = true;
        return true;
    }
    return false;
}

bool MIMEBoundarybuf::checkFromLine()
{
    constexpr std::string_view kFrom = "From ";
    // A longer line is no "From " line (isMboxFromLine says so too).
    constexpr std::size_t kLongest = 1001;
    std::string line;
    while (line.size() < kLongest) {
        const int c = peek();
        if (traits_type::eq_int_type(c, traits_type::eof()) || c == '\r' || c == '\n')
            break;
        line += traits_type::to_char_type(c);
        // Text that is no "From " line is given as soon as it differs.
        if (line.size() <= kFrom.size() && line.back() != kFrom[line.size() - 1]) {
            line.pop_back();
            break;
        }
        take();
    }
    hold_ += line;
    return isMboxFromLine(line);
}

bool MIMEBoundarybuf::endsDelimiterLine(std::string rest)
{
    // rest and what follows it up to the line end must be "--" or nothing, then blanks.
    const auto fits = [](std::string_view text, bool whole) {
        std::size_t dashes = 0;
        while (dashes < text.size() && dashes < 2 && text[dashes] == '-')
            ++dashes;
        if (dashes == 1 && (whole || text.size() > 1))
            return false;
        return text.find_first_not_of(" \t", dashes) == std::string_view::npos;
    };
    const std::size_t given = rest.size();
    bool fitting = fits(rest, false);
    // Blanks are transport padding; a line of them longer than this is no delimiter line.
    constexpr std::size_t kLongest = 256;
    while (fitting && rest.size() < kLongest) {
        const int c = peek();
        if (traits_type::eq_int_type(c, traits_type::eof()) || c == '\r' || c == '\n')
            break;
        rest += traits_type::to_char_type(c);
        fitting = fits(rest, false);
        if (!fitting) {
            rest.pop_back();
            break;
        }
        take();
    }
    const bool ends = fitting && fits(rest, true) && rest.size() < kLongest;
    // Only looked at: what follows is read again.
    pending_.insert(0, rest, given);
    return ends;
}

int MIMEBoundarybuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    switch (state_) {
    case State::Found:
        return traits_type::eof();
    case State::AtCut:
        releaseArea();
        if (checkDelimiter()) {
            state_ = State::Found;
            return traits_type::eof();
        }
        // The delimiter has no line end in it, so only the line end taken could start one.
        atLineStart_ = false;
        if (hold_.empty())
            return refill();
        {
            const bool startsLine = isLineEnd(hold_.back());
            const int c = show(std::move(hold_), State::Data);
            hold_.clear();
            atLineStart_ = startsLine;
            return c;
        }
    case State::Data:
        if (foundAfterShown_) {
            foundAfterShown_ = false;
            setg(nullptr, nullptr, nullptr);
            state_ = State::Found;
            return traits_type::eof();
        }
        break;
    }
    return refill();
}

MIMEBoundarybuf::Finish MIMEBoundarybuf::finishPart()
{
    while (!traits_type::eq_int_type(underflow(), traits_type::eof()))
        setg(eback(), egptr(), egptr());
    if (state_ != State::Found)
        return Finish::Exhausted;
    releaseArea();
    state_ = State::Data;
    if (std::exchange(fromLineFound_, false)) {
        // The next mail begins: its "From " line goes back, and ends every part still open.
        keepDelimiters(0);
        mailCut_ = true;
        pending_.insert(0, hold_);
        atLineStart_ = true;
        return Finish::Cut;
    }
    if (foundLevel_ + 1 < delimiters_.size()) {
        // The delimiter line goes back, to end the part of the multipart it belongs to.
        keepDelimiters(foundLevel_ + 1);
        pending_.insert(0, hold_);
        atLineStart_ = true;
        return Finish::Cut;
    }
    Finish result = Finish::Next;
    if (peek() == '-') {
        take();
        if (peek() != '-') {
            // A lone "-" after the delimiter is data of what follows.
            pending_.insert(pending_.begin(), '-');
            atLineStart_ = false;
            return result;
        }
        take();
        keepDelimiters(delimiters_.size() - 1);
        result = Finish::Closed;
    }
    // Blanks after the delimiter are transport padding when only a line end follows.
    std::string blanks;
    while (peek() == ' ' || peek() == '\t')
        blanks += traits_type::to_char_type(take());
    const int next = peek();
    const bool endsLine = next == '\r' || next == '\n' || traits_type::eq_int_type(next, traits_type::eof());
    if (!endsLine) {
        // Other characters on the delimiter line begin what follows.
        pending_.insert(0, blanks);
        atLineStart_ = false;
        return result;
    }
    if (peek() == '\r')
        take();
    if (peek() == '\n')
        take();
    atLineStart_ = true;
    return result;
}

void MIMEBoundarybuf::unread(const std::string& text)
{
    if (text.empty())
        return;
    if (state_ == State::Found || foundAfterShown_) {
        // Read again up to the delimiter that was already found, which ends the part again.
        std::string again = text;
        if (foundAfterShown_ && gptr() < egptr())
            again.append(gptr(), egptr());
        setg(nullptr, nullptr, nullptr);
        show(std::move(again), State::Data, true);
        return;
    }
    releaseArea();
    pending_.insert(0, text);
    state_ = State::Data;
    atLineStart_ = true;
}

int MIMEBoundarybuf::overflow(int c)
{
    return traits_type::eq_int_type(c, traits_type::eof()) ? inner_.flush() : inner_.sputc(traits_type::to_char_type(c));
}

int MIMEBoundarybuf::sync()
{
    return inner_.pubsync();
}
