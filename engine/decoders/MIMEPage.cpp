// The web page of a message: its header fields, its text and a link to each of its files.
#include "MIMEPage.h"

#include "HTMLText.h"
#include "MIMEHeaderWords.h"
#include "QuietHTML.h"
#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"
#include "VekText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

namespace {

// The header fields the page lists, matched against the lower-case names of headers; any field not
// named here is left out, and those shown follow the map's own key order, not this list's.
const char* const kDisplayed[] = {
    "path", "return-path", "received", "reply-to", "from", "sender", "date", "to", "cc", "bcc",
    "message-id", "resent-reply-to", "resent-from", "resent-sender", "resent-date", "resent-to",
    "resent-cc", "resent-bcc", "resent-message-id", "in-reply-to", "references", "keywords", "subject",
    "comments", "encrypted",
};

// The text is taken by value so that lowering it leaves the caller's string as it was; only text
// is lowered, so end must already be lower case ("PHOTO.JPG" matches ".jpg").
bool endsWith(std::string text, const char* end)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string suffix = end;
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

const char* const MIMEPage::kPolicy =
    "default-src 'none'; img-src 'self' file: data:; style-src 'self' file: data: 'unsafe-inline'; "
    "font-src 'self' file: data:; media-src 'self' file:; script-src 'none'; object-src 'none'; "
    "frame-src 'none'; child-src 'none'; worker-src 'none'; form-action 'none'; base-uri 'none'; "
    "connect-src 'none'";

// The policy goes unescaped into a double-quoted attribute, which holds because kPolicy has no
// double quote.
std::string MIMEPage::policyElement()
{
    return std::string("<META HTTP-EQUIV=\"Content-Security-Policy\" CONTENT=\"") + kPolicy + "\">";
}

// The file is opened before its size is checked; a document over kLargestDocument gives false with
// text untouched.
bool MIMEPage::readDocument(const Vek::OutputFolder& folder, const std::string& path, std::string& text)
{
    Vek::basic_filebuf in;
    if (!in.openInOutput(folder, path, std::ios_base::in | std::ios_base::binary))
        return false;
    const std::uint64_t size = folder.fileSize(path);
    if (size > kLargestDocument)
        return false;
    text.resize(static_cast<std::size_t>(size));
    // The second resize cuts text to the bytes sgetn actually delivered, a negative count giving
    // zero, so a short read still returns true with a shorter text.
    text.resize(static_cast<std::size_t>(
        std::max<std::streamsize>(in.sgetn(text.data(), static_cast<std::streamsize>(size)), 0)));
    return true;
}

namespace {

// Where the policy goes in a document that begins with block: before anything it has, so that
// the parser puts it in the head and it rules from the first element on; after a leading doctype,
// which must stay first.
std::size_t policyPlace(std::string_view block)
{
    // Only a doctype that starts the first block, after white space, moves the policy: for "
    // <!DOCTYPE html><html>" start is 2, the '>' is at 16 and the policy goes at 17. A doctype
    // whose '>' lies past the first block gives 0.
    const std::size_t start = block.find_first_not_of(" \t\r\n\f");
    if (start == std::string::npos || block.size() - start <= 9 ||
        Vek::toLower(std::string(block.substr(start, 9))) != "<!doctype")
        return 0;
    const std::size_t end = block.find('>', start);
    // A "<" inside would be a tag the doctype swallows, which the policy must not follow.
    if (end == std::string::npos || block.find('<', start + 1) < end)
        return 0;
    return end + 1;
}

// A short write throws, so protectDocument puts the document back rather than leaving half of it.
void putAll(Vek::basic_filebuf& out, const std::string& text)
{
    const auto size = static_cast<std::streamsize>(text.size());
    if (out.sputn(text.data(), size) != size)
        VEK_THROW(Vek::WriteError);
}

} // namespace

void MIMEPage::protectDocument(const Vek::OutputFolder& folder, const std::string& path, bool withPolicy)
{
    // The document is read from a copy beside it and written anew under its own name.
    const Vek::PathParts parts = Vek::splitPath(path);
    // uniquePath keeps the copy from landing on a file already in that directory.
    const std::string original = folder.uniquePath(Vek::joinPath(parts.directory, ".velbrin-page.tmp"));
    folder.rename(path, original);
    try {
        Vek::basic_filebuf in;
        if (!in.openInOutput(folder, original, std::ios_base::in | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, path);
        Vek::basic_filebuf out;
        if (!out.openInOutput(folder, path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
            VEK_THROW(Vek::OSError, errno, path);
        QuietHTML quiet;
        // The document is read 64 KiB at a time; one QuietHTML serves every piece and is finished
        // only after the last.
        std::string block(std::size_t{1} << 16, '\0');
        std::string written;
        bool first = true;
        for (std::streamsize n = in.sgetn(block.data(), static_cast<std::streamsize>(block.size())); n > 0;
             n = in.sgetn(block.data(), static_cast<std::streamsize>(block.size()))) {
            const std::string_view piece(block.data(), static_cast<std::size_t>(n));
            written.clear();
            // Only the first piece gets the policy, and it is appended to written directly, so
            // QuietHTML never sees it.
            if (first && withPolicy) {
                const std::size_t at = policyPlace(piece);
                quiet.put(piece.substr(0, at), written);
                written += policyElement() + "\r\n";
                quiet.put(piece.substr(at), written);
            } else {
                quiet.put(piece, written);
            }
            first = false;
            putAll(out, written);
        }
        written.clear();
        // first still true means the document was empty: it then gets the policy alone.
        if (first && withPolicy)
            written = policyElement() + "\r\n";
        quiet.finish(written);
        putAll(out, written);
        // The close is checked because bytes still buffered are written only then.
        if (!out.close())
            VEK_THROW(Vek::WriteError);
    } catch (...) {
        // The document as it came is put back.
        try {
            folder.remove(path);
            folder.rename(original, path);
        } catch (const Vek::Error&) {
            // It stays in the copy.
        }
        // The error goes on to the caller once the document is restored; the copy is removed only
        // when every step succeeded.
        throw;
    }
    folder.remove(original);
}

// path_ is the catalogue's "indexhtml" name inside directory; reopen opens it for appending, so an
// existing page is added to.
MIMEPage::MIMEPage(std::shared_ptr<const Vek::OutputFolder> folder, const std::string& directory,
                   const std::string& title, const std::map<std::string, std::string>& headers, bool withHead)
    : folder_(std::move(folder)), directory_(directory),
      absoluteDirectory_(Vek::joinPath(folder_->path(), directory)),
      path_(Vek::joinPath(directory, Vek::messageText("indexhtml")))
{
    // Without a head file_ stays null and every write is dropped until reopen.
    if (!withHead)
        return;
    reopen();
    // Names, fields and text all go into the page in UTF-8.
    write("<HTML>\r\n<HEAD>\r\n  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n  " +
          policyElement() + "\r\n  <TITLE>" + HTMLText::escapeShown(title) + "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n");
    // Values go through MIMEHeaderWords::decode, so encoded words appear as UTF-8 text.
    for (const auto& [name, value] : headers) {
        if (std::find_if(std::begin(kDisplayed), std::end(kDisplayed), [&name = name](const char* n) { return name == n; }) !=
            std::end(kDisplayed))
            addField(name, MIMEHeaderWords::decode(value));
    }
    write("<BR>\r\n");
}

// directory_ stays empty here, so files given by relative paths are linked from the folder itself.
MIMEPage::MIMEPage(std::shared_ptr<const Vek::OutputFolder> folder, const std::string& title)
    : folder_(std::move(folder)), absoluteDirectory_(folder_->path()), path_(Vek::messageText("indexhtml"))
{
    reopen();
    write(std::string("<HTML>\r\n<HEAD>\r\n  ") + policyElement() + "\r\n  <TITLE>" + HTMLText::escapeShown(title) +
          "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n");
}

void MIMEPage::addField(const std::string& name, const std::string& value)
{
    // The name goes through escape and the value through escapeShown.
    write("<B>" + HTMLText::escape(name) + ": </B>" + HTMLText::escapeShown(value) + "<BR>\r\n");
}

void MIMEPage::show(std::streambuf& in)
{
    char block[8192];
    QuietHTML quiet;
    std::string shown;
    // Blocks of 8 KiB pass through one QuietHTML; finish writes what it still holds once the input
    // is used up.
    for (std::streamsize n = in.sgetn(block, sizeof block); n > 0; n = in.sgetn(block, sizeof block)) {
        shown.clear();
        quiet.put(std::string_view(block, static_cast<std::size_t>(n)), shown);
        write(shown);
    }
    shown.clear();
    quiet.finish(shown);
    write(shown);
}

void MIMEPage::write(const std::string& text)
{
    // With no open file the text is dropped, and the count sputn returns is not checked.
    if (file_)
        file_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string MIMEPage::linkTo(const std::string& file) const
{
    // Absolute files are linked from absoluteDirectory_, others from directory_.
    return HTMLText::linkTarget(HTMLText::relativeTo(file.starts_with('/') ? absoluteDirectory_ : directory_, file));
}

void MIMEPage::addFile(const std::string& file, const std::string& contentType)
{
    // Nothing is written for an empty name, a closed page, or an absolute file when the page has
    // no absolute directory.
    if (file.empty() || !file_ || (file.starts_with('/') && absoluteDirectory_.empty()))
        return;
    const std::string target = linkTo(file);
    const std::string name = HTMLText::escapeShown(Vek::splitPath(file).name);
    // A file is shown as a picture by its GIF or JPEG type, or by a ".jpg" or ".gif" ending in any
    // case.
    addLink(target, name,
            contentType == "image/gif" || contentType == "image/jpeg" || endsWith(file, ".jpg") || endsWith(file, ".gif"),
            "<BR>");
}

void MIMEPage::addFoundFile(const std::string& path, const std::string& file, const std::string& contentType,
                            const std::string& root)
{
    // A file outside root is not listed; unlike addFile, the picture test looks at the content
    // type only.
    if (!file_ || !HTMLText::isInside(root, file))
        return;
    // A part of a split post is joined in the output directory, above the page's folder.
    std::string target = HTMLText::linkTarget(HTMLText::relativeTo(absoluteDirectory_, file));
    // "name:rest" would read as a URL scheme such as javascript:.
    if (target.find(':') < target.find('/'))
        target.insert(0, "./");
    // "&" stays in link targets, but "&lt" would read as a character in an attribute.
    addLink(HTMLText::escape(target), HTMLText::escapeShown(path),
            contentType == "image/gif" || contentType == "image/jpeg", "\r\n<BR>");
}

void MIMEPage::addLink(const std::string& target, const std::string& shown, bool picture, const char* afterPicture)
{
    // target and shown go in as given: each caller escapes them first.
    if (picture)
        write("<BR><HR><A HREF=\"" + target + "\" TARGET=new><IMG SRC=\"" + target + "\" ALIGN=botton>" + afterPicture +
              shown + "</A> <BR>\r\n");
    else
        write("<BR><HR>Attached file: <A HREF=\"" + target + "\" TARGET=new>" + shown + "</A> (Click to open)<BR>\r\n");
}

void MIMEPage::finish()
{
    write("</BODY>\r\n</HTML>\r\n");
    // After finish file_ is null, so later writes are dropped until reopen.
    close();
}

void MIMEPage::close()
{
    if (file_)
        file_->close();
    // Resetting file_ makes isOpen false.
    file_.reset();
}

void MIMEPage::reopen()
{
    auto file = std::make_unique<Vek::basic_filebuf>();
    try {
        // When opening fails, by false or by an exception, file_ keeps whatever it held.
        if (file->open(*folder_, path_, std::ios_base::out | std::ios_base::app | std::ios_base::binary))
            file_ = std::move(file);
    } catch (const std::exception&) {
        // A page that cannot be written leaves the files it would have listed.
    }
}

void MIMEPage::redirect(const std::string& target)
{
    // The page is closed first so that the truncating open below starts it anew.
    close();
    auto file = std::make_unique<Vek::basic_filebuf>();
    try {
        // When open returns false without throwing, file_ stays null and the write below is
        // dropped.
        if (file->open(*folder_, path_, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary))
            file_ = std::move(file);
    } catch (const std::exception&) {
        return;
    }
    // The French text of the link is UTF-8, as the pages are.
    write("<HTML>\r\n<HEAD>\r\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\r\n" +
          policyElement() + "\r\n<TITLE>HTML REDIRECT</TITLE>\r\n<meta HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=" + target +
          "\">\r\n</HEAD>\r\n<BODY>\r\n" + Vek::formatText("redirectattachment", {target}) + "</BODY>\r\n</HTML>\r\n");
    close();
}
