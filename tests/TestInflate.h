// Reading a raw deflate stream to its end at a processor level, for tests and the fuzz target
// that hold the inflaters against each other.
#pragma once

#include "GZipstreambuf.h"
#include "TestCPU.h"
#include "TestStreams.h"
#include "VekError.h"

#include <cstdio>
#include <ostream>
#include <string>

#include <zlib.h>

namespace test {

// What reading gives: the bytes, whether the end marker came, the error text, the bytes after it.
struct InflateOutcome {
    std::string bytes;
    bool ended = false;
    std::string error;
    std::string rest;
    bool operator==(const InflateOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const InflateOutcome& o)
{
    return out << o.bytes.size() << " bytes (crc "
               << crc32(0, reinterpret_cast<const Bytef*>(o.bytes.data()), static_cast<uInt>(o.bytes.size())) << "), "
               << (o.ended ? "ended" : "not ended") << ", error \"" << o.error << "\", " << o.rest.size()
               << " bytes left";
}

inline InflateOutcome inflateAll(std::streambuf& source, Vek::CPULevel level)
{
    const CPULevelLimit limit(level);
    GZipstreambuf inflater(&source);
    InflateOutcome o;
    try {
        // A byte at a time: a read that throws loses what it had copied of its window.
        for (int c = inflater.sbumpc(); c != EOF; c = inflater.sbumpc())
            o.bytes += static_cast<char>(c);
    } catch (const GZipError& error) {
        o.error = error.argument();
    }
    o.ended = inflater.ended();
    // Where the source stands counts only after the end marker.
    if (o.ended)
        o.rest = readAll(source);
    return o;
}

} // namespace test
