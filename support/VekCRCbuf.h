// Vek::CRCbuf: a pass-through filter that checksums the bytes read and the bytes written.
#pragma once

#include "Vekstreambuf.h"

namespace Vek {

// Checksum: default-constructible, with update(const char*, std::size_t) and value().
// The get and put areas are the source's own windows; bytes are fed to the checksums a
// window at a time, when the window is given back or a value is asked for.
template <class Checksum> class CRCbuf : public std::streambuf {
public:
    explicit CRCbuf(std::streambuf* source) : inner_(source)
    {
        takeGet();
        takePut();
    }
    ~CRCbuf() override
    {
        inner_.advance(static_cast<std::size_t>(gptr() - eback()));
        if (pptr() != pbase())
            inner_.setPutPosition(pptr());
    }
    CRCbuf(const CRCbuf&) = delete;
    CRCbuf& operator=(const CRCbuf&) = delete;

    // The checksum of every byte consumed so far.
    auto inputValue()
    {
        feedInput();
        return input_.value();
    }
    // The checksum of every byte written so far.
    auto outputValue()
    {
        feedOutput();
        return output_.value();
    }

protected:
    int underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        feedInput();
        inner_.advance(static_cast<std::size_t>(gptr() - eback()));
        setg(nullptr, nullptr, nullptr);
        const int c = inner_.refill();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return c;
        takeGet();
        return c;
    }

    int overflow(int c) override
    {
        feedOutput();
        if (pptr() != pbase())
            inner_.setPutPosition(pptr());
        int result = traits_type::not_eof(c);
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            if (traits_type::eq_int_type(inner_.flush(), traits_type::eof()))
                result = traits_type::eof();
        } else {
            const char byte = traits_type::to_char_type(c);
            if (traits_type::eq_int_type(inner_.sputc(byte), traits_type::eof()))
                result = traits_type::eof();
            else
                output_.update(&byte, 1);
        }
        takePut();
        return result;
    }

    int sync() override
    {
        if (traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()))
            return -1;
        return inner_.pubsync();
    }

private:
    void feedInput()
    {
        if (fedIn_ < gptr()) {
            input_.update(fedIn_, static_cast<std::size_t>(gptr() - fedIn_));
            fedIn_ = gptr();
        }
    }
    void feedOutput()
    {
        if (fedOut_ < pptr()) {
            output_.update(fedOut_, static_cast<std::size_t>(pptr() - fedOut_));
            fedOut_ = pptr();
        }
    }
    void takeGet()
    {
        char* cur = inner_.gcur();
        setg(cur, cur, inner_.gend());
        fedIn_ = cur;
    }
    void takePut()
    {
        setp(inner_.pcur(), inner_.pend());
        fedOut_ = pbase();
    }

    Vek::basic_streambuf inner_;
    Checksum input_;
    Checksum output_;
    // How far the bytes read and written have been fed to the checksums.
    char* fedIn_ = nullptr;
    char* fedOut_ = nullptr;
};

} // namespace Vek
