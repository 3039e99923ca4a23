#pragma once
// Inside record_io: the files a run has read, kept apart from its writes
// (guard_input_files). Each is held open while it is kept, so that its
// inode cannot be freed and handed to a file the run writes later.

#include <sys/stat.h>

#include <string>

namespace record_io::detail {

// Keeps the regular file open on `fd` as read by the run, under `path`.
void note_input(int fd, const std::string& path);
// Why the regular file `st` takes no records: "" unless the run read it.
std::string input_refusal(const struct stat& st);
// Whether the guard is on.
bool guarding_inputs();

}  // namespace record_io::detail
