// An output file that replaces its target only once complete.
//
// A regular file (or a path that does not exist yet) is written through a
// temporary file in the target's directory, which is renamed over the target
// after a successful write and close: after any failure, or SIGINT, SIGTERM
// or SIGHUP during the write, the previous file is unchanged and no temporary
// file is left. A symbolic link is followed, so it stays a link to the new
// file. The new file keeps the permission bits of the one it replaces; a new
// one gets 0666 minus the umask. Anything else (a device such as /dev/null,
// a FIFO, a terminal) is opened and written directly.
#pragma once

#include <string>

#include "converter/fault.h"

class OutputFile {
  public:
    OutputFile() = default;
    // Discards the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Prepares the output at path: System with the errno a plain open for
    // writing would give (EACCES for an existing file the user may not
    // write, ENOENT for a missing directory...).
    Fault open(const char *path);

    // The descriptor to write the new contents to.
    int fd() const { return fd_; }

    // True when the new contents go to a temporary regular file, which can be
    // written at any offset; false for a device, pipe or terminal.
    bool seekable() const { return !temp_.empty(); }

    // Closes the file and, for a replacement, renames it over the target;
    // System with errno when either fails (the temporary file is removed).
    Fault commit();

    // Closes and removes the temporary file; the target stays as it was.
    void discard();

  private:
    Fault open_direct(const char *path);
    void finish();

    int fd_ = -1;
    std::string temp_;           // the temporary file, empty when writing directly
    std::string target_;         // what the temporary file replaces
    bool signals_set_ = false;   // cleanup handlers installed
    bool xfsz_ignored_ = false;  // SIGXFSZ ignored for the write
};
