// Whether a run directory holds a complete run: "log.dat" ends with the
// completion line only when every result file was written and closed; a run
// that stops on an error (a file the disk refuses, a missing input, memory
// run out) ends with a failure status and its message in "log.dat".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kesp/digested/digested_file.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_log.hpp"
#include "record_io/units.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/q5/whole_run.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::prepare_example;
using whole_run::read_lines;
using whole_run::run_directory_in;
using whole_run::run_in_child;

const std::string completed = "run completed: every result file written and closed";
const std::string stopped = "run stopped by an error:";

// A small run of the bundled ring: a few seconds at most.
const std::vector<std::string> small_run = {"NMUONS = 5", "NTURNS = 3"};

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The checks of `f` in a forked child, whose exit status the parent checks:
// for what must not touch this process (mounts, limits).
template <class F>
void in_forked_child(F f) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) child_run::run(f);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

void write_text(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

// The lines of a log without the messages it holds (a "[LEVEL ...] routine:"
// head and its indented lines).
std::vector<std::string> without_messages(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  bool in_message = false;
  for (const std::string& l : log) {
    in_message = (!l.empty() && l[0] == '[' && l.back() == ':') || (in_message && l.starts_with("    "));
    if (!in_message) out.push_back(l);
  }
  return out;
}

// A mount namespace of this process's own, where a tmpfs can be mounted
// without touching the system's: directly with the right to mount, else in a
// user namespace. "" when made, else why not.
std::string private_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  return {};
}

std::string mount_tmpfs(const fs::path& dir, const std::string& size) {
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
    return "mount tmpfs: " + std::string(std::strerror(errno));
  return {};
}

// Why no tmpfs can be mounted on `dir` in a private mount namespace ("" when
// it can), tried in a child that ends at once.
std::string tmpfs_refused(const fs::path& dir) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    std::string r = private_mount_namespace();
    if (r.empty()) r = mount_tmpfs(dir, "64k");
    if (!r.empty() && write(pipe_fd[1], r.data(), r.size()) < 0) std::_Exit(2);
    std::_Exit(r.empty() ? 0 : 1);
  }
  close(pipe_fd[1]);
  char buf[256];
  const ssize_t n = read(pipe_fd[0], buf, sizeof buf);
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("status ") + std::to_string(status);
}

class RunIntegrity : public test_support::ScratchDirTest {};

TEST_F(RunIntegrity, LogEndsWithCompletionOnlyAfterANormalEndAndWithTheStopMessageAfterAnError) {
  struct end_case {
    std::string name;
    std::vector<std::string> extra;
    int status;
    std::string message_part;  // "" for a complete run
    bool harp_of_no_number = false;
  };
  const std::vector<end_case> cases = {
      {"complete", small_run, 0, ""},
      {"labels only", {"GNU_INPUT_ONLY = T"}, 0, ""},
      // After the closed orbit and the optics have been written: a fibre
      // harp whose name gives no detector number stops the run as the first
      // muon reaches it (what the input files hold is read through at
      // start-up).
      {"harp of no number", {"NMUONS = 5", "NTURNS = 1"}, EXIT_FAILURE, "no detector number", true},
  };
  for (const end_case& c : cases) {
    const fs::path work = dir_ / c.name;
    prepare_example(work, c.extra);
    if (c.harp_of_no_number) {
      std::vector<std::string> lat = read_lines(work / "q5_ring.lat");
      for (std::string& l : lat)
        if (l == "RING: line = (12*ARC)") l = "FIBERX: marker, tracking_method = custom\nRING: line = (FIBERX, 12*ARC)";
      std::ofstream out(work / "q5_ring.lat");
      for (const std::string& l : lat) out << l << "\n";
    }
    fs::copy_file(whole_run::example_dir("q5_storage_ring") / "q5_storage_ring.lat", work / "q5_storage_ring.lat");
    fs::create_directory(work / "pulse_shapes");
    std::ofstream(work / "pulse_shapes" / "pulseshape_0_12543_mod.dat") << "0.0 1.0\n2.0 no_number\n";
    run_in_child(work, c.status);
    const fs::path run_dir = run_directory_in(work);
    ASSERT_FALSE(run_dir.empty()) << c.name;
    const std::vector<std::string> log = read_lines(run_dir / "log.dat");
    ASSERT_FALSE(log.empty()) << c.name;
    const auto completions = std::count(log.begin(), log.end(), completed);
    if (c.message_part.empty()) {
      EXPECT_EQ(log.back(), completed) << c.name;
      EXPECT_EQ(completions, 1) << c.name;
      continue;
    }
    EXPECT_EQ(completions, 0) << c.name;
    const auto stop = std::find(log.begin(), log.end(), stopped);
    ASSERT_NE(stop, log.end()) << c.name;
    bool named = false;
    for (auto it = stop + 1; it != log.end(); ++it) named = named || it->find(c.message_part) != std::string::npos;
    EXPECT_TRUE(named) << c.name << ": " << text_of(run_dir / "log.dat");
  }
}

// A full disk: a working directory of a few hundred kilobytes, the
// ring's closed orbit alone larger. At 64 kB the digested lattice file does
// not fit either: it must then be absent, never cut short under its name.
// At 600 kB the disk fills after "log.dat" has its first lines. In each,
// "log.dat" keeps what was logged before and ends with the stop line and
// the message, in the room the log keeps beyond its end (without it the
// full disk takes the stop line too).
TEST_F(RunIntegrity, FullDiskStopsTheRunNamingTheFileAndTheReason) {
  if (const std::string why = tmpfs_refused(dir_); !why.empty())
    GTEST_SKIP() << "no small tmpfs can be mounted here (" << why << ")";

  // The size of the whole digested file, from a run with room.
  const fs::path roomy = dir_ / "roomy";
  prepare_example(roomy, small_run);
  run_in_child(roomy, 0);
  const std::vector<std::string> whole_log = read_lines(run_directory_in(roomy) / "log.dat");

  for (const std::string& size : std::vector<std::string>{"300k", "64k", "600k"}) {
    const fs::path work = dir_ / ("disk_" + size);
    const fs::path output = dir_ / ("stdout_" + size + ".txt");
    fs::create_directories(work);
    in_forked_child([&] {
      ASSERT_EQ(private_mount_namespace(), "");
      ASSERT_EQ(mount_tmpfs(work, size), "");
      prepare_example(work, small_run);
      run_in_child(work, EXIT_FAILURE, {}, 0, output);
      // The fatal message names the file, as it lies in the working directory.
      bool named = false;
      for (const std::string& l : read_lines(output)) {
        if (l.find("No space left on device") == std::string::npos) continue;
        for (std::size_t b = 0, e = 0; b < l.size(); b = e + 1) {
          e = std::min(l.find_first_of(" \"():", b), l.size());
          if (e > b) named = named || fs::is_regular_file(work / l.substr(b, e - b));
        }
      }
      EXPECT_TRUE(named) << size << ": " << text_of(output);
      const fs::path run_dir = run_directory_in(work);
      ASSERT_FALSE(run_dir.empty()) << size;
      const std::vector<std::string> log = read_lines(run_dir / "log.dat");
      for (const std::string& l : log) EXPECT_NE(l, completed) << size;
      const auto stop = std::find(log.begin(), log.end(), stopped);
      ASSERT_NE(stop, log.end()) << size << ": " << text_of(run_dir / "log.dat");
      const auto kept = static_cast<std::size_t>(stop - log.begin());
      ASSERT_LE(kept, whole_log.size()) << size;
      // As the roomy run's, but for the warnings of the full disk it holds.
      const std::vector<std::string> before_stop = without_messages({log.begin(), stop});
      EXPECT_TRUE(std::equal(before_stop.begin(), before_stop.end(), whole_log.begin()))
          << size << ": " << text_of(run_dir / "log.dat");
      EXPECT_TRUE(std::any_of(stop + 1, log.end(), [](const std::string& l) {
        return l.find("No space left on device") != std::string::npos;
      })) << size << ": " << text_of(run_dir / "log.dat");
      if (size == "600k") {
        EXPECT_GT(kept, 0U) << text_of(run_dir / "log.dat");
      }
      const fs::path digested = work / "q5_ring.lat.digested232";
      // Whole when there: the reader takes it (its closing sum holds all its
      // bytes). Its size follows the folder's name, which it stores.
      if (fs::exists(digested)) {
        kesp::lat_struct back;
        int version = 0;
        bool err = true;
        kesp::read_digested_kesp_file(digested.string(), back, version, err);
        EXPECT_FALSE(err) << size;
        kesp::deallocate_lat_pointers(back);
      }
      for (const auto& entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    });
  }
}

// What a stopped run must show: the failure status (checked by the caller),
// a message with the reason naming a file of the working or run directory,
// and no completion line. The file named, relative to `work`.
std::string check_stop_names_a_file(const fs::path& work, const fs::path& output, const std::string& reason) {
  std::string named;
  for (const std::string& l : read_lines(output)) {
    // "... <file>: <reason>", the file in quotes or not.
    const auto at = l.find(": " + reason);
    if (at == std::string::npos) continue;
    const auto start = l.find_last_of(' ', at);
    named = l.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
    if (named.size() >= 2 && named.front() == '"' && named.back() == '"') named = named.substr(1, named.size() - 2);
    break;
  }
  EXPECT_FALSE(named.empty()) << reason << ": " << text_of(output);
  if (!named.empty()) {
    const fs::path folder = (work / named).parent_path();
    EXPECT_TRUE(fs::equivalent(folder, work) || fs::equivalent(folder.parent_path(), work)) << named;
  }
  if (const fs::path run_dir = run_directory_in(work); !run_dir.empty()) {
    for (const std::string& l : read_lines(run_dir / "log.dat")) EXPECT_NE(l, completed) << named;
  }
  return named;
}

struct probe_base {
  virtual ~probe_base() = default;
  virtual int value() const { return 1; }
};
struct probe_derived : probe_base {
  int value() const override { return 2; }
};

// Whether a virtual call fails in a process without a free descriptor, as it
// does under the undefined-behaviour checker: its test of dynamic types reads
// memory through a pipe of its own and takes the call for a fault without
// one (the address checker needs none). Tried in a child.
bool virtual_calls_need_descriptors() {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The checker's report of the call is no news here.
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
    const rlimit l{16, 16};
    if (setrlimit(RLIMIT_NOFILE, &l) != 0) std::_Exit(3);
    while (dup(0) >= 0) {
    }
    static const probe_derived d;
    const probe_base* volatile b = &d;
    std::_Exit(b->value() == 2 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return true;
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// The program in `work` with at most `limit` descriptors (0: as many as it
// likes), starting with standard input, output and error alone; its exit
// status.
int run_with_limit(const fs::path& work, int limit) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 3, n = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < n; ++fd) close(fd);
    const rlimit l{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (limit > 0 && setrlimit(RLIMIT_NOFILE, &l) != 0) std::_Exit(3);
    if (chdir(work.c_str()) != 0 || std::freopen("stdout.txt", "w", stdout) == nullptr) std::_Exit(3);
    execl(test_support::ringsweep_program, "ringsweep", static_cast<char*>(nullptr));
    std::_Exit(4);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A result file the system will not create: the run stops as for a failed
// write, and its stop line reaches "log.dat" although the open files take
// every descriptor. The descriptor limit is raised one by one from where
// nothing more can be opened until the run completes; each run short of
// that stops.
TEST_F(RunIntegrity, ResultFileThatCannotBeOpenedStopsTheRunNamingTheFileAndTheReason) {
  if (virtual_calls_need_descriptors())
    GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own, which this test takes away";
  const auto names_in = [](const fs::path& dir) {
    std::set<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.insert(e.path().filename().string());
    return v;
  };
  const fs::path roomy = dir_ / "roomy";
  prepare_example(roomy, small_run);
  ASSERT_EQ(run_with_limit(roomy, 0), 0);
  const std::set<std::string> all_results = names_in(run_directory_in(roomy));

  bool completed_once = false;
  bool result_file_named = false;
  for (int limit = 4; limit < 40 && !completed_once; ++limit) {
    const fs::path work = dir_ / ("fds_" + std::to_string(limit));
    prepare_example(work, small_run);
    const int status = run_with_limit(work, limit);
    if (status == 0) {
      // Complete only with every file.
      EXPECT_EQ(names_in(run_directory_in(work)), all_results) << limit;
      completed_once = true;
      continue;
    }
    EXPECT_EQ(status, EXIT_FAILURE) << limit;
    const std::string named = check_stop_names_a_file(work, work / "stdout.txt", "Too many open files");
    if (const fs::path run_dir = run_directory_in(work); !run_dir.empty() && !named.empty()) {
      const std::vector<std::string> log = read_lines(run_dir / "log.dat");
      const auto stop = std::find(log.begin(), log.end(), stopped);
      ASSERT_NE(stop, log.end()) << limit << ": " << text_of(run_dir / "log.dat");
      EXPECT_TRUE(std::any_of(stop + 1, log.end(), [&](const std::string& l) {
        return l.find(named) != std::string::npos && l.find("Too many open files") != std::string::npos;
      })) << limit << ": " << text_of(run_dir / "log.dat");
    }
    // Past the input and the lattice: the run directory's files.
    result_file_named = result_file_named || fs::path(named).parent_path() == run_directory_in(work).filename();
  }
  EXPECT_TRUE(completed_once);
  EXPECT_TRUE(result_file_named);
}

// So few descriptors that the one held for the stop line is the last: the
// configuration (at 4) or the lattice (at 5) cannot be read, the run stops
// before any result, and no run directory is left, although reading the
// directory to see that it holds none takes a descriptor too.
TEST_F(RunIntegrity, RunStoppedBeforeAnyResultForWantOfDescriptorsLeavesNoRunDirectory) {
  if (virtual_calls_need_descriptors())
    GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own, which this test takes away";
  const std::pair<int, std::string> cases[] = {{4, "input.dat"}, {5, "q5_ring.lat"}};
  for (const auto& [limit, unread] : cases) {
    const fs::path work = dir_ / ("fds_" + std::to_string(limit));
    prepare_example(work, small_run);
    EXPECT_EQ(run_with_limit(work, limit), EXIT_FAILURE) << limit;
    EXPECT_EQ(run_directory_in(work), fs::path()) << limit << ": " << text_of(work / "stdout.txt");
    bool said = false;
    for (const std::string& l : read_lines(work / "stdout.txt"))
      said = said || (l.find(unread) != std::string::npos && l.find("Too many open files") != std::string::npos);
    EXPECT_TRUE(said) << limit << ": " << text_of(work / "stdout.txt");
  }
}

// An error while "log.dat" is open on a unit (a line of it refused, say):
// the stop line goes through that unit.
TEST_F(RunIntegrity, StopLineReachesALogThatIsOpenAlready) {
  const std::string saved = q5::directory;
  q5::directory = dir_.string();
  const int lun = 57;
  ASSERT_EQ(record_io::open_unit(lun, q5::result_file_path("log.dat"),
                                 {.position = record_io::file_position::append, .result = true}),
            0);
  ASSERT_EQ(record_io::write_record(lun, "parameter[particle]"), 0);
  q5::write_log_stop(std::vector<std::string>{"the message"});
  EXPECT_FALSE(record_io::unit_is_open(lun));
  record_io::close_unit(lun);
  q5::directory = saved;
  EXPECT_EQ(read_lines(dir_ / "log.dat"), (std::vector<std::string>{"parameter[particle]", stopped, "the message"}));
}

// The default file of a unit the run writes without opening it, taken by a
// folder of that name in the working directory.
TEST_F(RunIntegrity, DefaultFileThatCannotBeOpenedStopsTheRun) {
  for (const std::string name : {"fort.11", "fort.54"}) {
    const fs::path work = dir_ / name;
    prepare_example(work, small_run);
    fs::create_directory(work / name);
    run_in_child(work, EXIT_FAILURE);
    EXPECT_EQ(check_stop_names_a_file(work, work / "stdout.txt", "Is a directory"), name);
  }
}

// A file system out of inodes: some result files cannot be created at all.
TEST_F(RunIntegrity, FileSystemOutOfInodesStopsTheRunNamingTheFile) {
  if (const std::string why = tmpfs_refused(dir_); !why.empty())
    GTEST_SKIP() << "no small tmpfs can be mounted here (" << why << ")";
  const fs::path work = dir_ / "few_inodes";
  const fs::path output = dir_ / "stdout_few_inodes.txt";
  fs::create_directories(work);
  in_forked_child([&] {
    ASSERT_EQ(private_mount_namespace(), "");
    // Room for the input, the digested lattice, the run directory and a few
    // of its files.
    ASSERT_EQ(mount_tmpfs(work, "8M,nr_inodes=20"), "");
    prepare_example(work, small_run);
    run_in_child(work, EXIT_FAILURE, {}, 0, output);
    const std::string named = check_stop_names_a_file(work, output, "No space left on device");
    EXPECT_FALSE(fs::exists(work / named)) << named;
  });
}

#if defined(__SANITIZE_ADDRESS__)
#define RUN_INTEGRITY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUN_INTEGRITY_ASAN 1
#endif
#endif

// The program with its address space held to 150 MB: the configuration
// check allows the 21000 muons of the small ring (6735 bytes each) within
// it, but the program's own code and libraries do not leave room for them,
// so an allocation fails in the middle of the run.
TEST_F(RunIntegrity, RunningOutOfMemoryIsAnErrorRecordedInTheLogNotAnAbort) {
#ifdef RUN_INTEGRITY_ASAN
  GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit this test sets";
#endif
  const fs::path work = dir_ / "short_of_memory";
  prepare_example(work, {"NMUONS = 21000", "NTURNS = 3"});
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{150'000'000, 150'000'000};
    if (chdir(work.c_str()) != 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    if (std::freopen("stdout.txt", "w", stdout) == nullptr || std::freopen("stderr.txt", "w", stderr) == nullptr)
      std::_Exit(3);
    execl(test_support::ringsweep_program, "ringsweep", static_cast<char*>(nullptr));
    std::_Exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), EXIT_FAILURE);
  EXPECT_NE(text_of(work / "stdout.txt").find("out of memory"), std::string::npos) << text_of(work / "stderr.txt");
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> log = read_lines(run_dir / "log.dat");
  const auto stop = std::find(log.begin(), log.end(), stopped);
  ASSERT_NE(stop, log.end()) << text_of(run_dir / "log.dat");
  EXPECT_TRUE(std::any_of(stop + 1, log.end(),
                          [](const std::string& l) { return l.find("out of memory") != std::string::npos; }));
  EXPECT_EQ(std::count(log.begin(), log.end(), completed), 0);
}

}  // namespace
