// Decodes one UUencoded file: the begin line, the body and the end line.
#include "UUDecoder.h"

#include "Base64streambuf.h"
#include "Text2BinaryDecoder.h"
#include "UUstreambuf.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"

#include <algorithm>
#include <string_view>

namespace {

// Begin lines and body lines are read with this limit; longer ones are not UU.
constexpr std::size_t kLineLimit = 1024;
// "uuencode -m" writes Base64 between a "begin-base64" line and a "====" line.
constexpr std::string_view kBase64Begin = "begin-base64";
constexpr std::string_view kBase64End = "====";
constexpr int kJunkRun = UUstreambuf::kJunkRun;

struct BeginLine {
    std::string keyword;
    std::string mode;
    std::string name;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// "begin", the mode and the rest of the line, without the blanks around it.
BeginLine parseBeginLine(const std::string& line)
{
    BeginLine parts;
    std::size_t i = 0;
    auto word = [&] {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        return line.substr(start, i - start);
    };
    parts.keyword = word();
    parts.mode = word();
    while (i < line.size() && isBlank(line[i]))
        ++i;
    std::size_t end = line.size();
    while (end > i && isBlank(line[end - 1]))
        --end;
    parts.name = line.substr(i, end - i);
    return parts;
}

bool isDigits(const std::string& word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A mode as uuencode and uuenview write it (644, 0600): a begin line with one is taken even when
// nothing decodable follows, so that the loss is reported rather than the line passed as text.
bool isFileMode(const std::string& word)
{
    return (word.size() == 3 || word.size() == 4) &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '7'; });
}

std::string trimmed(const std::string& line)
{
    std::size_t end = line.size();
    while (end > 0 && isBlank(line[end - 1]))
        --end;
    return line.substr(0, end);
}

// A line of "begin-base64" data: whole groups of the Base64 alphabet, padding only at its end.
bool isBase64Line(const std::string& line)
{
    if (line.empty() || line.size() % 4 != 0)
        return false;
    const std::size_t data = line.find_last_not_of('=') + 1;
    if (line.size() - data > 2)
        return false;
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(data), [](char c) {
        return c != '=' && Text2BinaryDecoder::kBase64Table[static_cast<unsigned char>(c)] >= 0 &&
               static_cast<unsigned char>(c) < 0x80;
    });
}

// The lines of a "begin-base64" body up to the "====" line, which is read here; empty lines are
// dropped, junk lines skipped and counted as the UU stream counts them. Where the data ends
// otherwise, what was read after its last line is kept for giving back.
class Base64Lines : public std::streambuf {
public:
    explicit Base64Lines(std::streambuf& below) : below_(below) {}
    Base64Lines(const Base64Lines&) = delete;
    Base64Lines& operator=(const Base64Lines&) = delete;

    bool terminated() const { return terminated_; }
    bool sawData() const { return sawData_; }
    std::uint64_t skippedLines() const { return skipped_; }
    std::string takeReadPast() { return std::exchange(held_, std::string()); }

protected:
    int underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        while (!finished_ && !Vek::atEnd(below_)) {
            Vek::getline(below_, line_, kLineLimit, &ending_);
            held_ += line_;
            held_ += ending_;
            // The begin line of the next file ends the data.
            if (UUstreambuf::lineKind(line_.data(), line_.size()) == UUstreambuf::LineKind::Begin)
                break;
            line_ = trimmed(line_);
            if (line_ == kBase64End) {
                skipped_ += static_cast<std::uint64_t>(std::exchange(junkRun_, 0));
                held_.clear();
                terminated_ = true;
                break;
            }
            if (line_.empty() || !isBase64Line(line_)) {
                if ((!line_.empty() && ++junkRun_ > kJunkRun) || held_.size() > kHeldLimit)
                    break;
                continue;
            }
            skipped_ += static_cast<std::uint64_t>(std::exchange(junkRun_, 0));
            held_.clear();
            sawData_ = true;
            setg(line_.data(), line_.data(), line_.data() + line_.size());
            return traits_type::to_int_type(*gptr());
        }
        finished_ = true;
        return traits_type::eof();
    }

private:
    // Input held after the data; more than this ends the data, as a long run of junk does.
    static constexpr std::size_t kHeldLimit = 64 * 1024;

    std::streambuf& below_;
    std::string line_;
    std::string ending_;
    std::string held_;
    int junkRun_ = 0;
    std::uint64_t skipped_ = 0;
    bool finished_ = false;
    bool terminated_ = false;
    bool sawData_ = false;
};

// What follows a begin line within the lookahead: whether data (or the end of an empty file)
// comes before anything that is no part of it.
bool dataFollows(Vek::rewindstreambuf& input, bool base64)
{
    std::string line;
    for (int junk = 0, lines = 0; junk <= kJunkRun && lines < 4 * kJunkRun && !Vek::atEnd(input); ++lines) {
        Vek::getline(input, line, kLineLimit);
        if (base64) {
            const std::string text = trimmed(line);
            if (text == kBase64End || isBase64Line(text))
                return true;
            junk += text.empty() ? 0 : 1;
            continue;
        }
        switch (UUstreambuf::lineKind(line.data(), line.size())) {
        case UUstreambuf::LineKind::Data:
        case UUstreambuf::LineKind::Zero:
        case UUstreambuf::LineKind::End:
            return true;
        case UUstreambuf::LineKind::Begin:
            return false;
        case UUstreambuf::LineKind::Empty:
            break;
        case UUstreambuf::LineKind::Junk:
            ++junk;
            break;
        }
    }
    return false;
}

} // namespace

bool UUDecoder::test(Vek::rewindstreambuf& input)
{
    input.rewind();
    std::string line;
    Vek::getline(input, line, kLineLimit);
    // Most lines of a damaged mail come here: the keyword is looked for before anything is cut.
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    if (line.compare(start, 5, "begin") != 0 ||
        (start + 5 < line.size() && !isBlank(line[start + 5]) && line[start + 5] != '-'))
        return false;
    const BeginLine begin = parseBeginLine(line);
    const bool base64 = begin.keyword == kBase64Begin;
    if ((begin.keyword != "begin" && !base64) || !isDigits(begin.mode) || begin.name.empty())
        return false;
    // A gateway may put an empty or junk line after the begin line: data a few lines on counts.
    return isFileMode(begin.mode) || dataFollows(input, base64);
}

void UUDecoder::giveBack(std::streambuf& input, const std::string& text)
{
    if (text.empty())
        return;
    // Detection and the text of mails hand decoders a recording buffer; a file can seek.
    if (auto* rewind = dynamic_cast<Vek::rewindstreambuf*>(&input))
        rewind->unread(text);
    else
        input.pubseekoff(-static_cast<std::streamoff>(text.size()), std::ios_base::cur, std::ios_base::in);
}

bool UUDecoder::beginLineName(const std::string& line, std::string& name)
{
    const BeginLine begin = parseBeginLine(line);
    if (begin.keyword != "begin" || !isDigits(begin.mode) || begin.name.empty())
        return false;
    name = begin.name;
    return true;
}

void UUDecoder::decode()
{
    std::string line;
    Vek::getline(*source, line, kLineLimit);
    const BeginLine begin = parseBeginLine(line);
    const std::string name = Vek::sanitiseFileName(begin.name);
    const std::unique_ptr<Vek::OutputFile> file = folder().createFile(name);
    const std::string& path = file->path();
    bool cut = false;
    bool terminated = false;
    bool data = false;
    std::uint64_t skipped = 0;
    if (begin.keyword == kBase64Begin) {
        Base64Lines lines(*source);
        {
            Base64streambuf body(lines);
            file->write(body);
        }
        terminated = lines.terminated();
        data = lines.sawData();
        skipped = lines.skippedLines();
        giveBack(*source, lines.takeReadPast());
    } else {
        bool endLineRead = false;
        std::string readPast;
        {
            UUstreambuf body(source);
            try {
                file->write(body);
            } catch (const Vek::InternalError& error) {
                // An input cut short still gave what it holds: the file stays, with a warning.
                if (error.key() != "prematureeoferror")
                    throw;
                file->close();
                folder().keepIncomplete(path);
                cut = true;
            }
            terminated = body.terminated();
            endLineRead = body.endLineRead();
            data = body.sawData() || cut;
            skipped = body.skippedLines();
            readPast = body.takeReadPast();
        }
        giveBack(*source, readPast);
        // The end keyword after a length-0 line (the stream read it already if that line was
        // stripped to nothing). What follows, if anything else, is the next object's.
        if (terminated && !endLineRead) {
            Vek::skipWhiteSpace(*source);
            if (Vek::nextStartsWith(*source, "end"))
                Vek::readWord(*source, kLineLimit);
        }
    }
    if (!data && !terminated) {
        // Nothing after the begin line decoded: no empty file passes for the one it names.
        folder().remove(path);
        warning(Vek::formatText("uunodatawarning", {name}));
        return;
    }
    reportFile(path, "", true);
    if (skipped != 0)
        warning(Vek::formatText("uuskippedlineswarning", {decodedName, std::to_string(skipped)}));
    // Without a line that ends the data the file may lack its last lines.
    if (!terminated || cut)
        warning(Vek::formatText("incompletewarning", {decodedName}));
}
