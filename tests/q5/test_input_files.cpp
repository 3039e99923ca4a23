// What an input file that is not a regular file is said to be.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "q-5/code/record/input_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class InputFiles : public test_support::ScratchDirTest {
 protected:
  InputFiles() : ScratchDirTest("input_files") {}
};

TEST_F(InputFiles, EachKindOfPathIsNamed) {
  std::ofstream(dir_ / "plain.dat") << "1\n";
  std::ofstream(dir_ / "empty.dat");
  fs::create_symlink("plain.dat", dir_ / "link.dat");
  fs::create_symlink("link.dat", dir_ / "link_to_link.dat");
  fs::create_symlink("gone.dat", dir_ / "dangling.dat");
  fs::create_symlink("dangling.dat", dir_ / "dangling_chain.dat");
  fs::create_symlink("plain.dat/inner.dat", dir_ / "link_into_nothing.dat");
  fs::create_directory(dir_ / "folder.dat");
  fs::create_directory_symlink("folder.dat", dir_ / "folder_link.dat");
  ASSERT_EQ(mkfifo((dir_ / "fifo.dat").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.dat");
  // A socket bound to a path makes the file of that kind.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "sock.dat").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  struct kind_case {
    std::string name;
    std::string said;
  };
  const std::vector<kind_case> cases = {
      {"plain.dat", ""},
      {"empty.dat", ""},
      {"link.dat", ""},
      {"link_to_link.dat", ""},
      {"missing.dat", "MISSING"},
      {"dangling.dat", "a symbolic link to \"" + (dir_ / "gone.dat").string() + "\", a name that does not exist"},
      {"dangling_chain.dat", "a symbolic link to \"" + (dir_ / "gone.dat").string() + "\", a name that does not exist"},
      {"link_into_nothing.dat",
       "a symbolic link to \"" + (dir_ / "plain.dat" / "inner.dat").string() + "\", a name that does not exist"},
      {"plain.dat/inner.dat", "MISSING"},  // a file is no folder
      {"folder.dat", "not a regular file (a directory)"},
      {"folder_link.dat", "not a regular file (a directory)"},
      {"fifo.dat", "not a regular file (a FIFO)"},
      {"zero.dat", "not a regular file (a character device)"},
      {"sock.dat", "not a regular file (a socket)"},
  };
  for (const kind_case& c : cases) EXPECT_EQ(q5::input_file_refusal(dir_ / c.name, "MISSING"), c.said) << c.name;
  EXPECT_EQ(q5::input_file_refusal(dir_ / "missing.dat"), "does not exist");
  close(sock);
}

// A folder that may not be searched: what is in it cannot be known, and the
// system says why.
TEST_F(InputFiles, APathThatCannotBeLookedAtGivesTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser searches any folder";
  fs::create_directory(dir_ / "closed");
  std::ofstream(dir_ / "closed" / "input.dat") << "&INPUT /\n";
  fs::permissions(dir_ / "closed", fs::perms::none);
  EXPECT_EQ(q5::input_file_refusal(dir_ / "closed" / "input.dat", "MISSING"), std::strerror(EACCES));
  fs::permissions(dir_ / "closed", fs::perms::owner_all);
}

}  // namespace
