// A vok map written as kesp Taylor terms reads back through the lattice
// parser as the same map.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "record_io/units.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

using namespace kesp;

namespace {

namespace pc = vok::precision_constants;
namespace tl = vok::tpsalie;

class VokTaylorTerms : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    // A polymorphic package left running by an earlier test gives its
    // variables back before the engine restarts beneath them; the stop at the
    // end then leaves the package stopped.
    vok::polymorphic_complextaylor::kill_tpsa();
    saved_last_ = pc::last_tpsa;
    init_kesp_parser_common();
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
    bp_com.fatal_error_flag = false;
    kesp_nav_test::make_line(lat, 1);
    lat.ele[1].name = "T1";
    lat.ele[1].key = taylor;
    vok::tpsalie_analysis::init_map(3, 3, 0, 0, true);
    vok::definition::master = 0;
  }
  void TearDown() override {
    vok::tpsalie_analysis::kill_wuq();
    pc::last_tpsa = saved_last_;
    for (ele_struct& e : lat.ele) unlink_fieldmap(&e.cartesian_map);
    bp_com = saved_bp_;
    MessageCapture::TearDown();
  }
  bool parse(const std::string& text) {
    bp_com.parse_line = text;
    char delim = ' ';
    bool found = false, err = true;
    parser_set_attribute(def_mode, lat.ele[1], delim, found, err, &pele);
    return !err;
  }
  static void put(int h, double c, std::array<int, 6> e) {
    std::vector<int> j(e.begin(), e.end());
    j.resize(100, 0);
    vok::dabnew::dapok(h, j, c);
  }

  lat_struct lat;
  parser_ele_struct pele;

private:
  bp_common_struct saved_bp_;
  int saved_last_ = 0;
};

TEST_F(VokTaylorTerms, MapReadsBackAsTheSameTerms) {
  tl::damap m;
  tl::allocmap(m);
  tl::identityequalmap(m, 1);
  put(m.component[1].i, 0.001, {0, 0, 0, 0, 0, 0});
  put(m.component[1].i, -1.0 / 3.0, {2, 0, 0, 0, 0, 0});
  put(m.component[2].i, 6.02214076e-23, {0, 1, 1, 0, 0, 0});
  put(m.component[5].i, 12.5, {0, 0, 0, 0, 0, 3});
  put(m.component[6].i, -7.0e5, {1, 0, 0, 1, 0, 1});
  const std::string path = (test_support::test_temp_dir() / "vok_kesp_terms.txt").string();
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  ASSERT_EQ(record_io::open_unit(34, path, o), 0);
  tl::print_for_kesp_parsem(m, 34, {}, {}, 0.0);
  record_io::close_unit(34);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(parse(line)) << line << "\n" << captured();
  }
  EXPECT_FALSE(bp_com.error_flag) << captured();
  // Every term of the map, and nothing else, is in the element.
  int terms = 0;
  for (int out = 1; out <= 6; ++out) {
    const taylor_struct& t = lat.ele[1].taylor[static_cast<std::size_t>(out - 1)];
    for (const auto& term : t.term.v) {
      ++terms;
      std::vector<int> j(term.exponent.begin(), term.exponent.end());
      j.resize(100, 0);
      double c = 0;
      vok::dabnew::dapek(m.component[static_cast<std::size_t>(out)].i, j, c);
      EXPECT_EQ(term.coef, c) << out;
    }
  }
  EXPECT_EQ(terms, 6 + 5);
  EXPECT_EQ(lines, terms);
  tl::killmap(m);
}

}  // namespace
