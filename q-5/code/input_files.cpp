// The kind of a path that the program reads as an input file.

#include "q-5/code/input_files.hpp"

#include <system_error>

namespace q5 {

std::string input_file_refusal(const std::filesystem::path& p, std::string_view missing) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) return std::string(missing);
  if (ec) return ec.message();
  const char* kind = nullptr;
  switch (st.type()) {
    case fs::file_type::regular:
      return {};
    case fs::file_type::directory:
      kind = "a directory";
      break;
    case fs::file_type::fifo:
      kind = "a FIFO";
      break;
    case fs::file_type::socket:
      kind = "a socket";
      break;
    case fs::file_type::character:
      kind = "a character device";
      break;
    case fs::file_type::block:
      kind = "a block device";
      break;
    default:
      kind = "of unknown kind";
      break;
  }
  return std::string("not a regular file (") + kind + ")";
}

}  // namespace q5
