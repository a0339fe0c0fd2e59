// The words that tell a split post from another of the same name.
#include "SegmentIdentity.h"

#include "VekCRC32.h"
#include "VekFileSystem.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace {

std::map<std::string, std::string> wordsOf(const std::string& text)
{
    std::map<std::string, std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos)
            words[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return words;
}

} // namespace

bool SegmentIdentity::differ(const std::string& a, const std::string& b)
{
    // Mostly a part of the post the store already holds: the same words.
    if (a == b)
        return false;
    const auto first = wordsOf(a);
    for (const auto& [key, value] : wordsOf(b)) {
        const auto found = first.find(key);
        if (found != first.end() && found->second != value)
            return true;
    }
    return false;
}

bool SegmentIdentity::merge(std::string& words, const std::string& more)
{
    if (words == more)
        return false;
    auto all = wordsOf(words);
    bool added = false;
    for (const auto& [key, value] : wordsOf(more))
        added = all.emplace(key, value).second || added;
    if (!added)
        return false;
    words.clear();
    for (const auto& [key, value] : all)
        words += (words.empty() ? "" : " ") + key + "=" + value;
    return true;
}

std::string SegmentIdentity::folderName(const std::string& post, const std::string& words)
{
    Vek::CRC32 crc;
    crc.update(words.data(), words.size());
    char mark[16];
    std::snprintf(mark, sizeof mark, " [%08x]", crc.value());
    // Cut before the mark is added, so that a long name keeps it.
    std::string name = post;
    std::size_t cut = std::min<std::size_t>(name.size(), 60);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return Vek::storeDirectoryName(name + mark);
}
