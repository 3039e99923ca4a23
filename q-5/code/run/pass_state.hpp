#pragma once
// What the driver holds beside the run record while a pass runs: the
// running pass and its value, the muons at the ring elements, the time-bin
// histogram and the saved steps of a decay element.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/track_records.hpp"
#include "q-5/code/ring/field_integral_tracking.hpp"
#include "q-5/code/record/run_record.hpp"

namespace q5 {

// One muon at one ring element: what the per-element moments read of it
// (half the size of a whole muon record).
struct muon_ele_struct {
  kesp::coord_struct coord;
  bool dead = false;
};
// [j][i]: ring element j (0..last tracked), muon i (0..NMUONS); empty when
// SAVE_ELEMENT_BY_ELEMENT_INFO is off. Kept here in place of
// `run_struct::muons_ele`, which the driver leaves empty.
using muon_ele_table = std::vector<std::vector<muon_ele_struct>>;

// State of the driver beside the run record: the spin written in the
// single-particle lines, the scan offset of the pass, the time-bin
// histogram, the saved steps of a decay element and the ring length.
struct run_driver_state {
  std::array<double, 3> q{};
  double d = 0;            // scan offset: the pass value minus VPARAM_MIN
  double value = 0;        // the running pass's value
  long long pass = 0;      // the running pass, 1 for the first
  double ring_length = 0;  // C
  int ix_fork = -1;        // fork element of branch 0
  sim_utils::bounded_array<double> bins;
  int nn = 0;
  kesp::track_struct track;
  std::vector<betacrosse_sum_struct> sumbetacrosse;  // filled by the field-integrating tracker
  muon_ele_table muons_ele;                          // allocated at every pass
};
inline run_driver_state run_driver_com;

// Back to the start state (tests).
void reset_run_driver_state();

// Unit of the scan-trace lines: never opened, so they collect in its default
// file "fort.54" in the working directory over the whole run.
inline constexpr int scan_trace_unit = 54;

// Where a fault of the running pass is named: the scan pass and its value in
// a scan, else the item's line of "input.dat".
std::string pass_item_where(const run_struct& run, std::string_view item);

}  // namespace q5
