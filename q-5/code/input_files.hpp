#pragma once
// The kind of a path that the program reads as an input file.

#include <filesystem>
#include <string>
#include <string_view>

namespace q5 {

// Why `p` cannot be read as an input file: "" when it is a regular file
// (through any links); `missing` when nothing is there; else what it is,
// "not a regular file (a directory)" (a FIFO, a socket, a character device,
// a block device), or the system's reason when its kind cannot be learnt.
// A FIFO or a device would block a reader or never end.
std::string input_file_refusal(const std::filesystem::path& p, std::string_view missing = "does not exist");

}  // namespace q5
