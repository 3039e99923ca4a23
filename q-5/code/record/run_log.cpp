// "log.dat" and "header.dat": what a run was made with.

#include "q-5/code/record/run_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <string_view>
#include <system_error>
#include <vector>

#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

// An error printed and held back from "log.dat" goes in before anything else.
void log_held_error();

constexpr double twopi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// Numbers go to the files through the unit layer's formatted writer, which
// refuses one that is not finite.
void put(int lun, std::string_view format, std::initializer_list<record_io::item> items,
         std::span<const std::string_view> names = {}) {
  record_io::write_formatted(lun, record_io::compiled_format(format), items, names);
}

void put(int lun, std::string_view line) { record_io::write_record(lun, line); }

// Codes outside a name table are shown as the table shows unused codes.
template <std::size_t N>
std::string_view table_name(const std::array<std::string_view, N>& table, int code) {
  if (code < 0 || static_cast<std::size_t>(code) >= N) return "GARBAGE!";
  return sim_utils::trim_trailing(table[static_cast<std::size_t>(code)]);
}

// Prints the path, then opens the file; 0 when it cannot be opened.
int open_result(std::string_view routine, std::string_view name, record_io::file_position position) {
  const std::string path = result_file_path(name);
  put(record_io::stdout_unit, record_io::list_directed_line({" write to file: ", std::string_view(path)}));
  const int lun = sim_utils::lunget();
  if (lun == 0) return 0;
  record_io::open_options o;
  o.position = position;
  o.result = true;
  if (record_io::open_unit(lun, path, o) != 0) {
    sim_utils::out_io(sim_utils::s_error, routine, "cannot open " + path + ": " + record_io::last_error());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return 0;
  }
  return lun;
}

int last_tracked(const kesp::branch_struct& br) {
  const int n = br.n_ele_track != nullptr ? *br.n_ele_track : 0;
  return n < br.ele.ubound() ? n : br.ele.ubound();
}

}  // namespace

void write_log(const kesp::lat_struct& lat, double chrom_x, double chrom_y, bool chrom_known) {
  log_held_error();
  const int lun = open_result("write_log", "log.dat", record_io::file_position::append);
  if (lun == 0) return;

  const std::string species = sim_utils::species_name(lat.param.particle);
  put(lun, "(4a)", {"parameter[particle]               = ", sim_utils::trim_trailing(species)});
  static constexpr std::string_view tune_names[] = {"", "horizontal tune", "", "vertical tune"};
  static constexpr std::string_view chrom_names[] = {"", "horizontal chromaticity", "", "vertical chromaticity"};
  for (const int unit : {record_io::stdout_unit, lun}) {
    put(unit, "(a, es12.4, a, es12.4)",
        {"Horizontal tune = ", lat.a.tune / twopi, " Vertical tune = ", lat.b.tune / twopi}, tune_names);
    if (chrom_known) {
      put(unit, "(a, es12.4, a, es12.4)",
          {"Horiz chromaticity = ", chrom_x, " Vertical chromaticity = ", chrom_y}, chrom_names);
    } else {
      put(unit, "Horiz chromaticity = not known Vertical chromaticity = not known");
    }
  }
  put(lun, "(a16, 1x, 4a12, a12)", {"Name", "x1_limit", "x2_limit", "y1_limit", "y2_limit", "limit_on"});

  const record_io::compiled_format row("(a, 1x, 4es12.4, 5x, l)");
  static constexpr std::string_view limit_names[] = {"element", "x1_limit", "x2_limit", "y1_limit", "y2_limit"};
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    if (ib == 0) put(lun, "Injection line");
    if (ib == 1) put(lun, "Ring");
    const auto& br = lat.branch[ib];
    for (int j = 1; j <= last_tracked(br); ++j) {
      const auto& ele = br.ele[j];
      const std::string name = whole_name(ele.name, 16);
      const record_io::item items[] = {std::string_view(name),       ele.value[kesp::x1_limit],
                                       ele.value[kesp::x2_limit],    ele.value[kesp::y1_limit],
                                       ele.value[kesp::y2_limit],    kesp::kesp_com.aperture_limit_on};
      record_io::write_formatted(lun, row, items, limit_names);
    }
  }
  if (record_io::close_unit(lun) == 0) keep_room_in_log();
}

namespace {

// "log.dat" opened for appending without the path line on standard output.
int open_log() {
  const int lun = sim_utils::lunget();
  if (lun == 0) return 0;
  record_io::open_options o;
  o.position = record_io::file_position::append;
  o.result = true;
  return record_io::open_unit(lun, result_file_path("log.dat"), o) == 0 ? lun : 0;
}

// Appends what `write` writes on the unit given to "log.dat", after an error
// printed before it; a log that cannot be opened is an error of `routine`.
template <class Write>
void append_to_log(std::string_view routine, const Write& write) {
  log_held_error();
  const int lun = open_log();
  if (lun == 0) {
    sim_utils::out_io(sim_utils::s_error, routine,
                      "cannot open " + result_file_path("log.dat") + ": " + record_io::last_error());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  write(lun);
  if (record_io::close_unit(lun) == 0) keep_room_in_log();
}

}  // namespace

namespace {

// The messages of a run on their way to "log.dat".
struct message_log_state {
  bool on = false;
  bool busy = false;  // appending: a message of the append itself is not logged
  std::string saved_mode;
  int level = 0;
  std::vector<std::string> lines;  // the message being printed
  std::vector<std::string> held;   // an error, until the run goes on after it
  // The size of "log.dat" while it holds messages only (0 while it is empty).
  std::uintmax_t message_bytes = 0;
};

message_log_state& message_log() {
  static message_log_state s;
  return s;
}

void append_message(std::span<const std::string> lines) {
  message_log_state& s = message_log();
  const std::string path = result_file_path("log.dat");
  std::error_code ec;
  const std::uintmax_t before = std::filesystem::file_size(path, ec);
  const bool messages_only = !ec && before == s.message_bytes;
  s.busy = true;
  append_to_log("out_io", [lines](int lun) {
    for (const std::string& line : lines) put(lun, line);
  });
  s.busy = false;
  if (const std::uintmax_t after = std::filesystem::file_size(path, ec); messages_only && !ec) s.message_bytes = after;
}

// An error held back goes into "log.dat" once the run goes on after it;
// the error that stops the run is written with the stop line instead.
void log_held_error() {
  message_log_state& s = message_log();
  if (s.held.empty()) return;
  const std::vector<std::string> held = std::move(s.held);
  s.held.clear();
  append_message(held);
}

}  // namespace

void log_run_messages(bool on) {
  message_log_state& s = message_log();
  if (on == s.on) return;
  if (on) {
    s.saved_mode = sim_utils::out_io_com.capture_mode;
    s.message_bytes = 0;
    s.held.clear();
    sim_utils::out_io_print_and_capture_setup(std::nullopt, "UNBUFFERED");
  } else {
    log_held_error();
    sim_utils::out_io_print_and_capture_setup(std::nullopt, s.saved_mode);
  }
  s.on = on;
}

bool log_holds_messages_only(const std::filesystem::path& log) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log, ec);
  return !ec && (size == 0 || size == message_log().message_bytes);
}

}  // namespace q5

// The hooks of the message system in its unbuffered mode: while the run logs
// its messages, every warning and error printed goes into "log.dat" as well,
// as printed. These definitions replace the library's weak ones when the
// program is linked: bound at link time, so that no message, from the first
// on, passes them by; `message_log().on` says whether a run logs them now.
namespace sim_utils {

namespace {

std::string_view without_terminator(std::string_view s) { return s.ends_with('\0') ? s.substr(0, s.size() - 1) : s; }

}  // namespace

void out_io_called(int level, std::string_view) {
  q5::message_log_state& s = q5::message_log();
  if (!s.on || s.busy) return;
  q5::log_held_error();
  s.level = level;
  s.lines.clear();
}

void out_io_line(std::string_view line) {
  q5::message_log_state& s = q5::message_log();
  if (!s.on || s.busy) return;
  s.lines.emplace_back(without_terminator(line));
}

void out_io_end() {
  q5::message_log_state& s = q5::message_log();
  if (!s.on || s.busy || s.level < s_warn) return;
  if (s.level >= s_error) {
    s.held = std::move(s.lines);
  } else {
    q5::append_message(s.lines);
  }
  s.lines.clear();
}

}  // namespace sim_utils

namespace q5 {

bool write_log_completion() {
  log_held_error();
  const int lun = open_log();
  if (lun == 0) return false;
  const bool written = record_io::write_record(lun, run_completed_line) == 0;
  return record_io::close_unit(lun) == 0 && written;
}

namespace {

int stop_line_descriptor = -1;

// Room for the next message (the aperture table of a large lattice) and the
// stop line after it, else on a nearly full disk for the stop line alone: a
// block or more on any file system.
constexpr off_t log_rooms[] = {65536, 4096};

}  // namespace

void keep_room_in_log() {
  // Opened as every written file is: a FIFO or a device there is left alone.
  const int fd = record_io::open_for_writing(result_file_path("log.dat"));
  if (fd < 0) return;
  // Beyond the end, which stays where it is: a file system that cannot
  // keep the room so leaves the log as it was.
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    for (const off_t room : log_rooms)
      if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, room) == 0) break;
  }
  ::close(fd);
}

void reserve_stop_line_descriptor() {
  if (stop_line_descriptor < 0) stop_line_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void release_stop_line_descriptor() {
  if (stop_line_descriptor >= 0) ::close(stop_line_descriptor);
  stop_line_descriptor = -1;
}

void write_log_stop(std::span<const std::string> message) {
  // A failure here must not stop the stop again.
  const record_io::io_failure_handler saved = record_io::set_io_failure_handler(nullptr);
  int lun = record_io::unit_open_on(result_file_path("log.dat"));
  if (lun == 0) {
    // Every other descriptor may be taken by the files the run holds open.
    release_stop_line_descriptor();
    lun = open_log();
  }
  if (lun != 0) {
    std::vector<std::string>& held = message_log().held;
    if (!std::equal(held.begin(), held.end(), message.begin(), message.end()))
      for (const std::string& line : held) record_io::write_record(lun, line);
    held.clear();
    record_io::write_record(lun, run_stopped_line);
    for (const std::string& line : message) record_io::write_record(lun, line);
    record_io::close_unit(lun);
  }
  record_io::set_io_failure_handler(saved);
}

void write_log_scan(std::string_view line) {
  put(record_io::stdout_unit, line);
  append_to_log("write_log_scan", [line](int lun) { put(lun, line); });
}

void write_log_decayed_before_ring(int n_decayed, int n_muons, const double* scan_value) {
  const auto line = [&](int unit) {
    if (scan_value == nullptr) {
      put(unit, "(a, i10, a, i10)", {"Muons decayed before the ring = ", n_decayed, " of ", n_muons});
    } else {
      // The pass's value in digits enough to tell the passes apart.
      put(unit, "(a, i10, a, i10, a, a)",
          {"Muons decayed before the ring = ", n_decayed, " of ", n_muons, " at scan value ",
           std::string_view(message_value(*scan_value))});
    }
  };
  line(record_io::stdout_unit);
  append_to_log("write_log_decayed_before_ring", line);
}


void write_header(kesp::lat_struct& lat, int ix_branch, const twiss_input_struct& twiss,
                  const kicker_params_struct& kicker, double tlength, double pz,
                  const initial_offsets_struct& offsets) {
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size()) ||
      lat.branch[static_cast<std::size_t>(ix_branch)].ele.ubound() < 0) {
    sim_utils::out_io(sim_utils::s_error, "write_header", "no branch " + std::to_string(ix_branch) + " with elements");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  const int lun = open_result("write_header", "header.dat", record_io::file_position::rewind);
  if (lun == 0) return;

  const std::string eq76(76, '='), dash76(76, '-'), eq80(80, '='), dash80(80, '-');
  auto three_empty = [lun] {
    for (int i = 0; i < 3; ++i) put(lun, "");
  };

  three_empty();
  put(lun, "@Beam::Longitudinal");
  put(lun, eq76);
  put(lun, "(a, 2a12)", {"    ", "tlength(ns)", "dP/P(%)"});
  put(lun, dash76);
  put(lun, "(a, " + whole_fixed_descriptors("f12.6", {tlength * 1e9, pz * 100}) + ")", {"    ", tlength * 1e9, pz * 100});
  put(lun, eq76);

  three_empty();
  put(lun, "@Beam::Transverse(InflectorMidpoint)");
  put(lun, eq76);
  put(lun, "(a, 6a12)", {"    ", "beta(m)", "alpha ", "eta(m)", "etap  ", "phi(rad)", "gamma(1/m)"});
  put(lun, dash76);
  for (const auto& [tag, beta, alpha, eta, etap, phi, gamma] :
       {std::tuple{" X |", twiss.betax, twiss.alphax, twiss.etax, twiss.etapx, twiss.phix, twiss.gammax},
        std::tuple{" Y |", twiss.betay, twiss.alphay, twiss.etay, twiss.etapy, twiss.phiy, twiss.gammay}})
    put(lun, "(a, " + whole_fixed_descriptors("f12.6", {beta, alpha, eta, etap, phi, gamma}) + ")",
        {tag, beta, alpha, eta, etap, phi, gamma});
  put(lun, eq76);

  three_empty();
  put(lun, "@Offsets(InflectorExit)");
  put(lun, eq76);
  put(lun, "(a, 6a12)", {"    ", "x(m)", "y(m)", "t(ns)", "x'(rad)", "y'(rad)", "dP/P"});
  put(lun, dash76);
  put(lun, "(a, 6es12.4)",
      {"    ", offsets.x_mean, offsets.y_mean, offsets.tmean, offsets.pxmean, offsets.pymean, offsets.pzmean});
  put(lun, eq76);

  three_empty();
  put(lun, "@Kickers");
  put(lun, eq76);
  put(lun, "(a, 2a12)", {"   |", "By(Gauss)", "twidth(ns)"});
  put(lun, dash76);
  for (int k = 1; k <= 3; ++k) {
    const std::string tag = " K" + std::to_string(k) + "|";
    const double by = kicker.kicker_field[k] * 10000, width = kicker.kick_width[k] * 1e9;
    put(lun, "(a, " + whole_fixed_descriptors("f12.1", {by, width}) + ")", {std::string_view(tag), by, width});
  }
  put(lun, eq76);

  three_empty();
  put(lun, "@Quads");
  put(lun, eq76);
  put(lun, "(a, a12)", {"   |", "Field_index"});
  put(lun, dash76);
  // The setting in force at station q: a ring focused by the custom-field
  // bends runs at the FIELD_INDEX of the station's long section
  // ("FOCUS_ELE...Q<q>L"), which the run's LONG_QUAD_FIELD_INDEX never
  // reaches; otherwise that setting, which set_quad_params gives the
  // "QUAD" elements.
  const auto quad_setting = [&](int q) {
    kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(ix_branch)];
    const std::string section = {'Q', static_cast<char>('0' + q), 'L'};
    for (int j = 1; j <= last_tracked(ring); ++j) {
      const std::string_view name = ring.ele[j].name;
      if (name.find("FOCUS_ELE") != std::string_view::npos && name.find(section) != std::string_view::npos)
        return kesp::value_of_attribute(ring.ele[j], "FIELD_INDEX");
    }
    return quad_params.long_quad_field_index[static_cast<std::size_t>(q)];
  };
  for (int q = 1; q <= 4; ++q) {
    const std::string tag = " Q" + std::to_string(q) + "|";
    const double setting = quad_setting(q);
    put(lun, "(a, " + whole_fixed_descriptors("f12.1", {setting}) + ")", {std::string_view(tag), setting});
  }
  put(lun, eq76);

  const record_io::compiled_format row("(a, 6f16.3, 2a22)");
  static constexpr std::string_view element_names[] = {"element", "r(m)",        "s(m)",   "angle(deg)",
                                                       "total(deg)", "field_index", "B_field"};
  for (int ib = 0; ib <= ix_branch; ++ib) {
    three_empty();
    put(lun, "(a, i10)", {"@Lattice branch = ", ib});
    put(lun, eq80);
    put(lun, "(7a16, 2a22)",
        {"ELEMENT_NAME", "r(m)", "s(m)", "angle(deg)", "total(deg)", "field_index", "B_field", "Tracking_method",
         "Field_calc_method"});
    put(lun, dash80);
    auto& br = lat.branch[static_cast<std::size_t>(ib)];
    double total_angle = 0;
    for (int j = 0; j <= last_tracked(br); ++j) {
      auto& ele = br.ele[j];
      total_angle += ele.value[kesp::angle];
      const std::string name = whole_name(ele.name, 16);
      const record_io::item items[] = {std::string_view(name),
                                       ele.value[kesp::rho],
                                       ele.s,
                                       ele.value[kesp::angle] * 180 / pi,
                                       total_angle * 180 / pi,
                                       kesp::value_of_attribute(ele, "FIELD_INDEX"),
                                       ele.value[kesp::b_field],
                                       table_name(kesp::tracking_method_name, ele.tracking_method),
                                       table_name(kesp::field_calc_name, ele.field_calc)};
      record_io::write_formatted(lun, row, items, element_names);
    }
  }

  // The ring's whole phase advance, integer part included; the lattice's
  // own tunes hold only the fraction.
  const auto& ring = lat.branch[static_cast<std::size_t>(ix_branch)];
  const auto& end = ring.ele[last_tracked(ring)];
  const auto& start = ring.ele[0];
  const double qx_ring = end.a.phi / twopi;
  const double qy_ring = end.b.phi / twopi;
  static constexpr std::string_view tune_names[] = {"", "", "fractional Qx", "", "fractional Qy"};
  static constexpr std::string_view ring_names[] = {"", "", "ring Qx", "", "ring Qy", "", "ring end betax",
                                                    "", "ring end betay", "", "ring field_index"};
  static constexpr std::string_view start_names[] = {"", "", "ring start betax", "", "ring start betay"};
  const auto ring_lines = [&](int unit) {
    put(unit, dash80);
    put(unit, "(a, 2(3x, a, f8.5))", {"Fractional Tune:     ", "Qx =", lat.a.tune / twopi, "Qy =", lat.b.tune / twopi},
        tune_names);
    // The betas are the ring's from TWISS when RING_TWISS is not close: any
    // size the input takes.
    const auto labelled = [](std::initializer_list<double> values) {
      return labelled_fixed_format("f8.5", values, true);
    };
    put(unit, labelled({qx_ring, qy_ring, end.a.beta, end.b.beta, qy_ring * qy_ring}),
        {"RING PARAMS:     ", "Qx =", qx_ring, "Qy =", qy_ring, "betax =", end.a.beta, "betay =", end.b.beta,
         "field_index =", qy_ring * qy_ring},
        ring_names);
    put(unit, labelled({start.a.beta, start.b.beta}),
        {"ELE(0)%beta:     ", "betax =", start.a.beta, "betay =", start.b.beta}, start_names);
  };
  ring_lines(lun);
  ring_lines(record_io::stdout_unit);
  put(lun, eq80);
  put(lun, "");
  put(lun, "");
  record_io::close_unit(lun);
}

}  // namespace q5
