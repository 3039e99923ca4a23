// A sweep run by hand, kept out of the tests: the kinds and combinations the
// every-kind sweep leaves out, forward and reversed, tracked forwards and
// backwards, a mu+ and a mu-, at 0, 3 and 30 mm and pz -1e-3, 0, 1e-3, orbit
// and spin, by every method valid_tracking_method accepts, against
// runge_kutta at 1e-14 (the standard where runge_kutta does not take the
// kind). Each method is also tracked on a twin at half the steps, and the
// matrix of every matrix method against the Jacobian of its own tracking.
// It prints one line per element, orientation, direction, species and
// method: the worst miss over the starts against the Richardson estimate of
// the method's step error, largest ratio first. SWEEP_SET=edges takes the
// edge set below instead; UnitSpins (with SWEEP_ONLY) starts each method from
// the three unit spins, since a turn about the one start spin hides. Build
// and run:
//   cmake --build build --target more_kinds_sweep
//   build/tests/kesp/more_kinds_sweep > sweep.txt

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

struct sweep_ele {
  const char* name;
  const char* text;
};

// SWEEP_SET=edges: misaligned and reversed elements at the edges of their
// strengths and lengths, zero-length kinds, patches and floor shifts.
bool edges_set() { return std::getenv("SWEEP_SET") && std::string(std::getenv("SWEEP_SET")) == "edges"; }

const std::vector<sweep_ele>& edge_elements() {
  static const std::vector<sweep_ele> v = {
      {"QK5", "quadrupole, l = 0.3, k1 = 5, tilt = 0.3, x_offset = 5e-4, y_pitch = 2e-4"},
      {"QK5R", "quadrupole, l = 0.3, k1 = -5, tilt = -0.2, y_offset = -4e-4, x_pitch = -1e-4, fringe_type = full"},
      {"QSH", "quadrupole, l = 0.01, k1 = 5, x_offset = 2e-4, tilt = 0.4"},
      {"QLG", "quadrupole, l = 5, k1 = 0.3, y_offset = 1e-4, x_pitch = 5e-5, tilt = 0.1"},
      {"QA", "quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, x_pitch = 2e-3"},
      {"QB", "quadrupole, l = 0.5, k1 = 0.2, hkick = 1e-4"},
      {"SX100", "sextupole, l = 0.3, k2 = 100, tilt = 0.1, y_offset = 2e-4, x_pitch = 1e-4"},
      {"SXSH", "sextupole, l = 0.01, k2 = 100, x_offset = -3e-4"},
      {"OCT", "octupole, l = 0.3, k3 = 1000, tilt = 0.2, x_offset = 5e-4, y_pitch = 1e-4"},
      {"SOL5", "solenoid, l = 1, ks = 0.4845, x_offset = 5e-4, y_pitch = 1e-4, tilt = 0.3"},
      {"SOL5F", "solenoid, l = 0.5, ks = -0.4845, fringe_type = full, y_offset = 3e-4, x_pitch = -1e-4"},
      {"SOLL", "solenoid, l = 5, ks = 0.2, x_offset = 2e-4, tilt = 0.1"},
      {"SQ5", "sol_quad, l = 0.5, ks = 0.4845, k1 = 5, tilt = 0.2, x_offset = 3e-4, y_pitch = 1e-4"},
      {"SEP1M", "elseparator, l = 1, hkick = 3.2317e-4, vkick = 1e-4, tilt = 0.3, x_offset = 5e-4, y_pitch = 1e-4"},
      {"SEPSH", "elseparator, l = 0.01, vkick = 3.2e-6, x_offset = -2e-4"},
      {"QE1M", "quadrupole, l = 0.5, k1 = 0.2, b1_elec = 1e8, tilt = 0.2, x_offset = 3e-4, y_pitch = 1e-4"},
      {"BLG", "sbend, l = 5, angle = 0.2, e1 = 0.05, e2 = 0.03, fint = 0.5, hgap = 0.02, ref_tilt = 0.1, "
              "x_offset = 3e-4, y_pitch = 1e-4, roll = 0.01"},
      {"BSH", "sbend, l = 0.01, angle = 1e-3, e1 = 0.02, fint = 0.5, hgap = 0.02, x_offset = -2e-4, y_pitch = 5e-5"},
      {"BK5", "sbend, l = 0.5, angle = 0.05, k1 = 5, fringe_type = none, y_offset = 2e-4, x_pitch = 1e-4"},
      {"HK", "hkicker, l = 0.3, kick = 1e-3, tilt = 0.2, x_offset = 5e-4, y_pitch = 1e-4"},
      {"VK0", "vkicker, kick = -1e-3, tilt = 0.2, x_offset = 5e-4, y_offset = -3e-4"},
      {"K0", "kicker, hkick = 1e-3, vkick = -5e-4, tilt = 0.3, x_offset = 5e-4, y_offset = 2e-4"},
      {"MP0", "multipole, k0l = 1e-3, t0 = 0.2, k1l = 0.05, k2l = 3, x_offset = 2e-4, y_offset = -1e-4, tilt = 0.3"},
      {"AB0", "ab_multipole, a0 = 1e-4, b1 = 0.05, a2 = 0.3, b3 = 40, tilt = 0.1, x_offset = -3e-4, y_offset = 1e-4"},
      {"MK", "marker, x_offset = 1e-3, y_offset = -5e-4, tilt = 0.2"},
      {"RFO", "rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, x_offset = 1e-3, y_pitch = 1e-4, tilt = 0.2"},
      {"RFA", "rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8"},
      {"RFP", "rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, y_pitch = 1e-4"},
      {"RFX", "rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, x_offset = 1e-3"},
      {"WT", "wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model, tilt = 0.2, x_offset = 3e-4, "
             "y_pitch = 1e-4"},
      {"WH", "wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = helical_model"},
      {"WHO", "wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = helical_model, x_offset = 3e-4, tilt = 0.2"},
      {"PF", "patch, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, x_pitch = 2e-4, y_pitch = -1e-4, tilt = 0.1"},
      {"PT", "patch, x_offset = 1e-3, x_pitch = 0.02, y_pitch = 0.01, tilt = 0.3, t_offset = 1e-11"},
      {"FS", "floor_shift, x_offset = 1e-3, x_pitch = 2e-4, tilt = 0.1, z_offset = 0.1"},
      {"LCV", "lcavity, l = 0.5, gradient = 2e6, rf_frequency = 5e8, x_offset = 5e-4, y_pitch = 1e-4, tilt = 0.2"},
  };
  return v;
}

const std::vector<sweep_ele>& elements() {
  if (edges_set()) return edge_elements();
  static const std::vector<sweep_ele> v = [] {
    std::vector<sweep_ele> r = {
        {"OCT", "octupole, l = 0.3, k3 = 20, tilt = 0.2, x_offset = 5e-4, y_pitch = 1e-4"},
        {"OCE", "octupole, l = 0.3, k3 = 20, b3_elec = 1e9, b1_elec = 2e6, tilt = 0.3"},
        {"MPT", "multipole, k1l = 0.05, t1 = 0.1, k2l = 0.3, k3l = 5, tilt = 0.2, x_offset = 2e-4"},
        {"ABE", "ab_multipole, b1 = 0.05, a2 = 0.3, b3 = 4, tilt = 0.1, x_offset = -3e-4"},
        {"SEPT", "elseparator, l = 1, hkick = 1e-3, vkick = -5e-4, tilt = 0.3, x_offset = 5e-4"},
        {"TY", "taylor, l = 0.5, {1: 1e-4 | }, {1: 1 | 1}, {1: 0.5 | 2}, {1: 2 | 11}, {2: 1 | 2}, {2: -0.3 | 1}, "
               "{3: 1 | 3}, {3: 0.4 | 4}, {4: 1 | 4}, {4: 5 | 33}, {5: 1 | 5}, {6: 1 | 6}"},
        {"MT", "match, l = 1, beta_a0 = 2, beta_b0 = 3, beta_a1 = 4, beta_b1 = 5, alpha_a0 = -0.2, alpha_a1 = 0.5, "
               "alpha_b1 = -0.3, dphi_a = 0.3, dphi_b = 0.4, x1 = 1e-4, py1 = -2e-5"},
        {"MKO", "marker, x_offset = 1e-3, y_offset = -5e-4, tilt = 0.2, x_pitch = 1e-4"},
        {"INSO", "instrument, l = 0.2, x_offset = 1e-3, y_offset = -5e-4, tilt = 0.2, y_pitch = 1e-4"},
        {"KT", "kicker, l = 0.3, hkick = 1e-3, vkick = -5e-4, tilt = 0.3, y_offset = 4e-4"},
        {"QFM", "quadrupole, l = 0.3, b1_gradient = 5.16, field_master = T, b1 = 0.01, tilt = 0.1"},
        {"SADS", "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, b2 = 0.5, a1 = 0.02"},
        {"SADQ", "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, b2 = 0.5"},
        {"SADW", "sad_mult, l = 0.5, ks = 0.3, a1 = 0.02, b2 = 0.5"},
        {"SADV", "sad_mult, l = 0.5, a1 = 0.02, b2 = 0.5"},
        {"SADX", "sad_mult, l = 0.5, b1 = 0.05, b2 = 0.5, fringe_type = none"},
        {"SXB", "sextupole, l = 0.5, k2 = 2, b1 = 0.05, scale_multipoles = F"},
        {"SADXE", "sad_mult, l = 0.5, b1 = 0.05, b2 = 0.5, fringe_type = none, eps_step_scale = 0.01"},
        {"SADK", "sad_mult, l = 0.5, ks = 0.3, b2 = 0.5"},
        {"SADN", "sad_mult, l = 0.5, b2 = 0.5"},
        {"SADA", "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, a1 = 0.02"},
        {"SADB", "sad_mult, l = 0.5, bs_field = 3, b1 = 0.05, b3 = 5"},
        {"ACK", "ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}"},
        {"ACKL", "ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}, tracking_method = linear"},
        {"RFV", "rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 5e8, phi0 = 0.1"},
        {"QREF", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = none"},
        {"SEPM", "elseparator, l = 1, hkick = 1e-3, vkick = -5e-4"},
        {"WU", "undulator, l = 1.8, b_max = 0.8, n_pole = 9, field_calc = planar_model"},
        {"BX0", "sbend, l = 1.46, angle = 0.205, fint = 0, fintx = 0.5, hgapx = 0.02, fringe_type = full"},
    };
    static const char* faces[] = {"BASIC_BEND", "LINEAR_EDGE", "HARD_EDGE_ONLY", "SOFT_EDGE_ONLY", "SAD_FULL", "FULL"};
    static std::vector<std::string> names, texts;
    names.reserve(6);
    texts.reserve(6);
    for (const char* f : faces) {
      names.push_back(std::string("BX_") + f);
      texts.push_back(std::string("sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, fintx = 0.2, "
                                  "hgap = 0.02, hgapx = 0.035, fringe_type = ") +
                      f);
    }
    for (std::size_t i = 0; i < names.size(); ++i) r.push_back({names[i].c_str(), texts[i].c_str()});
    r.push_back({"LCV", "lcavity, l = 0.5, gradient = 2e7, rf_frequency = 5e8"});
    return r;
  }();
  return v;
}

bool has_length(const sweep_ele& s) { return std::string(s.text).find("l = ") != std::string::npos; }

std::string lattice_text() {
  std::string text = "P0: patch, x_offset = 1e-3, x_pitch = 2e-4, tilt = 0.1, z_offset = 2e-3\n"
                     "PM: patch, x_offset = 1e-3, x_pitch = 2e-4, tilt = 0.1, z_offset = 2e-3\n";
  std::string line = "P0", back;
  for (const sweep_ele& s : elements()) {
    if (std::string(s.name) == "LCV") continue;
    text += std::string(s.name) + ": " + s.text + "\n";
    line += std::string(",\n  ") + s.name;
    back += std::string(",\n  --") + s.name;
    if (has_length(s)) {
      text += std::string(s.name) + "_2: " + s.name + "\n";
      line += std::string(",\n  ") + s.name + "_2";
      back += std::string(",\n  --") + s.name + "_2";
    }
  }
  // The lcavity last: its gain moves the reference of what follows.
  const auto lcv = std::find_if(elements().begin(), elements().end(),
                                [](const sweep_ele& s) { return std::string(s.name) == "LCV"; });
  text += std::string("LCV: ") + lcv->text + "\nLCV_2: LCV\n";
  return text + "MID: marker\nL: line = (" + line + ",\n  PM, MID" + back + ", LCV, LCV_2, --LCV, --LCV_2)\nuse, L\n";
}

std::string current_case;
void say_where() { std::fprintf(stderr, "STOPPED IN: %s\n", current_case.c_str()); }

class MoreKindsSweep : public single_elements::spinning_twins<MoreKindsSweep> {
 public:
  static inline const std::string lattice_text = ::lattice_text();
  static constexpr const char* folder = "more_kinds_sweep";

 protected:
  // e by method from its entrance (dir 1) or its exit (dir -1).
  static coord_struct run(ele_struct& e, int method, const std::array<double, 6>& vec, int sp, int dir,
                          bool refined = false, const std::array<double, 3>& spin = kind_sweep::spin0) {
    const double rel = kesp_com.rel_tol_adaptive_tracking, abs = kesp_com.abs_tol_adaptive_tracking;
    if (refined) {
      kesp_com.rel_tol_adaptive_tracking = 1e-14;
      kesp_com.abs_tol_adaptive_tracking = 1e-16;
    }
    const int own = e.tracking_method;
    // The matrix made by the element's own method: made by tracking with
    // linear itself it would stay as it was.
    if (method == linear) {
      coord_struct c0;
      init_coord(c0, std::array<double, 6>{}, &e, upstream_end, sp);
      if (own == linear) e.tracking_method = kesp_standard;
      make_mat6(e, param(), &c0);
    }
    e.tracking_method = method;
    e.spin_tracking_method = tracking;
    coord_struct start, end;
    init_coord(start, vec, &e, dir > 0 ? upstream_end : downstream_end, sp, dir);
    start.spin = spin;
    track1(start, e, param(), end);
    e.tracking_method = own;
    kesp_com.rel_tol_adaptive_tracking = rel;
    kesp_com.abs_tol_adaptive_tracking = abs;
    return end;
  }
};

std::vector<std::array<double, 6>> sweep_starts() {
  std::vector<std::array<double, 6>> v;
  if (edges_set()) {
    for (double a : {0.0, 1e-3, 3e-3})
      for (double pz : {-5e-3, 0.0, 5e-3}) v.push_back({a, a / 10, 0.7 * a, -a / 20, a / 5, pz});
    return v;
  }
  for (double a : {0.0, 3e-3, 3e-2})
    for (double pz : {-1e-3, 0.0, 1e-3}) v.push_back({a, a / 10, 0.7 * a, -a / 20, a / 5, pz});
  return v;
}

struct row {
  double ratio;
  std::string text;
};

TEST_F(MoreKindsSweep, Sweep) {
  sim_utils::err_exit_hook = say_where;
  std::vector<row> rows;
  std::vector<std::string> lost;
  long tracks = 0;
  const char* only = std::getenv("SWEEP_ONLY");
  for (const sweep_ele& s : elements()) {
    if (only && std::string(only) != s.name) continue;
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(s.name, orient);
      ele_struct& half = has_length(s) ? ele_of(std::string(s.name) + "_2", orient) : e;
      for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
        for (int dir : {1, -1}) {
          const bool rk_ok = valid_tracking_method(e, sp, runge_kutta);
          const int ref_method = rk_ok ? runge_kutta : kesp_standard;
          for (const kind_sweep::method_name& m : kind_sweep::methods) {
            if (!valid_tracking_method(e, sp, m.method)) continue;
            // taylor stops the run on a cavity sent back (lattice.md).
            if (dir < 0 && m.method == taylor && (e.key == lcavity || e.key == rfcavity)) continue;
            // Per amplitude: the worst orbit and spin misses, and the step
            // estimate at the worst.
            std::array<double, 3> orbit{}, spin{}, orbit_step{}, spin_step{};
            std::array<int, 3> orbit_i{}, spin_i{};
            int ia = 0;
            for (const std::array<double, 6>& vec : sweep_starts()) {
              const int k = vec[0] == 0 ? 0 : vec[0] < (edges_set() ? 2e-3 : 1e-2) ? 1 : 2;
              ++ia;
              char where[200];
              std::snprintf(where, sizeof where, "%s%s %s dir %d by %s at %g pz %g", orient < 0 ? "--" : "", s.name,
                            sp == sim_utils::muon ? "mu-" : "mu+", dir, m.name, vec[0], vec[5]);
              current_case = where;
              const coord_struct ref = run(e, ref_method, vec, sp, dir, true);
              const coord_struct a = run(e, m.method, vec, sp, dir), b = run(half, m.method, vec, sp, dir);
              tracks += 3;
              if (ref.state != alive || a.state != alive || b.state != alive) {
                lost.push_back(std::string(where) + " states " + std::to_string(ref.state) + " " +
                               std::to_string(a.state) + " " + std::to_string(b.state));
                continue;
              }
              std::array<double, 9> va{}, vb{}, vr{};
              for (int i = 0; i < 6; ++i) va[i] = a.vec[i], vb[i] = b.vec[i], vr[i] = ref.vec[i];
              for (int i = 0; i < 3; ++i) va[6 + i] = a.spin[i], vb[6 + i] = b.spin[i], vr[6 + i] = ref.spin[i];
              const std::array<double, 9> rb = step_error::richardson_bound(va, vb);
              for (int i = 0; i < 9; ++i) {
                const double d = std::abs(va[i] - vr[i]);
                if (i < 6 && d > orbit[k]) orbit[k] = d, orbit_step[k] = rb[i], orbit_i[k] = i;
                if (i >= 6 && d > spin[k]) spin[k] = d, spin_step[k] = rb[i], spin_i[k] = i - 6;
              }
            }
            char buf[400];
            std::snprintf(buf, sizeof buf,
                          "%-28s %s dir %2d %-27s ref %-3s | orbit %.1e %.1e(%d;%.0e) %.1e(%d;%.0e) | spin %.1e "
                          "%.1e(%d;%.0e) %.1e(%d;%.0e)",
                          (std::string(orient < 0 ? "--" : "") + s.name).c_str(), sp == sim_utils::muon ? "mu-" : "mu+",
                          dir, m.name, ref_method == runge_kutta ? "rk" : "std", orbit[0], orbit[1], orbit_i[1],
                          orbit_step[1], orbit[2], orbit_i[2], orbit_step[2], spin[0], spin[1], spin_i[1],
                          spin_step[1], spin[2], spin_i[2], spin_step[2]);
            rows.push_back({std::max(orbit[1] / 1e-9, spin[1] / 1e-8), buf});
          }
        }
      }
    }
  }
  // The matrices: each matrix method against the Jacobian of its own
  // tracking, central differences at two steps.
  for (const sweep_ele& s : elements()) {
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(s.name, orient);
      for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
        for (int mm : {kesp_standard, symp_lie_vok, taylor, mad, symp_map, linear}) {
          if (!valid_mat6_calc_method(e, sp, mm)) continue;
          const int tm = mm;
          if (!valid_tracking_method(e, sp, tm)) continue;
          if (tm == linear) continue;
          for (const std::array<double, 6>& v0 : {std::array<double, 6>{}, sweep_starts()[4]}) {
            char where[200];
            std::snprintf(where, sizeof where, "matrix %s%s %s by %s at %g", orient < 0 ? "--" : "", s.name,
                          sp == sim_utils::muon ? "mu-" : "mu+", tracking_method_name[mm].data(), v0[0]);
            current_case = where;
            const int own = e.mat6_calc_method;
            e.mat6_calc_method = mm;
            e.tracking_method = tm;
            coord_struct c0;
            init_coord(c0, v0, &e, upstream_end, sp);
            make_mat6(e, param(), &c0);
            e.mat6_calc_method = own;
            double worst = 0, worst_h = 0;
            int wi = 0, wj = 0;
            for (int j = 0; j < 6; ++j) {
              std::array<double, 6> col{}, col2{};
              for (double h : {1e-6, 5e-7}) {
                std::array<double, 6> p = v0, q = v0;
                p[j] += h;
                q[j] -= h;
                const coord_struct cp = run(e, tm, p, sp, 1), cq = run(e, tm, q, sp, 1);
                for (int i = 0; i < 6; ++i) (h == 1e-6 ? col : col2)[i] = (cp.vec[i] - cq.vec[i]) / (2 * h);
              }
              for (int i = 0; i < 6; ++i) {
                const double d = std::abs(e.mat6[i][j] - col2[i]), dh = std::abs(col[i] - col2[i]);
                if (d - 4 * dh > worst) worst = d - 4 * dh, worst_h = dh, wi = i, wj = j;
              }
            }
            e.tracking_method = kesp_standard;
            char buf[300];
            std::snprintf(buf, sizeof buf, "%8.2e %s: M%d%d off by (beyond 4x the differences' spread %.1e)",
                          worst * 1e6, where, wi + 1, wj + 1, worst_h);
            rows.push_back({worst * 1e6, buf});
          }
        }
      }
    }
  }
  // A patch at the beginning of the line is the same patch in the middle.
  for (const kind_sweep::method_name& m : kind_sweep::methods) {
    ele_struct& p0 = ele("P0");
    ele_struct& pm = ele("PM");
    if (!valid_tracking_method(p0, species(), m.method)) continue;
    for (const std::array<double, 6>& vec : sweep_starts()) {
      const coord_struct a = run(p0, m.method, vec, species(), 1), b = run(pm, m.method, vec, species(), 1);
      double d = 0;
      for (int i = 0; i < 6; ++i) d = std::max(d, std::abs(a.vec[i] - b.vec[i]));
      for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(a.spin[i] - b.spin[i]));
      if (d > 1e-15 || a.state != b.state)
        std::printf("FIRST PATCH by %s at %g pz %g: %.2e off the middle one\n", m.name, vec[0], vec[5], d);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const row& x, const row& y) { return x.ratio > y.ratio; });
  for (const row& r : rows) std::printf("%s\n", r.text.c_str());
  for (const std::string& l : lost) std::printf("LOST %s\n", l.c_str());
  std::printf("%ld tracks\n", tracks);
}

}  // namespace

namespace {
// Out and back: each method from the entrance, then from the exit with the
// transverse momenta reversed, the charge flipped and the direction -1.
TEST_F(MoreKindsSweep, RoundTrips) {
  const char* only = std::getenv("SWEEP_ONLY");
  for (const sweep_ele& s : elements()) {
    if (only && std::string(only) != s.name) continue;
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(s.name, orient);
      for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
        for (const kind_sweep::method_name& m : kind_sweep::methods) {
          if (!valid_tracking_method(e, sp, m.method)) continue;
          double worst = 0, worst_s = 0;
          for (const std::array<double, 6>& vec : sweep_starts()) {
            if (vec[0] > 1e-2) continue;
            const coord_struct out = run(e, m.method, vec, sp, 1);
            coord_struct rev = out;
            rev.vec[1] = -rev.vec[1];
            rev.vec[3] = -rev.vec[3];
            rev.direction = -1;
            // Time reversal flips the charge in a magnet, not in an electric field.
            if (retraced_backwards(e)) rev.species = sim_utils::antiparticle[sp];
            const int own = e.tracking_method;
            e.tracking_method = m.method;
            coord_struct back;
            track1(rev, e, param(), back);
            e.tracking_method = own;
            const std::array<double, 6> want = {vec[0], -vec[1], vec[2], -vec[3], 0, vec[5]};
            for (int i = 0; i < 6; ++i)
              if (i != 4) worst = std::max(worst, std::abs(back.vec[i] - want[i]));
            for (int i = 0; i < 3; ++i) worst_s = std::max(worst_s, std::abs(back.spin[i] - kind_sweep::spin0[i]));
          }
          std::printf("%s%s %s %s: orbit %.1e spin %.1e\n", orient < 0 ? "--" : "", s.name,
                      sp == sim_utils::muon ? "mu-" : "mu+", m.name, worst, worst_s);
        }
      }
    }
  }
}
}  // namespace

namespace {
// One element, one start: each method's end printed, forwards and backwards.
TEST_F(MoreKindsSweep, Probe) {
  const char* only = std::getenv("SWEEP_ONLY");
  if (!only) return;
  const int orient = std::getenv("SWEEP_REV") ? -1 : 1;
  const int sp = std::getenv("SWEEP_MUM") && *std::getenv("SWEEP_MUM") ? sim_utils::muon : sim_utils::antimuon;
  const double a = std::getenv("SWEEP_A") ? std::atof(std::getenv("SWEEP_A")) : 0;
  const double pz = std::getenv("SWEEP_PZ") ? std::atof(std::getenv("SWEEP_PZ")) : 0;
  ele_struct& e = ele_of(only, orient);
  const std::array<double, 6> vec = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
  std::printf("own tracking %d matrix %d num_steps %g ds_step %g\n", e.tracking_method, e.mat6_calc_method, e.value[num_steps], e.value[ds_step]);
  {
    coord_struct start, end;
    init_coord(start, vec, &e, upstream_end, sp);
    track1(start, e, param(), end);
    std::printf("own method:");
    for (double v : end.vec) std::printf(" %+.12e", v);
    std::printf("\n");
  }
  for (int dir : {1, -1}) {
    for (const kind_sweep::method_name& m : kind_sweep::methods) {
      if (!valid_tracking_method(e, sp, m.method)) continue;
      const coord_struct c = run(e, m.method, vec, sp, dir, m.method == runge_kutta);
      std::printf("dir %2d %-28s", dir, m.name);
      for (double v : c.vec) std::printf(" %+.12e", v);
      std::printf(" |");
      for (double v : c.spin) std::printf(" %+.9f", v);
      std::printf(" state %d\n", c.state);
    }
  }
}
}  // namespace

namespace {

// The reference checked apart: GSL's rk8pd of the Lorentz force and BMT in
// the element's straight frame, the field written out here (a hard-edged
// quadrupole B = g (y, x, 0)), against runge_kutta at 1e-14; and at the
// magic momentum in a separator's uniform field the spin follows the
// momentum (BMT: the spin turns against the velocity by (a - 1 / (gamma^2 -
// 1)) times the bend, nil there).
struct lorentz_system {
  double g;       // [T/m]
  double charge;  // +1 or -1
  double m;       // [eV]
  double an;      // anomalous moment
};

int lorentz_rhs(double, const double y[], double f[], void* params) {
  const auto& p = *static_cast<lorentz_system*>(params);
  constexpr double c = 299792458.0;
  // y = (x, y, Px, Py, Ps [eV], Sx, Sy, Ss)
  const double px = y[2], py = y[3], ps = y[4];
  const double e_tot = std::sqrt(px * px + py * py + ps * ps + p.m * p.m);
  const double bx = p.g * y[1], by = p.g * y[0], bs = 0;
  const double betx = px / e_tot, bety = py / e_tot, bets = ps / e_tot;
  f[0] = betx / bets;
  f[1] = bety / bets;
  // dP/ds = q c (beta x B) / beta_s
  f[2] = p.charge * c * (bety * bs - bets * by) / bets;
  f[3] = p.charge * c * (bets * bx - betx * bs) / bets;
  f[4] = p.charge * c * (betx * by - bety * bx) / bets;
  const double gam = e_tot / p.m;
  const double bdotb = betx * bx + bety * by + bets * bs;
  const double k = -p.charge * c * c / (p.m * gam);
  const double w[3] = {k * ((1 + p.an * gam) * bx - p.an * gam * gam / (gam + 1) * bdotb * betx),
                       k * ((1 + p.an * gam) * by - p.an * gam * gam / (gam + 1) * bdotb * bety),
                       k * ((1 + p.an * gam) * bs - p.an * gam * gam / (gam + 1) * bdotb * bets)};
  const double dt_ds = 1 / (bets * c);
  f[5] = (w[1] * y[7] - w[2] * y[6]) * dt_ds;
  f[6] = (w[2] * y[5] - w[0] * y[7]) * dt_ds;
  f[7] = (w[0] * y[6] - w[1] * y[5]) * dt_ds;
  return GSL_SUCCESS;
}

TEST_F(MoreKindsSweep, ReferenceAgainstGslAndTheMagicMomentum) {
  constexpr double c = 299792458.0;
  ele_struct& q = ele("QREF");
  const double p0 = q.value[p0c], k1v = q.value[k1], len = q.value[l];
  for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
    lorentz_system sys{k1v * p0 / c, static_cast<double>(sim_utils::charge_of(sp)), sim_utils::mass_of(sp),
                       sim_utils::anomalous_moment_of(sp)};
    for (const std::array<double, 6>& vec : sweep_starts()) {
      if (vec[0] > 1e-2) continue;
      const double p = p0 * (1 + vec[5]);
      const double ps = std::sqrt(p * p - std::pow(vec[1] * p0, 2) - std::pow(vec[3] * p0, 2));
      double y[8] = {vec[0], vec[2], vec[1] * p0, vec[3] * p0, ps, kind_sweep::spin0[0], kind_sweep::spin0[1],
                     kind_sweep::spin0[2]};
      gsl_odeiv2_system s{lorentz_rhs, nullptr, 8, &sys};
      gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&s, gsl_odeiv2_step_rk8pd, 1e-4, 1e-15, 1e-15);
      double s0 = 0;
      gsl_odeiv2_driver_apply(d, &s0, len, y);
      gsl_odeiv2_driver_free(d);
      const coord_struct r = run(q, runge_kutta, vec, sp, 1, true);
      const std::array<double, 5> want = {y[0], y[2] / p0, y[1], y[3] / p0, 0};
      const std::array<double, 5> got = {r.vec[0], r.vec[1], r.vec[2], r.vec[3], 0};
      double d_orbit = 0, d_spin = 0;
      for (int i = 0; i < 4; ++i) d_orbit = std::max(d_orbit, std::abs(got[i] - want[i]));
      for (int i = 0; i < 3; ++i) d_spin = std::max(d_spin, std::abs(r.spin[i] - y[5 + i]));
      std::printf("GSL QREF %s at %g pz %g: runge_kutta orbit %.1e spin %.1e off\n",
                  sp == sim_utils::muon ? "mu-" : "mu+", vec[0], vec[5], d_orbit, d_spin);
    }
  }
  // The separator at the magic momentum: the spin along the velocity stays
  // along it, by every method, both charges, forward and reversed, both
  // directions.
  for (const char* name : {"SEPT", "SEPM"}) {
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(name, orient);
      for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
        for (int dir : {1, -1}) {
          for (const kind_sweep::method_name& m : kind_sweep::methods) {
            if (!valid_tracking_method(e, sp, m.method)) continue;
            double worst = 0;
            for (const std::array<double, 6>& vec0 : sweep_starts()) {
              std::array<double, 6> vec = vec0;
              vec[5] = 0;
              const auto unit_v = [](const std::array<double, 6>& v) {
                const double ps = std::sqrt(1 - v[1] * v[1] - v[3] * v[3]);
                return std::array<double, 3>{v[1], v[3], ps};
              };
              const std::array<double, 3> s_in = unit_v(vec);
              const int own = e.tracking_method;
              if (m.method == linear) {
                coord_struct c0;
                init_coord(c0, std::array<double, 6>{}, &e, upstream_end, sp);
                make_mat6(e, param(), &c0);
              }
              e.tracking_method = m.method;
              e.spin_tracking_method = tracking;
              coord_struct start, end;
              init_coord(start, vec, &e, dir > 0 ? upstream_end : downstream_end, sp, dir);
              start.spin = s_in;
              // Backwards the velocity is (px, py, -ps).
              if (dir < 0) start.spin = {s_in[0], s_in[1], -s_in[2]};
              track1(start, e, param(), end);
              e.tracking_method = own;
              std::array<double, 3> s_out = unit_v(end.vec);
              if (dir < 0) s_out = {s_out[0], s_out[1], -s_out[2]};
              // The spin's and the velocity's frames: px over 1 + pz.
              for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(end.spin[i] - s_out[i]));
            }
            std::printf("MAGIC %s%s %s dir %d by %s: spin off the velocity %.1e\n", orient < 0 ? "--" : "", name,
                        sp == sim_utils::muon ? "mu-" : "mu+", dir, m.name, worst);
          }
        }
      }
    }
  }
}

}  // namespace

namespace {
// Each method's spin from the three unit spins against runge_kutta refined:
// a turn about the one start spin the sweeps use would hide from them.
TEST_F(MoreKindsSweep, UnitSpins) {
  const char* only = std::getenv("SWEEP_ONLY");
  if (!only) return;
  const int sp = std::getenv("SWEEP_MUM") && *std::getenv("SWEEP_MUM") ? sim_utils::muon : sim_utils::antimuon;
  const double a = std::getenv("SWEEP_A") ? std::atof(std::getenv("SWEEP_A")) : 3e-3;
  for (int orient : {1, -1}) {
    ele_struct& e = ele_of(only, orient);
    for (int dir : {1, -1}) {
      const std::array<double, 6> vec = {a, a / 10, 0.7 * a, -a / 20, a / 5, 0};
      for (const kind_sweep::method_name& m : kind_sweep::methods) {
        if (!valid_tracking_method(e, sp, m.method)) continue;
        double worst = 0;
        bool lost = false;
        for (int k = 0; k < 3; ++k) {
          const std::array<double, 3> unit = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
          const coord_struct r = run(e, runge_kutta, vec, sp, dir, true, unit), g = run(e, m.method, vec, sp, dir, false, unit);
          if (std::getenv("SWEEP_VERBOSE"))
            std::printf("  %s dir %d unit %d: rk %+.12f %+.12f %+.12f | %+.12f %+.12f %+.12f\n", m.name, dir, k,
                        r.spin[0], r.spin[1], r.spin[2], g.spin[0], g.spin[1], g.spin[2]);
          if (r.state != alive || g.state != alive) lost = true;
          for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(r.spin[i] - g.spin[i]));
        }
        if (lost) {
          std::printf("UNIT %s%s dir %d %-28s lost\n", orient < 0 ? "--" : "", only, dir, m.name);
          continue;
        }
        std::printf("UNIT %s%s dir %d %-28s spin %.1e\n", orient < 0 ? "--" : "", only, dir, m.name, worst);
      }
    }
  }
}
}  // namespace
