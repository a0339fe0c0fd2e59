// The decoder base: the settings every nested decoder inherits, and format detection.
#pragma once

#include "Coder.h"

#include <string>

namespace Vek {
class rewindstreambuf;
}

class Decoder : public Coder {
public:
    explicit Decoder(const std::string& path);
    Decoder(Decoder& parent, const std::string& path);
    Decoder(Decoder& parent, std::streambuf* buffer, std::uint64_t size);

    // Detects the format of the object at the source and decodes it with that format's decoder.
    virtual void decode();

    // Reports a finished file and remembers its final path in decodedName.
    std::string reportFile(const std::string& path, const std::string& contentType, bool open);

    bool fancyMIME = false;
    bool cleanupMIME = false;
    std::string inputName;
    std::string decodedName;
    // Multiparts and attached messages around the object, counted through every decoder on the way
    // (a joined post too), so that hostile nesting meets its limit whichever path it takes.
    int depth = 0;
    // Joined posts whose decoding this decoder is part of.
    int joins = 0;
};
