// The web page of a message: its header fields, its text and a link to each of its files.
#include "MIMEPage.h"

#include "HTMLText.h"
#include "MIMEHeaderWords.h"
#include "VekCatalogue.h"
#include "VekFileSystem.h"

#include <algorithm>
#include <cctype>

namespace {

const char* const kDisplayed[] = {
    "path", "return-path", "received", "reply-to", "from", "sender", "date", "to", "cc", "bcc",
    "message-id", "resent-reply-to", "resent-from", "resent-sender", "resent-date", "resent-to",
    "resent-cc", "resent-bcc", "resent-message-id", "in-reply-to", "references", "keywords", "subject",
    "comments", "encrypted",
};

bool endsWith(std::string text, const char* end)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string suffix = end;
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

MIMEPage::MIMEPage(const std::string& directory, const std::string& title,
                   const std::map<std::string, std::string>& headers, bool withHead)
    : directory_(directory), path_(Vek::joinPath(directory, Vek::messageText("indexhtml")))
{
    try {
        absoluteDirectory_ = Vek::joinPath(Vek::currentDirectory(), directory);
    } catch (const std::exception&) {
        // Files given by absolute paths are then not listed.
    }
    if (!withHead)
        return;
    reopen();
    // Names, fields and text all go into the page in UTF-8.
    write("<HTML>\r\n<HEAD>\r\n  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n  <TITLE>" +
          HTMLText::escape(title) + "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n");
    for (const auto& [name, value] : headers) {
        if (std::find_if(std::begin(kDisplayed), std::end(kDisplayed), [&name = name](const char* n) { return name == n; }) !=
            std::end(kDisplayed))
            write("<B>" + HTMLText::escape(name) + ": </B>" + HTMLText::escape(MIMEHeaderWords::decode(value)) +
                  "<BR>\r\n");
    }
    write("<BR>\r\n");
}

void MIMEPage::write(const std::string& text)
{
    if (file_)
        file_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string MIMEPage::linkTo(const std::string& file) const
{
    return HTMLText::linkTarget(HTMLText::relativeTo(file.starts_with('/') ? absoluteDirectory_ : directory_, file));
}

void MIMEPage::addFile(const std::string& file, const std::string& contentType)
{
    if (file.empty() || !file_ || (file.starts_with('/') && absoluteDirectory_.empty()))
        return;
    const std::string target = linkTo(file);
    const std::string name = HTMLText::escape(Vek::splitPath(file).name);
    if (contentType == "image/gif" || contentType == "image/jpeg" || endsWith(file, ".jpg") || endsWith(file, ".gif"))
        write("<BR><HR><A HREF=\"" + target + "\" TARGET=new><IMG SRC=\"" + target + "\" ALIGN=botton><BR>" + name +
              "</A> <BR>\r\n");
    else
        write("<BR><HR>Attached file: <A HREF=\"" + target + "\" TARGET=new>" + name + "</A> (Click to open)<BR>\r\n");
}

void MIMEPage::finish()
{
    write("</BODY>\r\n</HTML>\r\n");
    close();
}

void MIMEPage::close()
{
    if (file_)
        file_->close();
    file_.reset();
}

void MIMEPage::reopen()
{
    auto file = std::make_unique<Vek::basic_filebuf>();
    try {
        if (file->open(path_, std::ios_base::out | std::ios_base::app | std::ios_base::binary))
            file_ = std::move(file);
    } catch (const std::exception&) {
        // A page that cannot be written leaves the files it would have listed.
    }
}

void MIMEPage::redirect(const std::string& target)
{
    close();
    auto file = std::make_unique<Vek::basic_filebuf>();
    try {
        if (file->open(path_, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
            file_ = std::move(file);
    } catch (const std::exception&) {
        return;
    }
    // The French text of the link is UTF-8, as the pages are.
    write("<HTML>\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n"
          "<TITLE>HTML REDIRECT</TITLE>\r\n<meta HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=" + target +
          "\">\r\n</HEAD>\r\n<BODY>\r\n" + Vek::formatText("redirectattachment", {target}) + "</BODY>\r\n</HTML>\r\n");
    close();
}
