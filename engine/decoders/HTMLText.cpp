// Text put into the HTML pages of messages: escaped text and escaped link targets.
#include "HTMLText.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace HTMLText {

std::string escape(const std::string& text)
{
    // The text of whole mails passes here a line at a time: runs without markup characters
    // are appended in one piece.
    static constexpr auto kEntities = [] {
        std::array<const char*, 256> entities{};
        entities['"'] = "&quot;";
        entities['&'] = "&amp;";
        entities['<'] = "&lt;";
        entities['>'] = "&gt;";
        return entities;
    }();
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
#if defined(__SSE2__)
        // 16 bytes at a time up to the next markup character.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i amp = _mm_set1_epi8('&');
        const __m128i lt = _mm_set1_epi8('<');
        const __m128i gt = _mm_set1_epi8('>');
        for (; size - i >= 16; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, amp)),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
            const int found = _mm_movemask_epi8(hits);
            if (found != 0) {
                i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
                break;
            }
        }
#endif
        for (; i < size && kEntities[static_cast<unsigned char>(text[i])] == nullptr; ++i) {
        }
        if (i == size)
            break;
        out.append(text, run, i - run);
        out += kEntities[static_cast<unsigned char>(text[i])];
        run = ++i;
    }
    out.append(text, run);
    return out;
}

std::string linkTarget(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char raw : path) {
        const char c = raw == '\\' ? '/' : raw;
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           (byte != 0 && std::strchr("!$&'()*+,-./:;=@_", c) != nullptr);
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

namespace {

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty() && part != ".")
        parts.push_back(part);
    return parts;
}

} // namespace

std::string relativeTo(const std::string& pageDirectory, const std::string& file)
{
    const auto from = components(pageDirectory);
    const auto to = components(file);
    std::size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
        ++common;
    std::string out;
    for (std::size_t i = common; i < from.size(); ++i)
        out += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        out += to[i];
        if (i + 1 < to.size())
            out += '/';
    }
    return out;
}

bool isInside(const std::string& directory, const std::string& path)
{
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    const std::string below = directory.ends_with('/') ? directory : directory + "/";
    return normal.size() > below.size() && normal.compare(0, below.size(), below) == 0;
}

} // namespace HTMLText
