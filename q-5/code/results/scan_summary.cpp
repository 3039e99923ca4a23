// "VparamDependence.dat": the plotting header, then one line per scan pass.

#include "q-5/code/results/scan_summary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>

#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

constexpr double twopi = 6.283185307179586;

struct loop_file_state {
  bool first_call = true;
  int lun = 0;
};
loop_file_state loop_file;

// The column heads of the pass lines, as the header shows them: each one
// word, whole, over its column.
constexpr header_column columns[] = {
    {"K1[Gauss]-1", 16},      {"K2[Gauss]-2", 16},       {"K3[Gauss]-3", 16},       {"depth<x>-4", 16},
    {"depth<xp>-5", 16},      {"depth<y>-6", 16},        {"depth<yp>-7", 16},       {"depth<t>-8", 16},
    {"depth<pz>-9", 16},      {"depth_SIG(1,1)-10", 18}, {"depth_SIG(3,3)-11", 18}, {"depth_SIG(5,5)-12", 18},
    {"depth_SIG(6,6)-13", 18}, {"n_muons-14", 16},       {"after_inf-15", 16},      {"remaining-16", 16},
    {"beta_x-17", 12},        {"eta_x-18", 12},          {"kicker_field-19", 16},   {"beta_y-20", 12},
    {"kickWid-21", 12},       {"dtRise-22", 12},         {"dtFall-23", 12},         {"x_init", 12},
    {"px_init", 12},          {"inf_field", 12},         {"pz_init", 12},           {"etap", 12},
    {"alphax", 12},           {"Kick_tStart", 12},       {"Quad[n]", 12},           {"xmax", 12},
    {"ymax", 12},             {"inf_angle", 12},         {"dp/p", 12},              {"x_tune", 12},
    {"y_tune", 12}};
constexpr auto column_heads = [] {
  std::array<std::string_view, std::size(columns)> names{};
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = columns[k].name;
  return names;
}();

void put(int lun, std::string_view format, std::initializer_list<record_io::item> items) {
  for (const auto& r : record_io::compiled_format(format).records(std::span(items.begin(), items.size())))
    record_io::write_record(lun, r);
}

void write_header_lines(int lun, int vparam_id, std::string_view label, int column, int nmuons) {
  std::string label20(label.substr(0, 20));
  label20.resize(20, ' ');
  put(lun, "(a, i4)", {"vparam_id =", vparam_id});
  put(lun, "(a, a1, a, a1)", {"set xlabel ", "\"", std::string_view(label20), "\""});
  put(lun, "(a, i5)", {"column1 =", column});
  put(lun, "(a, i10)", {"nmuons =", nmuons});
  put(lun, "(a)", {"exit"});
  put(lun, "(/, a, /)", {"#"});
  record_io::write_record(lun, header_line(columns));
}

}  // namespace

void reset_loop_file() {
  if (loop_file.lun != 0) record_io::close_unit(loop_file.lun);
  loop_file = loop_file_state{};
}

void write_loop(int vparam_id, std::string_view label, int column, int nmuons, const kicker_params_struct& kicker,
                const moment_struct& moment, int n_after_inflector, int n_remaining, const twiss_input_struct& twiss,
                const initial_offsets_struct& offsets, double xmax, double ymax, double inflector_angle,
                const kesp::lat_struct& lat) {
  if (loop_file.first_call) {
    loop_file.first_call = false;
    const std::string path = result_file_path("VparamDependence.dat");
    const int lun = sim_utils::lunget();
    if (lun == 0) return;
    if (record_io::open_unit(lun, path, {.result = true}) != 0) {
      sim_utils::out_io(sim_utils::s_error, "write_loop", "cannot open " + path + ": " + record_io::last_error());
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
    }
    loop_file.lun = lun;
    write_header_lines(lun, vparam_id, label, column, nmuons);
  }
  if (loop_file.lun == 0) return;

  const auto& m = moment;
  auto depth = [&m, n_remaining](int i) { return centroid_swing(m, n_remaining, i); };
  // Extremes never gathered (a pass without turns) keep their start values,
  // maximum below minimum: no swing was measured; nor has a pass that keeps
  // no muon.
  auto size_depth = [&m, n_remaining](int i) {
    const double hi = m.sigma_max[i][i], lo = m.sigma_min[i][i];
    return hi < lo || n_remaining == 0 ? 0.0 : (std::sqrt(hi) - std::sqrt(lo)) * 1000;
  };
  const auto& kf = kicker.kicker_field;
  const record_io::item items[] = {kf[1] * 10000,
                                   kf[2] * 10000,
                                   kf[3] * 10000,
                                   depth(0),
                                   depth(1),
                                   depth(2),
                                   depth(3),
                                   depth(4),
                                   depth(5),
                                   size_depth(0),
                                   size_depth(2),
                                   size_depth(4),
                                   std::sqrt(m.sigma_min[5][5]),
                                   nmuons,
                                   n_after_inflector,
                                   n_remaining,
                                   twiss.betax,
                                   twiss.etax,
                                   10000 * std::max({kf[1], kf[2], kf[3]}),
                                   twiss.betay,
                                   kicker.kick_width[1] * 1e9,
                                   kicker.dtrise[1] * 1e9,
                                   kicker.dtfall[1] * 1e9,
                                   offsets.x_mean * 1000,
                                   offsets.pxmean * 1000,
                                   inflector_field,
                                   offsets.pzmean * 100,
                                   twiss.etapx,
                                   twiss.alphax,
                                   kicker_tstart[1] * 1e9,
                                   quad_params.long_quad_field_index[1],
                                   xmax,
                                   ymax,
                                   inflector_angle,
                                   m.ave[5],
                                   lat.a.tune / twopi,
                                   lat.b.tune / twopi};
  static_assert(std::size(items) == std::size(column_heads));
  static const record_io::compiled_format line(
      "(3es16.3, 6es16.4, 4es18.4, 3i16, 2es12.4, es16.4, 6es12.4, 2es12.4, 5es12.4, 6es12.4, es12.4, 2es12.4)");
  record_io::write_formatted(loop_file.lun, line, items, column_heads);
}

}  // namespace q5
