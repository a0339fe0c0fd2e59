// The front of a segment store: parts that came in order, back to back in one file.
#include "SegmentFront.h"

#include "SegmentStore.h"
#include "VekCRC32.h"
#include "VekCRCbuf.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekStreams.h"
#include "Vekfilebuf.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

void openFront(SegmentStore& store, Vek::basic_filebuf& file, int flags, std::ios_base::openmode mode)
{
    const int fd = Vek::openFileAt(store.fd(), SegmentFront::kName, flags);
    if (fd < 0)
        VEK_THROW(Vek::OSError, errno, Vek::joinPath(store.folder(), SegmentFront::kName));
    file.attach(fd, mode | std::ios_base::binary);
}

} // namespace

std::uint32_t SegmentFront::count() const
{
    return store_.index().frontCount;
}

std::uint64_t SegmentFront::size() const
{
    const SegmentIndex& index = store_.index();
    std::uint64_t size = 0;
    for (std::uint32_t i = 0; i < index.frontCount; ++i)
        size += index.sums[i].length;
    return size;
}

bool SegmentFront::takes(std::uint32_t index) const
{
    return index == count();
}

void SegmentFront::append(std::uint64_t before, const std::function<void(std::streambuf&)>& write)
{
    SegmentIndex::WrittenFront& written = store_.index().writtenFront;
    const bool fresh = count() == 0;
    // Appending to a front that changed since this process wrote it: its checksum is unknown.
    if (!fresh && written.known && SegmentIndex::markOf(store_.fd(), kName) != written.mark)
        written.known = false;
    try {
        Vek::basic_filebuf front;
        openFront(store_, front, O_WRONLY | O_CREAT | (fresh ? O_TRUNC : O_APPEND), std::ios_base::out);
        write(front);
        if (!front.close())
            VEK_THROW(Vek::InternalError, "writeerror");
    } catch (...) {
        reject(before);
        throw;
    }
}

void SegmentFront::commit(std::uint32_t index, std::uint32_t crc, std::uint64_t length)
{
    SegmentIndex& entries = store_.index();
    SegmentIndex::WrittenFront& written = entries.writtenFront;
    // A copy that had a file of its own (a front dissolved) is replaced by the one in the front;
    // looked at before the sum changes what counts as its own.
    const bool ownCopy = store_.isOwnFile(SegmentStore::partName(index));
    // The checksum of the front follows the bytes just written to it.
    if (count() == 0) {
        written.known = true;
        written.crc = crc;
    } else if (written.known) {
        written.crc = Vek::crc32Combine(written.crc, crc, length);
    }
    written.mark = SegmentIndex::markOf(store_.fd(), kName);
    entries.setSum(store_.fd(), index, {true, crc, length}, index + 1);
    if (ownCopy)
        Vek::unlinkAt(store_.fd(), SegmentStore::partName(index));
}

void SegmentFront::reject(std::uint64_t size)
{
    store_.index().writtenFront.known = false;
    cut(size);
}

void SegmentFront::cut(std::uint64_t size) const noexcept
{
    try {
        const int fd = Vek::openFileAt(store_.fd(), kName, O_WRONLY);
        if (fd >= 0) {
            static_cast<void>(::ftruncate(fd, static_cast<off_t>(size)));
            ::close(fd);
        }
    } catch (...) {
        // The next load finds the front longer than its parts and cuts it then.
    }
}

void SegmentFront::dissolve()
{
    SegmentIndex& index = store_.index();
    Vek::basic_filebuf front;
    openFront(store_, front, O_RDONLY, std::ios_base::in);
    std::vector<char> buffer(65536);
    for (std::uint32_t i = 0; i < index.frontCount; ++i) {
        SegmentStore::PartFile part(store_);
        for (std::uint64_t left = index.sums[i].length; left > 0;) {
            const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
            if (front.sgetn(buffer.data(), step) != step || part.buffer().sputn(buffer.data(), step) != step)
                VEK_THROW(Vek::InternalError, "writeerror");
            left -= static_cast<std::uint64_t>(step);
        }
        part.commit(SegmentStore::partName(i));
    }
    front.close();
    // The parts have files of their own before the front stops counting, and it goes last.
    index.writtenFront.known = false;
    index.setFrontCount(store_.fd(), 0);
    Vek::unlinkAt(store_.fd(), kName);
}

void SegmentFront::drop()
{
    SegmentIndex& index = store_.index();
    for (std::uint32_t i = 0; i < index.frontCount; ++i) {
        index.setReceived(store_.fd(), i, false);
        index.setSum(store_.fd(), i, {});
    }
    index.setFrontCount(store_.fd(), 0);
}

void SegmentFront::mend()
{
    // The front holds its parts exactly: more is an append cut short, less is damage.
    const std::uint64_t expected = size();
    const std::int64_t found = Vek::fileSizeAt(store_.fd(), kName);
    const std::uint64_t actual = found < 0 ? 0 : static_cast<std::uint64_t>(found);
    if (actual < expected) {
        drop();
        Vek::unlinkAt(store_.fd(), kName);
        store_.changed();
    } else if (actual > expected) {
        cut(expected);
    }
}

bool SegmentFront::check()
{
    const SegmentIndex& index = store_.index();
    const std::uint32_t held = index.frontCount;
    const SegmentIndex::WrittenFront& written = index.writtenFront;
    if (held == 0 || (written.known && SegmentIndex::markOf(store_.fd(), kName) == written.mark))
        return true;
    std::uint32_t expected = index.sums[0].crc;
    for (std::uint32_t i = 1; i < held; ++i)
        expected = Vek::crc32Combine(expected, index.sums[i].crc, index.sums[i].length);
    const int fd = Vek::openFileAt(store_.fd(), kName, O_RDONLY);
    if (fd >= 0) {
        Vek::basic_filebuf front;
        front.attach(fd, std::ios_base::in | std::ios_base::binary);
        Vek::CRCbuf<Vek::CRC32> reading(&front);
        Vek::drain(reading);
        if (reading.inputValue() == expected)
            return true;
    }
    // Its parts must come again; the front is written anew by the first of them.
    drop();
    store_.warn("storepartwarning", {held == 1 ? std::string("1") : "1-" + std::to_string(held),
                                     Vek::splitPath(index.joinedName).name, store_.folder()});
    return false;
}

std::string SegmentFront::join(std::uint32_t total,
                               const std::function<void(std::uint32_t, std::streambuf&, std::streambuf&)>& append)
{
    const std::uint64_t held = size();
    try {
        Vek::basic_filebuf joined;
        openFront(store_, joined, O_WRONLY | O_APPEND, std::ios_base::out);
        for (std::uint32_t i = count(); i < total; ++i) {
            Vek::basic_filebuf part;
            store_.openPart(part, i);
            append(i, part, joined);
        }
        if (!joined.close())
            VEK_THROW(Vek::InternalError, "writeerror");
    } catch (...) {
        // The store stays as it was, so a later run can join it again.
        cut(held);
        throw;
    }
    return kName;
}

std::optional<std::uint32_t> SegmentFront::writtenCRC(std::uint32_t total) const
{
    const SegmentIndex& index = store_.index();
    const SegmentIndex::WrittenFront& written = index.writtenFront;
    if (index.frontCount == total && written.known && SegmentIndex::markOf(store_.fd(), kName) == written.mark)
        return written.crc;
    return std::nullopt;
}
