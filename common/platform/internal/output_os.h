// What OutputFile (output_file.cpp) asks of an operating system to put a
// new file in place. The policy (which way a target is written, which files
// are refused, when the temporary file takes its place, what happens when a
// rename is refused, when to wait for the disk, the names that mean a
// standard stream) is written once, in output_file.cpp, and what a full disk
// changes in safe_output.cpp; each system implements only these steps, in
// platform_posix_replace.cpp and platform_win32.cpp, as plain mechanisms that decide
// nothing.
//
// Every step that can fail returns an Error as a plain open or write of the
// system would have failed, so that the policy's messages read the same on
// every system.
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessa::platform::output_os {

// The temporary file beside a target is named after the program
// (temp_prefix(), temp_name.h), followed by a random suffix (temp_suffix())
// of this many characters.
inline constexpr std::size_t TEMP_SUFFIX_LENGTH = 8;

// Eight letters and digits, different in every call and every process
// (output_file.cpp), for the names of temporary files.
std::string temp_suffix();
// A value that differs between processes and between calls: the process's
// number mixed with a clock. temp_suffix() scrambles it.
std::uint64_t name_seed();

// The value of an environment variable, empty when it is not set.
std::string environment(const char *name);

// ---- around an output -------------------------------------------------

// Settings the process needs while it writes an output, and their undoing:
// on POSIX systems a write past the file-size limit must fail (EFBIG)
// instead of ending the process with a signal. begin_output() also lets in
// the signals an earlier successful commit left held (hold_signals()).
void begin_output();
void end_output();

// ---- standard streams and devices -------------------------------------

// A handle of its own on the process's descriptor `fd` (0, 1, 2, or one a
// parent passed on), written at its position, so that an appending
// redirection appends; closing it leaves the stream open. EBADF when the
// process has no such descriptor.
Error duplicate_descriptor(int fd, FileHandle *out);

// A path the system takes for a device by its name alone, wherever it seems
// to lie (Windows' CON, NUL, AUX...): sets *device, and opens the device in
// *out or fails as the name is refused. Elsewhere *device is false.
Error open_device_name(const char *path, FileHandle *out, bool *device);

// Opens path for writing as it stands, for a device, pipe or terminal (and
// for the paths a plain open handles best: empty, or ending in a slash).
// *seekable: the handle is a regular file.
Error open_stream(const char *path, FileHandle *out, bool *seekable);

// ---- the target -------------------------------------------------------

// What a path names, as the output policy sorts it.
enum class Found : std::uint8_t {
    Nothing,  // no file yet: the name is free (a dangling link's target's, on POSIX)
    Regular,  // a regular file, which is replaced or written in place
    Other,    // a device, pipe, terminal or directory, or a name the system
              // resolves by itself: opened with open_stream() and written directly
};

// Where a regular file or a free name lives: its directory and its name
// there, held open where the system allows so that every later step acts in
// the same directory, the target itself once probed, and the temporary file
// beside it while there is one. Each system defines it.
struct Place;
struct PlaceDeleter {
    // Closes what the place holds; removes a temporary file still named.
    void operator()(Place *place) const;
};
using PlacePtr = std::unique_ptr<Place, PlaceDeleter>;

struct Probe {
    Found found = Found::Nothing;
    PlacePtr place;  // for Nothing and Regular
    // Regular: renaming a new file over this one would keep everything a
    // user sees of it: it has a single name, and the user may remove it
    // from its directory. Otherwise it can only be written in place.
    bool replaceable = false;
    // Regular: the file is marked read-only (Windows' attribute), which even
    // an administrator's write would ignore. The probe stops there, without
    // a place: the policy decides.
    bool read_only = false;
};

// Looks at what path names, with symbolic links followed to the file they
// finally denote (on Windows, asked of the open file itself, so that a link
// the file system does not report as one is followed too). For an existing
// regular file, makes sure the user may write it, as a plain open for
// writing would (without changing it), unless it is read_only. Fails as
// that open would: EACCES, ENOENT for a missing directory, EISDIR, a file
// another program holds...
Error probe(const char *path, Probe *out);

// The target itself for writing over it from offset 0, locked as tessamend
// locks a file it fixes, so that it never reads half-written contents.
Error open_in_place(Place &place, FileHandle *out);

// ---- the temporary file -----------------------------------------------

// Creates the temporary file in the target's directory, for reading and
// writing, without a name: it gets one only at the commit, and nothing can
// leave it behind. ENOSYS where the system or the file system has no such
// files; create_temp() then makes a named one.
Error create_unnamed_temp(Place &place, FileHandle *out);

// Creates the temporary file called `name` in the target's directory, for
// reading and writing, removed by the system's clean-up of an interrupted
// process for as long as it has that name. EEXIST when the name is taken.
Error create_temp(Place &place, const std::string &name, FileHandle *out);

// Whether the temporary file has no name yet.
bool temp_unnamed(const Place &place);

// Gives the temporary file `temp` the owner, group and mode (or attributes)
// of the regular file it replaces. False when it cannot have them all: the
// target is then written in place.
bool take_on_target(Place &place, FileHandle temp);

// Gives the unnamed temporary file a name in the directory: `name`, or the
// target's own when name is null. EEXIST when the name is taken.
Error name_temp(Place &place, FileHandle temp, const std::string *name);

// Renames the temporary file over the target's name: replacing the file
// there (`exists`), or taking the free name (replacing a file made there
// meanwhile). A system that cannot rename an open file closes *temp first
// (setting it to NO_FILE); a failure to close is then this call's failure.
// With `sync`, a system that gives the open file itself its new name waits
// until the name is on the disk before it closes it.
// On failure the temporary file is removed, unless *refused: the system will
// not replace this file by rename though the user may write it (a bind
// mount, another device, no right to delete it). Its contents are then still
// readable through temp_for_copy(), to be copied over the target.
Error rename_temp(Place &place, FileHandle *temp, bool exists, bool sync, bool *refused);

// After a refused rename: *temp open for reading the temporary file's
// contents from offset 0 (reopened where rename_temp() closed it).
Error temp_for_copy(Place &place, FileHandle *temp);

// Removes the temporary file's name, if it still has one.
void remove_temp(Place &place);

// ---- the commit -------------------------------------------------------

// Holds off the signals that would end the process, from the start of a
// commit: after a successful one they stay held until the process exits or
// begins its next output, so that it reports the replacement it made.
// release_signals() lets them in again after a commit that failed.
// name_temp() and rename_temp() are called only while the signals are held.
void hold_signals();
void release_signals();

// Makes sure `size` bytes fit in the file from offset 0, without changing
// what it holds, its length included, when they do not (ENOSPC, EDQUOT,
// EFBIG...). Success where the file system cannot reserve: the writes then
// find out about the room themselves.
Error reserve(FileHandle file, std::uint64_t size);

// Cuts the file at its position.
Error cut_here(FileHandle file);

// Waits until the file's data is on the disk.
Error flush_to_disk(FileHandle file);

}  // namespace tessa::platform::output_os
