// The part counters of split posts' subjects, as newsreaders and splitters write them.
#include "SubjectNumbering.h"

#include <gtest/gtest.h>

namespace {

TEST(SubjectNumbering, CountersWhereverPostersPutThem)
{
    const struct {
        const char* subject;
        bool numbered;
        std::uint32_t part;
        std::uint32_t total;
        const char* name;
        // The subject's text before the counter, where a row checks it.
        const char* before = nullptr;
    } kCases[] = {
        {"Holiday pictures (03/12).zip", true, 3, 12, "Holiday pictures", "Holiday pictures "},
        {"Holiday (001/005) - [ holiday.bin ]", true, 1, 5, "Holiday"},
        {"x ( 1/ 5)", true, 1, 5, "x"},
        {"x (100/100)", true, 100, 100, "x", "x "},
        {"name (x [2/3])", true, 2, 3, "name (x", "name (x "},
        {"a [1/3] (2/3)", true, 2, 3, "a [1/3]", "a [1/3] "},
        // Padded wide counters of long posts; an unpadded one is text.
        {"big.iso (0001/1500)", true, 1, 1500, "big.iso"},
        {"x (1/1000)", false, 0, 0, ""},
        // The counter first, the name after it, quoted or not.
        {"[1/3] holiday.zip", true, 1, 3, "holiday.zip"},
        {"[1/2] - \"x.nfo\" yEnc", true, 1, 2, "x.nfo"},
        {"(2/3) - notes", true, 2, 3, "notes"},
        // A file counter and a segment counter: the last one is the segment's.
        {"[01/10] - \"x.rar\" yEnc (1/50)", true, 1, 50, "x.rar"},
        {"\"x.sfv\" yEnc (1/1)", true, 1, 1, "x.sfv"},
        // Words.
        {"chunks.bin - 2 of 3", true, 2, 3, "chunks.bin"},
        {"File 1 of 3 - report.pdf", true, 1, 3, "report.pdf"},
        {"File 3 of 3: report.pdf", true, 3, 3, "report.pdf"},
        {"pics (Part 2 of 4)", true, 2, 4, "pics"},
        {"_=_ Part 002 of 003 of file bare.bin", true, 2, 3, "bare.bin"},
        {"report.pdf [part 3 of 12]", true, 3, 12, "report.pdf"},
        // Prose and other text.
        {"Re: 5 of 3 tests fail", false, 0, 0, ""},
        {"room 2 of3", false, 0, 0, ""},
        {"no numbering here", false, 0, 0, ""},
        {"a/b without brackets", false, 0, 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.subject);
        const std::optional<SubjectNumbering> numbering = SubjectNumbering::parse(c.subject);
        ASSERT_EQ(numbering.has_value(), c.numbered);
        if (!c.numbered)
            continue;
        EXPECT_EQ(numbering->part, c.part);
        EXPECT_EQ(numbering->total, c.total);
        EXPECT_EQ(numbering->name, c.name);
        if (c.before) {
            EXPECT_EQ(std::string(c.subject).substr(0, numbering->begin), c.before);
        }
    }
}

} // namespace
