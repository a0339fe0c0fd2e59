// Runs the decoders a message hands the objects inside it to: their reports pass on, their files
// are listed in the message's page.
#include "MIMEChildren.h"

#include "Decoder.h"
#include "ForwardingInterface.h"
#include "HTMLText.h"
#include "MIMEPage.h"
#include "SegmentedDecoder.h"
#include "VekCatalogue.h"
#include "VekFileSystem.h"
#include "VekOutputFolder.h"

// Passes the reports of a child on, and lists its files.
class MIMEChildren::Reports : public ForwardingInterface {
public:
    Reports(Decoder& owner, MIMEPage* listing) : ForwardingInterface(owner.interface), owner_(owner), listing_(listing) {}

    std::string fileDecodedIn(const Vek::OutputFolder& folder, const std::string& path, const std::string& type,
                              bool open) override
    {
        // With a page, the page is what the user opens.
        const std::string final =
            ForwardingInterface::fileDecodedIn(folder, path, type, open && !owner_.context.fancyMIME);
        // A split post is joined in the output directory, not where this message is written:
        // the link is made from where the file really is.
        if (listing_) {
            const std::string file = folder.absolutePath(final);
            if (HTMLText::isInside(owner_.context.root->path(), file))
                listing_->addFile(file, type);
        }
        return final;
    }

private:
    Decoder& owner_;
    MIMEPage* listing_;
};

void MIMEChildren::run(Decoder& child, const std::string& directory)
{
    Reports reports(owner_, listing_);
    child.interface = &reports;
    if (!directory.empty())
        child.context.folder = owner_.folder().folder(directory, false);
    child.decode();
}

void MIMEChildren::runBlock(Decoder& block, const std::string& directory)
{
    run(block, directory);
    if (const auto* segment = dynamic_cast<const SegmentedDecoder*>(&block))
        noteSegment(*segment);
}

void MIMEChildren::noteSegment(const SegmentedDecoder& segment)
{
    // The joined file is listed like any other; a part that waits for the others says so.
    if (!listing_ || segment.completedPost() || segment.decodedWhole())
        return;
    const std::uint32_t total = segment.segmentTotal();
    listing_->write("<BR><HR>" +
                    HTMLText::escape(Vek::formatText("segmentstorednote", {std::to_string(segment.segmentNumber()),
                                                                           total ? std::to_string(total) : "?",
                                                                           segment.postName()})) +
                    "<BR>\r\n");
}
