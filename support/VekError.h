// The error hierarchy every failure of the program is thrown as.
#pragma once

#include <exception>
#include <string>
#include <utility>

// Every error is raised through this macro so that it records where it was raised.
#define VEK_THROW(ErrorType, ...) throw ErrorType(__FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace Vek {

class Error : public std::exception {
public:
    Error(const char* file, int line);
    // A copy formats its text anew: the text follows the catalogue, not the original.
    Error(const Error& other);
    Error& operator=(const Error& other);
    ~Error() override = default;

    // The catalogue text filled with the error's values; valid until the next call.
    const char* what() const noexcept override;

    const std::string& file() const { return file_; }
    int line() const { return line_; }

protected:
    virtual std::string message() const;

private:
    std::string file_;
    int line_;
    mutable std::string text_;
};

class InternalError : public Error {
public:
    InternalError(const char* file, int line, std::string key, std::string argument = {});

    const std::string& key() const { return key_; }
    const std::string& argument() const { return argument_; }

protected:
    std::string message() const override;

private:
    std::string key_;
    std::string argument_;
};

// A failed C library call; key() holds the library's text for the error number.
class OSError : public InternalError {
public:
    OSError(const char* file, int line, int errorNumber, std::string argument);
    OSError(const char* file, int line, int code, std::string text, std::string argument);

    int errorCode() const { return errorCode_; }

protected:
    std::string message() const override;

private:
    int errorCode_;
    bool fromErrorNumber_ = false;
};

// A failed system service; its text comes from systemErrorText at the time of formatting.
class WindowsError : public OSError {
public:
    WindowsError(const char* file, int line, int code, std::string argument = {});

protected:
    std::string message() const override;
};

// A failed write. It names the file and gives the system's reason when the write that failed
// on this thread noted them (noteWriteFailure); otherwise it reads as "writeerror" alone.
class WriteError : public InternalError {
public:
    // The path, when given, names the file instead of the noted one.
    WriteError(const char* file, int line, std::string path = {});

    const std::string& path() const { return path_; }
    // The system's error number of the failed write, or 0 when none was noted.
    int errorCode() const { return errorCode_; }

protected:
    std::string message() const override;

private:
    std::string path_;
    int errorCode_ = 0;
};

// Notes the file (empty when unknown) and error number of a write that failed on this thread,
// for the WriteError that follows; a later note replaces it.
void noteWriteFailure(const std::string& path, int errorNumber);
// This thread's note (path, error number), for a thread that writes for another to pass it on.
std::pair<std::string, int> writeFailure();
// Forgets a note that no WriteError took (a failure that was handled).
void clearWriteFailure();

} // namespace Vek

class CancelError : public Vek::Error {
public:
    using Vek::Error::Error;

protected:
    std::string message() const override;
};

class UUError : public Vek::InternalError {
public:
    UUError(const char* file, int line, std::string key);
};

class GZipError : public Vek::InternalError {
public:
    GZipError(const char* file, int line, std::string argument);
};
