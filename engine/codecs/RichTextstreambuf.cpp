// RichTextstreambuf: a text/richtext body to HTML when read; line ends made CR LF when written.
#include "RichTextstreambuf.h"

#include "Textstreambuf.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

struct Command {
    std::string_view name; // in lower case, with its angle brackets
    std::string_view html; // empty: the command is dropped
};

// Constant, so one copy serves every stream.
constexpr Command kCommands[] = {
    {"<bold>", "<b>"},     {"<italic>", "<i>"},    {"<fixed>", "<code>"},    {"<smaller>", "<small>"},
    {"<bigger>", "<big>"}, {"<underline>", "<u>"}, {"<center>", "<center>"}, {"<lt>", "<"},
    {"<nl>", "<br>"},      {"<np>", "<p>"},        {"<flushleft>", ""},      {"<flushright>", ""},
    {"<indent>", ""},      {"<outdent>", ""},      {"<outdentright>", ""},   {"<samepage>", ""},
    {"<subscript>", ""},   {"<superscript>", ""},  {"<heading>", ""},        {"<footing>", ""},
    {"<iso-8859-1>", ""},  {"<iso-8859-2>", ""},   {"<iso-8859-3>", ""},     {"<iso-8859-4>", ""},
    {"<iso-8859-5>", ""},  {"<iso-8859-6>", ""},   {"<iso-8859-7>", ""},     {"<iso-8859-8>", ""},
    {"<iso-8859-9>", ""},  {"<us-ascii>", ""},     {"<excerpt>", ""},        {"<paragraph>", ""},
    {"<signature>", ""},   {"<no-op>", ""},
};
static_assert(std::size(kCommands) == 34);

constexpr std::size_t longestCommand()
{
    std::size_t longest = 0;
    for (const Command& c : kCommands)
        longest = std::max(longest, c.name.size());
    return longest;
}

const Command* find(std::string_view name)
{
    for (const Command& c : kCommands)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Bytes that end a plain run of text.
constexpr std::array<bool, 256> makeSpecial()
{
    std::array<bool, 256> special{};
    special['<'] = special['\r'] = special['\n'] = true;
    return special;
}

constexpr std::array<bool, 256> kSpecial = makeSpecial();

inline bool isSpecial(char c)
{
    return kSpecial[static_cast<unsigned char>(c)];
}

// ASCII only: the commands are ASCII, and a locale must not change what matches.
inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// One byte short of the end, so that a line end always fits.
RichTextstreambuf::RichTextstreambuf(std::streambuf* below)
    : TextCodecbuf(below, {kBufferSize, kBufferSize - 1, kBufferSize})
{
    // A closing command is one byte longer than the opening one and must still be looked up.
    static_assert(kCommandLimit > longestCommand() + 1);
}

RichTextstreambuf::~RichTextstreambuf()
{
    writePending();
}

void RichTextstreambuf::translate()
{
    const std::size_t n = commandLength_;
    std::array<char, kCommandLimit> name;
    std::transform(command_.begin(), command_.begin() + static_cast<std::ptrdiff_t>(n), name.begin(), lower);
    commandSent_ = 0;
    if (const Command* c = find({name.data(), n})) {
        std::copy(c->html.begin(), c->html.end(), command_.begin());
        commandLength_ = c->html.size();
        return;
    }
    if (n < 2 || name[1] != '/')
        return;
    // A closing command: look up the opening one and put "/" after the first character.
    std::copy(name.begin() + 2, name.begin() + static_cast<std::ptrdiff_t>(n), name.begin() + 1);
    const Command* c = find({name.data(), n - 1});
    if (c == nullptr)
        return;
    commandLength_ = 0;
    if (c->html.empty())
        return;
    command_[commandLength_++] = c->html[0];
    command_[commandLength_++] = '/';
    for (const char h : c->html.substr(1))
        command_[commandLength_++] = h;
}

bool RichTextstreambuf::sending() const
{
    return state_ == State::Translated || state_ == State::Rest ||
           (state_ == State::Passing && commandSent_ < commandLength_);
}

char* RichTextstreambuf::sendCommand(char* out, const char* limit)
{
    const std::size_t n = std::min(commandLength_ - commandSent_, static_cast<std::size_t>(limit - out));
    std::memcpy(out, command_.data() + commandSent_, n);
    commandSent_ += n;
    if (commandSent_ == commandLength_) {
        if (state_ == State::Translated)
            state_ = State::Text;
        else if (state_ == State::Rest)
            state_ = State::Finished;
    }
    return out + n;
}

char* RichTextstreambuf::convertRun(char*& cur, const char* end, char* out, const char* limit)
{
    while (cur < end && out < limit) {
        switch (state_) {
        case State::Text: {
            if (!isSpecial(*cur)) {
                const char* stop = cur + std::min(end - cur, limit - out);
                do
                    *out++ = *cur++;
                while (cur < stop && !isSpecial(*cur));
                break;
            }
            const char c = *cur++;
            if (c == '<') {
                command_[0] = c;
                commandLength_ = 1;
                state_ = State::Command;
                break;
            }
            *out++ = '\r';
            *out++ = '\n';
            if (c == '\r')
                state_ = State::LineEnd;
            break;
        }
        case State::LineEnd:
            if (*cur == '\n')
                ++cur;
            state_ = State::Text;
            break;
        case State::Command: {
            const char c = *cur++;
            command_[commandLength_++] = c;
            if (c == '>') {
                translate();
                state_ = State::Translated;
            } else if (commandLength_ == kCommandLimit) {
                commandSent_ = 0;
                state_ = State::Passing;
            }
            break;
        }
        case State::Passing: {
            if (commandSent_ < commandLength_) {
                out = sendCommand(out, limit);
                break;
            }
            const char* stop = cur + std::min(end - cur, limit - out);
            const void* close = std::memchr(cur, '>', static_cast<std::size_t>(stop - cur));
            if (close != nullptr) {
                stop = static_cast<const char*>(close) + 1;
                state_ = State::Text;
            }
            const auto n = static_cast<std::size_t>(stop - cur);
            std::memcpy(out, cur, n);
            cur += n;
            out += n;
            break;
        }
        case State::Translated:
        case State::Rest:
            out = sendCommand(out, limit);
            break;
        case State::Finished:
            return out;
        }
    }
    return out;
}

// Flattened: the fill loop, the hooks and the step make one function, as a loop of its own would.
[[gnu::flatten]] int RichTextstreambuf::underflow()
{
    return fill(*this);
}

bool RichTextstreambuf::step(Vek::basic_streambuf& in, char*& out, const char* limit)
{
    char* cur = in.gcur();
    out = convertRun(cur, in.gend(), out, limit);
    in.setGetPosition(cur);
    return true;
}

bool RichTextstreambuf::more(const char* out, const char* limit) const
{
    return out < limit && state_ != State::Finished;
}

char* RichTextstreambuf::inputEnded(char* out, const char* limit)
{
    // A command ready to go out goes first, in as many fills as it takes.
    while (sending()) {
        out = sendCommand(out, limit);
        if (out == limit)
            return out;
    }
    if (state_ == State::Command) {
        commandSent_ = 0;
        state_ = State::Rest;
        return sendCommand(out, limit);
    }
    state_ = State::Finished;
    return out;
}

bool RichTextstreambuf::encode(const char* begin, const char* end)
{
    return Textstreambuf::writeLines(lineWriter(), begin, end, wroteCR_);
}
