#pragma once
// Special files made where a test names them, to stand under a name the
// program would write or read. Each returns "" when made, else why it could
// not be (the caller skips that case with the reason).

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

// What stands under a name (the name itself, not what a link leads to): a
// check that a special file was left as it was.
struct kind_and_inode {
  mode_t type = 0;
  ino_t inode = 0;
  bool operator==(const kind_and_inode&) const = default;
};

inline kind_and_inode look(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_ino};
}

inline std::string make_fifo(const std::filesystem::path& at) {
  return ::mkfifo(at.c_str(), 0600) == 0 ? "" : std::string("mkfifo: ") + std::strerror(errno);
}

// A null device node of the test's own, never the system's: writing to it
// would do no harm, but it must be left a device all the same.
inline std::string make_device(const std::filesystem::path& at) {
  if (::geteuid() != 0) return "a device node is made only by root";
  return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? "" : std::string("mknod: ") + std::strerror(errno);
}

inline std::string make_folder(const std::filesystem::path& at) {
  std::filesystem::create_directory(at);
  return "";
}

inline std::string make_socket(const std::filesystem::path& at) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (at.string().size() >= sizeof a.sun_path) {
    ::close(s);
    return "the path is too long for a socket";
  }
  std::strcpy(a.sun_path, at.c_str());
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return bound ? "" : std::string("bind: ") + std::strerror(errno);
}

}  // namespace test_support
