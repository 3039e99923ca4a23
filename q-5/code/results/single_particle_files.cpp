// Turn-by-turn and element-by-element files of a single muon, its field
// integrals per turn, and the betatron and spin tunes at the last turn.

#include "q-5/code/results/single_particle_files.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "numerical/nr_view.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/math/naff_mod.hpp"

namespace q5 {

namespace {

using cplx = std::complex<double>;
using record_io::item;

// The quantities of the lines, as their files' heads name them.
constexpr std::string_view tune_names[] = {"frequency", "A_real", "A_img"};
constexpr std::string_view frequency_names[] = {"", "fft turns", "", "cyclotron frequency"};
constexpr std::string_view tbt_names[] = {"turn", "x", "xp", "y", "yp", "z", "pz", "t",
                                          "polarization x", "polarization y", "polarization z", "Period",
                                          "beta*c*Delta t"};
constexpr std::string_view by_element_names[] = {"turn", "Element", "x", "xp", "y", "yp", "z", "pz", "t", "s",
                                                 "s total", "state", "polarization x", "polarization y",
                                                 "polarization z"};

constexpr int n_lines = 10;  // spectral lines of each analysis

// Formatting storage reused from call to call, so that a line per element
// does not allocate once warm.
struct line_scratch {
  std::string name16;
};
line_scratch scratch;


// Frequencies and amplitudes of one analysis, strongest line first.
struct tune_result {
  std::array<double, n_lines> freq{};
  std::array<cplx, n_lines> amp{};
};

tune_result analyse(std::vector<cplx>& samples, int n, double f_cyc) {
  tune_result r;
  std::array<double, n_lines> tune{};
  sim_utils::naff(numerical::zvec(samples.data() + 1, n), numerical::rvec(tune.data(), n_lines),
                  numerical::zvec(r.amp.data(), n_lines));
  for (int i = 0; i < n_lines; ++i) r.freq[static_cast<std::size_t>(i)] = tune[static_cast<std::size_t>(i)] * f_cyc;
  return r;
}

void write_lines(int lun, const tune_result& r) {
  static const record_io::compiled_format f("(3es16.8)");
  for (int i = 0; i < n_lines; ++i) {
    const auto k = static_cast<std::size_t>(i);
    write_items(lun, f, {r.freq[k], r.amp[k].real(), r.amp[k].imag()}, tune_names);
  }
}

// Title and ten lines on standard output, then title, column names and the
// same lines to the file.
void report_plane(int lun, std::string_view title, std::string_view freq_name, const tune_result& r) {
  static const record_io::compiled_format fa("(a)");
  static const record_io::compiled_format fnames("(3a16)");
  // A first name wider than its column ("betatron_tune*f_cyc") is written
  // whole rather than cut, the others following in their columns of 16.
  static const record_io::compiled_format fnames_wide("(a, 2a16)");
  write_items(record_io::stdout_unit, fa, {title});
  write_lines(record_io::stdout_unit, r);
  write_items(lun, fa, {title});
  write_items(lun, freq_name.size() > 16 ? fnames_wide : fnames, {freq_name, "A_real", "A_img"});
  write_lines(lun, r);
}

void frequency_lines(int lun, int n, double f_cyc) {
  static const record_io::compiled_format ffile("(a, 1x, i10, a, 1x, es16.8)");
  static const record_io::compiled_format fout("(a, 16es12.4)");
  write_items(lun, ffile, {" fft turns = ", n, " cyclotron frequency = ", f_cyc}, frequency_names);
  write_items(record_io::stdout_unit, fout, {" cyclotron frequency = ", f_cyc});
}

// Largest power of two not above m (m >= 1).
int fft_length(int m) {
  int n = 1;
  while (n <= m / 2) n *= 2;
  return n;
}

void write_tunes(single_particle_state& st, int nturns) {
  const int n = fft_length(nturns);
  const double f_cyc = st.f_cyc;

  // About a displaced orbit the constant term would otherwise be the
  // strongest horizontal line.
  cplx mean = 0;
  for (int k = 1; k <= n; ++k) mean += st.horizontal[static_cast<std::size_t>(k)];
  mean /= static_cast<double>(n);
  for (int k = 1; k <= n; ++k) st.horizontal[static_cast<std::size_t>(k)] -= mean;

  int lun = open_result_file("write_single_particle_tbt", "betatron_tunes.dat");
  const tune_result x = analyse(st.horizontal, n, f_cyc);
  frequency_lines(lun, n, f_cyc);
  report_plane(lun, "x-plane", "betatron_tune*f_cyc", x);
  const tune_result y = analyse(st.vertical, n, f_cyc);
  report_plane(lun, "y-plane", "betatron_tune*f_cyc", y);
  if (lun != 0) record_io::close_unit(lun);

  lun = open_result_file("write_single_particle_tbt", "spin_tunes.dat");
  const tune_result zx = analyse(st.spin_zx, n, f_cyc);
  frequency_lines(lun, n, f_cyc);
  report_plane(lun, "z-x plane", "spin_tune*f_cyc", zx);
  report_plane(lun, "x-y plane", "spin_tune*f_cyc", analyse(st.spin_xy, n, f_cyc));
  report_plane(lun, "y-z plane", "spin_tune*f_cyc", analyse(st.spin_yz, n, f_cyc));
  if (lun != 0) record_io::close_unit(lun);
}

}  // namespace

void reset_single_particle_files() {
  single_particle_state& st = single_particle_com;
  for (int lun : {st.lun_tbt, st.lun_ele, st.lun_betacrosse})
    if (lun != 0) record_io::close_unit(lun);
  st = single_particle_state{};
}

void write_single_particle_tbt(int turn, const muon_array& muons, const std::array<double, 3>& spin, int nturns) {
  single_particle_state& st = single_particle_com;
  static const std::string head =
      header_line({{"turn", 10}, {"x", 15}, {"xp", 14}, {"y", 14}, {"yp", 14}, {"z", 14}, {"pz", 14}, {"t", 14},
                   {"Pol_x", 12}, {"Pol_y", 12}, {"Pol_z", 12}, {"Period", 16}, {"beta*c*Delta_t", 16}});
  // A later pass begins with turn 0 under a header of its own.
  if (st.tbt_init && turn == 0 && st.lun_tbt != 0) record_io::write_record(st.lun_tbt, head);
  if (!st.tbt_init) {
    st.tbt_init = true;
    st.lun_tbt = open_result_file("write_single_particle_tbt", "single_particle_tbt.dat");
    if (st.lun_tbt != 0) record_io::write_record(st.lun_tbt, head);
    st.nturns = std::max(nturns, 1);
    const auto size = static_cast<std::size_t>(st.nturns) + 1;
    st.t_turn.assign(size + 1, 0.0);
    for (auto* v : {&st.horizontal, &st.vertical, &st.spin_zx, &st.spin_xy, &st.spin_yz}) v->assign(size, cplx{});
  }
  // The arrays hold the first call's turns only.
  if (turn < 1 || turn > st.nturns) return;

  const kesp::coord_struct& c = muons(1).coord;
  const auto k = static_cast<std::size_t>(turn);
  st.t_turn[k + 1] = c.t;
  const double period = st.t_turn[k + 1] - st.t_turn[k];
  static const record_io::compiled_format f("(i10, 1x, 7es14.6, 3es12.4, 2es16.8)");
  write_items(st.lun_tbt, f,
              {turn, c.vec[0], c.vec[1], c.vec[2], c.vec[3], c.vec[4], c.vec[5], c.t, spin[0], spin[1], spin[2],
               period, sim_utils::c_light * c.beta * period},
              tbt_names);

  st.horizontal[k] = cplx(c.vec[0], c.vec[1]);
  st.vertical[k] = cplx(c.vec[2], c.vec[3]);
  st.spin_zx[k] = cplx(spin[2], spin[0]);
  st.spin_xy[k] = cplx(spin[0], spin[1]);
  st.spin_yz[k] = cplx(spin[1], spin[2]);

  // T(1) is at [2].
  st.f_cyc = turn > 1 ? (turn - 1) / (st.t_turn[k + 1] - st.t_turn[2]) : 0.0;

  if (turn == nturns) write_tunes(st, nturns);
}

void write_single_particle_by_element(int turn, const kesp::ele_struct& ele, const kesp::coord_struct& orbit,
                                      double s_frac, double turns, const std::array<double, 3>& spin) {
  single_particle_state& st = single_particle_com;
  if (!st.ele_init) {
    st.ele_init = true;
    st.lun_ele = open_result_file("write_single_particle_by_element", "single_particle_by_element.dat");
    static const std::string head =
        header_line({{"turn", 10}, {"Element", 17}, {"x", 15}, {"xp", 14}, {"y", 14}, {"yp", 14}, {"z", 14},
                     {"pz", 14}, {"t", 14}, {"s", 14}, {"s_total", 14}, {"state", 10}, {"Pol_x", 13},
                     {"Pol_y", 12}, {"Pol_z", 12}});
    if (st.lun_ele != 0) record_io::write_record(st.lun_ele, head);
  }
  static const record_io::compiled_format f("(i10, 1x, a, 1x, 9es14.6, i10, 1x, 3es12.4)");
  write_items(st.lun_ele, f,
              {turn, name16(ele.name, scratch.name16), orbit.vec[0], orbit.vec[1], orbit.vec[2], orbit.vec[3],
               orbit.vec[4], orbit.vec[5], orbit.t, s_frac, turns, orbit.state, spin[0], spin[1], spin[2]},
              by_element_names);
}

namespace {

const std::string& betacrosse_head() {
  static const std::string head = header_line(
      {{"turn", 10},       {"x", 13},          {"xp", 12},         {"y", 12},          {"yp", 12},
       {"z", 12},          {"pz", 12},         {"t", 12},          {"BCrossE_x", 12},  {"BCrossE_y", 12},
       {"BCrossE_s", 12},  {"sum_time", 12},   {"BetaDotB_x", 12}, {"BetaDotB_y", 12}, {"BetaDotB_s", 12},
       {"path", 12},       {"path_x", 12},     {"B_field_x", 12},  {"B_field_y", 12},  {"B_field_s", 12},
       {"BCrossB_x", 12},  {"BCrossB_y", 12},  {"BCrossB_s", 12}});
  return head;
}

// Made with its header at the run's first call.
void make_betacrosse_turn_file() {
  single_particle_state& st = single_particle_com;
  if (st.betacrosse_init) return;
  st.betacrosse_init = true;
  st.lun_betacrosse = open_result_file("write_betacrosse_turn", "BetaCrossE_turn.dat");
  if (st.lun_betacrosse != 0) record_io::write_record(st.lun_betacrosse, betacrosse_head());
}

}  // namespace

void start_betacrosse_turn_file() {
  single_particle_state& st = single_particle_com;
  if (!st.betacrosse_init) {
    make_betacrosse_turn_file();
  } else if (st.lun_betacrosse != 0) {
    record_io::write_record(st.lun_betacrosse, betacrosse_head());
  }
}

void write_betacrosse_turn(int turn, const kesp::coord_struct& orbit, const betacrosse_sum_struct& /*sums*/,
                           const muon_struct& muon) {
  single_particle_state& st = single_particle_com;
  make_betacrosse_turn_file();
  static const record_io::compiled_format f(
      "(i10, 1x, 7es12.4, 4es12.4, 3es12.4, 2es12.4, 3es12.4, 3es12.4)");
  const auto& m = muon;
  write_items(st.lun_betacrosse, f,
              {turn, orbit.vec[0], orbit.vec[1], orbit.vec[2], orbit.vec[3], orbit.vec[4], orbit.vec[5], orbit.t,
               m.beta_cross_e[0], m.beta_cross_e[1], m.beta_cross_e[2], m.beta_cross_e_time, m.beta_dot_b[0],
               m.beta_dot_b[1], m.beta_dot_b[2], m.path_sum, m.path_x_sum, m.b_field[0], m.b_field[1], m.b_field[2],
               m.beta_cross_b[0], m.beta_cross_b[1], m.beta_cross_b[2]});
}

}  // namespace q5
