// A mail's HTML passed on in pieces with what would leave the page without a click taken out.
#pragma once

#include <string>
#include <string_view>

// HTMLText::quietNavigation over text that comes in pieces: a tag cut between two pieces is held
// until its end has come (or it is too long to be a tag anyone writes).
class QuietHTML {
public:
    // Appends to out the part of text (and of what was held) that is final.
    void put(std::string_view text, std::string& out);
    // Appends what is still held: the input has ended.
    void finish(std::string& out);

private:
    std::string held_;
};
