// A decode job's reports as records on a socket: a worker process sends its JobListener calls,
// and the parent collects them and plays them back into its own listener.
#include "JobRecords.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A record: its kind, the length of its text (host order: both ends are one program on one
// machine), then the text.
constexpr std::size_t kHeaderSize = 1 + sizeof(std::uint32_t);
constexpr char kPathKind = 'j';
// What a job's records may take before they go out ahead of its end.
constexpr std::size_t kFlushBytes = 64 * 1024;

void appendFrame(std::string& frames, char kind, const std::string& text)
{
    frames += kind;
    const auto length = static_cast<std::uint32_t>(text.size());
    frames.append(reinterpret_cast<const char*>(&length), sizeof length);
    frames += text;
}

bool sendAll(int socket, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        // A peer that is gone gives an error here, never SIGPIPE.
        const ssize_t written = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

bool receiveAll(int socket, char* into, std::size_t size)
{
    for (std::size_t got = 0; got < size;) {
        const ssize_t read = ::recv(socket, into + got, size - got, 0);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        got += static_cast<std::size_t>(read);
    }
    return true;
}

} // namespace

void RecordSender::jobStarted(const std::string& path)
{
    percent_ = -1;
    send(RecordKind::Started, path);
}

void RecordSender::jobProgress(double percent)
{
    const int whole = static_cast<int>(percent);
    if (!withProgress_ || whole == percent_)
        return;
    percent_ = whole;
    send(RecordKind::Progress, std::to_string(whole));
}

void RecordSender::done(JobOutcome outcome)
{
    send(RecordKind::Done, std::to_string(static_cast<int>(outcome)));
}

void RecordSender::send(RecordKind kind, const std::string& text)
{
    appendFrame(pending_, static_cast<char>(kind), text);
    // One write a job, as a rule: the parent wakes once for it.
    if (kind != RecordKind::Done && kind != RecordKind::Progress && pending_.size() < kFlushBytes)
        return;
    if (!sendAll(socket_, pending_))
        ::_exit(1);
    pending_.clear();
}

bool RecordReader::next(JobRecord& record)
{
    if (pending_.size() - start_ < kHeaderSize)
        return false;
    std::uint32_t length = 0;
    std::memcpy(&length, pending_.data() + start_ + 1, sizeof length);
    if (pending_.size() - start_ - kHeaderSize < length)
        return false;
    record.kind = static_cast<RecordKind>(pending_[start_]);
    record.text.assign(pending_, start_ + kHeaderSize, length);
    start_ += kHeaderSize + length;
    // What was taken goes once it is most of the buffer, not at every record.
    if (start_ * 2 >= pending_.size()) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    return true;
}

void replay(const JobRecord& record, JobListener& listener)
{
    switch (record.kind) {
    case RecordKind::Started:
        listener.jobStarted(record.text);
        break;
    case RecordKind::Complete:
        listener.jobComplete(record.text);
        break;
    case RecordKind::Aborted:
        listener.jobAborted(record.text);
        break;
    case RecordKind::Extracted:
        listener.fileExtracted(record.text);
        break;
    case RecordKind::Error:
        listener.errorLine(record.text);
        break;
    case RecordKind::Warning:
        listener.warningLine(record.text);
        break;
    case RecordKind::Note:
        listener.noteLine(record.text);
        break;
    case RecordKind::Stored: {
        const std::size_t end = record.text.find('\0');
        if (end == std::string::npos)
            listener.partStoredLine(record.text, {});
        else
            listener.partStoredLine(record.text.substr(end + 1), record.text.substr(0, end));
        break;
    }
    case RecordKind::Queued:
    case RecordKind::Progress:
    case RecordKind::Done:
        break;
    }
}

bool sendPath(int socket, const std::string& path)
{
    std::string frame;
    appendFrame(frame, kPathKind, path);
    return sendAll(socket, frame);
}

bool receivePath(int socket, std::string& path)
{
    char header[kHeaderSize];
    if (!receiveAll(socket, header, sizeof header) || header[0] != kPathKind)
        return false;
    std::uint32_t length = 0;
    std::memcpy(&length, header + 1, sizeof length);
    path.resize(length);
    return receiveAll(socket, path.data(), length);
}
