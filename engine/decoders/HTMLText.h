// Text put into the HTML pages of messages: escaped text and escaped link targets.
#pragma once

#include <cstddef>
#include <string>

namespace HTMLText {

// Replaces the double quote, "&", "<" and ">" by their entities; every other byte stays.
std::string escape(const std::string& text);
// escape, and every character that acts without being seen (Vek::invisibleControlAt: C1
// controls, bidirectional overrides and isolates...) written as "\\u202E": for names and header
// fields in a page, so that "invoice\\u202Efdp.exe" does not read as "invoiceexe.pdf".
std::string escapeShown(const std::string& text);
// A path relative to the page as a link target: "\" becomes "/", and every byte but ASCII
// letters, digits and ! $ & ' ( ) * + , - . / : ; = @ _ is written as "%XX".
std::string linkTarget(const std::string& path);
// The path of file relative to the directory of the page, both relative to one directory.
std::string relativeTo(const std::string& pageDirectory, const std::string& file);

// Whether the absolute path, its "." and ".." resolved by name, lies below the absolute directory:
// a page never links out of the output directory.
bool isInside(const std::string& directory, const std::string& path);

// A mail's HTML made unable to leave the page without a click, in place: what a content policy
// does not stop. A meta element's http-equiv other than content-type, content-language,
// default-style and content-security-policy (refresh, set-cookie, x-dns-prefetch-control...)
// becomes data-equiv; a base element's href becomes xref; a link element's rel becomes xel unless
// it names only stylesheet and alternate (prefetch, preconnect, dns-prefetch, prerender...).
// Names change letter for letter, so that no byte moves and no tag changes its extent. Every
// "<meta", "<base" and "<link" is looked at as a tag, wherever it stands: text in a comment or a
// script is changed too, which is harmless, and no context can hide a real tag. A tag whose ">"
// is more than kLongestTag bytes away loses its name instead ("<xeta"). Returns how many bytes
// from the start are final: all of them at the end of the input, else those before the first tag
// that may go on past size; the caller passes that rest again with what follows.
std::size_t quietNavigation(char* text, std::size_t size, bool atEnd);
// The whole document at once.
void quietNavigation(std::string& text);
constexpr std::size_t kLongestTag = 16 << 10;

} // namespace HTMLText
