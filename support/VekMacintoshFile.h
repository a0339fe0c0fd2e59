// Vek::MacintoshFile: a data file with its Finder information and resource fork in a "._" companion.
#pragma once

#include "VekAppleDouble.h"
#include "VekTime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace Vek {

class OutputFolder;
class basic_filebuf;

// The data fork is the file at path; everything else lives in the AppleDouble companion "._"
// + name beside it, written as: magic, version, filler, two descriptors (9, 50, 32) and
// (2, 82, resource length), the 32 bytes of Finder information at 50, the resource fork at 82.
// Forks are streamed straight into their files, never held in memory.
class MacintoshFile {
public:
    static constexpr std::uint32_t kAppleSingleMagic = AppleDouble::kAppleSingleMagic;
    static constexpr std::uint32_t kAppleDoubleMagic = AppleDouble::kAppleDoubleMagic;
    // Whether the next four bytes of in, big-endian, are magic (they are consumed).
    static bool startsWithMagic(std::streambuf& in, std::uint32_t magic);
    static constexpr std::uint32_t kVersion = AppleDouble::kVersion;

    enum class Forks { Skip, Copy };
    // Turns the real name found in an AppleSingle or AppleDouble stream ("" when it has none)
    // into the path of the data file.
    using Namer = std::function<std::string(const std::string& realName)>;

    // Paths are relative to folder; without one, to the current directory (the user's, tests).
    explicit MacintoshFile(std::shared_ptr<const OutputFolder> folder = nullptr) : folder_(std::move(folder)) {}
    explicit MacintoshFile(const std::string& path) { open(path); }

    // Takes the data file's times when it exists, and the metadata of its companion when that
    // exists (not its forks).
    void open(const std::string& path);
    // A path that reserveUniquePath gave: the empty file there tells nothing.
    void openReserved(const std::string& path);

    // "._" + the name, in the same directory.
    static std::string companionPath(const std::string& path);
    // A path whose data file and companion are both free: next to its input "._x" may be the
    // very file being read.
    static std::string uniquePath(const std::string& path, const OutputFolder* folder = nullptr);
    // uniquePath, with the data file made there (empty) before the name is given: another
    // process that looked at the same time takes the next free name instead of this one.
    static std::string reserveUniquePath(const std::string& path, const OutputFolder* folder = nullptr);

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    // The name an AppleSingle or AppleDouble stream carried; "" when it had none.
    const std::string& realName() const { return realName_; }
    const std::string& comment() const { return comment_; }
    void setComment(std::string comment);
    const Time& creationDate() const { return creationDate_; }
    const Time& modificationDate() const { return modificationDate_; }
    void setCreationDate(const Time& date);
    void setModificationDate(const Time& date);
    const FinderInfo& finderInfo() const { return finderInfo_; }
    void setFinderInfo(const FinderInfo& info);
    const ExtendedFinderInfo& extendedFinderInfo() const { return extendedFinderInfo_; }
    void setExtendedFinderInfo(const ExtendedFinderInfo& info) { extendedFinderInfo_ = info; }
    std::uint64_t dataLength() const { return dataLength_; }
    std::uint64_t resourceLength() const { return resourceLength_; }
    bool metadataChanged() const { return metadataChanged_; }
    bool commentChanged() const { return commentChanged_; }

    // Creates (or truncates) the data file and copies length bytes of from into it. An input
    // that ends first leaves what there was and raises "prematureeoferror".
    void writeDataFork(std::streambuf& from, std::uint64_t length);
    // Writes the companion anew with the Finder information as it stands and length bytes of
    // from as its resource fork; a short input is handled as for the data fork, the companion
    // then declaring the bytes it holds.
    void writeResourceFork(std::streambuf& from, std::uint64_t length);
    // Creates an empty data file when there is none, for a companion that came without data.
    void ensureDataFile();

    // Reads an AppleSingle or AppleDouble stream from its magic on: the real name, comment,
    // dates and Finder information, and with Forks::Copy the forks into the files. A file
    // without a path takes one from namer when the first fork or the end comes.
    void read(std::streambuf& from, Forks forks, const Namer& namer = {});

    // Writes the companion (from scratch, or in place when it exists) and applies the dates to
    // the data file, when anything changed since the last save.
    void save();

private:
    struct Entry {
        std::uint32_t id;
        std::uint32_t offset;
        std::uint32_t length;
    };

    void setPath(const std::string& path);
    // The folder's descriptor for the *at services.
    int base() const;
    void choosePath(const Namer& namer);
    void moveTo(const std::string& path);
    void readEntry(std::streambuf& from, const Entry& entry, Forks forks, const Namer& namer);
    void readFinderInfo(std::streambuf& from, std::uint32_t length);
    void readDates(std::streambuf& from, std::uint32_t length);
    std::string finderInfoBytes() const;
    void writeCompanion();
    void writeCompanionInto(basic_filebuf& out, std::streambuf* resource, std::uint64_t length);
    void updateCompanion();
    // For a companion that has no room for Finder information: a new one, with the old resource fork.
    void rebuildCompanion(const std::vector<Entry>& entries);

    std::shared_ptr<const OutputFolder> folder_;
    std::string path_;
    std::string name_;
    // The name an AppleSingle or AppleDouble stream carried, and whether the path was chosen
    // before it came.
    std::string realName_;
    bool namedBeforeRealName_ = false;
    std::string comment_;
    Time creationDate_;
    Time modificationDate_;
    // Only dates that were read or set are applied to the data file.
    bool creationDateKnown_ = false;
    bool modificationDateKnown_ = false;
    FinderInfo finderInfo_;
    ExtendedFinderInfo extendedFinderInfo_;
    std::uint64_t dataLength_ = 0;
    std::uint64_t resourceLength_ = 0;
    bool metadataChanged_ = false;
    bool commentChanged_ = false;
};

} // namespace Vek
