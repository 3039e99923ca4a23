#pragma once
// Helpers of the fit tests: a working-directory guard (the fits write their
// equation files in the working directory), counts of printed lines, the
// quadrupole families and the equations read back from a fit's file.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "record_io/units.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace fits_test {

struct cwd_guard {
  explicit cwd_guard(const std::filesystem::path& dir) : saved(std::filesystem::current_path()) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~cwd_guard() { std::filesystem::current_path(saved); }
  cwd_guard(const cwd_guard&) = delete;
  cwd_guard& operator=(const cwd_guard&) = delete;
  std::filesystem::path saved;
};

inline int count_of(const std::string& text, std::string_view what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The normal component of order `order` of magnets named `name` (its first
// n_name characters; 0: all) is knob `knob`.
inline vok::pol_block quad_family(const std::string& name, int knob, int order = 2, int n_name = 0) {
  vok::pol_block b;
  vok::s_def_element::blpol_0(b, 0);
  b.name = name;
  b.n_name = n_name;
  b.ibn[static_cast<std::size_t>(order)] = knob;
  return b;
}

// The FODO ring with a bend of 0.1 rad in place of each drift (dispersion)
// and a thin sextupole after each quadrupole: SF1, SD1 in cells 1 and 3,
// SF2, SD2 in cells 2 and 4; all sextupoles start at 0. A skew quadrupole
// "SQ" of strength `skew` after the first QF couples the planes; QD has
// strength kd.
struct chrom_ring : fodo_test::electron_ring {
  explicit chrom_ring(double skew = 0, double kd = -1.0) {
    namespace ml = vok::mad_like;
    for (int cell = 0; cell < 4; ++cell) {
      const std::string tag = cell % 2 == 0 ? "1" : "2";
      add(ml::quadtilt("QF", 0.0, 1.0));
      if (cell == 0 && skew != 0) add(ml::a2(ml::quadtilt("SQ", 0.0, 0.0), skew));
      add(ml::sexttilt("SF" + tag, 0.0, 0.0));
      add(ml::sbtilt("B", 1.0, 0.1));
      add(ml::quadtilt("QD", 0.0, kd));
      add(ml::sexttilt("SD" + tag, 0.0, 0.0));
      add(ml::sbtilt("B", 1.0, 0.1));
    }
    close();
  }
};

// `count` series of `file` read at order 1 in nv variables: constant part,
// then the first-order coefficients of variables 1..nv.
inline std::vector<std::vector<double>> read_equations(const std::string& file, int nv, int count) {
  vok::polymorphic_complextaylor::init_tpsa_cp(1, nv);
  std::vector<std::vector<double>> out;
  int u = 0;
  vok::file_handler::kanalnummer(u, file);
  vok::tpsa::taylor t{};
  vok::tpsa::allocda(t);
  for (int k = 0; k < count; ++k) {
    vok::tpsalie::dareadtaylor(t, u);
    std::vector<double> row{vok::tpsa::getchar(t, "0")};
    for (int i = 1; i <= nv; ++i) row.push_back(vok::tpsa::getchar(t, std::string(static_cast<std::size_t>(i - 1), '0') + "1"));
    out.push_back(row);
  }
  vok::tpsa::killda(t);
  record_io::close_unit(u);
  return out;
}

}  // namespace fits_test
