// Building the branches of the lattice from the definition tables: the checks
// on the tables, one branch per USE name and per fork, each branch's
// parameters and reference energy, and the superimposed elements.

#include <algorithm>
#include <cmath>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/transfer_matrix_calc.hpp"
#include "kesp/digested/digested_file.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_dependent.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "kesp/parsing/parser_superimpose.hpp"
#include "numerical/nr_view.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/indexx_mod.hpp"
#include "sim_utils/matrix/mat_make_unit.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr int max_branch_attempts = 1000;

std::string_view rtrim(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

bool is_set(double v) { return v != real_garbage; }

int nint(double v) { return static_cast<int>(std::lround(v)); }

double& val(ele_struct& ele, int slot) { return ele.value[static_cast<std::size_t>(slot)]; }
double val(const ele_struct& ele, int slot) { return ele.value[static_cast<std::size_t>(slot)]; }

void report_too_many_branches() { parser_error("1000 BRANCHES GENERATED. LOOKS LIKE AN ENDLESS LOOP"); }

}  // namespace

parser_stage_end parser_check_tables(lat_struct& lat, std::string_view use_line) {
  auto& ctx = parse_context;
  if (bp_com.fatal_error_flag) return parser_stage_end::end_release;
  bp_com.input_line_valid = false;

  // Line-name index.
  const int n_seq = ctx.n_sequence;
  ctx.seq_name.assign(static_cast<std::size_t>(n_seq + 1), std::string{});
  ctx.seq_indexx.assign(static_cast<std::size_t>(n_seq + 1), 0);
  for (int i = 1; i <= n_seq; ++i) ctx.seq_name[static_cast<std::size_t>(i)] = ctx.sequence(i).name;
  if (n_seq > 0) {
    indexx_str(std::span<const std::string>(ctx.seq_name.data() + 1, static_cast<std::size_t>(n_seq)),
               numerical::ivec(ctx.seq_indexx.data() + 1, n_seq));
  }
  for (int k = 1; k < n_seq; ++k) {
    const std::string& a = ctx.seq_name[static_cast<std::size_t>(ctx.seq_indexx[static_cast<std::size_t>(k)])];
    const std::string& b = ctx.seq_name[static_cast<std::size_t>(ctx.seq_indexx[static_cast<std::size_t>(k + 1)])];
    if (a == b) parser_error("DUPLICATE LINE NAME " + a);
  }

  for (std::size_t k = 0; k + 1 < ctx.in_indexx.size(); ++k) {
    const std::string& a = ctx.in_name[static_cast<std::size_t>(ctx.in_indexx[k])];
    const std::string& b = ctx.in_name[static_cast<std::size_t>(ctx.in_indexx[k + 1])];
    if (a == b) parser_error("DUPLICATE ELEMENT NAME " + a);
  }

  if (!is_blank(use_line)) {
    lat.use_name = upcase(rtrim(use_line));
    bp_com.use_line = 0;  // the caller's, not the file's
  }
  if (is_blank(lat.use_name)) {
    parser_error("NO \"USE\" STATEMENT FOUND.", "I DO NOT KNOW WHAT LINE TO USE!");
    return parser_stage_end::end_release;
  }
  return parser_stage_end::go_on;
}

void parser_lattice_settings(lat_struct& lat) {
  lat_struct& in_lat = parse_context.in_lat;
  branch_struct& branch = lat.branch[0];
  ele_struct& b0 = branch.ele[0];

  ele_equal_ele(b0, in_lat.ele[0]);
  b0.name = in_lat.ele[0].name;
  lat.version = digested_file_version;
  if (branch.ele.ubound() >= 1) b0.orientation = branch.ele[1].orientation;
  lat.input_file_name = parse_context.file[1].full_name;

  // What lattice-level statements stored in the definition lattice.
  lat.beam_start = in_lat.beam_start;
  lat.input_taylor_order = in_lat.input_taylor_order;
  lat.photon_type = in_lat.photon_type;
  lat.absolute_time_tracking = in_lat.absolute_time_tracking;
  lat.vok_hard_edge_drifts = in_lat.vok_hard_edge_drifts;
  lat.constant = in_lat.constant;
  lat.custom = in_lat.custom;
  lat.pre_tracker = in_lat.pre_tracker;
  lat.a = in_lat.a;
  lat.b = in_lat.b;
  lat.z = in_lat.z;

  mat_make_unit(mview(b0.mat6));

  const ele_struct& beam = in_lat.ele[1];
  const ele_struct& param = in_lat.ele[2];
  const double np_param = val(param, n_part), np_beam = val(beam, n_part);
  if (np_param != 0 && np_beam != 0)
    parser_error("BOTH \"PARAMETER[N_PART]\" AND \"BEAM, N_PART\" SET.");
  lat.param.n_part = std::max(np_param, np_beam);

  const int p = nint(val(param, particle)), b = nint(val(beam, particle));
  if (p == positron) {
    lat.param.particle = b;
  } else if (b == positron) {
    lat.param.particle = p;
  } else {
    parser_error("BOTH \"PARAMETER[PARTICLE]\" AND \"BEAM, PARTICLE\" SET.");
    lat.param.particle = b;
  }

  ele_struct& param_w = in_lat.ele[2];
  if (param_w.descrip) {
    lat.lattice = std::string(std::string_view(*param_w.descrip).substr(0, parser_name_len));
    param_w.descrip.reset();
  }
  if (is_set(val(param, live_branch))) lat.param.live_branch = is_true(val(param, live_branch));
  if (is_set(val(param, geometry))) {
    lat.param.geometry = nint(val(param, geometry));
  } else if (lat.param.particle == photon) {
    lat.param.geometry = open_k;
  }
}

void parser_branch_parameters(lat_struct& lat, int ib, const ele_struct& line_def, bool photon_fork) {
  const ele_struct& L = line_def;
  const lat_struct& in_lat = parse_context.in_lat;
  branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
  lat_param_struct& param = *branch.param;
  ele_struct& b0 = branch.ele[0];
  const branch_struct* from =
      branch.ix_from_branch >= 0 ? &lat.branch[static_cast<std::size_t>(branch.ix_from_branch)] : nullptr;

  if (is_set(val(L, particle))) param.particle = static_cast<int>(val(L, particle));
  else if (photon_fork) param.particle = photon;
  else if (from != nullptr) param.particle = from->param->particle;
  else param.particle = lat.param.particle;

  if (is_set(val(L, live_branch))) param.live_branch = is_true(val(L, live_branch));

  if (is_set(val(L, geometry))) param.geometry = nint(val(L, geometry));
  if (param.geometry == 0) {
    bool has_lcavity = false;
    for (int i = 1; i <= branch.ele.ubound() && i <= *branch.n_ele_max; ++i)
      if (branch.ele[i].key == lcavity) has_lcavity = true;
    if (param.particle == photon) {
      param.geometry = open_k;
    } else if (has_lcavity) {
      const std::string first =
          ib == 0 ? "NOTE: THIS LATTICE HAS AN LCAVITY."
                  : "NOTE: BRANCH " + std::string(rtrim(branch.name)) + " HAS AN LCAVITY.";
      out_io(s_warn, "kesp_parser", {std::string_view(first), "SETTING THE GEOMETRY TO OPEN."});
      param.geometry = open_k;
    } else {
      param.geometry = closed;
    }
  }

  if (is_set(val(L, default_tracking_species_k)))
    param.default_tracking_species = nint(val(L, default_tracking_species_k));
  else if (ib == 0 && is_set(val(in_lat.ele[2], default_tracking_species_k)))
    param.default_tracking_species = nint(val(in_lat.ele[2], default_tracking_species_k));
  else
    param.default_tracking_species = ref_particle;

  // Beginning element.
  if (val(L, p0c) >= 0) val(b0, p0c) = val(L, p0c);
  if (val(L, e_tot) >= 0) val(b0, e_tot) = val(L, e_tot);
  if (L.a.beta != 0) b0.a = L.a;
  if (L.b.beta != 0) b0.b = L.b;
  if (val(L, floor_set) != 0) b0.floor = L.floor;
  if (L.s != 0) b0.s = L.s;
  if (L.ref_time != 0) b0.ref_time = L.ref_time;
  floor_angles_to_w_mat(b0.floor.theta, b0.floor.phi, b0.floor.psi, &b0.floor.w);

  // Reference energy; a fork of the same species gets it from its fork later.
  const int species = param.particle;
  if (from == nullptr || species != from->param->particle) {
    const double m = mass_of(species);
    double& pc = val(b0, p0c);
    double& et = val(b0, e_tot);
    if (pc >= 0) {
      convert_pc_to(pc, species, &et);
    } else if (et >= m && et > 0) {
      convert_total_energy_to(et, species, nullptr, nullptr, nullptr, &pc);
    } else if (ib == 0 || species != lat.param.particle) {
      // A branch not yet named is named by its index.
      const std::string bname = rtrim(branch.name).empty() ? std::to_string(ib) : std::string(rtrim(branch.name));
      if (et < 0 && pc < 0 && parse_context.reference_energy_refused) {
        // The refusal is the message; the default energy stands in silently.
      } else if (et < 0 && pc < 0) {
        parser_error("REFERENCE ENERGY IS NOT SET IN BRANCH: " + bname,
                     species == photon ? "WILL USE 1000 eV!" : "WILL USE 1000 * MC^2!", std::nullopt,
                     std::nullopt, nullptr, nullptr, false, s_warn);
      } else {
        parser_error("REFERENCE ENERGY IS SET BELOW MC^2 IN BRANCH " + bname, " WILL USE 1000 * MC^2!");
      }
      et = species == photon ? 1000.0 : 1000.0 * m;
      convert_total_energy_to(et, species, nullptr, nullptr, nullptr, &pc);
    } else {
      et = val(lat.branch[0].ele[0], e_tot);
      pc = val(lat.branch[0].ele[0], p0c);
    }
    val(b0, e_tot_start) = et;
    val(b0, p0c_start) = pc;
  }
}

bool parser_branch_setup(lat_struct& lat, int ib, std::string_view line_name, bool photon_fork) {
  lat_struct& in_lat = parse_context.in_lat;
  const int ix_line = parser_find_definition(line_name);
  if (ix_line < 0 || in_lat.ele[static_cast<std::size_t>(ix_line)].key != line_ele) {
    // Its definition was refused earlier (the name may even belong to an
    // element): nothing is known of the line.
    parser_error("NO DEFINITION FOUND FOR THE LINE: " + std::string(rtrim(line_name)));
    return true;
  }
  {
    ele_struct& b0 = lat.branch[static_cast<std::size_t>(ib)].ele[0];
    val(b0, p0c) = -1;
    val(b0, e_tot) = -1;
  }
  if (ib == 0) {
    parser_lattice_settings(lat);
    clear_lat_1turn_mats(lat);
  }
  parser_branch_parameters(lat, ib, in_lat.ele[static_cast<std::size_t>(ix_line)], photon_fork);

  settable_dep_var_bookkeeping(lat.branch[static_cast<std::size_t>(ib)].ele[0]);
  if (bp_com.error_flag) return true;
  s_calc(lat);
  control_bookkeeper(lat);
  return false;
}

parser_stage_end parser_make_branches(lat_struct& lat) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;
  const bool no_end = is_true(val(in_lat.ele[2], no_end_marker));

  std::string use_line_str = lat.use_name;
  // Locations, not references: the lattice grows with every branch.
  std::deque<lat_ele_loc_struct> pending;
  int n_attempt = 1;
  std::string line_name;
  bool photon_fork_now = false;

  auto next_use_name = [&]() {
    const auto ic = use_line_str.find(',');
    line_name = std::string(rtrim(use_line_str.substr(0, ic)));
    use_line_str = ic == std::string::npos ? std::string{} : use_line_str.substr(ic + 1);
  };

  bool need_use_name = true;
  while (true) {
    if (need_use_name) {
      if (is_blank(use_line_str)) return parser_stage_end::go_on;
      next_use_name();
      int n_ele_use = 0;
      parser_expand_line(lat, line_name, ctx.sequence, ctx.in_name, ctx.in_indexx, ctx.seq_name, ctx.seq_indexx,
                         in_lat, n_ele_use, no_end);
      if (bp_com.fatal_error_flag) return parser_stage_end::end_keep;
      photon_fork_now = false;
    }

    const int ib = static_cast<int>(lat.branch.size()) - 1;
    if (parser_branch_setup(lat, ib, line_name, photon_fork_now)) return parser_stage_end::end_release;

    for (int i = 1; i <= in_lat.n_ele_max; ++i) {
      const ele_struct& def = in_lat.ele[static_cast<std::size_t>(i)];
      if (def.lord_status != super_lord) continue;
      parser_add_superimpose(lat.branch[static_cast<std::size_t>(ib)], def,
                             ctx.plat.ele[static_cast<std::size_t>(def.ix_parse)], in_lat, ctx.plat);
      s_calc(lat);
    }

    for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
      ele_struct& ele = lat.ele[static_cast<std::size_t>(i)];
      if (ele.key == null_ele && ele.sub_key == 1) ele.sub_key = 0;
    }

    {
      const branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
      std::vector<lat_ele_loc_struct> forks;
      for (int i = 1; i <= *branch.n_ele_max; ++i) {
        const int key = branch.ele[i].key;
        if (key == fork_k || key == photon_fork) forks.push_back({i, ib});
      }
      pending.insert(pending.begin(), forks.begin(), forks.end());
    }

    if (n_attempt == max_branch_attempts) {
      report_too_many_branches();
      return parser_stage_end::end_release;
    }

    // Next fork that makes a branch, or the next USE name.
    need_use_name = true;
    while (true) {
      ++n_attempt;
      if (n_attempt > max_branch_attempts) {
        // Forks or lines still waiting would be lost without a word.
        if (!pending.empty() || !is_blank(use_line_str)) {
          report_too_many_branches();
          return parser_stage_end::end_release;
        }
        return parser_stage_end::go_on;
      }
      if (pending.empty()) break;
      const lat_ele_loc_struct loc = pending.front();
      pending.pop_front();
      ele_struct& fork = lat.branch[static_cast<std::size_t>(loc.ix_branch)].ele[loc.ix_ele];
      photon_fork_now = fork.key == photon_fork;
      bool created = false;
      std::string new_name;
      parser_add_branch(fork, lat, ctx.sequence, ctx.in_name, ctx.in_indexx, ctx.seq_name, ctx.seq_indexx, no_end,
                        in_lat, ctx.plat, created, &new_name);
      if (created) {
        line_name = new_name;
        need_use_name = false;
        break;
      }
    }
  }
}

}  // namespace kesp
