#pragma once
// The parameter scan of a run: one table, indexed by VPARAM_ID, of what a
// pass sets and does, and the plan of the passes and their values. Read by
// the start-up checks, the lattice checks, the announcement and the pass
// loop alike, so that they count the same passes.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "q-5/code/record/run_config.hpp"
#include "q-5/code/record/run_record.hpp"

namespace q5 {

// How a pass sets one scanned item from its value v and the item as read x0.
enum class scan_rule {
  replace,       // v
  scale,         // v x0
  scale_setting  // v x0, but a quadrupole setting not given (-99) stays so
};

// One item a pass sets: NAME(k)MEMBER for k in first..last (both 0: no
// index), reached by `at` in the configuration and the shared settings.
struct scan_item {
  std::string_view name;
  int first = 0;
  int last = 0;
  std::string_view member;
  scan_rule rule = scan_rule::replace;
  double& (*at)(run_input_struct&, run_shared_items&, int k) = nullptr;
};

// One row of the scan table, indexed by VPARAM_ID (1..19): everything a pass
// of that scan sets and does. Nothing else switches on VPARAM_ID.
struct vparam_entry {
  std::string_view label;  // padded to 20 characters when written
  int column = 0;          // column of the scanned value in the summary file
  std::span<const scan_item> items;
  bool sets_up_inflector = false;  // the inflector (injection line) is set up again
  bool quad_scan = false;          // the quadrupoles and the ring's optics are made again
};
inline constexpr int n_vparam = 19;

// The row of VPARAM_ID `id`; row 0 (and any id outside 1..19) sets nothing,
// with a blank label and column 0.
const vparam_entry& vparam_of(int id);

// "NAME(k)MEMBER" of item `item` at index k.
std::string scan_item_name(const scan_item& item, int k);

// The passes of a run, the one account of how many there are and of the
// value of each, which the start-up checks, the lattice check, the
// announcement and the pass loop all read. None when VPARAM_MAX <
// VPARAM_MIN (or LOOP with a DELTA_VPARAM not above 0, refused at start-up);
// one without LOOP or with VPARAM_ID below 1; else one for each whole number
// of steps from VPARAM_MIN up to VPARAM_MAX. The three are taken as the
// shortest decimals that read back as them (the values as typed) and counted
// in exact decimal arithmetic (in 64 bits of mantissa when their places lie
// too far apart), so a VPARAM_MAX a whole number of steps away is reached
// whatever the rounding of its reading, and is then the last pass's value.
__extension__ typedef __int128 scan_int;
struct scan_plan {
  long double count = 0;     // passes (infinite when the quotient is)
  bool exact = true;         // count known to the pass (else only about)
  bool reaches_max = false;  // the last pass is at VPARAM_MAX
  // The decimals in whole numbers of 10^digits_e when they fit (in_digits),
  // else in long double.
  bool in_digits = false;
  scan_int digits_min = 0, digits_step = 0;
  int digits_e = 0;
  long double min = 0, step = 0;
  double vparam_min = 0, vparam_max = 0;
  // Pass i (0 first): VPARAM_MIN, the nearest double to the decimal
  // VPARAM_MIN + i DELTA_VPARAM, or VPARAM_MAX for a last pass that reaches it.
  double value(long long i) const;
};
scan_plan plan_scan(const run_input_struct& in);

// plan_scan(in).count, and the value of every pass in order.
double scan_pass_count(const run_input_struct& in);
std::vector<double> scan_values(const run_input_struct& in);

// Sets the items of VPARAM_ID of `in` and `s` as a pass with value v does,
// each by its rule from its value as read in `in0`, `s0`; nothing for an id
// outside 1..19.
void set_scanned_items(run_input_struct& in, run_shared_items& s, const run_input_struct& in0,
                       const run_shared_items& s0, double v);

// The configuration of the pass with value v: `in` and `s` as the run has
// them, the pass's items set from the values as read.
void pass_settings(const run_struct& run, double v, run_input_struct& in, run_shared_items& s);

}  // namespace q5
