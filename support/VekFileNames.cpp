// File naming: pure string operations that make names safe as output paths.
#include "VekFileNames.h"

#include "VekCatalogue.h"
#include "VekInvisibleControls.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Vek {

namespace {

std::string replaceForbidden(const std::string& name)
{
    std::string result = normalisePath(name);
    // Marks and overrides of writing direction make a name read otherwise than it is.
    for (std::size_t at = 0; at < result.size(); ++at) {
        if (const std::size_t size = invisibleControlAt(result, at))
            result.replace(at, size, "-");
    }
    for (char& c : result) {
        switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
        // A NUL would end the name the system sees.
        case '\0':
        // A line break would let a name forge lines of the log that shows it.
        case '\n':
        case '\r':
            c = '-';
            break;
        default:
            // Other control characters (ESC, BEL...) would act on the terminal that lists the folder.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '-';
            break;
        }
    }
    return result;
}

// A last "." would vanish on some systems and makes "." and ".." possible.
std::string endWithoutDot(std::string name)
{
    if (!name.empty() && name.back() == '.')
        name.back() = '_';
    return name;
}

// Cuts a name to at most limit bytes, before a UTF-8 character that the cut would split: names
// stay valid UTF-8. Bytes that are not UTF-8 are cut where they fall.
void cutName(std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    std::size_t cut = limit;
    if ((byte(cut) & 0xC0) == 0x80) {
        std::size_t lead = cut;
        while (lead > 0 && cut - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const unsigned char b = byte(lead - 1);
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (length > 1 && lead - 1 + length > cut)
                cut = lead - 1;
        }
    }
    name.resize(cut);
}

// Where the numbering of a name went on the last time: numbers below it were taken then. A name

} // namespace

std::string numberedName(const NameParts& name, std::uint64_t n)
{
    std::string stem = name.stem;
    const auto extensionLength = static_cast<std::ptrdiff_t>(name.extension.size());
    if (n < kNumberedAttempts) {
        // The length rule uses n / 10, not the digit count of n; names depend on it.
        const auto tenths = static_cast<std::ptrdiff_t>(n / 10);
        const auto stemLength = static_cast<std::ptrdiff_t>(stem.size());
        if (stemLength + tenths + 2 > static_cast<std::ptrdiff_t>(kFileNameLimit)) {
            const std::ptrdiff_t keep =
                name.extension.empty() ? kFileNameLimit - tenths - 2 : kFileNameLimit - tenths - extensionLength - 3;
            cutName(stem, static_cast<std::size_t>(std::max<std::ptrdiff_t>(keep, 0)));
        }
    } else {
        // Past the attempts the names were made for, the digits themselves count: a name is never
        // given twice, and never grows past the limit.
        const auto digits = static_cast<std::ptrdiff_t>(std::to_string(n).size());
        const std::ptrdiff_t keep = kFileNameLimit - digits - 1 - (name.extension.empty() ? 0 : extensionLength + 1);
        cutName(stem, static_cast<std::size_t>(std::max<std::ptrdiff_t>(keep, 0)));
    }
    std::string candidate = stem + "-" + std::to_string(n);
    if (!name.extension.empty())
        candidate += "." + name.extension;
    return candidate;
}

std::string normalisePath(const std::string& path)
{
    std::string result = path;
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    const std::string normal = normalisePath(directory);
    if (normal.empty())
        return name;
    if (normal.back() == '/')
        return normal + name;
    return normal + "/" + name;
}

namespace {

constexpr std::string_view kStoreSuffix = ".parts";

// A name that could be a segment store's folder is numbered as a clash is, but after its whole
// name, so that the number does not leave it ending in the store's suffix.
std::string awayFromStores(std::string name)
{
    if (!isStoreName(name))
        return name;
    std::string stem = name.substr(0, name.size() - kStoreSuffix.size());
    const std::string suffix = name.substr(stem.size()) + "-1";
    cutName(stem, kFileNameLimit - suffix.size());
    return stem + suffix;
}

std::string sanitisedFileName(const std::string& name)
{
    if (name.empty())
        return messageText("untitled");
    std::string result = replaceForbidden(name);
    if (result.size() > kFileNameLimit) {
        const NameParts parts = splitExtension(result);
        if (parts.extension.empty()) {
            cutName(result, kFileNameLimit);
        } else {
            cutName(result, kFileNameLimit - 1 - parts.extension.size());
            result += "." + parts.extension;
        }
    }
    return endWithoutDot(std::move(result));
}

} // namespace

std::string sanitiseFileName(const std::string& name)
{
    return awayFromStores(sanitisedFileName(name));
}

std::string sanitiseDirectoryName(const std::string& name)
{
    if (name.empty())
        return messageText("untitled");
    std::string result = replaceForbidden(name);
    cutName(result, kFileNameLimit);
    return awayFromStores(endWithoutDot(std::move(result)));
}

bool isStoreName(const std::string& name)
{
    // Without regard to case: on a folder that ignores it, "X.PARTS" is the store "x.parts".
    if (name.size() < kStoreSuffix.size())
        return false;
    const std::size_t at = name.size() - kStoreSuffix.size();
    for (std::size_t i = 0; i < kStoreSuffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[at + i])) != kStoreSuffix[i])
            return false;
    }
    return true;
}

std::string storeDirectoryName(const std::string& name)
{
    return sanitisedFileName(name + std::string(kStoreSuffix));
}

PathParts splitPath(const std::string& path)
{
    const std::string normal = normalisePath(path);
    const std::size_t cut = normal.rfind('/');
    if (cut == std::string::npos)
        return {"", normal};
    // A name in the root keeps the root as its directory, so that joining gives the path back.
    return {cut == 0 ? "/" : normal.substr(0, cut), normal.substr(cut + 1)};
}

NameParts splitExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 >= 8)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string withSuffix(const std::string& path, const std::string& suffix)
{
    if (path.ends_with(suffix))
        return path;
    return path + suffix;
}
} // namespace Vek
