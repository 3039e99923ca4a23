// Every example of the lattice page, docs/lattice.md, is a lattice that the
// parser reads and a particle gets through, and does what the page says it
// does: each "! expect:" line of an example names an element (as a lattice
// element list would: NAME, NAME##N, BRANCH>>NAME), an attribute and its value,
// or "s" and where the element ends.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesp;

fs::path checkout_dir() { return fs::path(test_support::test_data_dir).parent_path().parent_path(); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct example {
  int line = 0;        // of the page, where its block starts
  bool warns = false;  // "```lattice warns": the parse warns, on purpose
  std::string text;
};

// The fenced blocks of the page marked "```lattice".
std::vector<example> examples_of(const std::string& page) {
  std::vector<example> out;
  std::istringstream in(page);
  example* open = nullptr;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (open == nullptr && line.rfind("```lattice", 0) == 0) {
      out.push_back({n, line.find("warns") != std::string::npos, {}});
      open = &out.back();
    } else if (open != nullptr && line.rfind("```", 0) == 0) {
      open = nullptr;
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return out;
}

// The text of the page's "The language" header that every example is read after.
const std::string header = "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\n";

std::string messages() {
  std::string all;
  for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i) all += sim_utils::out_io_buffer_get_line(i) + "\n";
  return all;
}

class LatticePage : public test_support::MessageCapture {};

TEST_F(LatticePage, EveryExampleParsesTracksAndDoesWhatItSays) {
  const std::string page = read_text(checkout_dir() / "docs" / "lattice.md");
  ASSERT_NE(page.find("    parameter[particle] = antimuon\n    parameter[p0c] = 3094349662.748\n"), std::string::npos)
      << "the page gives the header its examples are read after";
  const std::vector<example> all = examples_of(page);
  EXPECT_GE(all.size(), 13u);
  for (const example& ex : all) {
    SCOPED_TRACE("the example at line " + std::to_string(ex.line) + " of docs/lattice.md:\n" + ex.text);
    const fs::path dir = test_support::test_temp_dir() / "lattice_page" / std::to_string(ex.line);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "example.lat";
    std::ofstream(file) << header + ex.text;
    sim_utils::out_io_buffer_reset();
    lat_struct lat;
    bool err = true, from_digested = true;
    kesp_parser(file.string(), lat, true, &from_digested, "", &err);
    const std::string said = messages();
    EXPECT_FALSE(err) << said;
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    EXPECT_EQ(said.find("WARNING") != std::string::npos, ex.warns) << said;
    if (err) continue;

    // A particle off the axis gets through every branch.
    for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
      branch_struct& b = lat.branch[ib];
      std::vector<coord_struct> orbit(static_cast<std::size_t>(*b.n_ele_max + 1));
      init_coord(orbit[0], std::array<double, 6>{1e-4, 0, 1e-4, 0, 0, 1e-4}, &b.ele[0], downstream_end);
      int state = 0;
      track_all(lat, orbit, static_cast<int>(ib), &state);
      EXPECT_EQ(state, -9) << "branch " << ib << " lost at element " << state;  // got through
    }

    std::istringstream lines(ex.text);
    for (std::string l; std::getline(lines, l);) {
      const std::string tag = "! expect: ";
      if (l.rfind(tag, 0) != 0) continue;
      const std::string what = l.substr(tag.size());
      const std::size_t eq = what.find(" = "), br = what.find('[');
      ASSERT_NE(eq, std::string::npos) << l;
      const std::string who = what.substr(0, br < eq ? br : eq);
      const std::string attr = br < eq ? what.substr(br + 1, what.find(']') - br - 1) : "s";
      const double want = std::stod(what.substr(eq + 3));
      sim_utils::bounded_array<ele_ref_struct> hits;
      int n = 0;
      lat_ele_locator(who, lat, hits, n);
      ASSERT_GE(n, 1) << l;
      ele_struct& e = *hits(1).ele;
      bool aerr = false;
      const double got = attr == "s" ? e.s : value_of_attribute(e, attr, &aerr);
      EXPECT_FALSE(aerr) << l;
      EXPECT_NEAR(got, want, 1e-12 * (1 + std::fabs(want))) << l;
    }
    deallocate_lat_pointers(lat);
  }
}

}  // namespace
