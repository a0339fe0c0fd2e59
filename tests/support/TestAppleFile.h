// AppleSingle and AppleDouble files for tests: building them, and reading the entries of one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test {

inline std::string be16(std::uint32_t value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline std::string be32(std::uint32_t value)
{
    return be16(value >> 16) + be16(value & 0xFFFF);
}

struct Descriptor {
    std::uint32_t id;
    std::uint32_t offset;
    std::uint32_t length;
};

// Magic, version 2, filler, count and the descriptors as given.
inline std::string appleHeader(std::uint32_t magic, const std::vector<Descriptor>& descriptors)
{
    std::string out =
        be32(magic) + be32(0x00020000) + std::string(16, '\0') + be16(static_cast<std::uint32_t>(descriptors.size()));
    for (const Descriptor& d : descriptors)
        out += be32(d.id) + be32(d.offset) + be32(d.length);
    return out;
}

struct AppleEntry {
    std::uint32_t id;
    std::string data;
};

// The entries' data one after the other in the order given; the descriptors list them in that
// order, or reversed.
inline std::string appleFile(std::uint32_t magic, const std::vector<AppleEntry>& entries, bool reversed = false)
{
    std::vector<Descriptor> descriptors;
    auto offset = static_cast<std::uint32_t>(26 + 12 * entries.size());
    std::string body;
    for (const AppleEntry& e : entries) {
        descriptors.push_back({e.id, offset, static_cast<std::uint32_t>(e.data.size())});
        offset += static_cast<std::uint32_t>(e.data.size());
        body += e.data;
    }
    if (reversed)
        std::reverse(descriptors.begin(), descriptors.end());
    return appleHeader(magic, descriptors) + body;
}

// The data of each entry of an AppleSingle or AppleDouble file, by id; empty when the file is
// too short for its own descriptors.
inline std::map<std::uint32_t, std::string> appleEntries(const std::string& file)
{
    std::map<std::uint32_t, std::string> entries;
    const auto get32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(file[at + i]);
        return value;
    };
    if (file.size() < 26)
        return entries;
    const std::size_t count = static_cast<unsigned char>(file[24]) << 8 | static_cast<unsigned char>(file[25]);
    if (file.size() < 26 + 12 * count)
        return entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 26 + 12 * i;
        const std::uint32_t offset = get32(at + 4);
        entries[get32(at)] = offset < file.size() ? file.substr(offset, get32(at + 8)) : std::string();
    }
    return entries;
}

} // namespace test
