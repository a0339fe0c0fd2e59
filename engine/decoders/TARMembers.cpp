// Places the members that TARDecoder reads below the output folder.
#include "TARMembers.h"

#include "SparseFileWriter.h"
#include "TARSparseMap.h"
#include "VekCatalogue.h"
#include "VekDescriptor.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekIncompleteFiles.h"
#include "VekLimitCounterbuf.h"
#include "VekMacintoshFile.h"
#include "VekOutputFolder.h"
#include "VekStreams.h"
#include "Veknullstreambuf.h"
#include "Vekfilebuf.h"
#include "Vekrewindstreambuf.h"

#include <cerrno>

namespace {

// The target of a symbolic link whose folder is depth folders below the top, as it is written:
// ".." that stay inside, then names made as member names are; empty when it is empty, absolute
// or would lead outside. A ".." after a name is refused: that name may be a link itself, and
// the system climbs from where the link leads, not from the folder the name suggests.
std::string linkTarget(const std::string& stored, std::size_t depth)
{
    if (stored.empty() || stored.front() == '/')
        return {};
    std::string target;
    bool named = false;
    for (std::size_t start = 0; start <= stored.size();) {
        const std::size_t end = std::min(stored.find('/', start), stored.size());
        const std::string part = stored.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (named || depth == 0)
                return {};
            --depth;
        } else {
            named = true;
        }
        if (!target.empty())
            target += '/';
        target += part == ".." ? part : Vek::sanitiseFileName(part);
    }
    return target.empty() ? std::string(1, '.') : target;
}

} // namespace

TARMembers::TARMembers(TARDecoder& tar) : tar_(tar), writer_(tar.folder()) {}

TARMembers::OutputPath TARMembers::outputPath(const std::string& stored, std::vector<std::string> base)
{
    OutputPath path;
    if (!stored.empty() && stored.front() == '/') {
        path.moved = true;
        base.clear();
    }
    path.components = std::move(base);
    std::size_t start = 0;
    while (start <= stored.size()) {
        std::size_t end = stored.find('/', start);
        if (end == std::string::npos)
            end = stored.size();
        const std::string part = stored.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // The top of the output directory is its own parent, as "/" is.
            if (path.components.empty())
                path.moved = true;
            else
                path.components.pop_back();
            continue;
        }
        path.components.push_back(Vek::sanitiseFileName(part));
    }
    return path;
}

std::string TARMembers::joined(const std::vector<std::string>& components)
{
    // Appended, not joined one by one: joining normalises the whole path each time, which a deep
    // member would pay for at every level.
    std::string path;
    for (const std::string& component : components) {
        if (!path.empty())
            path += '/';
        path += component;
    }
    return path;
}

void TARMembers::extract(const Member& member, const Block& block)
{
    if (!member.badSize.empty()) {
        tar_.warning(Vek::formatText("tarbadsizewarning", {member.name, member.badSize}));
        tar_.skipData(member.size);
        return;
    }
    switch (member.type) {
    case '3': // character device
    case '4': // block device
    case '6': // FIFO
        tar_.warning(Vek::formatText("tarspecialwarning", {member.name}));
        return;
    case 'V': // the archive's volume label
        tar_.skipData(member.size);
        return;
    default:
        break;
    }
    // Continuations hold the end of a file begun on another volume, and star's sparse files
    // another map layout: written flat, either would give wrong bytes.
    if (member.type == 'M' || (member.type == 'S' && member.sparse != Sparse::OldGNU)) {
        tar_.warning(Vek::formatText("tarunsupportedwarning", {member.name, std::string(1, member.type)}));
        tar_.skipData(member.size);
        return;
    }
    TARSparseMap map;
    std::uint64_t mapSize = 0;
    if (member.sparse != Sparse::None && !tar_.readSparseMap(member, block, map, mapSize)) {
        // The archive goes on after the member's data, whatever its map held.
        tar_.warning(Vek::formatText("tarsparsewarning", {member.name}));
        tar_.skipData(member.size - mapSize, member.size);
        return;
    }

    const OutputPath path = outputPath(member.name, {});
    const bool link = member.type == '1' || member.type == '2';
    const bool directory = member.type == '5' || member.type == 'D' || (!link && member.name.ends_with("/"));
    std::vector<std::string> components = path.components;
    if (components.empty() && !directory)
        components.push_back(Vek::sanitiseFileName(""));
    if (path.moved)
        tar_.warning(Vek::formatText("tarpathmovedwarning", {member.name, joined(components)}));

    // A link carries no data of its own; what a writer put there anyway is stepped over, not read
    // as headers.
    if (link)
        tar_.skipData(member.size);
    if (member.type == '2')
        extractSymbolicLink(member, std::move(components));
    else if (member.type == '1')
        extractHardLink(member, std::move(components));
    else if (directory)
        extractDirectory(member, components);
    else
        extractFile(member, std::move(components), member.sparse != Sparse::None ? &map : nullptr, mapSize);
}

void TARMembers::memberFailed(const std::string& name, const Vek::OSError& error, std::uint64_t skipSize,
                              std::uint64_t stored)
{
    if (Vek::ArchiveWriter::isDiskError(error.errorCode()))
        throw error;
    tar_.warning(Vek::formatText("tarmembererror", {name, error.key()}));
    tar_.skipData(skipSize, stored);
}

int TARMembers::parentFolder(const std::vector<std::string>& components, const std::string& stored)
{
    std::size_t blocked = 0;
    const int folder = writer_.parentFolder(components, blocked);
    if (folder < 0)
        warnBlocked(stored, components, blocked);
    return folder;
}

void TARMembers::warnBlocked(const std::string& stored, const std::vector<std::string>& components, std::size_t blocked)
{
    tar_.warning(Vek::formatText("tarblockedpathwarning",
                            {stored, joined({components.begin(), components.begin() + static_cast<std::ptrdiff_t>(blocked)})}));
}

std::string TARMembers::memberKey(const std::string& stored)
{
    // "./a", "/a" and "a" are one member: a link names its file in any of these forms.
    std::size_t start = 0;
    while (start < stored.size()) {
        if (stored[start] == '/')
            ++start;
        else if (stored.compare(start, 2, "./") == 0)
            start += 2;
        else
            break;
    }
    return stored.substr(start);
}

std::string TARMembers::claimPath(const std::string& key, std::vector<std::string>& components)
{
    std::string path = joined(components);
    // A member stored again replaces the file it gave before.
    if (const auto again = pathOf_.find(key); again != pathOf_.end()) {
        path = again->second;
        components.back() = Vek::splitPath(path).name;
    }
    const auto made = madeFrom_.find(path);
    if (made != madeFrom_.end() && made->second != key) {
        path = tar_.folder().uniquePath(path);
        components.back() = Vek::splitPath(path).name;
    }
    madeFrom_[path] = key;
    pathOf_[key] = path;
    return path;
}

void TARMembers::forgetPath(const std::string& path)
{
    const auto made = madeFrom_.find(path);
    if (made == madeFrom_.end())
        return;
    if (const auto of = pathOf_.find(made->second); of != pathOf_.end() && of->second == path)
        pathOf_.erase(of);
    madeFrom_.erase(made);
}

void TARMembers::extractFile(const Member& member, std::vector<std::string> components, const TARSparseMap* map,
                             std::uint64_t mapSize)
{
    std::string path = joined(components);
    int fd = -1;
    int folder = -1;
    bool claimed = false;
    // Set when the way to the member is found blocked after what had its name was removed.
    std::size_t blocked = 0;
    try {
        folder = parentFolder(components, member.name);
        if (folder < 0) {
            tar_.skipData(member.size - mapSize, member.size);
            return;
        }
        path = claimPath(memberKey(member.name), components);
        claimed = true;
        const std::string& name = components.back();
        bool wroteFile = false;
        if (!map && name.starts_with("._") && mergeCompanion(folder, path, member.size, wroteFile)) {
            if (wroteFile) {
                if (Vek::ArchiveWriter::inTimeRange(member.modificationTime))
                    tar_.folder().setModificationTime(
                        path, Vek::Time::fromSeconds(member.modificationTime, Vek::Time::kUnixEpoch));
                if (!tar_.memberCut_)
                    tar_.reportFile(path, "", true);
            }
            tar_.skipPadding(member.size);
            return;
        }
        fd = writer_.createFile(components, path, folder, blocked);
    } catch (const Vek::OSError& error) {
        if (blocked > 0)
            warnBlocked(member.name, components, blocked);
        if (claimed)
            forgetPath(path);
        memberFailed(member.name, error, member.size - mapSize, member.size);
        return;
    }
    const std::uint64_t data = member.size - mapSize;
    std::uint64_t taken = 0;
    {
        Vek::basic_filebuf out;
        out.attach(fd, std::ios_base::out | std::ios_base::binary, &tar_.folder(), path);
        try {
            if (map) {
                SparseFileWriter writer(out, path);
                try {
                    for (const TARSparseMap::Run& run : map->runs()) {
                        if (!writer.writeRun(*tar_.source, run.offset, run.length)) {
                            tar_.cutShort_ = true;
                            break;
                        }
                    }
                    // A file cut short keeps the length of what arrived.
                    if (!tar_.cutShort_)
                        writer.finish(map->realSize());
                } catch (...) {
                    taken = writer.taken();
                    throw;
                }
                taken = writer.taken();
            } else {
                Vek::copyToFile(*tar_.source, out, data, &taken);
                tar_.cutShort_ = taken != data;
            }
            if (out.pubsync() != 0)
                VEK_THROW(Vek::WriteError);
            Vek::ArchiveWriter::setTime(out.fd(), path, member.modificationTime);
            if (!out.close())
                VEK_THROW(Vek::WriteError);
        } catch (const Vek::WriteError& error) {
            // A file over the size the system allows (EFBIG) or a length it refuses (EINVAL):
            // that member goes, the next ones come. A full or failing disk ends the archive.
            if (error.errorCode() != EFBIG && error.errorCode() != EINVAL)
                throw;
            out.close();
            abandonFile(member, folder, components.back(), path, error.errorCode(), data - taken);
            return;
        } catch (const Vek::OSError& error) {
            // An offset or a length the file system refuses (2^50 bytes on ext4): the member is
            // not placed, and the archive goes on after its data.
            out.close();
            Vek::ArchiveWriter::discard(folder, components.back());
            forgetPath(path);
            memberFailed(member.name, error, data - taken, member.size);
            return;
        }
    }
    if (tar_.cutShort_) {
        memberCutShort(path, taken, data);
        return;
    }
    tar_.reportFile(path, "", true);
    tar_.skipPadding(member.size);
}

void TARMembers::abandonFile(const Member& member, int folder, const std::string& name, const std::string& path,
                             int error, std::uint64_t rest)
{
    Vek::ArchiveWriter::discard(folder, name);
    forgetPath(path);
    // Gone already: nothing is left for the job to remove should it end later.
    tar_.folder().incompleteFiles().keep(tar_.folder().absolutePath(path));
    Vek::clearWriteFailure();
    tar_.warning(Vek::formatText("tarmembererror", {member.name, Vek::systemErrorText(error)}));
    tar_.skipData(rest, member.size);
}

void TARMembers::memberCutShort(const std::string& path, std::uint64_t got, std::uint64_t size)
{
    tar_.memberCut_ = true;
    tar_.warning(Vek::formatText("tarincompletewarning", {path, tar_.context.inputName, std::to_string(got), std::to_string(size)}));
}

void TARMembers::extractDirectory(const Member& member, const std::vector<std::string>& components)
{
    // GNU's dump directories carry a listing of names as data; other directories carry none.
    tar_.skipData(member.type == 'D' ? member.size : 0);
    if (components.empty())
        return;
    try {
        std::size_t blocked = 0;
        if (!writer_.makeFolder(components, joined(components), member.modificationTime, blocked))
            warnBlocked(member.name, components, blocked);
    } catch (const Vek::OSError& error) {
        memberFailed(member.name, error, 0, 0);
    }
}

void TARMembers::extractSymbolicLink(const Member& member, std::vector<std::string> components)
{
    // Resolved from the link's own folder, the target must stay inside the output directory.
    const std::string target = linkTarget(member.linkName, components.size() - 1);
    if (target.empty()) {
        tar_.warning(Vek::formatText("tarlinkoutsidewarning", {member.name, member.linkName}));
        return;
    }
    const std::string path = joined(components);
    try {
        const int folder = parentFolder(components, member.name);
        if (folder < 0)
            return;
        // What has the name now goes, as for a file (a folder stays): what has it at the end
        // came after the link, and keeps it.
        writer_.removeUnlessFolder(folder, components.back(), path);
        forgetPath(path);
    } catch (const Vek::OSError& error) {
        memberFailed(member.name, error, 0, 0);
        return;
    }
    // A link stored again replaces the one before.
    writer_.deferLink(path, {member.name, std::move(components), target, member.modificationTime});
}

void TARMembers::makeLinks()
{
    writer_.makeLinks([this](const Vek::ArchiveWriter::Link& link, std::size_t blocked, const Vek::OSError* error) {
        if (blocked > 0)
            warnBlocked(link.stored, link.components, blocked);
        else if (error && error->errorCode() == EEXIST)
            // A later member took the name: the link is not followed, nor put elsewhere.
            tar_.warning(Vek::formatText("tarlinktakenwarning", {link.stored}));
        else if (error)
            memberFailed(link.stored, *error, 0, 0);
        else
            tar_.reportFile(joined(link.components), "link", true);
    });
}

void TARMembers::extractHardLink(const Member& member, std::vector<std::string> components)
{
    // Only to a file this archive gave: a name on disk may be anything, a link outside included.
    const auto found = pathOf_.find(memberKey(member.linkName));
    if (found == pathOf_.end()) {
        tar_.warning(Vek::formatText("tarhardlinkwarning", {member.name, member.linkName}));
        return;
    }
    const std::string original = found->second;
    std::string path = joined(components);
    bool claimed = false;
    try {
        std::vector<std::string> from = Vek::ArchiveWriter::split(original);
        const std::string fromName = from.back();
        from.pop_back();
        // Held apart from the writer's folders, which the link's own folder moves.
        const Vek::Descriptor fromFolder(writer_.holdFolder(from));
        if (fromFolder.get() < 0 || !Vek::ArchiveWriter::isFile(fromFolder.get(), fromName)) {
            tar_.warning(Vek::formatText("tarhardlinkwarning", {member.name, member.linkName}));
            return;
        }
        int folder = parentFolder(components, member.name);
        if (folder < 0)
            return;
        path = claimPath(memberKey(member.name), components);
        claimed = true;
        if (path == original) {
            // A link to itself: the file is there already.
            tar_.reportFile(path, "", true);
            return;
        }
        const std::string& name = components.back();
        writer_.removeEntry(folder, name, path);
        folder = parentFolder(components, member.name);
        if (folder < 0) {
            forgetPath(path);
            return;
        }
        writer_.hardLink(fromFolder.get(), fromName, original, folder, name, path);
    } catch (const Vek::OSError& error) {
        if (claimed)
            forgetPath(path);
        memberFailed(member.name, error, 0, 0);
        return;
    }
    tar_.reportFile(path, "", true);
}

bool TARMembers::mergeCompanion(int folder, const std::string& path, std::uint64_t size, bool& wroteFile)
{
    const Vek::PathParts parts = Vek::splitPath(path);
    if (parts.name.size() <= 2 || parts.name.compare(0, 2, "._") != 0)
        return false;
    // Only data that starts with the AppleDouble magic is a companion; anything else named
    // "._" is an ordinary file, read again from its first byte.
    Vek::LimitCounterbuf data(tar_.source, size, 0);
    Vek::rewindstreambuf peek(&data);
    const bool companion = Vek::MacintoshFile::startsWithMagic(peek, Vek::MacintoshFile::kAppleDoubleMagic);
    peek.stopRecording();
    writer_.removeEntry(folder, parts.name, path);
    if (companion) {
        Vek::MacintoshFile file(tar_.context.folder);
        file.open(Vek::joinPath(parts.directory, parts.name.substr(2)));
        try {
            file.read(peek, Vek::MacintoshFile::Forks::Copy);
        } catch (const Vek::InternalError& error) {
            // A companion cut short by the end of the input gives nothing to merge.
            if (error.key() != "prematureeoferror" || data.readLimit() == 0)
                throw;
            tar_.cutShort_ = true;
            memberCutShort(path, size - data.readLimit(), size);
            return true;
        }
        file.ensureDataFile();
        file.save();
        Vek::basic_onullstream rest;
        Vek::copy(peek, *rest.rdbuf());
    } else {
        Vek::writeFile(peek, tar_.folder(), path);
        wroteFile = true;
    }
    if (data.readLimit() != 0) {
        tar_.cutShort_ = true;
        memberCutShort(path, size - data.readLimit(), size);
    }
    return true;
}

