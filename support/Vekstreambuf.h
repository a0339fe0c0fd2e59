// The pass-through filter every codec stream is built on: it works in its source's own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace Vek {

// Reaches the protected buffer pointers of any standard stream buffer.
class StreambufAccess : public std::streambuf {
public:
    static char* gbegin(std::streambuf* s) { return (s->*(&StreambufAccess::eback))(); }
    static char* gcur(std::streambuf* s) { return (s->*(&StreambufAccess::gptr))(); }
    static char* gend(std::streambuf* s) { return (s->*(&StreambufAccess::egptr))(); }
    static void setGet(std::streambuf* s, char* begin, char* cur, char* end)
    {
        (s->*(&StreambufAccess::setg))(begin, cur, end);
    }
    static char* pbegin(std::streambuf* s) { return (s->*(&StreambufAccess::pbase))(); }
    static char* pcur(std::streambuf* s) { return (s->*(&StreambufAccess::pptr))(); }
    static char* pend(std::streambuf* s) { return (s->*(&StreambufAccess::epptr))(); }
    static void setPut(std::streambuf* s, char* begin, char* end) { (s->*(&StreambufAccess::setp))(begin, end); }
    // Moves the write position of s to cur, which lies inside its put area.
    static void setPutPosition(std::streambuf* s, char* cur);
    static int underflowOf(std::streambuf* s) { return (s->*(&StreambufAccess::underflow))(); }
    static int overflowOf(std::streambuf* s, int c) { return (s->*(&StreambufAccess::overflow))(c); }
};

inline void StreambufAccess::setPutPosition(std::streambuf* s, char* cur)
{
    char* begin = pbegin(s);
    char* end = pend(s);
    setPut(s, begin, end);
    // pbump takes an int; put areas larger than that are advanced in steps.
    std::ptrdiff_t n = cur - begin;
    while (n > 0) {
        const int step = n > 0x40000000 ? 0x40000000 : static_cast<int>(n);
        (s->*(&StreambufAccess::pbump))(step);
        n -= step;
    }
}

// An input that can pass its next bytes to a file without handing them out through a window:
// a file read straight through lets the system copy them (copy_file_range), which saves a copy
// through memory per byte. Filters that are plain windows on such an input pass it on.
class DirectSource {
public:
    // Called with the get area empty. Passes at most n (> 0) of the next input bytes to the file
    // descriptor fd at its position and returns how many; 0 at the end of the input; -1 when it
    // cannot now, nothing passed: the caller reads a window the usual way and may try again.
    // Throws WriteError ("writeerror") when fd refuses bytes.
    virtual std::int64_t passTo(int fd, std::uint64_t n) = 0;

protected:
    ~DirectSource() = default;
};

// Writes size bytes to the file descriptor; false on an error (errno set).
bool writeAllTo(int fd, const char* data, std::size_t size);

// A filter whose get and put areas are windows on its source's areas. The source lags behind by
// what was handed out; refills, flushes, seeks and destruction give it back.
class basic_streambuf : public std::streambuf {
public:
    explicit basic_streambuf(std::streambuf* source = nullptr);
    ~basic_streambuf() override;
    basic_streambuf(const basic_streambuf&) = delete;
    basic_streambuf& operator=(const basic_streambuf&) = delete;

    // Gives back to the old source, then shows the new one's current areas.
    void attach(std::streambuf* source);
    std::streambuf* source() const { return source_; }

    // The window, for filters that work in it directly.
    char* gbegin() const { return eback(); }
    char* gcur() const { return gptr(); }
    char* gend() const { return egptr(); }
    std::size_t available() const { return static_cast<std::size_t>(egptr() - gptr()); }
    void setGetPosition(char* cur) { setg(eback(), cur, egptr()); }
    void advance(std::size_t n) { setg(eback(), gptr() + n, egptr()); }
    // Gives back what was consumed and shows the source's next bytes; EOF at the end.
    int refill() { return underflow(); }

    char* pcur() const { return pptr(); }
    char* pend() const { return epptr(); }
    void setPutPosition(char* cur) { StreambufAccess::setPutPosition(this, cur); }
    // Passes what was written to the source and shows its free put area again.
    int flush() { return overflow(traits_type::eof()); }
    // DirectSource's passTo for a filter that holds this one: the window's bytes are written,
    // then the source passes its own when it is a DirectSource (-1 otherwise).
    std::int64_t passTo(int fd, std::uint64_t n);

protected:
    int underflow() override;
    int uflow() override;
    int overflow(int c) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    void giveBack();
    void takeGet();
    void takePut();

    std::streambuf* source_ = nullptr;
    // Set while the get area is a one-byte copy taken from a source that has no buffer.
    bool unbuffered_ = false;
    char one_ = 0;
};

} // namespace Vek
