// The name a part's file takes: from its header fields, else made up from its type.
#include "MIMEPartName.h"

#include "MIMEEntity.h"
#include "VekFileSystem.h"
#include "VekOutputFolder.h"
#include "VekText.h"

// A part without "content-type" gets the empty name even when its disposition names a file.
MIMEPartName MIMEPartName::of(const MIMEEntity& entity)
{
    MIMEPartName result;
    if (!entity.has("content-type"))
        return result;
    const MIMEParameters type = parseParameters(entity.header("content-type"));
    result.name = type.text("name");
    if (result.name.empty())
        result.name = type.text("filename");
    // Many mailers name an attachment only in its disposition.
    if (result.name.empty())
        result.name = parseParameters(entity.header("content-disposition")).text("filename");
    if (!result.name.empty())
        return result;
    // The description is read as text, while the location is taken as the raw field.
    const std::string description = entity.text("content-description");
    std::string location = entity.header("content-location");
    if (!description.empty()) {
        result.name = description;
    } else if (!location.empty()) {
        if (Vek::toLower(location.substr(0, 7)) == "http://")
            location.erase(0, 7);
        result.name = Vek::splitPath(location).name;
    } else {
        // Only this branch sets generated: a name from a field, the description or the location
        // leaves it false.
        result.generated = true;
        result.name = generatedPartName(entity.contentType());
    }
    return result;
}

void MIMEPartName::place(const Vek::OutputFolder& folder, MIMEEntity& entity, const std::string& name, bool unique)
{
    // The name is sanitised before it is joined to the entity's directory.
    const std::string path = Vek::joinPath(entity.directory, Vek::sanitiseFileName(name));
    entity.path = unique ? folder.uniquePath(path) : path;
    // freshPath records whether uniquePath chose the path; relativePath starts out the same as
    // path.
    entity.freshPath = unique;
    entity.relativePath = entity.path;
}
