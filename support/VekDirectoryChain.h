// The folders on the way to an archive's members, held open by prefix below the output folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Vek {

// Members of an archive come mostly in tree order: the folders of the last member's path stay
// open, so that the next member costs the components that differ, not its whole depth; and
// each folder is opened from its parent without following a link, so that nothing swapped in
// on the way after it was opened can redirect what is made or removed in it.
class DirectoryChain {
public:
    // Holds the folder top (a descriptor of its own) as the top.
    explicit DirectoryChain(int top);
    ~DirectoryChain();
    DirectoryChain(const DirectoryChain&) = delete;
    DirectoryChain& operator=(const DirectoryChain&) = delete;

    // The descriptor of the folder made of components (owned by the chain, valid until the next
    // call), making the missing ones when create. -1 with errno otherwise; when something that is
    // no folder (a file, a link) is on the way, errno is ENOTDIR and *blocked, when given, is the
    // number of components up to it.
    int open(const std::vector<std::string>& components, bool create, std::size_t* blocked = nullptr);
    int top() const { return top_; }
    // Closes the folders held below the top (after a folder was removed or replaced).
    void forget();

private:
    struct Level {
        std::string name;
        int fd = -1; // -1 when not held: reopened from the nearest level that is
    };
    void trim();

    int top_ = -1;
    std::vector<Level> levels_; // levels_[i]: the folder of the first i + 1 components
    std::size_t held_ = 0;
};

} // namespace Vek
