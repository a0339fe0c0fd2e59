// Text put into the HTML pages of messages: escaped text and escaped link targets.
#include "HTMLText.h"

#include "VekInvisibleControls.h"

#include <algorithm>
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

std::string escapeShown(const std::string& text)
{
    std::string shown = escape(text);
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::size_t at = 0; at < shown.size(); ++at) {
        const std::size_t size = Vek::invisibleControlAt(shown, at);
        if (size == 0)
            continue;
        const unsigned code = Vek::invisibleControlCode(shown, at, size);
        std::string visible = "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            visible += kDigits[(code >> shift) & 0x0F];
        shown.replace(at, size, visible);
        at += visible.size() - 1;
    }
    return shown;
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

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The bytes, ASCII letters in any case, equal the lower-case name.
bool equalsLower(const char* text, std::size_t size, const char* name)
{
    std::size_t i = 0;
    for (; i < size && name[i] != '\0'; ++i) {
        if (lower(text[i]) != name[i])
            return false;
    }
    return i == size && name[i] == '\0';
}

enum class Element { Meta, Base, Link };

struct Attribute {
    std::size_t name;
    std::size_t nameSize;
    std::size_t value;
    std::size_t valueSize;
};

// Reads the attributes of the tag whose name ends at at, as a browser's tokenizer does, up to
// end; false when end comes first.
bool readTag(const char* text, std::size_t end, std::size_t at, std::vector<Attribute>& attributes)
{
    attributes.clear();
    std::size_t i = at;
    for (;;) {
        // Before a name: "/" is skipped as the self-closing state does before anything but ">".
        while (i < end && (isSpace(text[i]) || text[i] == '/'))
            ++i;
        if (i == end)
            return false;
        if (text[i] == '>')
            return true;
        Attribute attribute{i, 0, 0, 0};
        // A name may begin with "=".
        if (text[i] == '=')
            ++i;
        while (i < end && !isSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '=')
            ++i;
        attribute.nameSize = i - attribute.name;
        while (i < end && isSpace(text[i]))
            ++i;
        if (i == end)
            return false;
        if (text[i] == '=') {
            ++i;
            while (i < end && isSpace(text[i]))
                ++i;
            if (i == end)
                return false;
            if (text[i] == '"' || text[i] == '\'') {
                const void* close = std::memchr(text + i + 1, text[i], end - i - 1);
                if (close == nullptr)
                    return false;
                attribute.value = i + 1;
                i = static_cast<std::size_t>(static_cast<const char*>(close) - text);
                attribute.valueSize = i - attribute.value;
                ++i;
            } else {
                attribute.value = i;
                while (i < end && !isSpace(text[i]) && text[i] != '>')
                    ++i;
                attribute.valueSize = i - attribute.value;
            }
        }
        attributes.push_back(attribute);
    }
}

// Whether the rel value names only kinds of link that fetch nothing the page's policy lets through.
bool passiveLink(const char* value, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        while (i < size && isSpace(value[i]))
            ++i;
        const std::size_t start = i;
        while (i < size && !isSpace(value[i]))
            ++i;
        if (i > start && !equalsLower(value + start, i - start, "stylesheet") &&
            !equalsLower(value + start, i - start, "alternate"))
            return false;
    }
    return true;
}

// Whether the http-equiv value only describes the document (or restricts it further).
bool passiveEquiv(const char* value, std::size_t size)
{
    return equalsLower(value, size, "content-type") || equalsLower(value, size, "content-language") ||
           equalsLower(value, size, "default-style") || equalsLower(value, size, "content-security-policy");
}

void quietTag(char* text, Element element, const std::vector<Attribute>& attributes)
{
    for (const Attribute& a : attributes) {
        const char* name = text + a.name;
        const char* value = text + a.value;
        if (element == Element::Meta && equalsLower(name, a.nameSize, "http-equiv") &&
            !passiveEquiv(value, a.valueSize))
            std::memcpy(text + a.name, "data-equiv", 10);
        else if (element == Element::Base && equalsLower(name, a.nameSize, "href"))
            std::memcpy(text + a.name, "xref", 4);
        else if (element == Element::Link && equalsLower(name, a.nameSize, "rel") && !passiveLink(value, a.valueSize))
            std::memcpy(text + a.name, "xel", 3);
    }
}

} // namespace

std::size_t quietNavigation(char* text, std::size_t size, bool atEnd)
{
    static const struct {
        const char* name;
        Element element;
    } kElements[] = {{"meta", Element::Meta}, {"base", Element::Base}, {"link", Element::Link}};
    std::vector<Attribute> attributes;
    // Where the last look for ">" found one (or size when none was there): a text of nothing
    // but unclosed "<meta" is not searched again from every one of them.
    std::size_t nextClose = 0;
    std::size_t from = 0;
    for (;;) {
        const void* found = std::memchr(text + from, '<', size - from);
        if (found == nullptr)
            return size;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        from = at + 1;
        // "<" and four letters, then a space, "/" or ">".
        if (size - at < 6) {
            if (atEnd)
                return size;
            // A tag name cut by the end of what was given: looked at again with what follows.
            for (const auto& e : kElements) {
                if (equalsLower(text + at + 1, std::min<std::size_t>(size - at - 1, 4),
                                std::string(e.name, std::min<std::size_t>(size - at - 1, 4)).c_str()))
                    return at;
            }
            continue;
        }
        const char after = text[at + 5];
        if (!isSpace(after) && after != '/' && after != '>')
            continue;
        const auto* element = std::find_if(std::begin(kElements), std::end(kElements),
                                           [&](const auto& e) { return equalsLower(text + at + 1, 4, e.name); });
        if (element == std::end(kElements))
            continue;
        const std::size_t limit = std::min(size, at + kLongestTag);
        if (nextClose < at + 5) {
            const void* close = std::memchr(text + at + 5, '>', size - at - 5);
            nextClose = close == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(close) - text);
        }
        if (nextClose < limit && readTag(text, limit, at + 5, attributes)) {
            quietTag(text, element->element, attributes);
            continue;
        }
        if (limit == at + kLongestTag) {
            // Too long to be read: it is no longer that element.
            text[at + 1] = 'x';
            continue;
        }
        // Cut by the end of what was given; at the end of the input the browser drops it.
        if (!atEnd)
            return at;
    }
}

void quietNavigation(std::string& text)
{
    quietNavigation(text.data(), text.size(), true);
}

} // namespace HTMLText
