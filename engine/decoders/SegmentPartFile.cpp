// A part's file being written into a segment store.
#include "SegmentPartFile.h"

#include "SegmentStore.h"
#include "VekError.h"
#include "VekLockedDirectory.h"

SegmentPartFile::SegmentPartFile(SegmentStore& store) : store_(store)
{
    const int fd = Vek::createTemporaryAt(store_.fd(), name_);
    file_.attach(fd, std::ios_base::out | std::ios_base::binary);
}

SegmentPartFile::~SegmentPartFile()
{
    if (done_)
        return;
    file_.close();
    try {
        Vek::unlinkAt(store_.fd(), name_);
    } catch (const Vek::Error&) {
        // The next run that loads the store removes temporary files.
    }
}

std::string SegmentPartFile::keep()
{
    if (!file_.close())
        VEK_THROW(Vek::InternalError, "writeerror");
    done_ = true;
    return name_;
}

void SegmentPartFile::commit(const std::string& name)
{
    if (!file_.close())
        VEK_THROW(Vek::InternalError, "writeerror");
    // A part that came before is replaced whole or not at all.
    Vek::renameAt(store_.fd(), name_, name);
    done_ = true;
}

void SegmentPartFile::commit(std::uint32_t index, const SegmentIndex::Sum& sum)
{
    commit(SegmentStore::partName(index));
    store_.index().setSum(store_.fd(), index, sum);
}
