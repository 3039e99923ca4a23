// A sweep run by hand, kept out of the tests: starts far off the axis, with
// transverse momenta near or beyond the total, energies from none to large,
// and NaN or infinite coordinates, through each kind, forward and reversed,
// run forward and backward, whole, as a half and a third of it and as a super
// slave, and guns, by every method valid_tracking_method accepts (a slice by
// the method a run gives it). Each element and method runs in a child
// process, so that a stop of the program is seen and named with its last
// message; a child that runs past its time is a hang. It prints one line per
// start that stops, hangs, or comes out alive, or lost from a finite start,
// with a coordinate, spin or time that is not finite (a mu+; SWEEP_MUM=1 for
// a mu-), and each track that takes more than a second of CPU. Build and run:
//   cmake --build build --target far_off_sweep
//   build/tests/kesp/far_off_sweep > sweep.txt
// SWEEP_ONLY=NAME for one element, SWEEP_FORM=0..3 for one form (whole,
// half, third, super slave).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kesp/code/element_slice.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// An element of the sweep: its name and its text in the lattice.
struct sweep_ele { const char* name, *text; };

const std::vector<sweep_ele>& elements() {
  static const std::vector<sweep_ele> v = {
      {"D", "drift, l = 0.5"},
      {"PA", "patch, x_offset = 1e-3, x_pitch = 2e-4, tilt = 0.1, z_offset = 2e-3"},
      {"MKR", "marker"},
      {"MON", "monitor, l = 0.2, x_offset = 1e-3"},
      {"INS", "instrument, l = 0.2"},
      {"RC", "rcollimator, l = 0.2"},
      {"EC", "ecollimator, l = 0.2"},
      {"PIPE1", "pipe, l = 0.5"},
      {"BN", "sbend, l = 1.46, angle = 0.205, fringe_type = none, roll = 0.01"},
      {"BB", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02"},
      {"BL", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, fint = 0.5, hgap = 0.02, fringe_type = linear_edge"},
      {"BS", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, fint = 0.5, hgap = 0.02, fringe_type = soft_edge_only"},
      {"BH", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, fint = 0.5, hgap = 0.02, fringe_type = hard_edge_only"},
      {"BSAD", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, fint = 0.5, hgap = 0.02, fringe_type = sad_full"},
      {"BF", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, fint = 0.5, hgap = 0.02, fringe_type = full"},
      {"BK1", "sbend, l = 1.46, angle = 0.205, k1 = 0.05, fringe_type = none"},
      {"BK1E", "sbend, l = 1.46, angle = 0.205, k1 = 0.3, exact_multipoles = horizontally_pure"},
      {"BK2", "sbend, l = 1.46, angle = 0.205, k2 = 2, fringe_type = none"},
      {"BG", "sbend, l = 1.46, angle = 0.205, g_err = 0.0014"},
      {"RB", "rbend, l = 1.2, angle = 0.15, e1 = 0.04, fint = 0.4, hgap = 0.025"},
      {"Q", "quadrupole, l = 0.3, k1 = 0.5, tilt = 0.2"},
      {"QH", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = hard_edge_only"},
      {"QS", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = soft_edge_only"},
      {"QF", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = full"},
      {"QE", "quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8"},
      {"SX", "sextupole, l = 0.3, k2 = 5"},
      {"OC", "octupole, l = 0.3, k3 = 20"},
      {"MP", "multipole, k0l = 1e-3, t0 = 0.2, k1l = 0.05, k2l = 0.3"},
      {"AB", "ab_multipole, a0 = 1e-4, b1 = 0.05, a2 = 0.3"},
      {"SAD", "sad_mult, l = 0.3, b1 = 0.15"},
      {"SADS", "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, b2 = 0.5, a1 = 0.02"},
      {"SOL", "solenoid, l = 1, ks = 0.2"},
      {"SOLF", "solenoid, l = 1, ks = 0.2, fringe_type = full"},
      {"SQ", "sol_quad, l = 0.5, ks = 0.2, k1 = 0.3"},
      {"SQF", "sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, fringe_type = full"},
      {"HK", "hkicker, l = 0.3, kick = 1e-3"},
      {"K", "kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4"},
      {"K0", "kicker, hkick = 1e-3, vkick = -5e-4"},
      {"ACK", "ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}"},
      {"SEP", "elseparator, l = 1, hkick = 1e-3, vkick = 2e-4"},
      {"SEPE", "elseparator, l = 1, hkick = 1e-3, a1_elec = 4e6"},
      {"RF", "rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8"},
      {"LC", "lcavity, l = 0.5, gradient = 2e6, rf_frequency = 5e8"},
      {"W", "wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model"},
      {"WH", "wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = helical_model"},
      {"MT", "match, l = 1, beta_a0 = 2, beta_b0 = 3, beta_a1 = 4, beta_b1 = 5"},
      {"TY", "taylor, l = 0.5, {1: 1 | 1}, {2: 1 | 2}, {3: 1 | 3}, {4: 1 | 4}, {5: 1 | 5}, {6: 1 | 6}"},
      {"EMC", "em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 1, harmonic = 0, dz = 0.25, "
              "b_coef_re = (0.2, 0.1)}"},
      {"EMC0", "em_field, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 0, harmonic = 0, dz = 0.25, "
               "b_coef_im = (0.5, 0.2)}"},
      {"EMK", "em_field, l = 1, field_calc = fieldmap, cartesian_map = {field_type = magnetic, "
              "term = {0.25, 0, 0.5, 0.5, 0, 0, 0, y}}"},
      {"QMAP", "quadrupole, l = 0.5, field_calc = fieldmap, cylindrical_map = {m = 2, harmonic = 0, dz = 0.25, "
               "b_coef_re = (0.2, 0.1)}"},
  };
  return v;
}

// Kinds a marker cannot be superposed on, or that have no length to cut.
bool hosts_a_marker(const std::string& text) {
  for (const char* k : {"patch", "marker", "multipole", "kicker, h", "taylor", "match"})
    if (text.rfind(k, 0) == 0) return false;
  return text.find("l = ") != std::string::npos;
}

// Each element forward and reversed, and a copy of each with length forward
// (S_) and reversed (R_), a marker superposed in each copy off its middle.
std::string lattice_text(const std::vector<sweep_ele>& list) {
  std::string text, line, back, hosts;
  for (const sweep_ele& s : list) {
    text += std::string(s.name) + ": " + s.text + "\n";
    line += std::string(line.empty() ? "" : ",\n  ") + s.name;
    back += std::string(",\n  --") + s.name;
    if (!hosts_a_marker(s.text)) continue;
    const std::string n = s.name;
    text += "S_" + n + ": " + n + "\nR_" + n + ": " + n + "\n";
    text += "MS_" + n + ": marker, superimpose, ref = S_" + n + ", offset = 0.03\n";
    text += "MR_" + n + ": marker, superimpose, ref = R_" + n + ", offset = 0.03\n";
    hosts += ",\n  S_" + n + ", DH, --R_" + n + ", DH";
  }
  return text + "MID: marker\nDH: drift, l = 0.1\nL: line = (" + line + ",\n  MID" + back + hosts +
         ")\nuse, L\n";
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const std::vector<std::array<double, 6>>& far_starts() {
  static const std::vector<std::array<double, 6>> v = {
      {0.5, 0.99, 0, 0, 0, 0},       {0.05, 0.5, 0.03, -0.4, 0, 0},  {2, 0.1, 1.5, -0.1, 0, 0},
      {0.1, 1.2, 0, 0, 0, 0},        {0, 0.7, 0, 0.7, 0, 0},         {0.01, 0.01, 0.01, 0, 0, -0.999},
      {0.01, 0.02, 0, 0, 0, -0.999}, {0.2, 0.3, 0.1, 0.2, 0.1, 100}, {30, 0, 0, 0, 0, 0},
      {1e-3, 0, 0, 0, 0, -0.9999999}, {nan, 0, 0, 0, 0, 0},          {0, inf, 0, 0, 0, 0},
      {0, 0, 0, 0, nan, 0},          {0, 0, 0, 0, 0, nan},           {0, 1.5, 0, 1.5, 0, 1e3},
      {0, 0, 0, 0, 0, -1},           {1e-3, 0, 2e-3, 0, 0, -1},      {0.5, 0, 0, 0, 0, -1},
      {1e-3, 0, 0, 0, 0, -0.9999},   {0, 1e-5, 0, 0, 0, -0.9999},    {0, 1 - 1e-12, 0, 0, 0, 0},
      {0, 0, 0, -1 + 1e-9, 0, 0},    {0, 1e10, 0, 0, 0, 0},          {0, 0, 0, 0, 0, -1.5},
      {0, 0, 0, 0, 0, -1 + 1e-15},   {1e-3, 0, 0, 0, 0.2, -1 + 1e-12}, {0, 1e-20, 0, 0, 0, -1},
      {1e-3, 0, 1e-4, 0, 0, -1 + 1e-9}, {0, 1e-12, 0, 0, 0, -1 + 1e-10}, {1e-6, 0, 0, 0, 0, -1 + 1e-6},
  };
  return v;
}

// The first super slave of the element of that name.
ele_struct* super_slave_of(lat_struct& lat, const std::string& host) {
  branch_struct& b = lat.branch[0];
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    ele_struct& e = b.ele[i];
    if (e.slave_status != super_slave) continue;
    for (int j = 1; j <= e.n_lord; ++j)
      if (pointer_to_lord(e, j)->name == host) return &e;
  }
  return nullptr;
}

class FarOffSweep : public single_elements::fixture<FarOffSweep> {
 public:
  static inline const std::string lattice_text = ::lattice_text(elements());
  static constexpr const char* folder = "far_off_sweep";
  static lat_struct& lat() { return *lat_; }
  using fixture::ele_of;
  using fixture::param;
};

// A gun, whose particle starts at rest (the lattice's p0c 0), forward or
// reversed, alone or with a marker superposed in it: a gun is the first
// element of its line.
template <bool Reversed, bool Superposed>
class FarOffGunSweep : public single_elements::fixture<FarOffGunSweep<Reversed, Superposed>> {
  using base = single_elements::fixture<FarOffGunSweep<Reversed, Superposed>>;

 public:
  static inline const std::string lattice_text =
      std::string("parameter[p0c] = 0\nGUN: e_gun, l = 0.5, voltage = 1e6\nD: drift, l = 0.1\n") +
      (Superposed ? "S_GUN: GUN\nR_GUN: GUN\nMG: marker, superimpose, ref = " +
                        std::string(Reversed ? "R_GUN" : "S_GUN") + ", offset = 0.03\n"
                  : "") +
      "L: line = (" + (Reversed ? "--" : "") + (Superposed ? (Reversed ? "R_GUN" : "S_GUN") : "GUN") +
      ", D)\nuse, L\n";
  static inline const std::string folder =
      std::string("far_off_gun_") + (Reversed ? "rev" : "fwd") + (Superposed ? "_super" : "");
  static lat_struct& lat() { return *base::lat_; }
  using base::ele_of;
  using base::param;
};

// Tracks starts [from, end) in a child; each start's line is written to fd as
// it ends. Returns the child's exit status (-1: killed by the alarm or a signal).
int run_child(ele_struct& e, int method, int sp, int dir, std::size_t from, int fd, const std::string& out,
              const lat_param_struct& param) {
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    alarm(20);
    e.tracking_method = method;
    e.spin_tracking_method = tracking;
    kesp_com.spin_tracking_on = true;
    // The lattice is read without its matrices; a run has them, about the axis.
    if (method == linear) make_mat6(e, param);
    for (std::size_t k = from; k < far_starts().size(); ++k) {
      coord_struct start, end;
      init_coord(start, far_starts()[k], &e, dir > 0 ? upstream_end : downstream_end, sp, dir);
      start.spin = kind_sweep::spin0;
      bool finite = true;
      const std::clock_t t0 = std::clock();
      track1(start, e, param, end);
      const double cpu = double(std::clock() - t0) / CLOCKS_PER_SEC;
      for (double x : end.vec) finite = finite && std::isfinite(x);
      for (double x : end.spin) finite = finite && std::isfinite(x);
      finite = finite && std::isfinite(end.t) && std::isfinite(end.s);
      char buf[300];
      const int n = std::snprintf(buf, sizeof buf, "%zu %d %d %.3g %.3g %.3g %.3g %.3g %.3g %.3g\n", k, end.state,
                                  finite ? 1 : 0, end.vec[0], end.vec[1], end.vec[2], end.vec[3], end.vec[4],
                                  end.vec[5], cpu);
      if (write(fd, buf, n) != n) _exit(3);
    }
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

std::string last_message(const std::string& out) {
  std::ifstream in(out);
  std::string line, keep;
  while (std::getline(in, line))
    if (line.find("ERR_EXIT") == std::string::npos && line.find("!---") == std::string::npos &&
        line.find_first_not_of(' ') != std::string::npos)
      keep = line;
  return keep;
}

// One case in this process, for a debugger: SWEEP_ONLY=NAME SWEEP_METHOD=name
// SWEEP_START=k (SWEEP_REV for the reversed element, SWEEP_DIR=-1 to run it
// backward, SWEEP_FORM=1 or 2 for its half or third).
TEST_F(FarOffSweep, One) {
  const char* only = std::getenv("SWEEP_ONLY");
  const char* method = std::getenv("SWEEP_METHOD");
  if (!only || !method || !std::getenv("SWEEP_START")) return;
  ele_struct& whole = ele_of(only, std::getenv("SWEEP_REV") ? -1 : 1);
  const int form = std::getenv("SWEEP_FORM") ? std::atoi(std::getenv("SWEEP_FORM")) : 0;
  const int dir = std::getenv("SWEEP_DIR") ? std::atoi(std::getenv("SWEEP_DIR")) : 1;
  ele_struct part;
  ele_struct* ep = &whole;
  if (form == 1 || form == 2) {
    const double len = whole.value[l];
    bool err = true;
    create_element_slice(part, whole, form == 1 ? len / 2 : len / 3, form == 1 ? 0 : len / 3, param(), form == 1,
                         false, err);
    ep = &part;
  }
  ele_struct& e = *ep;
  for (const kind_sweep::method_name& m : kind_sweep::methods)
    if (std::string(m.name) == method) e.tracking_method = m.method;
  e.spin_tracking_method = tracking;
  kesp_com.spin_tracking_on = true;
  if (e.tracking_method == linear) make_mat6(e, param());
  coord_struct start, end;
  init_coord(start, far_starts()[std::atoi(std::getenv("SWEEP_START"))], &e, dir > 0 ? upstream_end : downstream_end,
             std::getenv("SWEEP_MUM") ? sim_utils::muon : sim_utils::antimuon, dir);
  start.spin = kind_sweep::spin0;
  track1(start, e, param(), end);
  std::printf("state %d:", end.state);
  for (double x : end.vec) std::printf(" %.6g", x);
  std::printf("\n");
}

template <class F>
void sweep(const std::vector<sweep_ele>& list, int only_orientation = 0, int form_mask = 15) {
  const char* only = std::getenv("SWEEP_ONLY");
  const std::string out = (test_support::test_temp_dir() / ("far_off_" + std::to_string(getpid()) + ".txt")).string();
  long tracks = 0, bad = 0, slow = 0;
  for (const sweep_ele& s : list) {
    if (only && std::string(only) != s.name) continue;
    for (int orient : {1, -1}) for (int form = 0; form < 4; ++form) for (int dir : {1, -1}) {
      if (const char* f = std::getenv("SWEEP_FORM"); f && std::atoi(f) != form) continue;
      if ((only_orientation != 0 && orient != only_orientation) || !(form_mask >> form & 1)) continue;
      if (form == 3 && !hosts_a_marker(s.text)) continue;
      ele_struct* slave = form == 3 ? super_slave_of(F::lat(), std::string(orient < 0 ? "R_" : "S_") + s.name) : nullptr;
      if (form == 3 && !slave) {
        std::printf("NOSUPER %s\n", s.name);
        continue;
      }
      ele_struct& whole = form == 3 ? *slave : F::ele_of(s.name, orient);
      ele_struct part;
      ele_struct* ep = &whole;
      const double len = whole.value[l];
      if (form == 1 || form == 2) {
        if (len == 0 || whole.key == patch || whole.key == taylor || whole.key == match) continue;
        bool err = true;
        create_element_slice(part, whole, form == 1 ? len / 2 : len / 3, form == 1 ? 0 : len / 3, F::param(),
                             form == 1, false, err);
        if (err) {
          std::printf("NOSLICE %s%s\n", orient < 0 ? "--" : "", s.name);
          continue;
        }
        ep = &part;
      }
      ele_struct& e = *ep;
      const char* form_name[] = {"whole", "half", "third", "super"};
      for (const kind_sweep::method_name& m : kind_sweep::methods) {
        const int sp = std::getenv("SWEEP_MUM") ? sim_utils::muon : sim_utils::antimuon;
        // A slice takes the method a run gives a part of the whole.
        const bool sliced = &e == &part;
        if (!valid_tracking_method(sliced ? whole : e, sp, m.method)) continue;
        const int method = sliced ? part_method(whole, m.method, false) : m.method;
        if (sliced && method != m.method) continue;  // met as that method's own
        std::size_t from = 0;
        while (from < far_starts().size()) {
          int fds[2];
          if (pipe(fds) != 0) std::abort();
          std::fflush(stdout);
          const int status = run_child(e, method, sp, dir, from, fds[1], out, F::param());
          close(fds[1]);
          std::string got;
          char buf[4096];
          for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
          close(fds[0]);
          std::istringstream lines(got);
          std::string l;
          while (std::getline(lines, l)) {
            std::istringstream w(l);
            std::size_t k;
            int state, finite;
            w >> k >> state >> finite;
            // The line's last number, read past the coordinates that may not parse.
            const double cpu = std::strtod(l.c_str() + l.rfind(' ') + 1, nullptr);
            ++tracks;
            from = k + 1;
            bool finite_start = true;
            for (double x : far_starts()[k]) finite_start = finite_start && std::isfinite(x);
            // A lost particle from a finite start is recorded where its numbers last held.
            if ((state == alive || finite_start) && !finite) {
              ++bad;
              std::printf("NONFINITE %s%s %s %s dir %d start %zu: %s\n", orient < 0 ? "--" : "", s.name, form_name[form],
                          m.name, dir, k, l.c_str());
            } else if (cpu > 1) {
              ++slow;
              std::printf("SLOW %s%s %s %s dir %d start %zu: %s\n", orient < 0 ? "--" : "", s.name, form_name[form],
                          m.name, dir, k, l.c_str());
            } else if (std::getenv("SWEEP_ALL")) {
              std::printf("ok %s%s %s %s dir %d start %zu: %s\n", orient < 0 ? "--" : "", s.name, form_name[form], m.name,
                          dir, k, l.c_str());
            }
          }
          if (from < far_starts().size() && status != 0) {
            ++bad;
            ++tracks;
            std::printf("%s %s%s %s %s dir %d start %zu (status %d): %s\n", status == -SIGALRM ? "HANG" : "STOP",
                        orient < 0 ? "--" : "", s.name, form_name[form], m.name, dir, from, status,
                        last_message(out).c_str());
            ++from;
          } else if (status != 0) {
            break;
          }
        }
      }
    }
  }
  std::printf("%ld tracks, %ld bad, %ld slow\n", tracks, bad, slow);
}

TEST_F(FarOffSweep, Sweep) {
  if (!std::getenv("SWEEP_METHOD")) sweep<FarOffSweep>(elements());
}

using GunFwd = FarOffGunSweep<false, false>;
using GunRev = FarOffGunSweep<true, false>;
using GunFwdSuper = FarOffGunSweep<false, true>;
using GunRevSuper = FarOffGunSweep<true, true>;
const std::vector<sweep_ele> gun = {{"GUN", "e_gun, l = 0.5"}};
TEST_F(GunFwd, Sweep) { sweep<GunFwd>(gun, 1, 7); }
TEST_F(GunRev, Sweep) { sweep<GunRev>(gun, -1, 7); }
TEST_F(GunFwdSuper, Sweep) { sweep<GunFwdSuper>(gun, 1, 8); }
TEST_F(GunRevSuper, Sweep) { sweep<GunRevSuper>(gun, -1, 8); }

}  // namespace
