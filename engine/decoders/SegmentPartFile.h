// A part's file being written into a segment store: under a temporary name, which goes unless
// the file is committed.
#pragma once

#include "SegmentIndex.h"
#include "Vekfilebuf.h"

#include <cstdint>
#include <string>

class SegmentStore;

class SegmentPartFile {
public:
    explicit SegmentPartFile(SegmentStore& store);
    ~SegmentPartFile();
    SegmentPartFile(const SegmentPartFile&) = delete;
    SegmentPartFile& operator=(const SegmentPartFile&) = delete;
    Vek::basic_filebuf& buffer() { return file_; }
    // Closes the file ("writeerror" when that fails) and gives it the name of part index + 1,
    // whose sum the store records.
    void commit(std::uint32_t index, const SegmentIndex::Sum& sum);
    // The same under another name, without a sum.
    void commit(const std::string& name);
    // Closes the file and keeps its temporary name, which is returned.
    std::string keep();

private:
    SegmentStore& store_;
    std::string name_;
    Vek::basic_filebuf file_;
    bool done_ = false;
};
