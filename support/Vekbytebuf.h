// A stream buffer over a caller's byte range, for reading and writing in memory.
#pragma once

#include <streambuf>

namespace Vek {

class bytebuf : public std::streambuf {
public:
    bytebuf(char* begin, char* end)
    {
        setg(begin, begin, end);
        setp(begin, end);
    }
    bytebuf(const char* begin, const char* end) : bytebuf(const_cast<char*>(begin), const_cast<char*>(end)) {}

protected:
    // From the end the offset counts backwards: end - offset.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        char* target = nullptr;
        if (dir == std::ios_base::beg)
            target = eback() + off;
        else if (dir == std::ios_base::cur)
            target = gptr() + off;
        else
            target = egptr() - off;
        return moveTo(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return moveTo(eback() + off_type(pos)); }

private:
    pos_type moveTo(char* target)
    {
        if (target < eback() || target > egptr())
            return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        setp(eback(), egptr());
        pbump(static_cast<int>(target - eback()));
        return pos_type(off_type(target - eback()));
    }
};

} // namespace Vek
