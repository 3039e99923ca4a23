// The run configuration "input.dat": its table, its reading with the checks
// the predecessor lacked, its copy and echoes, and what the main program keeps
// right after the read.

#include "q-5/code/record/run_config.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/input_item_lines.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

using record_io::group_array;
using record_io::group_field;
using record_io::group_field_array;
using record_io::group_field_records;
using record_io::group_record;
using record_io::group_records;
using record_io::group_scalar;

constexpr std::size_t long_text = 120;
constexpr std::size_t short_text = 16;

// Reports a fatal configuration error; false unless the error stop ends the run.
bool config_error(std::string_view routine, const std::vector<std::string>& lines) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::span<const std::string>(lines));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

template <class T, std::size_t N>
std::span<T> from_one(std::array<T, N>& a) {
  return std::span<T>(a).subspan(1);
}

record_io::name_group_item offsets_item(std::string name, initial_offsets_struct& r) {
  return group_record(std::move(name), r,
                      {group_field("X_MEAN", &initial_offsets_struct::x_mean),
                       group_field("Y_MEAN", &initial_offsets_struct::y_mean),
                       group_field("TMEAN", &initial_offsets_struct::tmean),
                       group_field("PXMEAN", &initial_offsets_struct::pxmean),
                       group_field("PYMEAN", &initial_offsets_struct::pymean),
                       group_field("PZMEAN", &initial_offsets_struct::pzmean)});
}

record_io::name_group_item field_file_item(std::string name, field_file_struct& r) {
  return group_record(std::move(name), r,
                      {group_field("NAME", &field_file_struct::name, 100),
                       group_field("GRID_SPACING", &field_file_struct::grid_spacing),
                       group_field("DGDX", &field_file_struct::dgdx), group_field("TYPE", &field_file_struct::type),
                       group_field("FLAG", &field_file_struct::flag)});
}

std::initializer_list<record_io::name_group_field<quad_plate_struct>> plate_fields() {
  static const std::initializer_list<record_io::name_group_field<quad_plate_struct>> f = {
      group_field("INNER", &quad_plate_struct::inner), group_field("BOTTOM", &quad_plate_struct::bottom),
      group_field("OUTER", &quad_plate_struct::outer), group_field("TOP", &quad_plate_struct::top)};
  return f;
}

// Opens `path` for writing on a free unit; 0 after the fatal message.
int open_result_file(std::string_view routine, const std::string& path,
                     record_io::file_status status = record_io::file_status::replace) {
  const int lun = sim_utils::lunget();
  if (lun == 0) return 0;
  if (record_io::open_unit(lun, path,
                           {.status = status, .action = record_io::file_action::write,
                            .result = true}) != 0) {
    config_error(routine, {path + ": cannot be written: " + record_io::last_error()});
    return 0;
  }
  return lun;
}

}  // namespace

run_shared_items current_shared_items() {
  run_shared_items s;
  s.inflector_field = inflector_field;
  s.kickerplates = kickerplates;
  s.kickercircuit = kickercircuit;
  s.kickerpulsefile = kickerpulsefile;
  s.kickerfieldtype = kickerfieldtype;
  s.kicker_tstart = kicker_tstart;
  s.quadplates = quadplates;
  s.quadcircuit = quadcircuit;
  s.quadfieldtype = quadfieldtype;
  s.quad_params = quad_params;
  s.inflector_width = inflector_width;
  s.rf_quad = rf_quad;
  s.scraping_on = scraping_on;
  s.init_quad_focus = init_quad_focus;
  s.init_quad_steer = init_quad_steer;
  s.quad_ramp_start_time = quad_ramp_start_time;
  s.quad_ramp_end_time = quad_ramp_end_time;
  s.b_radial = b_radial;
  return s;
}

void store_shared_items(const run_shared_items& s) {
  inflector_field = s.inflector_field;
  kickerplates = s.kickerplates;
  kickercircuit = s.kickercircuit;
  kickerpulsefile = s.kickerpulsefile;
  kickerfieldtype = s.kickerfieldtype;
  kicker_tstart = s.kicker_tstart;
  quadplates = s.quadplates;
  quadcircuit = s.quadcircuit;
  quadfieldtype = s.quadfieldtype;
  quad_params = s.quad_params;
  inflector_width = s.inflector_width;
  rf_quad = s.rf_quad;
  scraping_on = s.scraping_on;
  init_quad_focus = s.init_quad_focus;
  init_quad_steer = s.init_quad_steer;
  quad_ramp_start_time = s.quad_ramp_start_time;
  quad_ramp_end_time = s.quad_ramp_end_time;
  b_radial = s.b_radial;
}

void set_run_time_defaults(run_input_struct& in, run_shared_items& s) {
  s.scraping_on = false;
  in.kicker_params.dtrise.fill(0);
  in.kicker_params.dtfall.fill(0);
  mark_quad_params_unset(s.quad_params);
  for (auto& q : s.rf_quad) {
    q.amp_h = 0;
    q.amp_v = 0;
  }
  in.delta_b = 0;
  in.betacrosse_verbose = false;
}

record_io::name_group input_group(run_input_struct& in, run_shared_items& s) {
  using kp = kicker_params_struct;
  using qp = quad_params_struct;
  using rq = rf_quad_struct;
  using tw = twiss_input_struct;
  return {
      "INPUT",
      {
          group_scalar("LAT_FILE_NAME", &in.lat_file_name, long_text),
          group_scalar("NMUONS", &in.nmuons),
          group_scalar("NTURNS", &in.nturns),
          group_scalar("CREATE_NEW_DISTRIBUTION", &in.create_new_distribution),
          group_scalar("NEW_FILE", &in.new_file, long_text),
          group_scalar("MUON_FILE", &in.muon_file, long_text),
          group_scalar("TDISTR", &in.tdistr, short_text),
          group_scalar("TLENGTH", &in.tlength),
          group_scalar("TSIGMA", &in.tsigma),
          group_scalar("PZDISTR", &in.pzdistr, short_text),
          group_scalar("PZ", &in.pz),
          group_scalar("PZSIGMA", &in.pzsigma),
          group_scalar("EPSDISTR", &in.epsdistr, short_text),
          group_scalar("EPSX", &in.epsx),
          group_scalar("EPSY", &in.epsy),
          group_record("TWISS", in.twiss,
                       {group_field("BETAX", &tw::betax), group_field("BETAY", &tw::betay),
                        group_field("ALPHAX", &tw::alphax), group_field("ALPHAY", &tw::alphay),
                        group_field("ETAX", &tw::etax), group_field("ETAPX", &tw::etapx),
                        group_field("ETAY", &tw::etay), group_field("ETAPY", &tw::etapy),
                        group_field("PHIX", &tw::phix), group_field("PHIY", &tw::phiy),
                        group_field("GAMMAX", &tw::gammax), group_field("GAMMAY", &tw::gammay)}),
          group_scalar("TWISS_REF", &in.twiss_ref, short_text),
          group_scalar("INF_APERTURE", &in.inf_aperture, short_text),
          group_scalar("INF_END_US", &in.inf_end_us),
          group_scalar("INF_END_DS", &in.inf_end_ds),
          offsets_item("INITIAL_OFFSETS", in.initial_offsets),
          offsets_item("INITIAL_OFFSETS_REF", in.initial_offsets_ref),
          group_scalar("ENERLOSS", &in.enerloss),
          group_scalar("INFLECTOR_ANGLE", &in.inflector_angle),
          group_scalar("INFLECTOR_FIELD", &s.inflector_field),
          offsets_item("INFLECTOR_END_TARGET", in.inflector_end_target),
          group_scalar("RING_THETA", &in.ring_theta),
          group_scalar("KICKERPLATES", &s.kickerplates),
          group_scalar("KICKERCIRCUIT", &s.kickercircuit),
          group_scalar("KICKERPULSEFILE", &s.kickerpulsefile, 25),
          group_scalar("KICKERFIELDTYPE", &s.kickerfieldtype),
          group_record("KICKER_PARAMS", in.kicker_params,
                       {group_field_array("KICKER_FIELD", &kp::kicker_field),
                        group_field_array("KICK_WIDTH", &kp::kick_width), group_field_array("DTRISE", &kp::dtrise),
                        group_field_array("DTFALL", &kp::dtfall)}),
          group_array("KICKER_TSTART", from_one(s.kicker_tstart), 1),
          group_scalar("QUAD_PLATE", &in.quad_plate),
          group_scalar("QUADPLATES", &s.quadplates),
          group_scalar("QUADCIRCUIT", &s.quadcircuit),
          group_scalar("QUADFIELDTYPE", &s.quadfieldtype),
          group_record("QUAD_PARAMS", s.quad_params,
                       {group_field_array("LONG_QUAD_FIELD_INDEX", &qp::long_quad_field_index),
                        group_field_array("SHORT_QUAD_FIELD_INDEX", &qp::short_quad_field_index),
                        group_field_records("SHORT_QUAD_PLATE_INDEX", &qp::short_quad_plate_index, 1, plate_fields()),
                        group_field_records("LONG_QUAD_PLATE_INDEX", &qp::long_quad_plate_index, 1, plate_fields())}),
          group_scalar("TWISS_FILE", &in.twiss_file),
          group_scalar("LOOP", &in.loop),
          group_scalar("VPARAM_MAX", &in.vparam_max),
          group_scalar("VPARAM_ID", &in.vparam_id),
          group_scalar("DELTA_VPARAM", &in.delta_vparam),
          group_scalar("VPARAM_MIN", &in.vparam_min),
          group_scalar("VPARAM_CBO_TURNS", &in.vparam_cbo_turns),
          group_scalar("GNU_INPUT_ONLY", &in.gnu_input_only),
          group_scalar("SPIN_TRACKING_ON", &in.spin_tracking_on),
          group_scalar("MUON_DECAY_ON", &in.muon_decay_on),
          group_scalar("INFLECTOR_WIDTH", &s.inflector_width),
          group_scalar("OPT_INCIDENT", &in.opt_incident),
          group_scalar("INJ_MATRIX_TRACKING", &in.inj_matrix_tracking),
          field_file_item("FRINGE_FILE", in.fringe_file),
          field_file_item("INFLECTOR_FILE", in.inflector_file),
          group_scalar("START_TRACKING_AT_INFLECTOR_EXIT", &in.start_tracking_at_inflector_exit),
          group_scalar("RING_TWISS", &in.ring_twiss, short_text),
          group_scalar("SEED", &in.seed),
          group_scalar("MAKE_MOVIE", &in.make_movie),
          group_scalar("USE_LATTICE_TWISS", &in.use_lattice_twiss),
          group_scalar("WRITE_PHASE_SPACE_FILE", &in.write_phase_space_file),
          group_scalar("SAVE_ELEMENT_BY_ELEMENT_INFO", &in.save_element_by_element_info),
          group_records("RF_QUAD", from_one(s.rf_quad), 1,
                        {group_field("FREQ_H", &rq::freq_h), group_field("FREQ_V", &rq::freq_v),
                         group_field("AMP_H", &rq::amp_h), group_field("AMP_V", &rq::amp_v),
                         group_field("PHI_H", &rq::phi_h), group_field("PHI_V", &rq::phi_v),
                         group_field("T_MAX", &rq::t_max)}),
          group_scalar("TIME_BIN_WIDTH", &in.time_bin_width),
          group_scalar("SCRAPING_ON", &s.scraping_on),
          group_scalar("INIT_QUAD_FOCUS", &s.init_quad_focus),
          group_scalar("INIT_QUAD_STEER", &s.init_quad_steer),
          group_scalar("QUAD_RAMP_START_TIME", &s.quad_ramp_start_time),
          group_scalar("QUAD_RAMP_END_TIME", &s.quad_ramp_end_time),
          group_scalar("B_RADIAL", &s.b_radial),
          group_scalar("FIBERSCATTER0", &in.fiberscatter0),
          group_scalar("FIBERENERGYLOSS0", &in.fiberenergyloss0),
          group_scalar("ERROR_FIELDS", &in.error_fields),
          group_scalar("AZIMUTHAL_EXP_Z", &in.azimuthal_exp_z, long_text),
          group_scalar("AZIMUTHAL_EXP_R", &in.azimuthal_exp_r, long_text),
          group_array("STEERING", from_one(in.steering), 1, short_text),
          group_array("KICK", from_one(in.kick), 1),
          group_scalar("INT_BETACROSSE", &in.int_betacrosse),
          group_scalar("BETACROSSE_VERBOSE", &in.betacrosse_verbose),
          group_scalar("DELTA_B", &in.delta_b),
      }};
}

const std::vector<std::string_view>& required_input_items() {
  static const std::vector<std::string_view> names = {
      "NMUONS", "NTURNS", "TLENGTH", "TSIGMA", "PZ", "PZSIGMA", "EPSX", "EPSY",
      "INFLECTOR_ANGLE", "VPARAM_MAX", "DELTA_VPARAM", "VPARAM_MIN"};
  return names;
}

namespace {

// What follows the group's closing "/" (on line `end`, 1 for the first) in
// `text`: never read, so a second "&INPUT" group or items written there
// would pass for values in force. Warned of at its first line.
void warn_of_text_after_group(const std::string& text, long end, const std::string& shown) {
  long line_no = 0;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t stop = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, stop - at);
    at = stop + 1;
    if (++line_no < end) continue;
    if (line_no == end) {
      // The rest after the first "/" outside quotes.
      char quote = 0;
      std::size_t slash = std::string_view::npos;
      for (std::size_t k = 0; k < line.size() && slash == std::string_view::npos; ++k) {
        if (quote != 0) {
          if (line[k] == quote) quote = 0;
        } else if (line[k] == '\'' || line[k] == '"') {
          quote = line[k];
        } else if (line[k] == '!') {
          break;
        } else if (line[k] == '/') {
          slash = k;
        }
      }
      line = slash == std::string_view::npos ? std::string_view() : line.substr(slash + 1);
    }
    const std::string_view rest = sim_utils::trim_blanks(line);
    if (rest.empty() || rest.front() == '!') continue;
    const bool second = sim_utils::upcase(std::string(rest.substr(0, 6))) == "&INPUT";
    sim_utils::out_io(sim_utils::s_warn, "read_input_dat",
                      shown + ", line " + std::to_string(line_no) + ": " +
                          (second ? std::string("a second group &INPUT is not read: the first group's values are in force")
                                  : "text after the end of the group &INPUT (its \"/\" on line " + std::to_string(end) +
                                        ") is not read: " + std::string(rest)));
    return;
  }
}

}  // namespace

bool read_input_dat(run_input_struct& in, const std::filesystem::path& file) {
  constexpr std::string_view routine = "read_input_dat";
  const std::string shown = file.string();
  last_input_file = file;
  std::string why;
  const int lun = open_input_file(file, why, "the run configuration file does not exist");
  if (lun == 0) return config_error(routine, {shown + ": " + why});

  run_shared_items s = current_shared_items();
  set_run_time_defaults(in, s);
  const record_io::name_group_status st = record_io::read_name_group_unit(lun, input_group(in, s));
  record_io::close_unit(lun);
  store_shared_items(s);

  // A read stopped by a fault (or a text cut) leaves a group half read:
  // shown, it would read as the values in force, and the run stops anyway.
  if (st.iostat == 0 && st.cuts.empty()) write_input_group_stdout(in);
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({"ios=", st.iostat}));

  if (st.iostat < 0) return config_error(routine, {shown + ": group &INPUT not found"});
  // A text cut to its length would name another file, or another choice,
  // than the one written: every cut is refused, with the fault that stopped
  // the read, if any.
  std::vector<std::string> faults;
  for (const auto& c : st.cuts)
    faults.push_back(shown + ", line " + std::to_string(c.record) + ": " + c.item + ": " + c.reason);
  if (st.iostat > 0) {
    const std::string where = shown + ", line " + std::to_string(st.record) + ": ";
    faults.push_back(where + (st.item.empty() ? std::string("INPUT") : sim_utils::upcase(st.item)) + ": " + st.reason);
  }
  if (!faults.empty()) return config_error(routine, faults);
  std::vector<std::string> missing;
  for (const std::string_view name : required_input_items()) {
    bool given = false;
    for (const auto& g : st.given) given = given || g == name;
    if (given) continue;
    // Named with no value ("NMUONS =") is told at its own line, absent at the
    // group's end.
    if (input_item_given(name))
      missing.push_back(input_item_where(name) + "no value given (the item has no default)");
    else
      missing.push_back(shown + ", line " + std::to_string(st.record) + ": " + std::string(name) +
                        ": missing (the item has no default)");
  }
  if (!missing.empty()) return config_error(routine, missing);
  std::string text;
  if (read_input_text(file, text, why)) warn_of_text_after_group(text, st.record, shown);
  return true;
}

bool copy_input_dat(const std::filesystem::path& file) {
  constexpr std::string_view routine = "copy_input_dat";
  const std::string dst = result_file_path(input_file_name);
  // Each line whole, so that the copy reproduces the run.
  std::vector<std::string> lines;
  bool last_line_ended = true;
  {
    // Read once already, it may still be refused now (no descriptor left, or
    // another file put under its name): an empty copy would pass for the
    // configuration of the run.
    std::string text, why;
    if (!read_input_text(file, text, why))
      return config_error(routine, {"cannot copy \"" + file.string() + "\": " + why});
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      last_line_ended = end < text.size();
      at = end + 1;
    }
  }
  // With no run directory the copy would be the configuration itself; in a
  // run directory a name that leads back to it gets no copy written through it.
  std::error_code ec;
  if (std::filesystem::equivalent(file, dst, ec)) {
    if (dst == input_file_name) return true;
    return config_error(routine, {"cannot copy \"" + file.string() + "\": " + dst + " is the configuration itself"});
  }
  // The run directory is new: a file found under the copy's name is none of
  // the run's, and is never written through.
  const int lun = open_result_file(routine, dst, record_io::file_status::new_file);
  if (lun == 0) return false;
  int ios = 0;
  for (const auto& line : lines)
    if (ios == 0) ios = record_io::write_record(lun, line);
  if (ios != 0) {
    const std::string why = record_io::last_error();
    record_io::close_unit(lun);
    return config_error(routine, {dst + ": cannot be written: " + why});
  }
  if (record_io::close_unit(lun) != 0)
    return config_error(routine, {dst + ": cannot be written: " + record_io::last_error()});
  // A unit ends every record with a line end; the original's last line had none.
  if (!last_line_ended) {
    const auto size = std::filesystem::file_size(dst, ec);
    if (!ec) std::filesystem::resize_file(dst, size - 1, ec);
    if (ec) return config_error(routine, {dst + ": cannot be written: " + ec.message()});
  }
  return true;
}

std::vector<std::pair<std::string, long>> input_designators(std::string_view text) {
  run_input_struct in;
  run_shared_items s;
  const record_io::name_group_status st = record_io::read_name_group_string(text, input_group(in, s));
  std::vector<std::pair<std::string, long>> out;
  out.reserve(st.designators.size());
  for (const auto& d : st.designators) out.emplace_back(d.text, d.record);
  return out;
}

namespace {

// The lines of `item` in the configuration last read.
item_lines lines_of(std::string_view item) {
  std::string all, why;
  if (!read_input_text(last_input_file, all, why)) all.clear();
  return find_item_lines(all, input_designators(all), item);
}

}  // namespace

bool input_item_given(std::string_view item) {
  const item_lines l = lines_of(item);
  return l.given != 0 || l.part != 0;
}

std::string input_item_where(std::string_view item) {
  const std::string shown = last_input_file.string();
  const std::string want = sim_utils::upcase(item);
  const item_lines l = lines_of(item);
  if (const long line = l.given != 0 ? l.given : l.part; line != 0)
    return shown + ", line " + std::to_string(line) + ": " + want + ": ";
  // Not given: the group is where it would stand. (No group: a configuration
  // not read from this file, as in the tests.)
  if (l.group == 0) return shown + ": " + want + ": ";
  return shown + ", line " + std::to_string(l.group) + ": " + want + " (not given in &INPUT): ";
}

std::string scan_pass_where(int pass, int vparam_id, double value, std::string_view item) {
  return input_item_where(pass == 1 ? "VPARAM_MIN" : "VPARAM_MAX") + "scan pass " + std::to_string(pass) +
         " (VPARAM_ID = " + std::to_string(vparam_id) + ", value " + message_value(value) + "): " + std::string(item) + ": ";
}

void keep_configuration_copies(run_struct& run) {
  quad_params_0 = quad_params;
  run.kicker_params_0 = run.in.kicker_params;
  for (int k = 1; k <= 4; ++k) {
    run.rf_quad_0.amp_h[k] = rf_quad[k].amp_h;
    run.rf_quad_0.amp_v[k] = rf_quad[k].amp_v;
    run.rf_quad_0.freq_h[k] = rf_quad[k].freq_h;
    run.rf_quad_0.freq_v[k] = rf_quad[k].freq_v;
    rf_quad[k].amp_h = 0;
    rf_quad[k].amp_v = 0;
  }
  tilt = run.in.inflector_angle;
  if (run.in.spin_tracking_on) kesp::kesp_com.spin_tracking_on = true;
  field_file[1] = run.in.fringe_file;
  field_file[2] = run.in.inflector_file;
}

std::vector<std::string> input_group_records(const run_input_struct& in) {
  run_input_struct copy = in;
  run_shared_items s = current_shared_items();
  return record_io::write_name_group_records(input_group(copy, s));
}

void write_input_group_stdout(const run_input_struct& in) {
  for (const auto& rec : input_group_records(in)) record_io::write_record(record_io::stdout_unit, rec);
}

bool write_input_data(const run_input_struct& in) {
  const int lun = open_result_file("write_input_data", result_file_path(input_data_file_name));
  if (lun == 0) return false;
  for (const auto& rec : input_group_records(in)) record_io::write_record(lun, rec);
  record_io::close_unit(lun);
  return true;
}

void apply_field_error_file_defaults(run_input_struct& in) {
  if (!in.error_fields) return;
  if (in.azimuthal_exp_z.find_first_not_of(' ') == std::string::npos)
    in.azimuthal_exp_z = default_azimuthal_exp_z;
  if (in.azimuthal_exp_r.find_first_not_of(' ') == std::string::npos)
    in.azimuthal_exp_r = default_azimuthal_exp_r;
}

}  // namespace q5
