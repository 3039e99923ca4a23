#include "q-5/code/ring/floor_stepping.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/twiss_between.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

// Steps and widths are single-precision constants, widened.
constexpr double step = static_cast<double>(0.05f);
constexpr double reach = static_cast<double>(0.0495f);
constexpr double last_margin = static_cast<double>(0.025f);
constexpr double end_gap = static_cast<double>(0.0001f);
constexpr double same_s = static_cast<double>(1e-5f);
// Outline half-widths by kind.
constexpr double outline_half_width[5] = {0, 0, 0.5, static_cast<double>(0.85f), 0.25};

// Opens `name` in the working directory on a free unit as a result file; 0
// when that fails (reported, and the run ends under stop_on_error).
int open_file(std::string_view name, record_io::open_options opts) {
  const int lun = sim_utils::lunget();
  if (lun == 0) return 0;
  opts.result = true;
  if (record_io::open_unit(lun, std::string(name), opts) != 0) {
    sim_utils::out_io(sim_utils::s_fatal, "step_floor_around_ring",
                      "CANNOT OPEN " + std::string(name) + ": " + record_io::last_error());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return 0;
  }
  return lun;
}

void write(int lun, std::string_view format, const std::vector<record_io::item>& items) {
  if (lun == 0) return;
  record_io::write_formatted(lun, record_io::compiled_format(format), items);
}

// The muon's offset from the reference on the floor, then its spin arrow:
// where it starts (at the muon) and the spin's floor x and z.
const std::string& floor_head() {
  static const std::string head =
      header_line({{"Element", 14},  {"s", 15},        {"x", 15},       {"y", 15},       {"z", 15},
                   {"theta", 15},    {"phi", 15},      {"psi", 15},     {"offset_x", 15}, {"offset_z", 15},
                   {"arrow_x", 15},  {"arrow_z", 15},  {"spin_x", 15},  {"spin_z", 15}});
  return head;
}

void create_files() {
  const record_io::open_options replace{.status = record_io::file_status::replace};
  int luns[6] = {};
  for (int k = 0; k < 6; ++k) luns[k] = open_file(movie_file_names[k], replace);
  if (luns[0] != 0) record_io::write_record(luns[0], floor_head());
  for (int lun : luns)
    if (lun != 0) record_io::close_unit(lun);
}

}  // namespace

int floor_outline_kind(const std::string& name) {
  if (name.find("INF") != std::string::npos) return 4;
  if (name.find("KICKER") != std::string::npos) return 3;
  if (name.find("QUAD") != std::string::npos) return 2;
  return 0;
}

namespace {

void make_floor_files() {
  floor_stepping_state& st = floor_stepping_com;
  if (!st.first_call) return;
  create_files();
  st.first_call = false;
  st.s0 = 0;
}

}  // namespace

void start_floor_files() {
  if (floor_stepping_com.first_call) {
    make_floor_files();
    return;
  }
  const int lun = open_file(movie_file_names[0], {.position = record_io::file_position::append});
  if (lun == 0) return;
  record_io::write_record(lun, floor_head());
  record_io::close_unit(lun);
}

void step_floor_around_ring(kesp::lat_struct& lat, int ix_ele, int ix_branch, const kesp::coord_struct& orb_start,
                            const std::array<double, 3>& floor_r) {
  floor_stepping_state& st = floor_stepping_com;
  make_floor_files();

  const record_io::open_options append{.position = record_io::file_position::append};
  const int lun_floor = open_file(movie_file_names[0], append);
  const int lun_end = open_file(movie_file_names[4], append);
  const int lun_positrons = open_file(movie_file_names[5], append);

  kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  const kesp::ele_struct& ele = branch.ele[ix_ele];
  if (ele.name.find("INJ_TO_RING") != std::string::npos) st.offset = 10 * ele.value[kesp::x_offset];

  kesp::ele_struct ele_start;
  const kesp::ele_release_guard release_start(ele_start);
  if (ix_ele >= 1) kesp::ele_equal_ele(ele_start, branch.ele[ix_ele - 1]);
  ele_start.floor.r = floor_r;

  const int kind = floor_outline_kind(ele.name);
  int n = 0;
  double s_t = orb_start.s + step;
  double x_p = st.ele_at_s.floor.r[0];
  double z_p = st.ele_at_s.floor.r[2];
  std::array<double, 3> r{};
  std::vector<record_io::item> items;
  items.reserve(16);

  while (ele.s + reach > s_t && ele.s > 0) {
    if (s_t > ele.s - last_margin) s_t = ele.s - end_gap;
    kesp::twiss_and_track_from_s_to_s(branch, orb_start, s_t, st.orb_at_s, &ele_start, &st.ele_at_s, nullptr, true);
    const kesp::floor_position_struct& fl = st.ele_at_s.floor;
    const double dx = fl.r[0] - x_p;
    const double dz = fl.r[2] - z_p;
    r = {fl.r[0] + st.offset, fl.r[1], fl.r[2]};
    x_p = fl.r[0];
    z_p = fl.r[2];

    if (dx != 0 || dz != 0) {
      const double d = std::sqrt(dx * dx + dz * dz);
      const std::array<double, 2> xperp = {dz / d, -dx / d};
      const double c_x = dx / d;
      const double c_z = dz / d;
      std::array<double, 3> spin = st.orb_at_s.spin;
      if (spin[0] == 0 && spin[1] == 0 && spin[2] == 0) spin = {0, 0, -1};
      // The spin turned about the vertical axis into floor coordinates.
      const std::array<double, 3> q = {c_z * spin[0] + c_x * spin[2], spin[1], -c_x * spin[0] + c_z * spin[2]};
      const double x = st.orb_at_s.vec[0];
      const std::array<double, 2> arrow_start = {x * xperp[0], x * xperp[1]};
      const std::array<double, 2> arrow_delta = {q[0], q[2]};
      ++n;

      if (std::abs(st.ele_at_s.s - st.s0) > same_s) {
        write(lun_floor, "(1x, a, 13es15.7)",
              {whole_name(st.ele_at_s.name, 13), st.ele_at_s.s, r[0], r[1], r[2], fl.theta, fl.phi, fl.psi,
               arrow_start[0], arrow_start[1], arrow_start[0], arrow_start[1], arrow_delta[0], arrow_delta[1]});
      }
      if (kind != 0) {
        // Every counted point is kept, however long the element.
        if (static_cast<std::size_t>(n) > st.x_in.size()) {
          st.x_in.resize(static_cast<std::size_t>(n));
          st.x_out.resize(static_cast<std::size_t>(n));
        }
        const double w = outline_half_width[kind];
        st.x_in[static_cast<std::size_t>(n - 1)] = {r[0] + w * xperp[0], r[2] + w * xperp[1]};
        st.x_out[static_cast<std::size_t>(n - 1)] = {r[0] - w * xperp[0], r[2] - w * xperp[1]};
      }
    }

    items.clear();
    items.emplace_back(std::string_view(st.ele_at_s.name));
    items.emplace_back(n);
    for (double v : orb_start.vec) items.emplace_back(v);
    items.emplace_back(orb_start.s);
    for (double v : st.orb_at_s.vec) items.emplace_back(v);
    items.emplace_back(st.orb_at_s.s);
    items.emplace_back(dx);
    items.emplace_back(dz);
    items.emplace_back(st.ele_at_s.s - st.s0);
    write(record_io::stdout_unit, "(a, 1x, i10, 1x, 7es12.4, 7es12.4, 1x, 3es12.4)", items);

    st.s0 = st.ele_at_s.s;
    s_t += step;
  }

  const int n_track = *branch.n_ele_track;
  const auto& v = st.orb_at_s.vec;
  write(record_io::stdout_unit, "(2i10, 1x, 2a, 4es12.4)",
        {ix_ele, n_track, std::string_view(ele.name), " line 109 - step floor around ring ", v[0], v[1], v[2], v[3]});

  if (ix_ele == n_track) {
    const kesp::floor_position_struct& fl = st.ele_at_s.floor;
    write(lun_end, "(1x, a, 11es15.7)",
          {whole_name(st.ele_at_s.name, 13), st.ele_at_s.s, fl.r[0] + st.offset, fl.r[1], fl.r[2], fl.theta, fl.phi,
           fl.psi, v[0], v[1], v[2], v[3]});
  }

  for (int lun : {lun_floor, lun_end, lun_positrons})
    if (lun != 0) record_io::close_unit(lun);

  if (kind == 0) return;
  const int lun = open_file(movie_file_names[kind - 1], append);
  if (lun == 0) return;
  for (int j = 1; j <= n; ++j) {
    const auto& p = st.x_in[static_cast<std::size_t>(j - 1)];
    write(lun, "(i10, 1x, 2es12.4)", {j, p[0], p[1]});
  }
  for (int j = n; j >= 1; --j) {
    const auto& p = st.x_out[static_cast<std::size_t>(j - 1)];
    write(lun, "(i10, 1x, 2es12.4)", {j, p[0], p[1]});
  }
  write(lun, "(i10, 1x, 2es12.4)", {0, st.x_in[1][0], st.x_in[1][1]});
  write(lun, "(/, a1, /)", {"#"});
  record_io::close_unit(lun);
}

}  // namespace q5
