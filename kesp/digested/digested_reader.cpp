// The digested file as read: the version, the closing sum over the open
// file before anything is used, the source entries with the staleness
// test, the lattice record by record, and the checks of the lattice as a
// whole before the file is taken.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/digested/digested_fields.hpp"
#include "kesp/digested/digested_internal.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

using namespace digested_detail;

namespace {

namespace fs = std::filesystem;

// Messages held back and no stop on error while `fn` runs: a check of the
// file whose fault refuses it, with the reader's own note, and stops nothing.
// `keep_level`: a level whose messages are still said.
template <class F>
void quietly(F fn, std::optional<int> keep_level = std::nullopt) {
  struct hold {
    out_io_level_array<bool> print = out_io_com.print_flag;
    out_io_level_array<int> unit = out_io_com.output_unit;
    bool stop = global_com.stop_on_error;
    explicit hold(std::optional<int> keep) {
      out_io_com.print_flag.v.fill(false);
      out_io_com.output_unit.v.fill(-1);
      if (keep) {
        out_io_com.print_flag[*keep] = print[*keep];
        out_io_com.output_unit[*keep] = unit[*keep];
      }
      global_com.stop_on_error = false;
    }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;
    ~hold() {
      out_io_com.print_flag = print;
      out_io_com.output_unit = unit;
      global_com.stop_on_error = stop;
    }
  } const held(keep_level);
  fn();
}

}  // namespace

void read_digested_kesp_file(std::string_view digested_file, lat_struct& lat, int& inc_version, bool& err_flag,
                             bool parser_calling, std::string_view use_line) {
  err_flag = true;
  inc_version = -1;
  const int level_l = parser_calling ? s_info : s_error;
  // Taken only when the whole file is: any return before puts everything back.
  reader_globals globals;

  init_lat(lat);
  lat.n_ele_track = 0;
  const std::string d = digested_path(digested_file);

  digested_reader_struct r;
  r.lat = &lat;
  r.path = d;
  r.note_level = level_l;
  std::error_code ec;
  const bool regular = !d.empty() && fs::is_regular_file(d, ec);
  record_io::open_options opts;
  opts.status = record_io::file_status::old;
  opts.action = record_io::file_action::read;
  opts.form = record_io::file_form::unformatted;
  opts.own_cache = true;  // replaced when stale
  r.unit = regular ? lunget() : 0;
  if (r.unit == 0 || record_io::open_unit(r.unit, d, opts) != 0) {
    r.unit = 0;
    if (!parser_calling) out_io(s_error, r_read, "DIGESTED FILE DOES NOT EXIST: " + d);
    return;
  }

  const auto fail = [&](std::initializer_list<std::string_view> lines) {
    std::string why;
    for (std::string_view l : lines) {
      if (!why.empty()) why.push_back(' ');
      why.append(l);
    }
    refuse_file(r, why);
  };

  int nf = 0, version = 0;
  if (!read1(r, [&](get& g) {
        g.i32(nf);
        g.i32(version);
      })) {
    fail({"ERROR READING DIGESTED FILE VERSION."});
    return;
  }
  inc_version = version;
  if (version < digested_file_version) {
    out_io(level_l, r_read, "DIGESTED FILE VERSION OUT OF DATE \\i0\\ > \\i0\\ ",
           out_io_nums{.i_array = std::vector<int>{digested_file_version, version}});
    close_reader(r);
    return;
  }
  if (version > digested_file_version) {
    out_io(level_l, r_read,
           {"DIGESTED FILE HAS VERSION: \\i0\\ ", "GREATER THAN VERSION OF THIS PROGRAM: \\i0\\ ",
            "WILL NOT USE THE DIGESTED FILE. YOU SHOULD RECOMPILE THIS PROGRAM."},
           out_io_nums{.i_array = std::vector<int>{version, digested_file_version}});
    close_reader(r);
    return;
  }
  // Bytes changed or cut after writing; checked before any of them is used.
  const auto damaged = [&] {
    out_io(level_l, r_read, {"NOTE: DIGESTED FILE DAMAGED (CHECKSUM DOES NOT MATCH):", "    " + d});
    close_reader(r);
  };
  if (!checksum_matches(r)) {
    damaged();
    return;
  }

  // Sources.
  static const long long source_bytes =
      frame_bytes + payload_of<source_record>([](put& p, const auto& rec) { io_source(p, rec); });
  if (!fits(r, std::max(nf, 0), source_bytes)) {
    fail({"ERROR READING DIGESTED FILE FILE AND DATE."});
    return;
  }
  staleness st;
  std::vector<std::string> sources;
  for (int i = 0; i < nf; ++i) {
    source_record rec;
    if (!read1(r, [&](get& g) { io_source(g, rec); })) {
      fail({"ERROR READING DIGESTED FILE FILE AND DATE."});
      return;
    }
    if (parser_calling) st.check(rec, d);
    sources.push_back(rec.name);
  }

  constexpr std::string_view e_globals = "ERROR READING DIGESTED FILE LATTICE GLOBALS.";
  constexpr std::string_view e_branch = "ERROR READING DIGESTED FILE BRANCH DATA.";
  int n_ele_track2 = 0;
  if (!read1(r, [&](get& g) {
        g.name(lat.use_name);
        g.text(lat.lattice, 40);
        g.name(lat.input_file_name);
        g.name(lat.title);
      }) ||
      !read1(r, [&](get& g) {
        for (mode_info_struct* m : {&lat.a, &lat.b, &lat.z}) io_mode_info(g, *m);
        io_lat_param(g, lat.param);
        g.i32(lat.version);
        g.i32(lat.n_ele_track);
      }) ||
      !read1(r, [&](get& g) {
        g.i32(n_ele_track2);
        g.i32(lat.n_ele_max);
        io_bookkeeping(g, lat.lord_state);
        g.i32(lat.n_control_max);
        g.i32(lat.n_ic_max);
      }) ||
      !read1(r, [&](get& g) {
        g.i32(lat.input_taylor_order);
        g.log(lat.absolute_time_tracking);
        g.i32(lat.photon_type);
        g.taylor_order(lat.input_taylor_order, "INPUT_TAYLOR_ORDER");
        g.code(lat.photon_type, photon_type_name, "PHOTON_TYPE");
      })) {
    fail({e_globals});
    return;
  }
  lat.n_ele_track = n_ele_track2;
  int nb = 0, nc = 0;
  if (!read1(r, [&](get& g) {
        g.i32(nb);
        io_pre_tracker(g, lat.pre_tracker);
        g.i32(nc);
      })) {
    fail({e_branch});
    return;
  }
  if (lat.version != digested_file_version) {
    fail({"DIGESTED FILE BINARY FORMAT IS WRONG.",
          "[CAN HAPPEN IF THE DIGESTED FILE IS CREATED WITH A PROGRAM COMPILED WITH A DIFFERENT COMPILER.]"});
    return;
  }
  // Each element record takes at least six records, a branch three, a
  // control one, an ic entry one.
  constexpr long long min_ele_bytes = 6 * frame_bytes + 120;
  if (nc < -1 || nb < 0 || !fits(r, nb, 3 * frame_bytes) || lat.n_ele_max < 0 ||
      !fits(r, static_cast<long long>(lat.n_ele_max) + 1, min_ele_bytes) || lat.n_control_max < 0 ||
      !fits(r, lat.n_control_max, frame_bytes + 8) || lat.n_ic_max < 0 || !fits(r, lat.n_ic_max, frame_bytes + 4) ||
      lat.n_ele_track < 0 || lat.n_ele_track > lat.n_ele_max) {
    fail({e_branch});
    return;
  }
  if (nc >= 0) {
    lat.custom = {};
    lat.custom.allocated = true;
    if (!next(r) || r.buf.size() != static_cast<std::size_t>(nc) * 8) {
      fail({e_branch});
      return;
    }
    lat.custom.v.resize(static_cast<std::size_t>(nc));
    get g(r.buf);
    for (double& v : lat.custom.v) g.r64(v);
  }

  constexpr std::string_view e_names = "ERROR READING DIGESTED FILE GENERAL PARAMETER NAME LIST.";
  int nn = 0;
  if (!read1(r, [&](get& g) { g.i32(nn); }) || !fits(r, nn, frame_bytes + 104)) {
    fail({e_names});
    return;
  }
  sim_utils::bounded_array<int> ix_list;
  sim_utils::bounded_array<std::string> name_list;
  ix_list.allocated = name_list.allocated = true;
  ix_list.v.resize(static_cast<std::size_t>(nn));
  name_list.v.resize(static_cast<std::size_t>(nn));
  std::vector<long> name_records;  // each entry's record, for the note
  for (int i = 1; i <= nn; ++i) {
    if (!read1(r, [&](get& g) {
          g.i32(ix_list(i));
          g.text(name_list(i), 100);
          g.in_range(ix_list(i), 1, n_custom_attribute_max, "CUSTOM ATTRIBUTE INDEX");
        })) {
      fail({e_names});
      return;
    }
    name_records.push_back(r.n_records);
  }
  int nk = 0;
  if (!read1(r, [&](get& g) { g.i32(nk); }) || (nk != -1 && !fits(r, nk, frame_bytes + 52))) {
    fail({e_names});
    return;
  }
  if (nk == -1) {
    lat.constant = {};
  } else if (!read_entries(r, lat.constant, nk, [](get& g, auto& a) { io_atom(g, a); })) {
    fail({e_names});
    return;
  }

  allocate_lat_ele_array(lat, lat.n_ele_max + 10);
  reallocate_control(lat, lat.n_control_max + 10);
  if (lat.branch.empty()) allocate_branch_array(lat, 0);
  r.ix_branch = 0;
  for (int ie = 0; ie <= lat.n_ele_max; ++ie) {
    bool e_err = true;
    read_this_ele(lat.ele[static_cast<std::size_t>(ie)], ie, e_err, r);
    if (e_err) return;
  }
  allocate_branch_array(lat, nb);
  {
    bool w_err = true;
    read_this_wall3d(lat.branch[0].wall3d, w_err, r);
    if (w_err) return;
  }
  if (!read1(r, [&](get& g) { g.text(lat.branch[0].name, 40); })) {
    fail({e_branch});
    return;
  }
  for (int ib = 1; ib <= nb; ++ib) {
    branch_struct& b = lat.branch[static_cast<std::size_t>(ib)];
    b.ix_branch = ib;
    r.ix_branch = ib;
    r.where = "BRANCH " + std::to_string(ib);
    int n_track = 0, n_max = 0;
    if (!read1(r, [&](get& g) { io_lat_param(g, *b.param); }) ||
        !read1(r, [&](get& g) { io_branch_head(g, b, n_track, n_max); }) ||
        n_max < 0 || n_track < 0 || n_track > n_max || !fits(r, static_cast<long long>(n_max) + 1, min_ele_bytes)) {
      fail({e_branch});
      return;
    }
    *b.n_ele_track = n_track;
    *b.n_ele_max = n_max;
    allocate_lat_ele_array(lat, n_max, ib);
    r.ix_branch = ib;
    for (int ie = 0; ie <= n_max; ++ie) {
      bool e_err = true;
      read_this_ele(b.ele[ie], ie, e_err, r);
      if (e_err) return;
    }
    bool w_err = true;
    read_this_wall3d(b.wall3d, w_err, r);
    if (w_err) return;
  }

  for (int c = 1; c <= lat.n_control_max; ++c) {
    control_struct& ctl = lat.control(c);
    r.where = "CONTROL " + std::to_string(c);
    int ns = 0, ny = 0;
    if (!read1(r, [&](get& g) { io_control_head(g, ctl, ns, ny); }) ||
        !fits(r, ns, frame_bytes + 52) || ny < 0) {
      fail({"ERROR READING DIGESTED FILE CONTROL."});
      return;
    }
    if (ns > 0 && !read_entries(r, ctl.stack, ns, [](get& g, auto& a) { io_atom(g, a); })) {
      fail({"ERROR READING DIGESTED FILE CONTROL STACK."});
      return;
    }
    // Evaluating a stack of unknown atoms stops the run.
    if (ns > 0 && !expression_stack_evaluable(ctl.stack)) {
      refuse_misfit(r, "CONTROL STACK: ATOM TYPES THAT MAKE NO EXPRESSION");
      return;
    }
    if (ny > 0) {
      if (!next(r) || r.buf.size() != static_cast<std::size_t>(ny) * 8) {
        fail({"ERROR READING DIGESTED FILE CONTROL STACK."});
        return;
      }
      ctl.y_knot = {};
      ctl.y_knot.allocated = true;
      ctl.y_knot.v.resize(static_cast<std::size_t>(ny));
      get g(r.buf);
      for (double& v : ctl.y_knot.v) g.r64(v);
    }
  }

  if (lat.ic.size() < lat.n_ic_max) {
    lat.ic.allocated = true;
    lat.ic.v.resize(static_cast<std::size_t>(lat.n_ic_max), 0);
  }
  for (int i = 1; i <= lat.n_ic_max; ++i)
    if (r.where = "IC " + std::to_string(i); !read1(r, [&](get& g) { io_ic(g, lat.ic(i)); })) {
      fail({"ERROR READING DIGESTED FILE IC."});
      return;
    }

  r.where.clear();
  if (!read1(r, [&](get& g) {
        io_coord(g, lat.beam_start);
        g.sign(lat.beam_start.direction, "BEAM_START DIRECTION");
      })) {
    fail({"ERROR READING DIGESTED BEAM_INIT."});
    return;
  }
  vok_params_struct vp;
  if (!read1(r, [&](get& g) {
        g.log(vp.exact_model);
        g.log(vp.exact_misalign);
        g.r64(vp.phase0);
      })) {
    fail({"ERROR READING VOK PARAMETERS."});
    return;
  }

  constexpr std::string_view e_com = "ERROR READING KESP COMMON PARAMETERS";
  bool has_extra = false;
  if (!read1(r, [&](get& g) { g.log(has_extra); })) {
    fail({e_com});
    return;
  }
  parse_settings_struct settings;
  kesp_common_struct com;
  if (has_extra && (!read1(r, [&](get& g) { io_parse_settings(g, settings); }) ||
                    !read1(r, [&](get& g) { io_kesp_com(g, com); }))) {
    fail({e_com});
    return;
  }
  // The sum, matched before anything was read, and again on the records
  // read: a file changed in place meanwhile is no longer the one checked.
  const std::uint64_t read_sum = r.sum.value();
  std::uint64_t sum = 0;
  if (!read1(r, [&](get& g) { g.u64(sum); })) {
    fail({e_com});
    return;
  }
  // Anything after the last record is damage.
  if (r.left != 0) {
    fail({e_com});
    return;
  }
  if (sum != read_sum) {
    damaged();
    return;
  }
  close_reader(r);
  // Only a current file speaks for the lattice files' settings.
  if (st.stale) return;

  // What the parse would have asked of the lattice as a whole. The USE line
  // asked for is in the file's name as it was given; the lattice holds it
  // in upper case.
  if (!is_blank(use_line) && upcase(trim_trailing(use_line)) != trim_trailing(lat.use_name)) {
    refuse_at(r, "THE LATTICE", "USE LINE " + std::string(rtrim(lat.use_name)) + ": NOT THE LINE " +
                                    upcase(trim_trailing(use_line)) + " ASKED FOR");
    return;
  }
  // The names the lattice declared, each where the file says: one that the
  // table takes elsewhere or not at all refuses the file.
  if (nn > 0) {
    bool name_err = false;
    quietly([&] { set_custom_attribute_names_from_list(ix_list, name_list, name_err); });
    if (const int i = name_err ? std::max(first_name_not_held(ix_list, name_list), 1) : 0; i > 0) {
      refuse_at(r, "RECORD " + std::to_string(name_records[static_cast<std::size_t>(i) - 1]),
                "CUSTOM ATTRIBUTE " + std::string(rtrim(name_list(i))) + " AT INDEX " + std::to_string(ix_list(i)) +
                    ": THE ATTRIBUTE TABLE DOES NOT TAKE IT THERE");
      return;
    }
  }
  if (has_extra)
    each_setting(
        settings, [](bool flag, const auto& from, auto& to) {
          if (flag) to = from;
        },
        std::as_const(com), kesp_com);

  // The parser refuses a lattice its sanity check faults. Its warnings are
  // the lattice's own: said on this read as on the parse.
  if (parser_calling) {
    bool insane = false;
    quietly([&] { lat_sanity_check(lat, insane); }, s_warn);
    if (insane) {
      std::string why;
      const std::span<const std::string> lines = last_error_message();
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        const std::size_t b = l.find_first_not_of(' ');
        if (b == std::string_view::npos) continue;
        if (!why.empty()) why.push_back(' ');
        why.append(rtrim(l.substr(b)));
      }
      refuse_at(r, "THE LATTICE", "ITS SANITY CHECK: " + why);
      return;
    }
  }
  globals.taken();
  set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, vp.exact_model,
          vp.exact_misalign);
  for (const std::string& s : sources)
    if (s.starts_with("!PRINT:")) out_io(s_dwarn, r_read, "Print Message in Lattice File: " + s.substr(7));
  if (lat.input_taylor_order != 0) vok_com.taylor_order_wanted = lat.input_taylor_order;
  // A provisional energy: every fibre takes its element's own.
  set_vok(1e12, lat.param.particle);
  parser_init_custom_elements(lat);
  err_flag = false;
}

}  // namespace kesp
