#pragma once
// The run configuration: the group `INPUT` of "input.dat", bound by one table
// to the main program's items (`run_input_struct`) and to the shared settings
// of q5_settings.hpp; its copy and its echo "input_data.dat" in the run
// directory, its echo on standard output, the copies and switches the main
// program keeps right after the read, and where an item of it is named.
//
// A bad configuration is never run: a missing file, an unknown item, a bad
// value, index or component, or a missing item that has no default is
// reported as "input.dat, line N: NAME: ..." at fatal level, then the error
// stop; with stop_on_error off the reader returns false.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_record.hpp"
#include "record_io/name_groups.hpp"

namespace q5 {

// Name of the configuration file, in the working directory and as its copy.
inline constexpr std::string_view input_file_name = "input.dat";
// Name of the echo in the run directory.
inline constexpr std::string_view input_data_file_name = "input_data.dat";

// Default names of the field-error expansion files.
inline constexpr std::string_view default_azimuthal_exp_z = "BzFourier20170628_LogID983.dat";
inline constexpr std::string_view default_azimuthal_exp_r = "BrFourier2016.dat";

// The items the configuration stores into shared settings (`parameters_kesp`
// and `quad_scrape_parameters`), gathered in one record so that a group can
// be bound to a private copy of them (the plot label file re-reads the
// configuration without touching the shared settings).
struct run_shared_items {
  double inflector_field = 0;
  int kickerplates = 1;
  int kickercircuit = 1;
  std::string kickerpulsefile;  // 25
  int kickerfieldtype = 1;
  std::array<double, 5> kicker_tstart{};  // 1..4
  int quadplates = 317;
  int quadcircuit = 1;
  int quadfieldtype = 1;
  quad_params_struct quad_params{};
  double inflector_width = 0.009f;
  std::array<rf_quad_struct, 5> rf_quad{};  // 1..4
  bool scraping_on = false;
  double init_quad_focus = 0;
  double init_quad_steer = 0;
  double quad_ramp_start_time = 0;
  double quad_ramp_end_time = 0;
  double b_radial = 0;
  friend bool operator==(const run_shared_items&, const run_shared_items&) = default;
};

// The current shared settings, and storing a record of them back.
run_shared_items current_shared_items();
void store_shared_items(const run_shared_items& s);

// The run-time defaults the main program gives before the read: dtrise,
// dtfall, the amplitudes of `rf_quad` and `delta_b` to 0, scraping and the
// tracker's verbose switch off, the quadrupole indices marked not given
// (field -99, plate 0).
void set_run_time_defaults(run_input_struct& in, run_shared_items& s);

// The table of the group `INPUT`: its 78 items in the order of the group,
// bound to `in` and `s`. The table refers to both; keep them alive while it
// is used.
record_io::name_group input_group(run_input_struct& in, run_shared_items& s);

// Upper-case names of the items that have no default; a configuration must
// give each of them.
const std::vector<std::string_view>& required_input_items();

// Reads the group `INPUT` of `file` into `in` and the shared settings (the
// run-time defaults first), writes the group as read to standard output
// (only when the read met no fault and cut no text) and prints "ios=" with
// the read status. False, after the fatal message, when
// the file is missing, the read fails, or an item without default is
// missing.
bool read_input_dat(run_input_struct& in, const std::filesystem::path& file = std::filesystem::path(input_file_name));

// Copy of `file` into the run directory (`result_file_path("input.dat")`),
// byte for byte: every line whole, at its own length. False, after the fatal
// message naming the path and the reason, when `file` cannot be opened or
// read to its end, or the copy cannot be written.
bool copy_input_dat(const std::filesystem::path& file = std::filesystem::path(input_file_name));

// Copies kept right after the read and the switches set then: `quad_params_0`,
// `run.kicker_params_0`, `run.rf_quad_0` (after which every RF-quadrupole
// amplitude is 0), `tilt`, `kesp_com.spin_tracking_on` (set when
// SPIN_TRACKING_ON, else left as it is), `field_file` 1 and 2.
void keep_configuration_copies(run_struct& run);

// The group with its current values, as records ("&INPUT" ... "/"), and the
// same written to standard output.
std::vector<std::string> input_group_records(const run_input_struct& in);
void write_input_group_stdout(const run_input_struct& in);

// Writes "input_data.dat" in the run directory with the current values.
// False, after the fatal message naming the path, when it cannot be written.
bool write_input_data(const run_input_struct& in);

// With ERROR_FIELDS: an empty AZIMUTHAL_EXP_Z / AZIMUTHAL_EXP_R gets its
// default name. Without, nothing changes.
void apply_field_error_file_defaults(run_input_struct& in);

// ------------------------------------------------- where an item is named

// The designators given in the group `INPUT` of `text` ("TWISS%BETAX",
// "KICK(2:4)": upper case, without blanks), each with the line on which its
// name stands, in order, as read_input_dat's reader finds them (up to the
// first fault, when there is one).
std::vector<std::pair<std::string, long>> input_designators(std::string_view text);

// The configuration file read_input_dat read last.
inline std::filesystem::path last_input_file{std::string(input_file_name)};

// "input.dat, line N: ITEM: " for the item written `item` ("NMUONS",
// "TWISS%BETAX", "KICK(3)"), N being the line of the configuration last read
// by read_input_dat where the item, what holds it or a part of it is last
// given. An item not given there (a sibling given does not count) reads
// "input.dat, line G: ITEM (not given in &INPUT): ", G the group's line.
std::string input_item_where(std::string_view item);

// Whether the configuration last read gives the item, what holds it or a
// part of it (with a value or not).
bool input_item_given(std::string_view item);

// "input.dat, line N: VPARAM_MIN: scan pass P (VPARAM_ID = I, value V): ITEM: "
// (VPARAM_MAX from pass 2 on): where a fault of pass `pass` is named.
std::string scan_pass_where(int pass, int vparam_id, double value, std::string_view item);

}  // namespace q5
