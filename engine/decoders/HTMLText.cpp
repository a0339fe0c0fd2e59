// Text put into the HTML pages of messages: escaped text and escaped link targets.
#include "HTMLText.h"

#include <cstring>
#include <filesystem>
#include <vector>

namespace HTMLText {

std::string escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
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
