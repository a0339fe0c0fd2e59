// CharsetConverter: text in a charset of mail, by its label, to UTF-8 through iconv.
#pragma once

#include <string>
#include <string_view>

// Labels are those of mail headers ("ISO-8859-1", "Shift_JIS", "ks_c_5601-1987", "utf-8*en");
// they are mapped to what the browsers decode for them (ISO-8859-1 as Windows-1252, Shift_JIS
// as CP932, ...). A byte that is invalid in the charset becomes U+FFFD and conversion goes on.
class CharsetConverter {
public:
    // A label that names no conversion (empty, ASCII, unknown) gives a converter that converts
    // nothing: see converts().
    explicit CharsetConverter(const std::string& label);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    bool converts() const { return open_; }
    // Appends the UTF-8 of bytes to out (bytes unchanged when nothing is converted). A character
    // cut at the end of bytes waits for the next call.
    void convert(std::string_view bytes, std::string& out);
    // The input has ended: a character still waiting is incomplete and becomes U+FFFD.
    void finish(std::string& out);

    // The name given to iconv for a label, "" when the label names no conversion: empty, US-ASCII
    // (whose 8-bit bytes are in practice of some other charset), unknown-8bit. A label that
    // iconv does not know gives a converter that converts nothing.
    static std::string iconvName(const std::string& label);
    // Whole text in one call; false (out untouched) when the label names no conversion.
    static bool toUTF8(std::string_view bytes, const std::string& label, std::string& out);
    static bool isUTF8(std::string_view text);
    // Valid UTF-8 as it is, anything else read as Windows-1252: for 8-bit text whose charset
    // nobody named, which is UTF-8 from current mailers and Windows-1252 or Latin-1 from older ones.
    static std::string guessedToUTF8(std::string_view bytes);

private:
    // ISO-2022-JP as Windows writes it holds NEC and IBM characters (such as "①"), which
    // glibc's ISO-2022-JP refuses, losing the pairs after them too. Its escape sequences are
    // followed here and its characters handed to EUC-JP-MS, which has them.
    enum class JISSet {
        ASCII, // ESC ( B, ESC ( J: bytes as they are
        X0208, // ESC $ B, ESC $ @: pairs of bytes
        Kana,  // ESC ( I: half-width katakana, one byte each
        X0212, // ESC $ ( D: pairs of bytes of the supplement
    };
    std::string fromJIS(std::string_view bytes);

    void* cd_ = nullptr;
    bool open_ = false;
    // The start of a character cut at the end of the last call.
    std::string held_;
    bool jis_ = false;
    // UTF-8 read as UTF-8: valid text is its own conversion and skips iconv.
    bool identity_ = false;
    JISSet jisSet_ = JISSet::ASCII;
    // An escape sequence or pair cut at the end of the last call.
    std::string jisHeld_;
};
