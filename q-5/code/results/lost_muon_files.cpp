// "lost_muons.dat" (one line a muon lost in the ring) and "rfquad.dat"
// (the RF-quadrupole modulation of the run).

#include "q-5/code/results/lost_muon_files.hpp"

#include <cmath>
#include <string>

#include "kesp/modules/coord_mod.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

namespace q5 {

namespace {

struct lost_file_state {
  bool first_call = true;
  int lun = 0;
};
lost_file_state lost;

int open_result(std::string_view routine, std::string_view name, record_io::file_position position) {
  record_io::open_options o;
  o.position = position;
  return open_result_file(routine, name, o);
}

}  // namespace

void reset_lost_muons_file() {
  if (lost.lun != 0) record_io::close_unit(lost.lun);
  lost = lost_file_state{};
}

namespace {

// The column names, the file made (or begun anew) at the run's first call.
void write_lost_header() {
  if (lost.first_call) {
    lost.first_call = false;
    lost.lun = open_result("write_lost_muons", "lost_muons.dat", record_io::file_position::rewind);
  } else if (lost.lun == 0) {
    lost.lun = open_result("write_lost_muons", "lost_muons.dat", record_io::file_position::append);
  }
  if (lost.lun == 0) return;
  // The radius's name is wider than a number: its column is 16 wide.
  static const std::string head =
      header_line({{"muon", 10}, {"s", 13}, {"x", 12}, {"xp", 12}, {"y", 12}, {"yp", 12}, {"z", 12}, {"pz", 12},
                   {"element", 17}, {"turn", 11}, {"(x**2+y**2)**.5", 17}, {"time", 12}, {"state", 21}});
  record_io::write_record(lost.lun, head);
}

}  // namespace

void start_lost_muons_pass() { write_lost_header(); }

void write_lost_muons(int ix_muon, double s, const kesp::coord_struct& orbit, std::string_view ele_name, int turn) {
  if (lost.first_call) {
    write_lost_header();
    if (lost.lun == 0) return;
  }
  if (ix_muon < 0) {
    if (lost.lun != 0) record_io::close_unit(lost.lun);
    lost.lun = 0;
    return;
  }
  // A loss after the file was closed is added to it rather than written to
  // a closed unit.
  if (lost.lun == 0) {
    lost.lun = open_result("write_lost_muons", "lost_muons.dat", record_io::file_position::append);
    if (lost.lun == 0) return;
  }
  const auto& v = orbit.vec;
  // The element's name whole, in 16 columns at least.
  const std::string name = whole_name(ele_name, 16);
  const std::string state = whole_name(state_word(kesp::coord_state_name(orbit.state)), 12);
  static const record_io::compiled_format line("(i10, 1x, 7es12.4, 1x, a, 1x, i10, 1x, es16.4, es12.4, 1x, a20)");
  const record_io::item items[] = {ix_muon, s, v[0], v[1], v[2], v[3], v[4], v[5], std::string_view(name), turn,
                                   std::sqrt(v[0] * v[0] + v[2] * v[2]), orbit.t, std::string_view(state)};
  static constexpr std::string_view names[] = {"muon", "s", "x", "xp", "y", "yp", "z", "pz", "element", "turn",
                                               "(x**2+y**2)**.5", "time"};
  write_items(lost.lun, line, items, names);
}

void write_rfquad() {
  const rf_quad_struct& rf = rf_quad[1];
  const record_io::compiled_format settings("(3(a, es12.4))");
  const record_io::item h[] = {" horizontal  amp = ", rf.amp_h, " freq = ", rf.freq_h, " phase = ", rf.phi_h};
  const record_io::item v[] = {" vertical  amp = ", rf.amp_v, " freq = ", rf.freq_v, " phase = ", rf.phi_v};
  for (const auto& r : settings.records(h)) record_io::write_record(record_io::stdout_unit, r);
  for (const auto& r : settings.records(v)) record_io::write_record(record_io::stdout_unit, r);

  const int lun = open_result("write_rfquad", "rfquad.dat", record_io::file_position::rewind);
  if (lun == 0) return;
  record_io::write_record(lun, record_io::format_line("(4a12)", {"time", "x", "y", "sum"}));
  const record_io::compiled_format row("(4es12.4)");
  // t is accumulated step by step, so the table ends where the sum of the
  // steps reaches 25 us (2500 lines).
  for (double t = 0; t < 2.5e-5; t += 1e-8) {
    const double x = rf.amp_h * std::sin(rf.freq_h * t + rf.phi_h);
    const double y = rf.amp_v * std::sin(rf.freq_v * t + rf.phi_v);
    static constexpr std::string_view names[] = {"time", "x", "y", "sum"};
    // Adding 0 makes a zero amplitude's -0 (a negative sine) read 0.
    write_items(lun, row, {t, x + 0.0, y + 0.0, x + y + 0.0}, names);
  }
  record_io::close_unit(lun);
}

}  // namespace q5
