// What the decoders of compressed files share: a TAR archive compressed by XZ, Zstandard or bzip2
// gives its members, as tar -xf does; anything else becomes one file named after the input.
#pragma once

#include "Decoder.h"

#include <initializer_list>
#include <streambuf>
#include <string>

class Decompressingstreambuf;

class CompressedDecoder : public Decoder {
public:
    using Decoder::Decoder;

protected:
    // Decodes the streams of data (over source) under name; checkName names the format in the
    // warning about failed checks.
    void decodeStreams(Decompressingstreambuf& data, const std::string& name, const char* checkName);
    // Decodes data, the decompressed stream, to its end: with archives, one whose first block is
    // a TAR or USTAR header goes to that decoder (no intermediate file); anything else is written
    // to a new file under name (made legal and unused). Returns the file's path, empty for an archive.
    std::string extract(std::streambuf& data, const std::string& name, bool archives = true);
    // Warns that the file of the last extract is cut short, when its data ended early.
    void warnIfCut();
    // The input's name less the first of suffixes that ends it (in any case); less its last
    // extension when none does.
    std::string nameWithout(std::initializer_list<const char*> suffixes) const;
    // Bytes after the last stream that start no other: like gzip -d, they are read and ignored,
    // with a warning naming the input.
    void ignoreTrailingData();

private:
    // An absolute path as the decoders report files: relative to the folder when below it.
    std::string belowFolder(const std::string& path) const;

    // The data of the last extract ended before its end: the file holds what came.
    bool cut_ = false;
};
