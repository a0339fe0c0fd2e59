// A mail's HTML passed on in pieces with what would leave the page without a click taken out.
#include "QuietHTML.h"

#include "HTMLText.h"

void QuietHTML::put(std::string_view text, std::string& out)
{
    if (held_.empty()) {
        // Most pieces end outside any tag of interest: they go on without being held.
        const std::size_t start = out.size();
        out.append(text);
        const std::size_t final = HTMLText::quietNavigation(out.data() + start, text.size(), false);
        held_.assign(out, start + final);
        out.resize(start + final);
        return;
    }
    held_.append(text);
    const std::size_t final = HTMLText::quietNavigation(held_.data(), held_.size(), false);
    out.append(held_, 0, final);
    held_.erase(0, final);
}

void QuietHTML::finish(std::string& out)
{
    HTMLText::quietNavigation(held_);
    out += held_;
    held_.clear();
}
