// The error hierarchy: where an error was raised and how it reads.
#include "VekError.h"

#include "VekCatalogue.h"

#include <cstring>
#include <utility>

namespace Vek {

namespace {

// Keeps only the last component of the source path, cutting after the last "\", "/" or ":", so
// "C:\src\a.cpp" gives "a.cpp"; a null file gives "".
std::string baseName(const char* file)
{
    std::string name = file ? file : "";
    const auto cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

struct WriteFailure {
    std::string path;
    int errorNumber = 0;
};

// Per thread, so threads that write at once never take each other's note; it holds until a
// WriteError takes it or clearWriteFailure drops it.
thread_local WriteFailure tWriteFailure;

} // namespace

Error::Error(const char* file, int line) : file_(baseName(file)), line_(line) {}

Error::Error(const Error& other) : std::exception(other), file_(other.file_), line_(other.line_) {}

// Drops the cached text, so the next what() formats from the new file and line instead of
// returning the old message.
Error& Error::operator=(const Error& other)
{
    file_ = other.file_;
    line_ = other.line_;
    text_.clear();
    return *this;
}

const char* Error::what() const noexcept
{
    try {
        // Each call formats again into the same buffer, which is why the previous pointer goes
        // stale.
        text_ = message();
    } catch (...) {
        // Out of memory while formatting: the key-less form still tells where.
        return "Error";
    }
    return text_.c_str();
}

std::string Error::message() const
{
    return formatText("unknownerror", {line(), file()});
}

InternalError::InternalError(const char* file, int line, std::string key, std::string argument)
    : Error(file, line), key_(std::move(key)), argument_(std::move(argument))
{
}

std::string InternalError::message() const
{
    return formatText(key_, {line(), file(), argument_});
}

OSError::OSError(const char* file, int line, int errorNumber, std::string argument)
    : InternalError(file, line, std::strerror(errorNumber), std::move(argument)), errorCode_(errorNumber),
      fromErrorNumber_(true)
{
}

// Leaves fromErrorNumber_ false, so OSError::message shows text itself as the reason, while
// WindowsError passes its catalogue key here and formats with it.
OSError::OSError(const char* file, int line, int code, std::string text, std::string argument)
    : InternalError(file, line, std::move(text), std::move(argument)), errorCode_(code)
{
}

std::string OSError::message() const
{
    // Read at formatting time, so that the reason is in the language of the texts around it.
    return formatText("oserror", {line(), file(), fromErrorNumber_ ? systemErrorText(errorCode_) : key(), argument()});
}

WindowsError::WindowsError(const char* file, int line, int code, std::string argument)
    : OSError(file, line, code, "windowserror", std::move(argument))
{
}

std::string WindowsError::message() const
{
    return formatText(key(), {line(), file(), systemErrorText(errorCode()), argument()});
}

// Takes the error number from this thread's note before the body runs, and the noted path only
// when none was given. After noteWriteFailure("out.bin", ENOSPC), a WriteError without a path gets
// "out.bin" and ENOSPC.
WriteError::WriteError(const char* file, int line, std::string path)
    : InternalError(file, line, "writeerror"), path_(std::move(path)), errorCode_(tWriteFailure.errorNumber)
{
    if (path_.empty())
        path_ = tWriteFailure.path;
    // Clearing stops a later, unrelated WriteError from reporting this file again.
    clearWriteFailure();
}

std::string WriteError::message() const
{
    // With no path or no error number, it reads as the plain "writeerror" with line and file.
    if (path_.empty() || errorCode_ == 0)
        return InternalError::message();
    return formatText("writefileerror", {line(), file(), path_, systemErrorText(errorCode_)});
}

void noteWriteFailure(const std::string& path, int errorNumber)
{
    tWriteFailure.path = path;
    tWriteFailure.errorNumber = errorNumber;
}

// Returns copies; the note itself stays until cleared or replaced.
std::pair<std::string, int> writeFailure()
{
    return {tWriteFailure.path, tWriteFailure.errorNumber};
}

void clearWriteFailure()
{
    tWriteFailure.path.clear();
    tWriteFailure.errorNumber = 0;
}

} // namespace Vek

std::string CancelError::message() const
{
    return Vek::formatText("usercancel", {line(), file()});
}

// Its key alone selects the text; no argument is passed.
UUError::UUError(const char* file, int line, std::string key) : Vek::InternalError(file, line, std::move(key)) {}

GZipError::GZipError(const char* file, int line, std::string argument)
    : Vek::InternalError(file, line, "gziperror", std::move(argument))
{
}
