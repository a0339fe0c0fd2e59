// A directory held open by its descriptor, to come back to from any folder below it.
#pragma once

#include <string>
#include <sys/types.h>

namespace Vek {

// Holds the current directory: the job's output directory, where the parts of split posts meet
// whatever folder the message that carries a part is being written into.
class HeldDirectory {
public:
    // Raises WindowsError when the current directory cannot be opened.
    HeldDirectory();
    ~HeldDirectory();
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;

    // Makes it the current directory again (the descriptor finds it even if it was renamed).
    void enter() const;
    // Its absolute path when it was held.
    const std::string& path() const { return path_; }
    // For the *at calls: whatever is current, names below it are found from here.
    int fd() const { return fd_; }

    // Whether the current directory is this one.
    bool isCurrent() const;

private:
    int fd_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Makes a held directory current for as long as it lives, then the previous current directory.
class HeldDirectoryScope {
public:
    // Without a held directory nothing changes.
    explicit HeldDirectoryScope(const HeldDirectory* directory);
    ~HeldDirectoryScope();
    HeldDirectoryScope(const HeldDirectoryScope&) = delete;
    HeldDirectoryScope& operator=(const HeldDirectoryScope&) = delete;

private:
    int previous_ = -1;
};

} // namespace Vek
