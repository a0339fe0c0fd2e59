// The words that tell a split post from another of the same name ("size=3000 total=3"), kept in
// its store's "identity" file.
#pragma once

#include <string>

class SegmentIdentity {
public:
    // Whether these words say another post than those (a key of both with two values).
    static bool differ(const std::string& a, const std::string& b);
    // Adds the words of more whose keys words lacks, all in key order; false when none was added.
    static bool merge(std::string& words, const std::string& more);
    // The store of a post whose name's first store is another post's: "NAME [crc].parts", the
    // CRC-32 of its words in hex, the name cut so that the mark stays.
    static std::string folderName(const std::string& post, const std::string& words);
};
