// The part counter of a split post's subject, wherever newsreaders and splitters put it.
#include "SubjectNumbering.h"

#include "VekText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool sameWord(std::string_view text, std::string_view word)
{
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Widths of at most three characters a side are read as always; wider counters only when both
// sides are digits of one width, as newsreaders pad them ("(0001/1500)"), so that "(1/1000)"
// in a subject stays text.
bool plausibleWidths(std::string_view left, std::string_view right)
{
    if (left.size() <= 3 && right.size() <= 3)
        return true;
    constexpr std::size_t kWidest = 6;
    return left.size() == right.size() && left.size() <= kWidest && std::all_of(left.begin(), left.end(), isDigit) &&
           std::all_of(right.begin(), right.end(), isDigit);
}

// "(3/12)" or "[3/12]" around the subject's last "/"; brackets win over parentheses.
std::optional<SubjectNumbering> slashCounter(const std::string& subject)
{
    const std::size_t slash = subject.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const auto qualifies = [&](char open, char close) {
        const std::size_t o = subject.rfind(open);
        const std::size_t c = subject.rfind(close);
        return o != std::string::npos && c != std::string::npos && o < slash && c > slash ? o : std::string::npos;
    };
    std::size_t open = qualifies('[', ']');
    char close = ']';
    if (open == std::string::npos) {
        open = qualifies('(', ')');
        close = ')';
    }
    if (open == std::string::npos)
        return std::nullopt;
    const std::size_t closing = subject.rfind(close);
    const std::string left = subject.substr(open + 1, slash - open - 1);
    const std::string right = subject.substr(slash + 1, closing - slash - 1);
    if (!plausibleWidths(left, right))
        return std::nullopt;
    SubjectNumbering numbering;
    numbering.part = static_cast<std::uint32_t>(Vek::leadingNumber(left));
    numbering.total = static_cast<std::uint32_t>(Vek::leadingNumber(right));
    numbering.begin = open;
    numbering.end = closing + 1;
    return numbering;
}

// "1 of 3", with "Part", "File" or "Segment" before it and brackets around it when they are
// there; the last such counter. Both numbers must make sense, since prose says "2 of 3" too.
std::optional<SubjectNumbering> wordCounter(const std::string& subject)
{
    constexpr std::size_t kWidest = 6;
    for (std::size_t of = subject.rfind("of"); of != std::string::npos && of > 0;
         of = of >= 1 ? subject.rfind("of", of - 1) : std::string::npos) {
        if (!sameWord(std::string_view(subject).substr(of, 2), "of") || !isBlank(subject[of - 1]) ||
            of + 2 >= subject.size() || !isBlank(subject[of + 2]))
            continue;
        std::size_t partEnd = of;
        while (partEnd > 0 && isBlank(subject[partEnd - 1]))
            --partEnd;
        std::size_t partBegin = partEnd;
        while (partBegin > 0 && isDigit(subject[partBegin - 1]))
            --partBegin;
        std::size_t totalBegin = of + 2;
        while (totalBegin < subject.size() && isBlank(subject[totalBegin]))
            ++totalBegin;
        std::size_t totalEnd = totalBegin;
        while (totalEnd < subject.size() && isDigit(subject[totalEnd]))
            ++totalEnd;
        if (partBegin == partEnd || partEnd - partBegin > kWidest || totalBegin == totalEnd ||
            totalEnd - totalBegin > kWidest || (partBegin > 0 && isAlnum(subject[partBegin - 1])) ||
            (totalEnd < subject.size() && isAlnum(subject[totalEnd])))
            continue;
        SubjectNumbering numbering;
        numbering.part = static_cast<std::uint32_t>(Vek::leadingNumber(subject.substr(partBegin)));
        numbering.total = static_cast<std::uint32_t>(Vek::leadingNumber(subject.substr(totalBegin)));
        if (numbering.part == 0 || numbering.part > numbering.total)
            continue;
        numbering.begin = partBegin;
        numbering.end = totalEnd;
        // The word that names the counter belongs to it, not to the post's name.
        std::size_t word = partBegin;
        while (word > 0 && isBlank(subject[word - 1]))
            --word;
        std::size_t wordBegin = word;
        while (wordBegin > 0 && std::isalpha(static_cast<unsigned char>(subject[wordBegin - 1])))
            --wordBegin;
        const std::string_view label = std::string_view(subject).substr(wordBegin, word - wordBegin);
        if (word < partBegin && (sameWord(label, "part") || sameWord(label, "file") || sameWord(label, "segment")))
            numbering.begin = wordBegin;
        if (numbering.begin > 0 && numbering.end < subject.size() &&
            ((subject[numbering.begin - 1] == '(' && subject[numbering.end] == ')') ||
             (subject[numbering.begin - 1] == '[' && subject[numbering.end] == ']'))) {
            --numbering.begin;
            ++numbering.end;
        }
        return numbering;
    }
    return std::nullopt;
}

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '-' || c == ':' || c == ',' || c == ';' || c == '|';
}

// A name in double quotes, as newsreaders quote the file's name; otherwise the text without
// the separators around it, or nothing when only punctuation is left.
std::string cleanName(std::string text, bool leadingWords)
{
    const std::size_t quote = text.find('"');
    if (quote != std::string::npos) {
        const std::size_t closing = text.find('"', quote + 1);
        if (closing != std::string::npos && closing > quote + 1)
            return Vek::trim(text.substr(quote + 1, closing - quote - 1));
    }
    std::size_t begin = 0;
    std::size_t end = text.size();
    for (;;) {
        while (begin < end && isSeparator(text[begin]))
            ++begin;
        // "of file NAME" after a "Part 1 of 3" counter.
        bool dropped = false;
        for (const std::string_view word : {std::string_view("of"), std::string_view("file")}) {
            if (leadingWords && end - begin > word.size() &&
                sameWord(std::string_view(text).substr(begin, word.size()), word) &&
                isBlank(text[begin + word.size()])) {
                begin += word.size();
                dropped = true;
            }
        }
        if (!dropped)
            break;
    }
    while (end > begin && isSeparator(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
    return std::any_of(text.begin(), text.end(), isAlnum) ? text : std::string();
}

} // namespace

std::optional<SubjectNumbering> SubjectNumbering::parse(const std::string& subject)
{
    std::optional<SubjectNumbering> slash = slashCounter(subject);
    std::optional<SubjectNumbering> word = wordCounter(subject);
    std::optional<SubjectNumbering> numbering = slash;
    if (word && (!slash || word->begin > slash->begin))
        numbering = word;
    if (!numbering)
        return std::nullopt;
    numbering->name = cleanName(subject.substr(0, numbering->begin), false);
    if (numbering->name.empty())
        numbering->name = cleanName(subject.substr(numbering->end), true);
    return numbering;
}
