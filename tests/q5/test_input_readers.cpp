// Input files that are not what they should be, as each reader of the
// program meets them: a link to a name where nothing is, a file that may not
// be read, a file of no data, and a blank name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/ring/ring_field_errors.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_config.hpp"
#include "record_io/units.hpp"
#include "tests/support/child_or_skip.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Every reader reads the one name, so that the quadrupole multipoles, whose
// file has a fixed name in the working directory, take part.
constexpr const char* file_name = "quad_multipoles.dat";

struct reader {
  std::string kind;
  std::function<void()> read;
};

std::vector<reader> readers() {
  return {
      {"Fourier",
       [] {
         q5::harmonic_array s, c;
         int n = 0;
         EXPECT_FALSE(q5::read_fourier(file_name, n, s, c));
       }},
      {"field map",
       [] {
         int nx = 0, ny = 0;
         std::vector<double> x, y, bx, by, bx2, by2;
         EXPECT_FALSE(q5::readfieldmap2d(file_name, nx, ny, x, y, bx, by, bx2, by2));
       }},
      {"field grid",
       [] {
         q5::field_file[1] = {file_name, 0.5, 0.0, 2, 0};
         q5::field_grid_struct grid;
         q5::vec3 cmin;
         EXPECT_FALSE(q5::read_field(1, grid, cmin));
       }},
      {"input.dat",
       [] {
         q5::run_input_struct in;
         EXPECT_FALSE(q5::read_input_dat(in, file_name));
       }},
      {"quadrupole multipoles",
       [] {
         kesp::bounded_array3d<double> qmc;
         EXPECT_FALSE(q5::initializequadmultipolecoeffs(qmc));
       }},
  };
}

class InputReaders : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_files_ = q5::field_file;
    dir_ = test_support::test_temp_dir() / "readers";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::all);  // searched by the unprivileged user too
    saved_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(dir_);
    q5::field_file = saved_files_;
    q5::injection_grid_state = {};
    MessageCapture::TearDown();
  }
  // What the reader said, in its messages or on standard output.
  static std::string said() { return captured() + record_io::last_output_record() + "\n"; }

  fs::path dir_, saved_cwd_;
  std::array<q5::field_file_struct, 3> saved_files_;
};

// A name that leads through links to nothing is said to be such a link, by
// every reader; the name told is the one at the end of the chain.
TEST_F(InputReaders, ADanglingLinkIsSaidToBeOne) {
  fs::create_symlink("middle.dat", file_name);
  fs::create_symlink("gone.dat", "middle.dat");
  for (const reader& r : readers()) {
    sim_utils::out_io_buffer_reset();
    r.read();
    EXPECT_NE(said().find("a symbolic link to \"gone.dat\", a name that does not exist"), std::string::npos)
        << r.kind << ":\n"
        << said();
    EXPECT_NE(said().find(file_name), std::string::npos) << r.kind;
  }
}

// A file the user may not read is refused with the system's reason (root,
// whom modes do not bind, becomes an unprivileged user for it).
TEST_F(InputReaders, AFileThatMayNotBeReadIsRefusedWithTheSystemsReason) {
  std::ofstream(file_name) << "1 2\n";
  fs::permissions(file_name, fs::perms::none);
  const std::string why = child_or_skip::run([&]() -> std::string {
    if (std::string r = child_or_skip::drop_root(); !r.empty()) return r;
    if (std::ifstream(file_name)) return "the file can be read all the same";
    for (const reader& r : readers()) {
      sim_utils::out_io_buffer_reset();
      r.read();
      EXPECT_NE(said().find("cannot be read: Permission denied"), std::string::npos) << r.kind << ":\n" << said();
      EXPECT_NE(said().find(file_name), std::string::npos) << r.kind;
    }
    return {};
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

// A field grid of no point (an empty file, or comments and blank lines) is
// refused naming the file, as the other readers refuse an empty file.
TEST_F(InputReaders, AFieldGridOfNoPointIsRefused) {
  for (const char* text : {"", "# x y z Bx By Bz\n", "# x y z Bx By Bz\n          \n\n"}) {
    sim_utils::out_io_buffer_reset();
    std::ofstream("grid.dat") << text;
    q5::field_file[1] = {"grid.dat", 0.5, 0.0, 1, 0};
    q5::field_grid_struct grid;
    q5::vec3 cmin;
    EXPECT_FALSE(q5::read_field(1, grid, cmin)) << text;
    EXPECT_NE(captured().find("no grid point in the field grid file"), std::string::npos) << captured();
    EXPECT_NE(captured().find("FRINGE_FILE%NAME: \"grid.dat\": no grid point"), std::string::npos) << captured();
  }
}

// The grid's record in input.dat that the reader cannot take: told by that
// member alone, in the words of the check at start-up, one place on its line
// (its file named as what the member's grid reads, without the blanks around
// the name).
TEST_F(InputReaders, AGridRecordThatDoesNotFitIsToldByItsMemberAlone) {
  const q5::field_file_struct saved = q5::field_file[1];
  struct row {
    q5::field_file_struct ff;
    std::string said;  // after the configuration's place
  };
  const std::string reader = ", and an element of the custom field looks the injection line's field up in the grid of "
                             "\"grid.dat\"";
  for (const row& r : {row{{"  grid.dat ", 0.5, 0.0, 7, 0}, "FRINGE_FILE%TYPE: 7: a grid's layout code lies in 1..4"},
                       row{{"grid.dat  ", 2.0, 0.0, 2, 0},
                           "FRINGE_FILE%GRID_SPACING: 2.000E+00: a grid spacing lies in (0, 1] cm"}}) {
    sim_utils::out_io_buffer_reset();
    q5::field_file[1] = r.ff;
    q5::field_grid_struct grid;
    q5::vec3 cmin;
    EXPECT_FALSE(q5::read_field(1, grid, cmin)) << r.said;
    const std::string said = captured();
    const std::size_t at = said.find(r.said + reader);
    ASSERT_NE(at, std::string::npos) << said;
    const std::size_t from = said.rfind('\n', at) + 1;
    const std::string line = said.substr(from, said.find('\n', at) - from);
    EXPECT_EQ(line.find("input.dat"), line.rfind("input.dat")) << line;
    EXPECT_EQ(line.find("grid.dat:"), std::string::npos) << line;
  }
  q5::field_file[1] = saved;
}

// A blank field-file name names no file: the other grid is read and looked
// up alone, with no word about the blank one.
TEST_F(InputReaders, ABlankFieldFileNameIsNoFile) {
  {
    std::ofstream f("grid.dat");
    for (double x : {-1.0, 0.0, 1.0})
      for (double y : {0.0, 1.0})
        for (double z : {-1.0, 0.0, 1.0}) f << x << ' ' << y << ' ' << z << " 0 " << 2.0 + x << " 0\n";
  }
  const q5::field_file_struct grid{"grid.dat", 1.0, 0.0, 2, 0};
  const q5::field_file_struct blank{"  ", 0.0, 0.0, 0, 0};
  const double saved_width = q5::inflector_width, saved_field = q5::inflector_field;
  q5::inflector_width = 0.009;
  q5::inflector_field = 1.4697999954223633 / 1.4512990713119507;  // the inflector grid unscaled
  for (const bool blank_inflector : {true, false}) {
    sim_utils::out_io_buffer_reset();
    q5::injection_grid_state = {};
    q5::field_file[1] = blank_inflector ? grid : blank;
    q5::field_file[2] = blank_inflector ? blank : grid;
    // The grid's point (0.5, 0.5, 0.5) cm, before the offsets of the ring's frame.
    q5::vec3 x = {0.5 - 718.9000244140625, 0.5, 0.5 + 430.0}, B;
    q5::mat3 dB, d2B;
    int err = -1;
    q5::get_q5_fields(x, B, dB, d2B, err);
    EXPECT_EQ(err, 0) << blank_inflector << captured();
    EXPECT_NEAR(B[1], 2.5, 1e-6) << blank_inflector;
    EXPECT_EQ(captured().find("ERROR"), std::string::npos) << captured();
    EXPECT_EQ(captured().find("layout code"), std::string::npos) << captured();
  }
  q5::inflector_width = saved_width;
  q5::inflector_field = saved_field;
}

}  // namespace
