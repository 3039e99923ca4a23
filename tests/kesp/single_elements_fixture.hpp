#pragma once
// A lattice of single elements parsed once for a test suite, from the text of
// the fixture class D (D::lattice_text, D::folder) after a common header
// (antimuons at the magic momentum, an open line, Runge-Kutta tolerances of
// 1e-12), in the test's scratch directory; kesp_com as the lattice sets it,
// put back afterwards. Each element is tracked alone by any method.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace single_elements {

constexpr const char* lattice_header = R"(
parameter[particle] = antimuon
parameter[p0c] = 3094349662.748
parameter[geometry] = open
kesp_com[rel_tol_adaptive_tracking] = 1e-12
kesp_com[abs_tol_adaptive_tracking] = 1e-14
)";

template <class D>
class fixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    saved_com_ = new kesp::kesp_common_struct(kesp::kesp_com);
    // A lattice's Taylor order is the library's from then on: each suite puts
    // back the order it found, so that no suite takes another's.
    saved_taylor_order_ = kesp::vok_com.taylor_order_wanted;
    // Set up outside any test, so the scratch directory is the executable's:
    // ctest runs the suite's tests as processes of their own, side by side.
    dir_ = test_support::test_temp_dir() / (std::string(D::folder) + "_" + std::to_string(::getpid()));
    const std::filesystem::path& dir = dir_;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "elements.lat";
    std::ofstream(file) << lattice_header << D::lattice_text;
    lat_ = new kesp::lat_struct;
    bool err = true, from_digested = true;
    // A lattice that does not parse fails each test of the suite by name,
    // with the parser's reason, rather than ending the executable.
    const bool saved_stop = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
    kesp::kesp_parser(file.string(), *lat_, false, &from_digested, "", &err);
    sim_utils::global_com.stop_on_error = saved_stop;
    parsed_ = !err;
    if (err)
      for (const std::string& line : sim_utils::last_error_message()) parse_failure_ += line + "\n";
  }
  static void TearDownTestSuite() {
    kesp::deallocate_lat_pointers(*lat_);
    delete lat_;
    kesp::kesp_com = *saved_com_;
    delete saved_com_;
    if (kesp::vok_com.taylor_order_wanted != saved_taylor_order_) {
      kesp::vok_com.taylor_order_wanted = saved_taylor_order_;
      kesp::vok_com.order_in_force = 0;  // set up again at the next map
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void SetUp() override { ASSERT_TRUE(parsed_) << "the lattice of the suite does not parse:\n" << parse_failure_; }

  // The n-th element of that name in the line.
  static kesp::ele_struct& ele(const std::string& name, int n = 1) {
    kesp::branch_struct& b = lat_->branch[0];
    int seen = 0;
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == name && ++seen == n) return b.ele[i];
    ADD_FAILURE() << name << " " << n;
    return b.ele[0];
  }
  // The element of that name met with that orientation.
  static kesp::ele_struct& ele_of(const std::string& name, int orientation) {
    kesp::branch_struct& b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == name && b.ele[i].orientation == orientation) return b.ele[i];
    ADD_FAILURE() << name << " " << orientation;
    return b.ele[0];
  }
  static const kesp::lat_param_struct& param() { return *lat_->branch[0].param; }
  // Each twin named `_2` takes half its element's steps, whether a method
  // counts its steps or takes their length.
  static void halve_steps_of_twins() {
    kesp::branch_struct& b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      kesp::ele_struct& e = b.ele[i];
      const std::string& n = e.name;
      if (n.size() < 2 || n.substr(n.size() - 2) != "_2") continue;
      e.value[kesp::num_steps] *= 2;
      e.value[kesp::ds_step] = std::abs(e.value[kesp::l]) / e.value[kesp::num_steps];
    }
  }
  // a gamma of the lattice's particle at e's reference energy.
  static double a_gamma_at(const kesp::ele_struct& e) {
    return sim_utils::anomalous_moment_of(species()) * e.value[kesp::e_tot] / sim_utils::mass_of(species());
  }
  static int species() { return lat_->param.particle; }

  // e tracked alone by method from vec, spin as given, the lattice's
  // particle unless another is given; the element keeps its own method.
  static kesp::coord_struct track(kesp::ele_struct& e, int method, const std::array<double, 6>& vec,
                                  const std::array<double, 3>& spin = {0, 0, 0},
                                  std::optional<int> particle = std::nullopt) {
    const int own = e.tracking_method;
    e.tracking_method = method;
    e.spin_tracking_method = kesp::tracking;
    kesp::coord_struct start, end;
    kesp::init_coord(start, vec, &e, kesp::upstream_end, particle.value_or(species()));
    start.spin = spin;
    kesp::track1(start, e, param(), end);
    e.tracking_method = own;
    return end;
  }

  // As track, from a particle as given (its location, direction and spin).
  static kesp::coord_struct track_from(kesp::ele_struct& e, int method, const kesp::coord_struct& start) {
    const int own = e.tracking_method;
    e.tracking_method = method;
    e.spin_tracking_method = kesp::tracking;
    kesp::coord_struct end;
    kesp::track1(start, e, param(), end);
    e.tracking_method = own;
    return end;
  }

  // As track_from, from vec with that spin at the end a particle of that
  // direction enters by.
  static kesp::coord_struct track_entering(kesp::ele_struct& e, int method, const std::array<double, 6>& vec,
                                           const std::array<double, 3>& spin, int particle, int direction) {
    kesp::coord_struct start;
    kesp::init_coord(start, vec, &e, direction == 1 ? kesp::upstream_end : kesp::downstream_end, particle,
                     direction);
    start.spin = spin;
    return track_from(e, method, start);
  }

  // As track, the element's transfer matrix made first for the linear method.
  static kesp::coord_struct track_by(kesp::ele_struct& e, int method, const std::array<double, 6>& vec,
                                     const std::array<double, 3>& spin,
                                     std::optional<int> particle = std::nullopt) {
    kesp::coord_struct start;
    kesp::init_coord(start, std::array<double, 6>{}, &e, kesp::upstream_end, species());
    if (method == kesp::linear) kesp::make_mat6(e, param(), &start);
    return track(e, method, vec, spin, particle);
  }

  // e's matrix by method (make_matrix about vec, the lattice's particle) is
  // the Jacobian of its tracking by that method, central differences
  // refined by Richardson's rule; held: each row's scale.
  static void expect_matrix_is_jacobian(kesp::ele_struct& e, int method, const std::array<double, 6>& vec,
                                        const std::array<double, 6>& held) {
    const int own_track = e.tracking_method, own_mat = e.mat6_calc_method;
    e.tracking_method = method;
    e.mat6_calc_method = method;
    kesp::coord_struct start, end;
    kesp::init_coord(start, vec, &e, kesp::upstream_end, species());
    kesp::make_mat6(e, param(), &start, &end);
    const kesp::mat6_t mat = e.mat6;
    const auto f = [&](const std::array<double, 6>& v) { return track(e, method, v).vec; };
    tracking_test::expect_extrapolated_jacobian(mat, f, vec, f(vec), 1e-5, held);
    e.tracking_method = own_track;
    e.mat6_calc_method = own_mat;
  }

  // runge_kutta at a refined tolerance, the reference a method is held to.
  static kesp::coord_struct track_refined(kesp::ele_struct& e, const std::array<double, 6>& vec,
                                          const std::array<double, 3>& spin,
                                          std::optional<int> particle = std::nullopt) {
    const double rel = kesp::kesp_com.rel_tol_adaptive_tracking, abs = kesp::kesp_com.abs_tol_adaptive_tracking;
    kesp::kesp_com.rel_tol_adaptive_tracking = 1e-14;
    kesp::kesp_com.abs_tol_adaptive_tracking = 1e-16;
    const kesp::coord_struct c = track(e, kesp::runge_kutta, vec, spin, particle);
    kesp::kesp_com.rel_tol_adaptive_tracking = rel;
    kesp::kesp_com.abs_tol_adaptive_tracking = abs;
    return c;
  }

  // An adaptive method's own error at its tolerances, got its track there:
  // runge_kutta's distance from the refined run `want`, time_runge_kutta's
  // from itself at a tenth of the tolerances (a hundredth is beyond its
  // steps), each twice.
  static std::array<double, 9> adaptive_error_bound(kesp::ele_struct& e, int method, const std::array<double, 6>& vec,
                                                    const std::array<double, 3>& spin, std::optional<int> particle,
                                                    const std::array<double, 9>& got,
                                                    const std::array<double, 9>& want) {
    std::array<double, 9> other = want;
    if (method != kesp::runge_kutta) {
      kesp::kesp_com.rel_tol_adaptive_tracking /= 10;
      kesp::kesp_com.abs_tol_adaptive_tracking /= 10;
      other = state_of(track(e, method, vec, spin, particle));
      kesp::kesp_com.rel_tol_adaptive_tracking *= 10;
      kesp::kesp_com.abs_tol_adaptive_tracking *= 10;
    }
    std::array<double, 9> bound{};
    for (std::size_t i = 0; i < 9; ++i) bound[i] = 2 * std::abs(got[i] - other[i]);
    return bound;
  }

  // The orbit and the spin as one vector.
  static std::array<double, 9> state_of(const kesp::coord_struct& c) {
    return {c.vec[0], c.vec[1], c.vec[2], c.vec[3], c.vec[4], c.vec[5], c.spin[0], c.spin[1], c.spin[2]};
  }

  static inline kesp::lat_struct* lat_ = nullptr;
  static inline kesp::kesp_common_struct* saved_com_ = nullptr;
  static inline int saved_taylor_order_ = 0;
  static inline bool parsed_ = false;
  static inline std::string parse_failure_;
  static inline std::filesystem::path dir_;
};

// The particle that left an element, sent back from where it left: its
// transverse momenta reversed, running backwards.
inline kesp::coord_struct sent_back(const kesp::coord_struct& out) {
  kesp::coord_struct rev = out;
  rev.vec[1] = -rev.vec[1];
  rev.vec[3] = -rev.vec[3];
  rev.direction = -1;
  return rev;
}

// A fixture whose twins `_2` step at half their originals' steps, with spin
// tracking on in every test.
template <class D>
class spinning_twins : public fixture<D> {
 protected:
  static void SetUpTestSuite() {
    fixture<D>::SetUpTestSuite();
    if (fixture<D>::parsed_) fixture<D>::halve_steps_of_twins();
  }
  void SetUp() override {
    fixture<D>::SetUp();
    kesp::kesp_com.spin_tracking_on = true;
  }
};

// The passes of an element and its twin by each map method, taylor and
// symp_map, from every start, keyed by method and start. Another method's
// pass changes the element's method, which drops the maps a map method made:
// taken start by start between other methods, each start made them again.
using map_passes = std::map<std::pair<int, std::size_t>, std::pair<kesp::coord_struct, kesp::coord_struct>>;

inline map_passes passes_by_map(
    std::size_t n_starts, const std::function<bool(int)>& wanted,
    const std::function<std::pair<kesp::coord_struct, kesp::coord_struct>(int, std::size_t)>& pass) {
  map_passes made;
  for (const int method : {kesp::taylor, kesp::symp_map}) {
    if (!wanted(method)) continue;
    for (std::size_t k = 0; k < n_starts; ++k) made.emplace(std::pair(method, k), pass(method, k));
  }
  return made;
}

// The pass made by passes_by_map, or null where it made none.
inline const std::pair<kesp::coord_struct, kesp::coord_struct>* made_pass(const map_passes& made, int method,
                                                                         std::size_t k) {
  const auto at = made.find(std::pair(method, k));
  return at == made.end() ? nullptr : &at->second;
}

}  // namespace single_elements
