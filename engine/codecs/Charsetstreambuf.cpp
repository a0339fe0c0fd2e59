// Charsetstreambuf: text in a charset of mail read as UTF-8.
#include "Charsetstreambuf.h"

Charsetstreambuf::Charsetstreambuf(std::streambuf* below, const std::string& label) : below_(below), converter_(label)
{
    setg(nullptr, nullptr, nullptr);
}

int Charsetstreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    output_.clear();
    // A block may end inside a character, which then gives nothing until the next one.
    while (output_.empty() && !ended_) {
        const std::streamsize n = below_ ? below_->sgetn(input_.data(), kBlock) : 0;
        if (n <= 0) {
            ended_ = true;
            converter_.finish(output_);
        } else {
            converter_.convert(std::string_view(input_.data(), static_cast<std::size_t>(n)), output_);
        }
    }
    if (output_.empty())
        return traits_type::eof();
    setg(output_.data(), output_.data(), output_.data() + output_.size());
    return traits_type::to_int_type(*gptr());
}
