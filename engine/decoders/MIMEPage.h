// The web page of a message: its header fields, its text and a link to each of its files.
#pragma once

#include "VekOutputFolder.h"
#include "Vekfilebuf.h"

#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>

class MIMEPage {
public:
    // The policy every page declares in its head: the files of its own folder and data: for
    // pictures and styles; no scripts, remote loads, forms or frames. A mail's HTML shown in a
    // page cannot run its scripts nor tell its sender, by a remote picture, that it was read.
    static const char* const kPolicy;
    // The content type under which a page (or a related message's redirect page) is reported:
    // HTML the program wrote itself, with the policy and without navigation of its own, the one
    // kind of HTML a front end opens.
    static constexpr const char* kContentType = "text/html; x-velbrin=page";
    // The meta element that declares it.
    static std::string policyElement();
    // Puts the policy at the head of an HTML document written from a mail (a related message's
    // root document) and takes out what would leave it without a click (HTMLText::quietNavigation).
    // The document is copied a piece at a time, whatever its size. Without the policy (a page that
    // has one), only the second.
    static void protectDocument(const Vek::OutputFolder& folder, const std::string& path, bool withPolicy = true);
    // Links in HTML documents from a mail are rewritten whole, in memory; larger ones keep theirs.
    static constexpr std::uint64_t kLargestDocument = 32 << 20;
    // Reads such a document whole into text; false when it cannot be read or is too large.
    static bool readDocument(const Vek::OutputFolder& folder, const std::string& path, std::string& text);

    // Creates the page file in directory (relative to folder); without a head nothing is written
    // until the page is reopened or replaced.
    MIMEPage(std::shared_ptr<const Vek::OutputFolder> folder, const std::string& directory, const std::string& title,
             const std::map<std::string, std::string>& headers, bool withHead);

    // The page of the files found in a damaged mail, in folder: a head without a character set
    // (its text is shown as it came), no header block.
    MIMEPage(std::shared_ptr<const Vek::OutputFolder> folder, const std::string& title);

    const std::string& path() const { return path_; }
    bool isOpen() const { return file_ != nullptr; }
    const std::string& directory() const { return directory_; }

    // Writes failures are silent: a page that cannot be written does not stop the decoding.
    void write(const std::string& text);
    // A header field; value as a person reads it.
    void addField(const std::string& name, const std::string& value);
    // Copies a text into the page as it comes, HTML quieted (QuietHTML): the mail's HTML (and HTML
    // made of rich text) never leaves the page by itself.
    void show(std::streambuf& in);
    // A picture is shown inline, any other file gets an "Attached file" line. The file's path is
    // relative to the page's folder, or absolute.
    void addFile(const std::string& file, const std::string& contentType);
    // Lists a file found in a damaged mail (file: absolute) under the path it was reported by,
    // when it lies inside root (absolute).
    void addFoundFile(const std::string& path, const std::string& file, const std::string& contentType,
                      const std::string& root);
    // Ends the page and closes it.
    void finish();
    void close();
    // Opens the page again to add at its end.
    void reopen();
    // Replaces the page by one that forwards to target (relative to the page).
    void redirect(const std::string& target);
    // The link target of file, relative to the page and escaped.
    std::string linkTo(const std::string& file) const;

private:
    void addLink(const std::string& target, const std::string& shown, bool picture, const char* afterPicture);

    std::shared_ptr<const Vek::OutputFolder> folder_;
    std::string directory_;
    // The page's directory as an absolute path, for files given by absolute paths.
    std::string absoluteDirectory_;
    std::string path_;
    std::unique_ptr<Vek::basic_filebuf> file_;
};
