// Text put into the HTML pages of messages: escaped text and escaped link targets.
#pragma once

#include <string>

namespace HTMLText {

// Replaces the double quote, "&", "<" and ">" by their entities; every other byte stays.
std::string escape(const std::string& text);
// A path relative to the page as a link target: "\" becomes "/", and every byte but ASCII
// letters, digits and ! $ & ' ( ) * + , - . / : ; = @ _ is written as "%XX".
std::string linkTarget(const std::string& path);
// The path of file relative to the directory of the page, both relative to one directory.
std::string relativeTo(const std::string& pageDirectory, const std::string& file);

// Whether the absolute path, its "." and ".." resolved by name, lies below the absolute directory:
// a page never links out of the output directory.
bool isInside(const std::string& directory, const std::string& path);

} // namespace HTMLText
