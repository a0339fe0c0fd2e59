// The name a part's file takes: from its header fields, else made up from its type.
#pragma once

#include <string>

struct MIMEEntity;
namespace Vek {
class OutputFolder;
}

struct MIMEPartName {
    // The name as the fields give it, not yet made safe for the file system.
    std::string name;
    // No field named the part: the name was made up from its type ("plain text").
    bool generated = false;

    // The type's "name", its "filename", the disposition's "filename" (encoded words and RFC 2231
    // sections decoded), the description, the last piece of the location; else one made from the
    // type. A part without a type gets the empty name.
    static MIMEPartName of(const MIMEEntity& entity);
    // Gives entity the path of name in its directory (below folder): sanitised and, when unique,
    // numbered past the files there ("name-1"); the file is then made where no other file is when
    // it is written.
    static void place(const Vek::OutputFolder& folder, MIMEEntity& entity, const std::string& name, bool unique);
};
