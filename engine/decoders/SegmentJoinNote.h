// The note of a join in a segment store ("joining"): written just before the joined file is
// moved out of the store, it tells a later run that the post was joined.
#pragma once

#include <cstdint>
#include <string>

struct SegmentJoinNote {
    static constexpr const char* kName = "joining";

    // The lines: the joined file's size, its name in the store, the name it is given in the
    // output folder, and "decoded" once its decoding has ended.
    std::string text;
    std::int64_t size = -1;
    std::string temporary;
    std::string name;
    bool decoded = false;

    // False when the store has no note.
    bool read(int store);
    static void write(int store, std::int64_t size, const std::string& temporary, const std::string& name);
    // The note as read, with the "decoded" line.
    void markDecoded(int store) const;
};
