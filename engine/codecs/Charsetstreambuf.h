// Charsetstreambuf: text in a charset of mail read as UTF-8.
#pragma once

#include "CharsetConverter.h"

#include <array>
#include <streambuf>
#include <string>

// Reading only. A label that names no conversion hands the bytes on as they are.
class Charsetstreambuf : public std::streambuf {
public:
    Charsetstreambuf(std::streambuf* below, const std::string& label);
    Charsetstreambuf(const Charsetstreambuf&) = delete;
    Charsetstreambuf& operator=(const Charsetstreambuf&) = delete;

protected:
    int underflow() override;

private:
    static constexpr std::size_t kBlock = 16384;

    std::streambuf* below_;
    CharsetConverter converter_;
    std::array<char, kBlock> input_;
    std::string output_;
    bool ended_ = false;
};
