// CharsetConverter: text in a charset of mail, by its label, to UTF-8 through iconv.
#include "CharsetConverter.h"

#include "VekText.h"

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace {

// Appended by convert and finish in place of input that cannot be converted, as a C string, so
// only its three bytes go out and not the terminator.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Labels that mailers write and glibc does not take, or takes for a narrower charset than the
// one the text is really in (browsers decode them the same way).
const struct {
    // Compared with the name after iconvName has cut and lowercased the label, so every entry is
    // written in lowercase.
    const char* label;
    // Returned unchanged by iconvName and passed as is to iconv_open.
    const char* name;
} kAliases[] = {
    {"iso-8859-1", "WINDOWS-1252"},    {"iso8859-1", "WINDOWS-1252"},  {"iso_8859-1", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},        {"l1", "WINDOWS-1252"},         {"shift_jis", "CP932"},
    {"shift-jis", "CP932"},            {"sjis", "CP932"},              {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"},             {"windows-31j", "CP932"},       {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601", "CP949"},            {"ksc5601", "CP949"},           {"euc-kr", "CP949"},
    {"gb2312", "GBK"},                 {"gb_2312-80", "GBK"},          {"x-gbk", "GBK"},
    {"cp936", "GBK"},                  {"big5", "BIG5-HKSCS"},         {"x-x-big5", "BIG5-HKSCS"},
    {"iso-8859-8-i", "ISO-8859-8"},    {"tis-620", "WINDOWS-874"},     {"iso-8859-11", "WINDOWS-874"},
    {"unicode-1-1-utf-7", "UTF-7"},    {"x-mac-roman", "MACINTOSH"},   {"utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
};

// Labels that name no conversion: the bytes are taken as they come.
const char* const kNoConversion[] = {
    "us-ascii", "ascii", "ansi_x3.4-1968", "unknown-8bit", "x-unknown", "x-user-defined", "default", "unknown",
};

// A name with any other character gives "" in iconvName; "/" is not among these, so a label such
// as "utf-8//x" never reaches iconv_open.
bool isLabelCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
}

// cd_ is declared void* in the header; this casts it back for each iconv call.
iconv_t handle(void* cd)
{
    return static_cast<iconv_t>(cd);
}

// The length of the UTF-8 sequence at text[i], 0 when none starts there.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    // Reads a byte as unsigned, so that comparisons with values of 0x80 and above work.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, no surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut by the end of text also gives 0, so isUTF8 rejects text that ends inside a
    // character.
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    // Only the second byte's range depends on the lead; the third and fourth need only the
    // 10xxxxxx form.
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

// Example: "ks_c_5601-1987*ko" is cut at '*' to "ks_c_5601-1987", which the alias table turns into
// "CP949".
std::string CharsetConverter::iconvName(const std::string& label)
{
    // "utf-8*en": a language may follow the charset.
    std::string name = Vek::toLower(Vek::trim(label.substr(0, label.find('*'))));
    // Names longer than 40 characters are refused outright, as if they named no conversion.
    if (name.empty() || name.size() > 40)
        return {};
    // Nothing but a plain name reaches iconv_open: "//" would select its options.
    for (char c : name) {
        if (!isLabelCharacter(c))
            return {};
    }
    // Checked before the aliases, so these labels never open a converter.
    for (const char* none : kNoConversion) {
        if (name == none)
            return {};
    }
    for (const auto& alias : kAliases) {
        if (name == alias.label)
            return alias.name;
    }
    // Any other name goes to iconv uppercased, for example "koi8-r" as "KOI8-R"; if iconv_open
    // then refuses it, the constructor leaves open_ false.
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

CharsetConverter::CharsetConverter(const std::string& label)
{
    std::string name = iconvName(label);
    if (name.empty())
        return;
    // Every ISO-2022-JP name makes convert pass input through fromJIS first, and iconv reads
    // EUC-JP-MS instead; identity_ then stays false.
    if (name == "ISO-2022-JP" || name == "CSISO2022JP" || name == "ISO2022JP") {
        jis_ = true;
        name = "EUC-JP-MS";
    }
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    // On failure open_ stays false: converts() is false and convert copies bytes unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    cd_ = cd;
    open_ = true;
    identity_ = name == "UTF-8";
}

CharsetConverter::~CharsetConverter()
{
    if (open_)
        iconv_close(handle(cd_));
}

void CharsetConverter::convert(std::string_view bytes, std::string& out)
{
    if (!open_) {
        out.append(bytes);
        return;
    }
    // The fast path needs held_ empty: bytes held from the previous call must be joined to this
    // input before anything is judged.
    if (identity_ && held_.empty() && isUTF8(bytes)) {
        out.append(bytes);
        return;
    }
    std::string euc;
    // fromJIS runs first, so held_ holds EUC bytes and never raw ISO-2022-JP.
    if (jis_) {
        euc = fromJIS(bytes);
        bytes = euc;
    }
    std::string joined;
    if (!held_.empty()) {
        joined = held_;
        joined.append(bytes);
        held_.clear();
        bytes = joined;
    }
    // iconv takes a non-const char** for its input, which it advances as it converts.
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        const std::size_t before = out.size();
        // UTF-8 takes at most 4 bytes for each input byte of every charset read here.
        const std::size_t room = inLeft * 4 + 16;
        out.resize(before + room);
        char* target = out.data() + before;
        std::size_t outLeft = room;
        const std::size_t result = iconv(handle(cd_), &in, &inLeft, &target, &outLeft);
        // errno is taken at once, before the resize that follows can run any other code.
        const int error = errno;
        out.resize(before + (room - outLeft));
        // Any result other than -1 means iconv took the whole input.
        if (result != static_cast<std::size_t>(-1))
            break;
        // Example: UTF-8 "a\xFFb" gives "a", the replacement, then "b"; one byte is skipped and
        // the loop goes on from the next.
        if (error == EILSEQ) {
            out += kReplacement;
            ++in;
            --inLeft;
        } else if (error == EINVAL) {
            held_.assign(in, inLeft);
            break;
        } else if (error != E2BIG) {
            out += kReplacement;
            break;
        }
    }
}

void CharsetConverter::finish(std::string& out)
{
    // Whatever is still held, however many bytes, becomes a single replacement.
    if (!held_.empty() || !jisHeld_.empty())
        out += kReplacement;
    held_.clear();
    jisHeld_.clear();
    // Resetting jisSet_ and iconv's shift state, the latter by the all-null call, lets the same
    // converter start a new text.
    jisSet_ = JISSet::ASCII;
    if (open_)
        iconv(handle(cd_), nullptr, nullptr, nullptr, nullptr);
}

std::string CharsetConverter::fromJIS(std::string_view bytes)
{
    static const struct {
        const char* sequence;
        JISSet set;
    } kEscapes[] = {
        {"\x1B(B", JISSet::ASCII}, {"\x1B(J", JISSet::ASCII}, {"\x1B$B", JISSet::X0208},
        {"\x1B$@", JISSet::X0208}, {"\x1B(I", JISSet::Kana},  {"\x1B$(D", JISSet::X0212},
    };
    std::string joined;
    // Bytes held from the last call, a cut escape or the first byte of a pair, come before the new
    // ones.
    if (!jisHeld_.empty()) {
        joined = jisHeld_ + std::string(bytes);
        jisHeld_.clear();
        bytes = joined;
    }
    std::string euc;
    // Output can outgrow this: a kana byte becomes 2 bytes and an X0212 pair 3; append grows the
    // string as needed.
    euc.reserve(bytes.size() + bytes.size() / 2);
    // Sets the high bit, turning a JIS byte from 0x21 to 0x7E into the EUC byte from 0xA1 to 0xFE.
    const auto high = [](char c) { return static_cast<char>(static_cast<unsigned char>(c) | 0x80); };
    for (std::size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c == '\x1B') {
            const std::string_view rest = bytes.substr(i);
            bool matched = false;
            bool cut = false;
            for (const auto& escape : kEscapes) {
                const std::string_view sequence = escape.sequence;
                if (rest.substr(0, sequence.size()) == sequence) {
                    jisSet_ = escape.set;
                    i += sequence.size();
                    matched = true;
                    break;
                }
                // Example: input ending in ESC $ is the start of ESC $ B, so those bytes are held
                // for the next call.
                cut |= rest.size() < sequence.size() && sequence.substr(0, rest.size()) == rest;
            }
            if (matched)
                continue;
            // An ESC that starts no known sequence and is not cut falls through and passes as a
            // control byte.
            if (cut) {
                jisHeld_.assign(rest);
                break;
            }
        }
        const auto byte = static_cast<unsigned char>(c);
        // Controls, line ends and spaces pass in every set.
        if (jisSet_ == JISSet::ASCII || byte < 0x21 || byte > 0x7E) {
            euc += c;
            ++i;
        } else if (jisSet_ == JISSet::Kana) {
            euc += '\x8E';
            euc += high(c);
            ++i;
        } else if (i + 1 == bytes.size()) {
            jisHeld_.assign(1, c);
            break;
        } else {
            // X0212 pairs take the 0x8F prefix; X0208 pairs go out as their two bytes alone.
            if (jisSet_ == JISSet::X0212)
                euc += '\x8F';
            euc += high(c);
            euc += high(bytes[i + 1]);
            i += 2;
        }
    }
    return euc;
}

bool CharsetConverter::toUTF8(std::string_view bytes, const std::string& label, std::string& out)
{
    // A fresh converter, so no state of another text carries over; finish turns a character cut at
    // the end into a replacement.
    CharsetConverter converter(label);
    if (!converter.converts())
        return false;
    std::string text;
    converter.convert(bytes, text);
    converter.finish(text);
    // out is assigned only here, after conversion, so it stays untouched when the label converts
    // nothing.
    out = std::move(text);
    return true;
}

bool CharsetConverter::isUTF8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        // ASCII, the most of most text, 8 bytes at a time.
        if (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            const std::uint64_t high = word & 0x8080808080808080u;
            if (high == 0) {
                i += 8;
                continue;
            }
            // Up to the first byte that is not ASCII.
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
        }
        // Each sequence is checked by sequenceLength; one invalid sequence makes the whole text
        // not UTF-8.
        const std::size_t n = sequenceLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string CharsetConverter::guessedToUTF8(std::string_view bytes)
{
    if (isUTF8(bytes))
        return std::string(bytes);
    std::string out;
    // "windows-1252" is in neither table, so iconvName hands iconv "WINDOWS-1252"; if iconv_open
    // refuses it, out stays empty.
    toUTF8(bytes, "windows-1252", out);
    return out;
}
