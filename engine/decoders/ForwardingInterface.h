// A report interface that passes every report on to the next one; users override what they look at.
#pragma once

#include "Coder.h"

class ForwardingInterface : public Coder::Interface {
public:
    explicit ForwardingInterface(Coder::Interface* next = nullptr) : next_(next) {}

    std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path, const std::string& contentType,
                              bool open) override;
    std::string fileDecoded(const std::string& path, const std::string& contentType, bool open) override;
    void progress(double percent) override;
    void warning(const std::string& text) override;
    void partStored(const StoredPart& stored) override;

    Coder::Interface* next() const { return next_; }
    void setNext(Coder::Interface* next) { next_ = next; }

private:
    Coder::Interface* next_;
};
