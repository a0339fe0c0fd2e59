// Cuts a multipart body into its parts at delimiter lines, without copying the data.
#include "MIMEBoundarybuf.h"

#include "VekCPU.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

#if defined(__x86_64__) || defined(__i386__)
// Where in the 32 bytes at in + at a first character stands after a line end, as bits.
__attribute__((target("avx2"))) inline unsigned lineStarts(const char* in, std::size_t at, __m256i hits)
{
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at - 1));
    const __m256i afterLineEnd = _mm256_or_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r')),
                                                 _mm256_cmpeq_epi8(before, _mm256_set1_epi8('\n')));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(hits, afterLineEnd)));
}

// 64 and then 32 bytes a step from at (at least 1), looking at the characters before only where
// first stands, so that text without it passes as fast as memchr would take it; returns the
// place found, or where less than 32 bytes are left.
__attribute__((target("avx2"))) std::size_t lineStartAVX2(const char* in, std::size_t at, std::size_t size, char first)
{
    const __m256i wanted = _mm256_set1_epi8(first);
    for (; size - at >= 64; at += 64) {
        const __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)), wanted);
        const __m256i high =
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + 32)), wanted);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any))
            continue;
        if (const unsigned found = lineStarts(in, at, low); found != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(found));
        if (const unsigned found = lineStarts(in, at + 32, high); found != 0)
            return at + 32 + static_cast<std::size_t>(__builtin_ctz(found));
    }
    for (; size - at >= 32; at += 32) {
        const __m256i hits = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)), wanted);
        if (const unsigned found = lineStarts(in, at, hits); found != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(found));
    }
    return at;
}
#endif

// The first place from at on where first stands at the start of a line (place 0 counts as
// one), or the size of the window. With AVX2 one loop looks 32 bytes at a time; otherwise
// memchr passes over text without that character fast; text
// that has it inside lines (dashes in words) is looked at after a miss 16 bytes at a time with
// SSE2 (part of every x86-64 processor), both conditions at once, rather than a call per
// dash.
std::size_t nextLineStart(std::string_view window, std::size_t at, char first, [[maybe_unused]] bool wide)
{
    const char* const in = window.data();
    const std::size_t size = window.size();
#if defined(__x86_64__) || defined(__i386__)
    if (wide) {
        if (at == 0) {
            if (size == 0 || in[0] == first)
                return 0;
            at = 1;
        }
        at = lineStartAVX2(in, at, size, first);
        for (; at < size; ++at) {
            if (in[at] == first && isLineEnd(in[at - 1]))
                return at;
        }
        return size;
    }
#endif
    while (at < size) {
        const auto* found = static_cast<const char*>(std::memchr(in + at, first, size - at));
        if (found == nullptr)
            break;
        at = static_cast<std::size_t>(found - in);
        if (at == 0 || isLineEnd(in[at - 1]))
            return at;
        ++at;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8(first);
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (const std::size_t stop = std::min(size, at + 256); stop - at >= 16; at += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at - 1));
            const __m128i afterLineEnd = _mm_or_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(before, lf));
            const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, wanted), afterLineEnd));
            if (hits != 0)
                return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
#endif
    }
    return size;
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
    if (state_ == State::AtCut)
        state_ = State::Data;
}

void MIMEBoundarybuf::clearDelimiters()
{
    releaseArea();
    delimiters_.clear();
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

std::size_t MIMEBoundarybuf::findCut(std::string_view window) const
{
    if (delimiters_.empty())
        return std::string_view::npos;
    const std::string& d = delimiter();
    // A delimiter counts only at the start of a line; the line end before it belongs to it.
    for (std::size_t at = atLineStart_ ? 0 : 1; (at = nextLineStart(window, at, d.front(), wideScan_)) < window.size();
         ++at) {
        if (window.compare(at, d.size(), d) != 0)
            continue;
        if (at == 0)
            return 0;
        std::size_t lineEnd = at - 1;
        if (window[lineEnd] == '\n' && lineEnd > 0 && window[lineEnd - 1] == '\r')
            --lineEnd;
        return lineEnd;
    }
    // A delimiter may begin at the end of the window and go on below it.
    if (atLineStart_ && window.size() < d.size() && d.compare(0, window.size(), window) == 0)
        return 0;
    const std::size_t tail = std::min(window.size(), d.size() + 1);
    for (std::size_t i = window.size() - tail; i < window.size(); ++i) {
        if (!isLineEnd(window[i]))
            continue;
        std::size_t after = i + 1;
        if (window[i] == '\r' && after < window.size() && window[after] == '\n')
            ++after;
        const std::string_view rest = window.substr(after);
        if (rest.size() <= d.size() && d.compare(0, rest.size(), rest) == 0)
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
    // Compared a character at a time; the first that differs stays, so that a line end there
    // can still start the delimiter.
    for (char expected : delimiter()) {
        const int c = peek();
        if (traits_type::eq_int_type(c, traits_type::eof()) || traits_type::to_char_type(c) != expected)
            return false;
        hold_ += traits_type::to_char_type(take());
    }
    return true;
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
        delimiters_.pop_back();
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
