// One message, part or nested message being read: its header fields and where its files go.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

class MIMEBoundarybuf;

// A field value split into its main value and its parameters.
struct MIMEParameters {
    std::string value;
    // Lower-case names; the first value of a repeated name wins, and a value given in sections
    // ("name*0*=", "name*1=" ...) or as "name*=" wins over a plain one.
    std::map<std::string, std::string> parameters;
    // The names whose value came from sections or "name*=", already in UTF-8.
    std::set<std::string> extended;

    // The value as written (boundaries, ids).
    std::string get(const std::string& name) const;
    // The value as a person reads it (file names): encoded words of a plain value decoded.
    std::string text(const std::string& name) const;
};

// Splits at every ";" outside double quotes; names trimmed and lower-cased, values trimmed and
// stripped of one pair of enclosing quotes; sections and "name*=" values put together.
MIMEParameters parseParameters(const std::string& field);

struct MIMEEntity {
    // The steps of reading an entity, in order.
    enum class State {
        Fresh,   // nothing read yet
        Headers, // reading the header block
        Naming,  // choosing the name and output path
        Body,    // decoding the body
        Record,  // noting content-id and content-location for the page
        Done,    // the entity is finished
    };

    // Each header field gets this many characters, continuation lines included.
    static constexpr std::size_t kFieldBudget = 4096;
    // A header block keeps its first fields up to these many (mail servers refuse larger headers);
    // the rest is read and dropped, so that a header without end costs no memory.
    static constexpr std::size_t kHeaderBudget = 64 * 1024;
    static constexpr std::size_t kHeaderFields = 1000;

    State state = State::Fresh;
    // Lower-case names; a later field of a name replaces an earlier one.
    std::map<std::string, std::string> headers;
    // Every field as read, unfolded into one line, in its own case and order.
    std::vector<std::string> lines;
    // The characters of the fields kept so far.
    std::size_t headerSize = 0;
    // A "boundary" on a type that is not multipart: the body lies between delimiters.
    bool delimitedBody = false;
    // Where the entity's files go, relative to the current directory.
    std::string directory;
    std::string path;
    std::string relativePath;
    // No field named the entity: its name was made up from its type.
    bool generatedName = false;
    // path was chosen free: the body's file is made where no other file is by then.
    bool freshPath = false;
    int bodies = 0;

    // Reads one header field (unfolding continuation lines) into headers; false at the end of
    // the header block. A content type's boundary is pushed on in when it is a MIMEBoundarybuf.
    // Fields beyond the header budget are read but neither kept nor acted on.
    bool readHeaderField(std::streambuf& in, MIMEBoundarybuf* boundaries);
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const;
    // The field as a person reads it, its encoded words decoded (subjects, descriptions).
    std::string text(const std::string& name) const;
    // The content type up to its first ";", lower-cased; "" without one.
    std::string contentType() const;
};

// "pdf document", "png image", "plain text": the name of a part that has none, from its type.
std::string generatedPartName(const std::string& contentType);
// Whether the input starts with a MIME message's header block.
bool isMIMEMessage(std::streambuf& in);
// A line whose name before ":" is one of the displayed or MIME header names.
bool isHeaderLine(const std::string& line);
