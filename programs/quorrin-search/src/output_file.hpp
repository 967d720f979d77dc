#pragma once

// Files that appear whole or not at all. An OutputFile is written as a
// temporary file beside its target, in the same directory, and renamed over
// the target once complete: until then an existing file at the target stays
// as it was. A temporary file that is never completed is removed, also when
// an interrupting signal ends the run (see interruption.hpp). A target that
// is a symbolic link keeps the link and has its file replaced; one that is
// no regular file (a terminal, a pipe, a device) is written directly.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorrin {

// A file that cannot be written: what() names its path and the system's
// reason.
class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Creates the temporary file beside `path`. Throws OutputFileError when
    // `path` is a directory or its directory cannot take a new file.
    explicit OutputFile(std::string path);
    // Removes the temporary file unless the file was completed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }

    // The temporary file as a stream, to write to.
    std::FILE* stream() const { return stream_; }
    void write(std::string_view text);

    // Writes out what is buffered and puts the file in place of the target,
    // with the target's permissions if it exists and the usual ones for a new
    // file otherwise. Throws OutputFileError, leaving the target as it was.
    void complete();

    // Throws the OutputFileError of a failure to write the file: the
    // system's reason for `error_number` (none for 0) and any `detail`.
    [[noreturn]] void fail(int error_number, const std::string& detail = "") const;

private:
    // Closes and removes the temporary file.
    void abandon();

    std::string path_;
    std::string replaced_path_;   // path_, or the file its link leads to
    std::string temporary_path_;  // empty where the target is written directly
    std::FILE* stream_ = nullptr;
    bool completed_ = false;
};

}  // namespace quorrin
