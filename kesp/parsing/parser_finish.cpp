// Finishing a parsed lattice: multipass and other lords, RF frequencies, null
// elements, bookkeeping and checks, the second parser, matrices, walls, the
// digested file, and the closing step every exit of the parse runs.

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/create_lords.hpp"
#include "kesp/code/insert_remove.hpp"
#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/digested/digested_file.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser2.hpp"
#include "kesp/parsing/parser_lords.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "kesp/parsing/parser_superimpose.hpp"
#include "kesp/photon/photon_steps.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr std::string_view r_name = "kesp_parser";
constexpr double c_light_m_s = 299792458.0;

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

double val(const ele_struct& ele, int slot) { return ele.value[static_cast<std::size_t>(slot)]; }

// Slot (from 1) of the line `name` in the line-name index, 0 when absent.
int find_line_name(std::string_view name) {
  const auto& ctx = parse_context;
  if (ctx.seq_indexx.size() < 2) return 0;
  const auto first = ctx.seq_indexx.begin() + 1;
  const auto it = std::lower_bound(first, ctx.seq_indexx.end(), name, [&](int slot, std::string_view n) {
    return std::string_view(ctx.seq_name[static_cast<std::size_t>(slot)]) < n;
  });
  if (it == ctx.seq_indexx.end() || ctx.seq_name[static_cast<std::size_t>(*it)] != name) return 0;
  return *it;
}

// Every element of every branch, lords included, in visiting order.
template <class F>
void for_each_ele(lat_struct& lat, F&& f) {
  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    branch_struct& branch = lat.branch[ib];
    for (int i = 1; i <= *branch.n_ele_max; ++i) f(branch.ele[i]);
  }
}

}  // namespace

// ---------------------------------------------------------- the steps

void parser_multipass_lords(lat_struct& lat) {
  // The copies of one multipass element share mark and name; they are grouped
  // in one sweep instead of a search from every starting element.
  using group_key = std::pair<int, std::string>;
  std::map<group_key, std::vector<lat_ele_loc_struct>> copies;
  for_each_ele(lat, [&](ele_struct& ele) {
    if (ele.ix_work != 0) copies[{ele.ix_work, ele.name}].push_back({ele.ix_ele, ele.ix_branch});
  });
  if (copies.empty()) return;
  std::map<group_key, std::size_t> cursor;

  std::vector<lat_ele_loc_struct> starters;
  for_each_ele(lat, [&](ele_struct& ele) {
    if (ele.ix_work != 0 && ele.slave_status != super_slave && ele.key != null_ele)
      starters.push_back({ele.ix_ele, ele.ix_branch});
  });

  for (const lat_ele_loc_struct& s : starters) {
    ele_struct& start = lat.branch[static_cast<std::size_t>(s.ix_branch)].ele[s.ix_ele];
    if (start.ix_work == 0) continue;  // taken by an earlier group
    const group_key key{start.ix_work, start.name};
    const auto& list = copies[key];
    std::size_t& p = cursor[key];
    while (p < list.size() && list[p] != s) ++p;
    std::vector<lat_ele_loc_struct> m_slaves;
    for (std::size_t j = p; j < list.size(); ++j) {
      ele_struct& e = lat.branch[static_cast<std::size_t>(list[j].ix_branch)].ele[list[j].ix_ele];
      if (e.ix_work == 0) continue;
      m_slaves.push_back(list[j]);
      e.ix_work = 0;
    }
    add_this_multipass(lat, m_slaves);
  }
  drift_multipass_name_correction(lat);
}

void parser_girder_line_lists(lat_struct& lat) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;
  const bool no_end = is_true(val(in_lat.ele[2], no_end_marker));
  for (int i = 1; i <= in_lat.n_ele_max; ++i) {
    const ele_struct& def = in_lat.ele[static_cast<std::size_t>(i)];
    if (def.key != girder) continue;
    auto& control = ctx.plat.ele[static_cast<std::size_t>(def.ix_parse)].control;
    for (std::size_t j = 0; j < control.size();) {
      if (find_line_name(control[j].name) == 0) {
        ++j;
        continue;
      }
      std::vector<std::string> names;
      int n_ele_use = 0;
      parser_expand_line(lat, control[j].name, ctx.sequence, ctx.in_name, ctx.in_indexx, ctx.seq_name,
                         ctx.seq_indexx, in_lat, n_ele_use, no_end, &names);
      std::vector<parser_controller_struct> entries(names.size());
      for (std::size_t k = 0; k < names.size(); ++k) entries[k].name = names[k];
      control.erase(control.begin() + static_cast<std::ptrdiff_t>(j));
      control.insert(control.begin() + static_cast<std::ptrdiff_t>(j), entries.begin(), entries.end());
      j += entries.size();
    }
  }
}

void parser_check_superimpose_refs(lat_struct& lat) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;
  if (!bp_com.do_superimpose) return;
  bounded_array<ele_ref_struct> hits;
  for (int i = 1; i <= in_lat.n_ele_max; ++i) {
    const ele_struct& def = in_lat.ele[static_cast<std::size_t>(i)];
    if (def.lord_status != super_lord) continue;
    const parser_ele_struct& pele = ctx.plat.ele[static_cast<std::size_t>(def.ix_parse)];
    if (is_blank(pele.ref_name)) continue;
    int n = 0;
    bool err = false;
    // Placed branch by branch, a rank is judged here, with every branch built.
    if (pele.ref_name.find("##") != std::string::npos &&
        locate_superimpose_references(pele.ref_name, lat, hits, n, &err, &pele)) {
      continue;
    }
    if (pele.ref_found) continue;
    locate_superimpose_references(pele.ref_name, lat, hits, n, &err);
    if (!err && n == 0) lat_ele_locator(pele.ref_name, in_lat, hits, n, &err);
    if (n == 0) {
      parser_error("NO MATCH FOR REFERENCE ELEMENT: " + pele.ref_name, "FOR SUPERPOSITION OF: " + def.name,
                   std::nullopt, std::nullopt, nullptr, &pele);
    }
  }
}

// An origin element named by its rank, judged once every branch is built and
// before the geometry looks it up. True after a refusal: the geometry and the
// girder then never look the origin up, so its message is the only one.
bool parser_check_origin_ranks(lat_struct& lat) {
  auto& ctx = parse_context;
  const lat_struct& in_lat = ctx.in_lat;
  bounded_array<ele_ref_struct> hits;
  bool refused = false;
  for (int i = 1; i <= in_lat.n_ele_max; ++i) {
    const ele_struct& def = in_lat.ele[static_cast<std::size_t>(i)];
    if (def.key != floor_shift && def.key != fiducial && def.key != girder) continue;
    if (def.aux_name.find("##") == std::string::npos) continue;
    int n = 0;
    bool err = false;
    if (parser_locate_eles(def.aux_name, lat, hits, n, err, &ctx.plat.ele[static_cast<std::size_t>(def.ix_parse)]))
      refused = true;
  }
  return refused;
}

void parser_check_closed_turns(const lat_struct& lat) {
  auto& ctx = parse_context;
  constexpr double turn = 2 * std::numbers::pi;
  for (const branch_struct& b : lat.branch) {
    if (b.param == nullptr || b.param->geometry != closed || !b.ele) continue;
    // The bends' own angles: the floor's angle is taken modulo a turn.
    double d_theta = 0;
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      const ele_struct& e = b.ele[i];
      if ((e.key == sbend || e.key == rbend) && e.value[ref_tilt] == 0) d_theta += e.value[angle];
    }
    // A cell of a ring turns by less; more than a turn is no ring one builds.
    if (!(std::abs(d_theta) > turn * (1 + 1e-9))) continue;
    const sequence_struct* line = nullptr;
    for (int k = 1; k <= ctx.n_sequence && k <= ctx.sequence.ubound(); ++k) {
      if (ctx.sequence(k).name == b.name) line = &ctx.sequence(k);
    }
    const std::vector<double> angle{d_theta};
    parser_error("THE BENDS OF CLOSED BRANCH " + b.name + " TURN IT BY \\es14.6\\ RAD, MORE THAN ONE TURN (2 PI)",
                 "A RING TURNS ONCE: AN ANGLE GIVEN IN DEGREES? (ANGLE IS IN RADIANS)", std::nullopt, std::nullopt,
                 line, nullptr, false, s_warn, &angle);
  }
}

void parser_check_superimpose_attribs() {
  auto& ctx = parse_context;
  const lat_struct& in_lat = ctx.in_lat;
  for (int i = 1; i <= in_lat.n_ele_max; ++i) {
    const ele_struct& def = in_lat.ele[static_cast<std::size_t>(i)];
    if (def.lord_status == super_lord) continue;
    const parser_ele_struct& pele = ctx.plat.ele[static_cast<std::size_t>(def.ix_parse)];
    if (pele.superimpose) continue;
    if (!is_blank(pele.ref_name) || pele.offset != 0 || pele.ele_pt != not_set_pt || pele.ref_pt != not_set_pt) {
      parser_error("SUPERPOSITION ATTRIBUTE SET BUT \"SUPERPOSITION\" NOT SPECIFIED FOR: " + def.name, std::nullopt,
                   std::nullopt, std::nullopt, nullptr, &pele);
    }
  }
}

void parser_set_rf_frequencies(lat_struct& lat) {
  for (branch_struct& branch : lat.branch) {
    const ele_struct& b0 = branch.ele[0];
    for (int i = 1; i <= *branch.n_ele_max; ++i) {
      ele_struct& ele = branch.ele[i];
      if (ele.key != rfcavity) continue;
      double& freq = ele.value[rf_frequency];
      const double harm = ele.value[harmon];
      if (harm == 0 || freq != 0) continue;
      freq = (val(b0, p0c) / val(b0, e_tot)) * c_light_m_s * harm / branch.param->total_length;
    }
  }
}

bool parser_remove_null_eles(lat_struct& lat) {
  for_each_ele(lat, [](ele_struct& ele) {
    if (ele.key == null_ele) ele.key = -1;
  });
  remove_eles_from_lat(lat, false);
  s_calc(lat);
  bool err = false;
  // Its warnings are said once, by the check of the finished lattice.
  parser_sanity_check(lat, err, false);
  return err;
}

void parser_sanity_check(const lat_struct& lat, bool& err_flag, bool say_warnings) {
  const out_io_level_array<bool> print = out_io_com.print_flag;
  const out_io_level_array<int> unit = out_io_com.output_unit;
  if (!say_warnings) {
    out_io_com.print_flag[s_warn] = false;
    out_io_com.output_unit[s_warn] = -1;
  }
  lat_sanity_check(lat, err_flag);
  out_io_com.print_flag = print;
  out_io_com.output_unit = unit;
}

void parser_wiggler_pole_check(const lat_struct& lat) {
  if (lat.branch.empty()) return;
  const branch_struct& branch = lat.branch[0];
  for (int i = 1; i <= *branch.n_ele_max; ++i) {
    const ele_struct& ele = branch.ele[i];
    if (ele.key != wiggler && ele.key != undulator) continue;
    if (ele.field_calc != planar_model && ele.field_calc != helical_model) continue;
    if (ele.slave_status == super_slave) continue;
    const double n = ele.value[n_pole];
    if (std::abs(modulo2_dp(n / 2, 0.5)) <= 0.01) continue;
    auto pad = [](std::string s) {
      s.resize(64, ' ');
      return s;
    };
    const std::vector<std::string> lines = {pad(std::string(64, '!')),
                                            pad("!!!!! WARNING! WIGGLER: " + ele.name),
                                            pad("!!!!! DOES NOT HAVE AN EVEN NUMBER OF POLES!"),
                                            pad("!!!!! THIS WILL BE PROBLEMATIC IF YOU ARE USING TAYLOR MAPS!"),
                                            pad("!!!!! SEE THE KESP MANUAL FOR MORE DETAILS!"),
                                            pad(std::string(64, '!'))};
    out_io(s_warn, r_name, std::span<const std::string>(lines));
  }
}

// ----------------------------------------------------------- finishing

parser_stage_end parser_finish_lattice(kesp_parser_locals_struct& loc, lat_struct& lat, bool from_rf_step) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;
  auto fail = [] {
    bp_com.error_flag = true;
    return parser_stage_end::end_release;
  };

  bp_com.input_line_valid = false;
  if (!from_rf_step) {
    parser_multipass_lords(lat);
    parser_girder_line_lists(lat);
    parser_check_superimpose_refs(lat);
    if (parser_check_origin_ranks(lat)) return fail();

    if (lat.input_taylor_order != 0) vok_com.taylor_order_wanted = lat.input_taylor_order;
    set_vok(1000 * mass_of(lat.param.particle), lat.param.particle);

    parser_check_superimpose_attribs();
    parser_add_lord(in_lat, in_lat.n_ele_max, ctx.plat, lat);
    parser_identify_fork_to_element(lat);
  }

  parser_set_rf_frequencies(lat);
  if (parser_remove_null_eles(lat)) return fail();

  set_flags_for_changed_lat_attribute(lat);
  bool err = false;
  lattice_bookkeeper(lat, &err);
  if (err) return fail();
  parser_check_closed_turns(lat);

  for (int i = 1; i <= in_lat.n_ele_max; ++i) {
    const ele_struct& def = in_lat.ele[static_cast<std::size_t>(i)];
    const parser_ele_struct& pele = ctx.plat.ele[static_cast<std::size_t>(def.ix_parse)];
    if (pele.field_overlaps.empty()) continue;
    bounded_array<ele_ref_struct> hits;
    int n = 0;
    lat_ele_locator(def.name, lat, hits, n);
    if (n == 0) continue;
    for (const std::string& slave : pele.field_overlaps) {
      bool e = false;
      if (parser_locate_eles(slave, lat, hits, n, e, &pele)) continue;
      create_field_overlap(lat, def.name, slave, e);
      if (e) parser_error("CANNOT FIND ELEMENT: " + slave, "WHICH HAS FIELD OVERLAP FROM ELEMENT: " + def.name);
    }
  }

  if (loc.detected_expand_lattice_cmd) {
    stop_on_error_guard quiet_stop;
    bp_com.parser2_in_main = true;
    bp_com.in_lat_ptr = &in_lat;
    kesp_parser2("FROM: KESP_PARSER", lat, nullptr, false, nullptr, &in_lat);
    bp_com.parser2_in_main = false;
    bp_com.in_lat_ptr = nullptr;  // the definition lattice goes with the closing step
  }

  for_each_ele(lat, [](ele_struct& ele) {
    if (ele.key == diffraction_plate || ele.key == photon_init || ele.key == sample) photon_target_setup(ele);
  });

  parser_init_custom_elements(lat);
  kesp_com.auto_bookkeeper = loc.auto_bookkeeper_saved;

  if (loc.make_matrices) {
    for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) lat_make_mat6(lat, -1, nullptr, static_cast<int>(ib));
  }

  bool wall_err = false;
  create_concatenated_wall3d(lat, wall_err);
  if (wall_err) return parser_stage_end::end_keep;

  if (!lat.branch.empty() && lat.branch[0].ele.ubound() >= 0) {
    const double e_photon = lat.beam_start.p0c;
    init_coord2(lat.beam_start, lat.beam_start, &lat.branch[0].ele[0], downstream_end, std::nullopt, std::nullopt,
                e_photon);
  }

  if (!is_blank(loc.debug_line)) {
    parser_debug_print_info(lat, loc.debug_line, &ctx.sequence, ctx.n_sequence);
  }

  // A lattice the check faults is refused before any digested file of it is
  // written.
  bool sane_err = false;
  lat_sanity_check(lat, sane_err);
  if (sane_err) bp_com.error_flag = true;

  if (!bp_com.error_flag && !bp_com.always_parse) {
    if (loc.digested_version > digested_file_version) bp_com.write_digested = false;
    if (bp_com.write_digested && !loc.digested_file.empty()) {
      bool werr = true;
      write_digested_kesp_file(loc.digested_file, lat, bp_com.num_lat_files,
                               bp_com.lat_file_names.allocated ? &bp_com.lat_file_names : nullptr,
                               bp_com.digest_info, werr, &bp_com.lat_sources);
      if (!werr) out_io(s_info, r_name, "Created new digested file");
    }
  }

  return parser_stage_end::go_on;
}

// ---------------------------------------------------------- closing step

void parser_end_stuff(kesp_parser_locals_struct& loc, lat_struct& lat, bool release) {
  auto& ctx = parse_context;
  kesp_com.auto_bookkeeper = loc.auto_bookkeeper_saved;

  if (release) {
    ctx.sequence = {};
    ctx.n_sequence = 0;
    sequence_side.member_sign.clear();
    ctx.seq_name.clear();
    ctx.seq_indexx.clear();
    ctx.in_name.clear();
    ctx.in_indexx.clear();
    bp_com.lat_file_names = {};
    bp_com.lat_sources.clear();
  }

  // The definitions hold the only links to the records they read (grid
  // points and the like): released here, at the end of every parse.
  parser_release_tables();

  if (bp_com.error_flag && global_com.stop_on_error) {
    out_io(s_fatal, r_name, "KESP_PARSER FINISHED. EXITING ON ERRORS");
    err_exit();
  }

  if (loc.err_flag != nullptr) *loc.err_flag = bp_com.error_flag;

  parser_wiggler_pole_check(lat);
  bp_com.parser_name.clear();
}

}  // namespace kesp
