// The part counter of a split post's subject, wherever newsreaders and splitters put it:
// "name (3/12)", "[01/10] - name", "name - 1 of 3", "File 1 of 3", "_=_ Part 001 of 003 of file name".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct SubjectNumbering {
    std::uint32_t part = 0;
    // 0 when the counter gives none.
    std::uint32_t total = 0;
    // The counter's first character (its opening bracket, or the word "Part" before it) and the
    // one after its last.
    std::size_t begin = 0;
    std::size_t end = 0;
    // The post's name: the subject's text before the counter, or, when nothing but punctuation
    // precedes it, the text after it; the same for every part of one post.
    std::string name;

    // The last counter of the subject, which is the segment's when a post counts both its files
    // and their segments ("[01/10] - \"x.rar\" yEnc (1/50)"); nothing when there is none.
    static std::optional<SubjectNumbering> parse(const std::string& subject);
};
