// The links of a "multipart/related" message's HTML to its other parts, pointed at the files
// written for them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct MIMEEntity;
namespace Vek {
class OutputFolder;
}

class MIMERelatedLinks {
public:
    // Rewriting reads a document once for each location. The bytes all the rewriting of a mail
    // may read, shared with the messages nested in it: many parts over large documents cannot take
    // time out of all proportion to the mail.
    static constexpr std::uint64_t kBudget = std::uint64_t{256} << 20;

    // budget: the bytes left to read, shared by the links of one mail.
    explicit MIMERelatedLinks(std::uint64_t& budget) : budget_(&budget) {}

    std::uint64_t& budget() const { return *budget_; }

    // Notes the file a part of a related multipart was written to, under its "http://" location
    // and its content id ("cid:..."), the two ways HTML mails refer to their pictures.
    void add(const MIMEEntity& part, const std::string& file);
    // Points the links in documents at their files (the documents from a mail are rewritten
    // whole, in memory) and then makes each document the mail's HTML reached safe to open
    // (MIMEPage::protectDocument): the rewritten ones and root, the mail's own HTML, which the
    // page opens or forwards to. page, the message's page, also has its links rewritten when it
    // exists, but gets no second policy. The paths are below folder.
    void apply(const Vek::OutputFolder& folder, std::vector<std::string> documents, const std::string& page,
               const std::string& root);

private:
    // Returns the documents it changed.
    std::vector<std::string> rewrite(const Vek::OutputFolder& folder, const std::vector<std::string>& documents);

    // "content-location" URLs and "cid:" ids of the related parts and the files written for them.
    std::map<std::string, std::string> locations_;
    std::uint64_t* budget_;
};
