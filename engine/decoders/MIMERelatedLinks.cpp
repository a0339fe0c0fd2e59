// The links of a "multipart/related" message's HTML to its other parts, pointed at the files
// written for them.
#include "MIMERelatedLinks.h"

#include "HTMLText.h"
#include "MIMEEntity.h"
#include "MIMEPage.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekText.h"
#include "Vekfilebuf.h"

#include <algorithm>
#include <cerrno>

void MIMERelatedLinks::add(const MIMEEntity& part, const std::string& file)
{
    const std::string location = part.header("content-location");
    if (Vek::toLower(location.substr(0, 7)) == "http://")
        locations_[location] = file;
    std::string id = Vek::trim(part.header("content-id"));
    if (id.size() > 2 && id.front() == '<' && id.back() == '>')
        id = id.substr(1, id.size() - 2);
    if (!id.empty())
        locations_["cid:" + id] = file;
}

void MIMERelatedLinks::apply(const Vek::OutputFolder& folder, std::vector<std::string> documents,
                             const std::string& page, const std::string& root)
{
    // The page holds the root document when it had no name of its own.
    if (!locations_.empty() && !page.empty() && folder.exists(page))
        documents.push_back(page);
    std::vector<std::string> rewritten = locations_.empty() ? std::vector<std::string>() : rewrite(folder, documents);
    // A document whose links were rewritten is the mail's HTML changed by the program. The new
    // links may have spelt out anew what the page's text had quieted.
    if (!root.empty() && root != page && std::find(rewritten.begin(), rewritten.end(), root) == rewritten.end())
        rewritten.push_back(root);
    for (const std::string& file : rewritten) {
        try {
            MIMEPage::protectDocument(folder, file, file != page);
        } catch (const Vek::Error&) {
            // Not rewritten: its link stays, like any attachment.
        }
    }
}

std::vector<std::string> MIMERelatedLinks::rewrite(const Vek::OutputFolder& folder,
                                                   const std::vector<std::string>& documents)
{
    std::vector<std::string> rewritten;
    // A pass over even a short document costs this much of the budget.
    constexpr std::uint64_t kPassCost = 4096;
    for (const std::string& file : documents) {
        std::string text;
        if (!MIMEPage::readDocument(folder, file, text))
            continue;
        const std::string directory = Vek::splitPath(file).directory;
        bool changed = false;
        bool spent = false;
        for (const auto& [location, target] : locations_) {
            const std::uint64_t cost = text.size() + kPassCost;
            if (*budget_ < cost) {
                spent = true;
                break;
            }
            *budget_ -= cost;
            std::size_t at = text.find(location);
            if (at == std::string::npos)
                continue;
            const std::string link = HTMLText::linkTarget(HTMLText::relativeTo(directory, target));
            // Built anew in one pass: replacing in place would move the rest of the text each time.
            std::string result;
            result.reserve(text.size());
            std::size_t copied = 0;
            for (; at != std::string::npos && result.size() <= MIMEPage::kLargestDocument;
                 at = text.find(location, copied)) {
                result.append(text.data() + copied, at - copied).append(link);
                copied = at + location.size();
            }
            if (result.size() > MIMEPage::kLargestDocument) {
                changed = false;
                break;
            }
            result.append(text, copied);
            text.swap(result);
            changed = true;
        }
        if (changed) {
            Vek::basic_filebuf out;
            if (!out.open(folder, file, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
                VEK_THROW(Vek::OSError, errno, file);
            const auto size = static_cast<std::streamsize>(text.size());
            if (out.sputn(text.data(), size) != size || !out.close())
                VEK_THROW(Vek::WriteError);
            rewritten.push_back(file);
        }
        if (spent)
            return rewritten;
    }
    return rewritten;
}
