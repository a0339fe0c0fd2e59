// The coder pipeline: input files, progress chunks, cancelling and reported files.
#include "Decoder.h"
#include "TestStreams.h"
#include "VekError.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates a uniquely named file with mkstemp, closes the descriptor and writes the content through
// a fresh ofstream by that name; the destructor deletes it, so each test's input lives only for
// its scope.
class TempFile {
public:
    explicit TempFile(const std::string& content)
    {
        char name[] = "/tmp/velbrin-coder-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        ::close(fd);
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Records each progress report and each decoded file; setting cancel makes progress throw
// CancelError after recording, which is how a test stops a decode at a chosen report.
class Recorder : public Coder::Interface {
public:
    void progress(double percent) override
    {
        reports.push_back(percent);
        if (cancel)
            VEK_THROW(CancelError);
    }
    std::string fileDecoded(const std::string& path, const std::string& type, bool open) override
    {
        files.push_back(path + "|" + type + "|" + (open ? "open" : "keep"));
        // The returned name differs from the reported one, so tests can see that the decoder keeps
        // the interface's answer.
        return path + ".renamed";
    }
    std::vector<double> reports;
    std::vector<std::string> files;
    bool cancel = false;
};

// Reads the whole input the way a decoder does and returns the sizes of the refills.
std::vector<std::size_t> readInChunks(Coder& coder)
{
    std::vector<std::size_t> chunks;
    // sgetc refills when the buffer is empty, in_avail then gives that refill's size and sgetn
    // consumes exactly those bytes, so each pass records one refill.
    while (coder.source->sgetc() != EOF) {
        const auto n = static_cast<std::size_t>(coder.source->in_avail());
        chunks.push_back(n);
        std::vector<char> skip(n);
        coder.source->sgetn(skip.data(), static_cast<std::streamsize>(n));
    }
    return chunks;
}

TEST(Coder, AnEmptyInputGetsNoProgressAtAll)
{
    TempFile file("");
    Recorder recorder;
    Decoder decoder(file.path());
    decoder.interface = &recorder;
    decoder.attachProgress();
    // A zero-length input gets no progress buffer at all, so decode has nothing to report, not
    // even 0.
    EXPECT_EQ(decoder.progressBuffer, nullptr);
    decoder.decode();
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(Coder, ASmallInputReportsZeroThenOneHundred)
{
    TempFile file(std::string(1000, 'a'));
    Recorder recorder;
    Decoder decoder(file.path());
    decoder.interface = &recorder;
    decoder.attachProgress();
    EXPECT_EQ(readInChunks(decoder), std::vector<std::size_t>{1000});
    // Progress is reported before the first read (0) and after the last chunk (100), with nothing
    // between for a single chunk.
    EXPECT_EQ(recorder.reports, (std::vector<double>{0.0, 100.0}));
}

TEST(Coder, AMillionBytesComeInChunksOfTenThousand)
{
    TempFile file(std::string(1000000, 'b'));
    Recorder recorder;
    Decoder decoder(file.path());
    decoder.interface = &recorder;
    decoder.attachProgress();
    const auto chunks = readInChunks(decoder);
    std::size_t total = 0;
    for (std::size_t n : chunks) {
        EXPECT_EQ(n, 10000u);
        total += n;
    }
    EXPECT_EQ(total, 1000000u);
    // 1,000,000 bytes in refills of 10,000 are 100 chunks; with the opening 0 that makes 101
    // reports, report i being i percent.
    ASSERT_EQ(recorder.reports.size(), 101u);
    for (std::size_t i = 0; i < recorder.reports.size(); ++i)
        EXPECT_DOUBLE_EQ(recorder.reports[i], static_cast<double>(i));
}

TEST(Coder, ACancelAtTheFirstReportStopsBeforeAnyByteIsRead)
{
    TempFile file("begin 644 x\n");
    Recorder recorder;
    recorder.cancel = true;
    Decoder decoder(file.path());
    decoder.interface = &recorder;
    decoder.attachProgress();
    // The first report throws before any refill, so only 0 was reported and position() shows no
    // byte consumed.
    EXPECT_THROW(decoder.decode(), CancelError);
    EXPECT_EQ(recorder.reports, std::vector<double>{0.0});
    EXPECT_EQ(decoder.progressBuffer->position(), 0u);
}

TEST(Coder, ANullBufferIsRefusedFirst)
{
    Decoder parent(std::string{});
    try {
        // A null source is checked before anything else and raised as InternalError whose key is
        // also its message and whose file is Coder.cpp.
        Decoder child(parent, static_cast<std::streambuf*>(nullptr), 0);
        FAIL() << "no error";
    } catch (const Vek::InternalError& error) {
        EXPECT_EQ(error.key(), "nullbuffer");
        EXPECT_EQ(error.file(), "Coder.cpp");
        EXPECT_STREQ(error.what(), "nullbuffer");
    }
}

TEST(Coder, FileDecodedGoesThroughTheInterface)
{
    Decoder alone(std::string{});
    // Without an interface, fileDecoded returns the name it was given.
    EXPECT_EQ(alone.fileDecoded(alone.folder(), "out.bin", "image/png", true), "out.bin");

    Recorder recorder;
    Decoder parent(std::string{});
    parent.interface = &recorder;
    parent.context.inputName = "in.uue";
    parent.context.fancyMIME = true;
    std::istringstream body("data");
    // The child takes its context from the parent and reports through the parent's interface; the
    // name the interface returns is kept in decodedName.
    Decoder child(parent, body.rdbuf(), 0);
    EXPECT_EQ(child.context.inputName, "in.uue");
    EXPECT_TRUE(child.context.fancyMIME);
    EXPECT_EQ(child.reportFile("pic", "image/gif", true), "pic.renamed");
    EXPECT_EQ(child.decodedName, "pic.renamed");
    EXPECT_EQ(recorder.files, std::vector<std::string>{"pic|image/gif|open"});
    // Nested decoders report no progress of their own.
    EXPECT_EQ(child.progressBuffer, nullptr);
}

TEST(Coder, AMissingInputIsAnErrorNamingIt)
{
    try {
        // Opening a missing input throws OSError from the constructor, with the path in the
        // message.
        Decoder decoder("/nonexistent/velbrin-input.uue");
        FAIL() << "no error";
    } catch (const Vek::OSError& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/velbrin-input.uue"), std::string::npos);
    }
}

} // namespace
