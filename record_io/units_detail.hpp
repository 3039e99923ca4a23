#pragma once
// Inside record_io: what the unit table, the one open and the files put in
// place when whole share.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace record_io::detail {

inline constexpr int io_error = 1;  // iostat of failures that carry no errno

// Keeps `text` as last_error(); returns `code`.
int fail(int code, std::string text);
std::string in_quotes(const std::string& path);
std::string os_reason(int err);

// What a file of that kind is, in the words of every refusal of one.
std::string not_regular(std::filesystem::file_type type);
std::filesystem::file_type type_of(mode_t mode);
// Why the file `path` names (links followed) takes no records: "" for a
// regular file the run has not read, or for nothing there.
std::string write_refusal(const std::string& path);
// The file `p` names once symbolic links are followed (empty for a loop).
std::filesystem::path link_target(const std::filesystem::path& p);
// `path` in quotes, with the end of its chain of links when it is one.
std::string named(const std::string& path);
// The test hooks (set_between_look_and_open, set_open_without_proc).
std::function<void(const std::string&)>& between_look_and_open();
bool& without_proc();
// Why the file `st` takes no reads or records: "" for a regular file.
std::string kind_refusal(const struct stat& st);
// Why the regular file `st` is not written in place by the run.
std::string write_in_place_refusal(const struct stat& st);
// The one open (see file_opens.cpp): a descriptor, or -1 with `why`, `err`.
int open_regular(const std::string& path, int access, bool create, std::string& why, int& err);
int open_new(const std::string& path, int access, std::string& why, int& err);
int open_to_write(const std::string& path, bool read_too, std::string& why, int& err);

// The finished temporary `temp` put in place of `place`; "" when done.
std::string put_in_place(const std::string& temp, const std::string& place, int& err);
// "<folder>/<name>.part-<pid>-XXXXXX" for mkstemp, fitting wherever `target` fits.
std::string temp_template(const std::filesystem::path& target);
// Removes the temporaries of writers of `target` that are gone.
void remove_leftovers(const std::filesystem::path& target);

}  // namespace record_io::detail
