// What every decoder of a job works with, handed from a decoder to the ones nested in it.
#pragma once

#include "VekOutputFolder.h"

#include <memory>
#include <string>

struct DecodeContext {
    bool fancyMIME = false;
    bool cleanupMIME = false;
    std::string inputName;
    // Where this decoder writes: the job's folder, or a folder made below it (a message's, an
    // archive's); decoders nested in it get their own context when they write elsewhere.
    std::shared_ptr<const Vek::OutputFolder> folder;
    // The job's folder, where the parts of split posts meet whatever folder the message that
    // carries a part is written into.
    std::shared_ptr<const Vek::OutputFolder> root;
    // Multiparts and attached messages around the object, counted through every decoder on the way
    // (a joined post too), so that hostile nesting meets its limit whichever path it takes.
    int depth = 0;
    // Joined posts whose decoding this decoder is part of.
    int joins = 0;

    // Writing into folder, which is also the root.
    static DecodeContext in(std::shared_ptr<const Vek::OutputFolder> folder)
    {
        DecodeContext context;
        context.root = folder;
        context.folder = std::move(folder);
        return context;
    }
};
