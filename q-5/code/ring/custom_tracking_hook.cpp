#include "q-5/code/ring/custom_tracking_hook.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/fibre_energy_loss.hpp"
#include "q-5/code/beam/inflector_apertures.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/beam/scattering.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

using kesp::coord_struct;
using kesp::ele_struct;
using record_io::file_action;
using record_io::file_position;
using record_io::file_status;

// Single-precision values, widened.
constexpr std::array<double, 7> fiber_position = {-0.039f, -0.026f, -0.013f, 0.0f, 0.013f, 0.026f, 0.039f};
constexpr double fiber_radius = 0.00025f;
constexpr double k317_width_limit = 0.00901f;
constexpr double cryo_window = 0.001;
constexpr double calo_x_min = -0.31481f;
constexpr double calo_x_max = -0.08981f;
constexpr double calo_y_max = 0.075f;

constexpr const char* upstream_file = "UpstreamInflectorScattering.dat";
constexpr const char* downstream_file = "DownstreamInflectorScattering.dat";
constexpr const char* harp_file = "harp_plane_hits.dat";
constexpr const char* fiber_file = "fiber_hits.dat";
constexpr const char* calo_file = "calo_hits.dat";

[[noreturn]] void stop_run(std::string_view line) {
  record_io::write_record(record_io::stdout_unit, line);
  sim_utils::err_exit();
}

// Opens the result file on a free unit or stops the run.
int open_result(const char* file_name, file_status status, file_position position) {
  const int lun = sim_utils::lunget();
  if (lun == 0) stop_run(std::string(" track1_custom: no free unit for ") + file_name);
  const std::string path = result_file_path(file_name);
  if (record_io::open_unit(lun, path, {.status = status, .action = file_action::write, .position = position,
                                       .result = true}) != 0)
    stop_run(" track1_custom: " + record_io::last_error());
  return lun;
}

void put(int lun, const std::string& line) {
  if (record_io::write_record(lun, line) != 0) stop_run(" track1_custom: " + record_io::last_error());
}

// Numbers go through the unit layer's formatted writer, which refuses one
// that is not finite.
void put(int lun, const record_io::compiled_format& f, std::span<const record_io::item> items) {
  if (record_io::write_formatted(lun, f, items) != 0) stop_run(" track1_custom: " + record_io::last_error());
}

// Writes one line to a hit file that must exist, then closes it.
void append_line(const char* file_name, const record_io::compiled_format& f, std::span<const record_io::item> items) {
  const int lun = open_result(file_name, file_status::old, file_position::append);
  put(lun, f, items);
  record_io::close_unit(lun);
}

void create_with_header(const char* file_name, const std::string& header) {
  const int lun = open_result(file_name, file_status::new_file, file_position::rewind);
  put(lun, header);
  record_io::close_unit(lun);
}

// A text right-aligned in w columns of "aw", cut to its first w characters.
std::string a_field(std::string_view text, std::string_view descriptor) { return record_io::format_value(descriptor, text); }

// Blank-padded 10-character labels, each in 12 columns.
std::string labels(std::initializer_list<std::string_view> names) {
  std::string out;
  for (std::string_view n : names) {
    std::string label(n);
    label.resize(10, ' ');
    out += a_field(label, "a12");
  }
  return out;
}

// The change of the coordinates from b to a, as the items of a line.
std::array<record_io::item, 6> changes(const coord_struct& a, const coord_struct& b) {
  const auto& u = a.vec;
  const auto& w = b.vec;
  return {u[0] - w[0], u[1] - w[1], u[2] - w[2], u[3] - w[3], u[4] - w[4], u[5] - w[5]};
}

// Characters from..to (1-based) of the blank-padded name.
std::string_view name_columns(const std::string& name, std::size_t from, std::size_t to) {
  std::string_view n(name);
  if (n.size() < from) return {};
  return n.substr(from - 1, to - from + 1);
}

// An integer read from name columns: blanks ignored, an optional sign, at
// least one digit; anything else stops the run.
int name_number(const ele_struct& ele, std::size_t from, std::size_t to) {
  std::string digits;
  for (char c : name_columns(ele.name, from, to))
    if (c != ' ') digits += c;
  int value = 0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (!digits.empty() && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (first == last || ec != std::errc() || end != last)
    stop_run(" track1_custom: no detector number in columns " + std::to_string(from) + "-" + std::to_string(to) +
             " of element name " + ele.name);
  return value;
}

void open_inflector_files(custom_tracking_state_struct& st) {
  const auto open_one = [](const char* file_name, const char* title) {
    const int lun = open_result(file_name, file_status::unknown, file_position::rewind);
    put(lun, title);
    std::string heads;
    for (std::string_view n : {"x", "xp", "y", "yp", "z", "zp"}) heads += a_field(n, "a12");
    put(lun, heads);
    return lun;
  };
  st.lun_upstream = open_one(upstream_file, "Change in coordinate vector due to upstream inflector scattering");
  st.lun_downstream = open_one(downstream_file, "Change in coordinate vector due to downstream inflector scattering");
}

void write_log(const ele_struct& ele) {
  const int lun = open_result("log.dat", file_status::unknown, file_position::append);
  put(lun, "TRACK1_CUSTOM: Scattering in inflector ends");
  put(lun, " energy_loss = " + record_io::format_value("l2", eloss));
  std::string name = ele.name;
  name.resize(16, ' ');
  put(lun, " " + name);
  record_io::close_unit(lun);
}

void inflector_end(const coord_struct& start, const ele_struct& ele, coord_struct& work, bool upstream,
                   coord_struct& end_orb) {
  const custom_tracking_state_struct& st = custom_tracking_state;
  bool inside = false;
  if (upstream ? us_scatter : ds_scatter) inflector_scatter1(work, upstream, !upstream);
  static const record_io::compiled_format change_line("(6es12.4)");
  put(upstream ? st.lun_upstream : st.lun_downstream, change_line, changes(work, start));
  if (inflector_width <= k317_width_limit)
    k317inflectoraperture(work, work.vec[2], inside, upstream, !upstream);
  else
    k604inflectoraperture(work, work.vec[2], inside, upstream, !upstream);
  if (!inside) work.state = kesp::lost;
  end_orb = work;
  end_orb.s = ele.s;
}

void fiber_harp(const coord_struct& start, const ele_struct& ele, coord_struct& end_orb) {
  custom_tracking_state_struct& st = custom_tracking_state;
  if (st.first_harp) {
    create_with_header(harp_file, a_field(" harp", "a6") + labels({"t", "s", "x", "px", "y", "py", "z", "pz"}));
    create_with_header(fiber_file, a_field(" harp", "a6") + " " + a_field("fiber", "a6") +
                                       labels({"t", "s", "x", "px", "y", "py", "z", "pz", "thickness"}));
    st.first_harp = false;
  }
  const int harp = name_number(ele, 6, 6);
  int fiber = 0;
  double thickness = 0;
  which_fiber(harp, start, fiber, thickness);
  const auto& v = start.vec;
  static const record_io::compiled_format harp_line("(i5, 8es18.8)");
  const record_io::item harp_items[] = {harp, start.t, start.s, v[0], v[1], v[2], v[3], v[4], v[5]};
  append_line(harp_file, harp_line, harp_items);
  if (fiber == 0) return;

  static const record_io::compiled_format fiber_line("(i5, a, i5, 9es18.8)");
  const record_io::item fiber_items[] = {harp, " ", fiber, start.t, start.s, v[0], v[1],
                                         v[2], v[3], v[4],  v[5],    thickness};
  append_line(fiber_file, fiber_line, fiber_items);
  end_orb = start;
  if (fiberscatter) scatter(scifiber, thickness, end_orb);
  if (fiberenergyloss) fiber_energy_loss(thickness, end_orb);
  if (fiberscatter || fiberenergyloss) {
    const auto d = changes(start, end_orb);
    static const record_io::compiled_format diag_line("(7es12.4)");
    write_diag(fiber_diag_unit, diag_line, {thickness, d[0], d[1], d[2], d[3], d[4], d[5]});
  }
}

void calorimeter(const coord_struct& start, const ele_struct& ele, coord_struct& work) {
  custom_tracking_state_struct& st = custom_tracking_state;
  if (st.first_calo) {
    create_with_header(calo_file, a_field("  muon_num", "a10") + a_field(" calo", "a5") +
                                      labels({"t", "s", "x", "px", "y", "py", "z", "pz"}));
    st.first_calo = false;
  }
  const int calo = name_number(ele, 5, 6);
  const auto& v = start.vec;
  static const record_io::compiled_format calo_line("(i10, i5, 8es12.4)");
  const record_io::item calo_items[] = {start.ix_branch, calo, start.t, start.s, v[0], v[1], v[2], v[3], v[4], v[5]};
  append_line(calo_file, calo_line, calo_items);
  work.state = kesp::lost;  // stopped in the calorimeter
}

bool contains(const std::string& name, std::string_view part) { return name.find(part) != std::string::npos; }

}  // namespace

void which_fiber(int harp, const coord_struct& orb, int& fiber, double& thickness) {
  fiber = 0;
  const int plane = harp == 1 || harp == 3 ? 0 : harp == 2 || harp == 4 ? 2 : -1;
  if (plane < 0) return;
  for (int i = 0; i < 7; ++i) {
    const double c = orb.vec[static_cast<std::size_t>(plane)] - fiber_position[static_cast<std::size_t>(i)];
    if (std::abs(c) < fiber_radius) {
      fiber = i + 1;
      thickness = 2 * std::sqrt(fiber_radius * fiber_radius - c * c);
      return;
    }
  }
}

void track1_custom(const coord_struct& start_orb, ele_struct& ele, kesp::lat_param_struct& /*param*/,
                   coord_struct& end_orb, bool& err_flag, bool& /*finished*/, kesp::track_struct* /*track*/) {
  err_flag = false;
  end_orb = start_orb;
  coord_struct work = start_orb;

  custom_tracking_state_struct& st = custom_tracking_state;
  if (st.first_call) {
    open_inflector_files(st);
    write_log(ele);
    st.first_call = false;
  }

  const std::string& name = ele.name;
  if (name == "MARK_CRYO_US" && us_scatter) {
    scatter(al, cryo_window, work);
    end_orb = work;
    end_orb.s = ele.s;
  } else if (name == "MARK_INFLECTOR_US" || name == "MARK_INFLECTOR_DS") {
    inflector_end(start_orb, ele, work, name == "MARK_INFLECTOR_US", end_orb);
  } else if (contains(name, "FIBER")) {
    fiber_harp(start_orb, ele, end_orb);
  } else if (start_orb.species == sim_utils::positron) {
    const double x = start_orb.vec[0], y = start_orb.vec[2];
    if (contains(name, "CALO") && calo_x_min < x && x < calo_x_max && -calo_y_max < y && y < calo_y_max)
      calorimeter(start_orb, ele, work);
    end_orb = work;
    end_orb.s = ele.s;
  }
}

void install_custom_tracking_hook(kesp::kesp_hooks_struct& hooks) { hooks.track1_custom = &q5::track1_custom; }

}  // namespace q5
