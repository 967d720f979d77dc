#pragma once

// Files that appear whole or not at all, as quorrin-search writes its floor
// files and pictures. An OutputFile is written as a temporary file beside its
// target, in the same directory, and renamed over the target once complete:
// until then an existing file at the target stays as it was, and a file that
// is never completed leaves nothing behind. A target that is a symbolic link
// keeps the link and has the file it leads to replaced; an existing file
// keeps its permissions, a new one gets those of any new file (the umask's);
// a target that is no regular file (a terminal, a pipe, a device) is written
// directly. POSIX systems only.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorrin/export.hpp"

namespace quorrin {

// A file that cannot be written: what() names the target's path (never the
// temporary file's) and the system's reason, error_number() is that reason's
// errno value (0 for none).
class QUORRIN_SEARCH_EXPORT OutputFileError : public std::runtime_error {
public:
    explicit OutputFileError(const std::string& what, int error_number = 0)
        : std::runtime_error(what), error_number_(error_number) {}
    int error_number() const { return error_number_; }

private:
    int error_number_;
};

// Who is told of an OutputFile's temporary file: `created` once it exists,
// `gone` once it is renamed into place or removed. A program that ends on a
// signal removes the temporary files created and not yet gone. Either may be
// null.
struct TemporaryFileNotes {
    void (*created)(const std::string& path) = nullptr;
    void (*gone)(const std::string& path) = nullptr;
};

class QUORRIN_SEARCH_EXPORT OutputFile {
public:
    // Creates the temporary file beside `path`. Throws OutputFileError when
    // `path` is a directory or its directory cannot take a new file.
    explicit OutputFile(std::string path, TemporaryFileNotes notes = {});
    // Removes the temporary file unless the file was completed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }

    // The temporary file as a stream, to write to.
    std::FILE* stream() const { return stream_; }
    // Throws OutputFileError.
    void write(std::string_view text);

    // Writes out what is buffered and puts the file in place of the target.
    // Throws OutputFileError, leaving the target as it was.
    void complete();

    // Throws the OutputFileError of a failure to write the file: the
    // system's reason for `error_number` (none for 0) and any `detail`.
    [[noreturn]] void fail(int error_number, const std::string& detail = "") const;

private:
    // Closes and removes the temporary file.
    void abandon();

    std::string path_;
    TemporaryFileNotes notes_;
    std::string replaced_path_;   // path_, or the file its link leads to
    std::string temporary_path_;  // empty where the target is written directly
    std::FILE* stream_ = nullptr;
    bool completed_ = false;
};

}  // namespace quorrin
