#include "q-5/code/ring/injection_field_grids.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "kesp/code/lord_slave_nav.hpp"
#include "q-5/code/record/input_files.hpp"
#include "sim_utils/string/string_utils.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

constexpr double max_grid_points = 1e8;
constexpr int field_calc_custom = 7;

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

void say(std::string_view text) { sim_utils::out_io(sim_utils::s_blank, "get_q5_fields", text); }

bool grid_error(std::string_view file, std::string_view what) { return refuse_file("read_field", file, {0, std::string(what)}); }

// A grid refused in the words of the check at start-up, which name the item
// of input.dat: the error, then the stop under stop_on_error. False.
bool refuse_line(const std::string& line) {
  sim_utils::out_io(sim_utils::s_error, "read_field", line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

// Points per cm, truncated; 0 for a spacing outside (0, 1], or one of more
// points a cm than an int counts.
int points_per_cm(const field_file_struct& ff) {
  const double h = ff.grid_spacing;
  if (!(h > 0.0 && h <= 1.0) || !(1.0 / h < INT_MAX)) return 0;
  return static_cast<int>(std::trunc(1.0 / h));
}
int points_per_cm(int i) { return points_per_cm(field_file[static_cast<std::size_t>(i)]); }

bool is_data_line(const std::string& line) {
  if (line.find('#') != std::string::npos) return false;
  return line.substr(0, 10).find_first_not_of(" \t\r") != std::string::npos;
}

// Position and field of one data line in layout `type`.
bool parse_point(const std::string& line, int type, vec3& r, vec3& b) {
  double v[7];
  int got = 0;
  const int need = type == 1 ? 7 : type == 2 ? 6 : 4;
  if (!list_read_reals(line, v, need, got) || got < need) return false;
  if (type == 3) {
    r = {v[0], v[1], 0.0};
    b = {v[2], v[3], 0.0};
  } else {
    r = {v[0], v[1], v[2]};
    b = {v[3], v[4], v[5]};
  }
  return true;
}

// trunc((c - c0) * g + 1) when it lies in 1..n, else 0 (below) or n + 1
// (above), or -1 for a value below 0; checked before conversion.
int grid_index(double c, double c0, int g, int n) {
  const double d = std::trunc((c - c0) * g + 1.0);
  if (!(d >= -1e9 && d <= 1e9)) return d < 0 ? -1 : n + 1;
  return static_cast<int>(d);
}

const vec3 zero3{};

// The first pass over a grid file, each data line parsed, touching nothing
// else: the reader and the check at start-up read through here alike.
struct grid_scan {
  std::string fault;  // "" when the file gives a grid
  int line = 0;       // the lines read
  vec3 mn{1000, 1000, 1000}, mx{-1000, -1000, -1000};
};

grid_scan scan_grid(input_file& in, const field_file_struct& ff) {
  grid_scan sc;
  std::string line;
  int n_points = 0;
  vec3 r, b;
  for (int ios; (ios = in.next(line)) >= 0;) {
    ++sc.line;
    if (ios > 0) {
      sc.fault = in.why();
      return sc;
    }
    if (!is_data_line(line)) continue;
    if (!parse_point(line, ff.type, r, b)) {
      sc.fault = "line " + std::to_string(sc.line) + ": short or bad grid line";
      return sc;
    }
    ++n_points;
    for (int a = 0; a < 3; ++a) {
      sc.mn[a] = std::min(sc.mn[a], r[a]);
      sc.mx[a] = std::max(sc.mx[a], r[a]);
    }
  }
  // Without a point there is no grid to look a field up in.
  if (n_points == 0) {
    sc.fault = "no grid point in the field grid file (" + std::to_string(sc.line) + " lines)";
    return sc;
  }
  const int g = points_per_cm(ff);
  double total = 1;
  for (int a = 0; a < 3; ++a) total *= std::trunc((sc.mx[a] - sc.mn[a]) * g + 1.0);
  if (total > max_grid_points) sc.fault = "field grid over 10^8 points";
  return sc;
}


bool lord_has_grid(const kesp::ele_struct& ele) {
  if (ele.grid_field.allocated && ele.grid_field.size() > 0) return true;
  if (ele.field_calc != kesp::refer_to_lords) return false;
  for (int i = 1; i <= ele.n_lord; ++i) {
    const kesp::ele_struct* lord = kesp::pointer_to_lord(ele, i);
    if (lord && lord->grid_field.allocated && lord->grid_field.size() > 0) return true;
  }
  return false;
}

// Restores the Custom field calculation on every way out.
struct field_calc_guard {
  kesp::ele_struct& ele;
  ~field_calc_guard() { ele.field_calc = field_calc_custom; }
};

// What the run reads from grid i, looked up in `what`.
std::string looks_up(int i, const std::string& what) {
  return std::string("an element of the custom field looks ") + (i == 1 ? "the injection line's" : "the inflector's") +
         " field up in " + what;
}

}  // namespace

bool grid_file_unused(const field_file_struct& ff) {
  const bool blank = ff.name.find_first_not_of(' ') == std::string::npos;
  return names_no_file(ff.name) && !(blank && ff.type == 4);
}

std::string grid_member_line(const field_file_struct& ff, int i) {
  const std::string item = i == 1 ? "FRINGE_FILE" : "INFLECTOR_FILE";
  const std::string name(sim_utils::trim_blanks(ff.name));
  const std::string reader = looks_up(i, "the grid of " + double_quoted(name));
  if (ff.type < 1 || ff.type > 4)
    return unreadable_input_line(item + "%TYPE", std::to_string(ff.type), "a grid's layout code lies in 1..4", reader);
  const double h = ff.grid_spacing;
  if (points_per_cm(ff) == 0)
    return unreadable_input_line(item + "%GRID_SPACING", message_value(h),
                                 h > 0 && h <= 1 ? "a grid spacing below 1/" + std::to_string(INT_MAX) +
                                                       " cm places more points a cm than an int counts"
                                                 : std::string("a grid spacing lies in (0, 1] cm"),
                                 reader);
  return {};
}

std::string grid_file_fault(const field_file_struct& ff) {
  input_file in{std::string(sim_utils::trim_blanks(ff.name))};
  if (!in.is_open()) return "cannot open the field grid file: " + in.why();
  return scan_grid(in, ff).fault;
}

std::string grid_reader(int i) { return looks_up(i, "it"); }

bool read_field(int i, field_grid_struct& grid, vec3& cmin) {
  const field_file_struct& ff = field_file[static_cast<std::size_t>(i)];
  say(record_io::format_line("(A19, A)", {" Open field file =", std::string_view(field_file[1].name)}));
  say(record_io::format_line("(A19, A)", {" Open field file =", std::string_view(field_file[2].name)}));
  grid = {};
  if (ff.type == 4) {
    say(" Field file name = " + ff.name + " type = 4");
    say("No field map for uniform field");
    grid.nx = grid.ny = grid.nz = 1;
    grid.map.assign(1, grid_point_struct{});
    cmin = {0.0, 0.0, 0.0};
    return true;
  }
  // Blanks around a file's name are none of it.
  const std::string name(sim_utils::trim_blanks(ff.name));
  // In the words of the check at start-up: the member is the place.
  if (const std::string fault = grid_member_line(ff, i); !fault.empty()) return refuse_line(fault);
  const int g = points_per_cm(i);
  input_file in{name};
  if (!in.is_open()) return grid_error(name, "cannot open the field grid file: " + in.why());
  const grid_scan sc = scan_grid(in, ff);
  if (!sc.fault.empty()) {
    // In the words of the check at start-up, for a file read before it.
    return refuse_line(unreadable_input_line(std::string(i == 1 ? "FRINGE_FILE" : "INFLECTOR_FILE") + "%NAME",
                                             double_quoted(name), sc.fault, grid_reader(i)));
  }
  const vec3& mn = sc.mn;
  const vec3& mx = sc.mx;
  std::string line;
  vec3 r, b;
  say(record_io::format_line("(A, 3ES12.4, A, 3ES12.4)", {" xmax ", mx[0], mx[1], mx[2], "xmin", mn[0], mn[1], mn[2]}));
  std::array<double, 3> n{};
  for (int a = 0; a < 3; ++a) n[a] = mx[a] >= mn[a] ? std::trunc((mx[a] - mn[a]) * g + 1.0) : 0.0;
  grid.nx = static_cast<int>(n[0]);
  grid.ny = static_cast<int>(n[1]);
  grid.nz = static_cast<int>(n[2]);
  grid.map.assign(static_cast<std::size_t>(n[0] * n[1] * n[2]), grid_point_struct{});
  cmin = mn;
  in.rewind();
  while (in.next(line) == 0) {
    if (!is_data_line(line) || !parse_point(line, ff.type, r, b)) continue;
    const int ix = grid_index(r[0], mn[0], g, grid.nx);
    const int iy = grid_index(r[1], mn[1], g, grid.ny);
    const int iz = grid_index(r[2], mn[2], g, grid.nz);
    if (ix < 1 || ix > grid.nx || iy < 1 || iy > grid.ny || iz < 1 || iz > grid.nz) continue;
    grid_point_struct& p = grid.at(ix, iy, iz);
    p.r = r;
    p.B = b;
  }
  return true;
}

void quadratic_fit(const vec3& bm, const vec3& b0, const vec3& bp, int i, vec3& first, vec3& second) {
  const double h = field_file[static_cast<std::size_t>(i)].grid_spacing;
  for (int c = 0; c < 3; ++c) {
    first[c] = (bp[c] - b0[c]) / h;
    second[c] = (bp[c] + bm[c] - 2.0 * b0[c]) * 0.5 / (h * h);
  }
}

void compute_derivatives(int i, field_grid_struct& grid) {
  const field_file_struct& ff = field_file[static_cast<std::size_t>(i)];
  if (ff.type == 4) {
    say(" Field file name = " + ff.name + " type = 4");
    say("No derivatives computed for uniform field");
    return;
  }
  say(record_io::format_line("(A, 3I4)", {" ntot ", grid.nx, grid.ny, grid.nz}));
  const std::array<int, 3> n = {grid.nx, grid.ny, grid.nz};
  for (int ii = 1; ii <= grid.nx; ++ii)
    for (int j = 1; j <= grid.ny; ++j)
      for (int k = 1; k <= grid.nz; ++k) {
        grid_point_struct& p = grid.at(ii, j, k);
        const std::array<int, 3> ix = {ii, j, k};
        for (int a = 0; a < 3; ++a) {
          auto b_at = [&](int off) -> const vec3& {
            std::array<int, 3> q = ix;
            q[a] += off;
            return grid.at(q[0], q[1], q[2]).B;
          };
          vec3 first{}, second{};
          const int m = ix[a];
          if (n[a] >= 3 && m > 1 && m < n[a]) {
            quadratic_fit(b_at(-1), b_at(0), b_at(1), i, first, second);
          } else if (n[a] >= 3 && m == 1) {
            // one-sided at the first plane
            quadratic_fit(b_at(0), b_at(0), b_at(1), i, first, second);
            vec3 f2, s2;
            quadratic_fit(b_at(0), b_at(1), b_at(2), i, f2, s2);
            second = s2;
          } else if (n[a] >= 3 && m == n[a]) {
            quadratic_fit(b_at(-2), b_at(-1), b_at(0), i, first, second);
          } else if (n[a] == 2) {
            quadratic_fit(zero3, m == 1 ? b_at(0) : b_at(-1), m == 1 ? b_at(1) : b_at(0), i, first, second);
            second = {0.0, 0.0, 0.0};
          }
          for (int c = 0; c < 3; ++c) {
            p.dB[c][a] = first[c];
            p.d2B[c][a] = second[c];
          }
        }
      }
}

void interpolate_field(const vec3& y, const vec3& r, vec3& B, const mat3& dB) {
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) B[c] += dB[c][a] * (y[a] - r[a]);
}

void get_field(int i, vec3& y, const field_grid_struct& grid, vec3& B, mat3& dB, mat3& d2B, int& err) {
  const int type = field_file[static_cast<std::size_t>(i)].type;
  const double y2_in = y[1];
  if (type == 1 || type == 2) y[1] = std::abs(y[1]);
  B = {0.0, 0.0, 0.0};
  const int g = points_per_cm(i);
  if (grid.map.empty() || g == 0) return;
  const vec3& p = grid.map.front().r;
  const int i1 = grid_index(y[0], p[0], g, grid.nx);
  const int i2 = grid_index(y[1], p[1], g, grid.ny);
  const int i3 = grid_index(y[2], p[2], g, grid.nz);
  const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
  injection_grid_state_struct& st = injection_grid_state;
  ++st.lookups[static_cast<std::size_t>(i)];
  if (i3 >= 1 && i3 <= nz) ++st.within[static_cast<std::size_t>(i)];
  if (i1 >= 1 && i1 <= nx && i2 >= 1 && i2 <= ny && i3 >= 1 && i3 <= nz) {
    const grid_point_struct& gp = grid.at(i1, i2, i3);
    B = gp.B;
    dB = gp.dB;
    d2B = gp.d2B;
    err = 0;
    interpolate_field(y, gp.r, B, dB);
  } else if (i3 >= 1 && i3 <= nz) {
    // Beside the grid in x or y (either side, a corner too): the field of the
    // nearest edge point, without the derivative correction.
    B = grid.at(std::clamp(i1, 1, nx), std::clamp(i2, 1, ny), i3).B;
    err = 0;
  }
  if (y[2] < -420.0 && B[1] < -6000.0)
    say(record_io::format_line("(A, 1X, 3ES12.4, A, 1X, 3I10, 1X, A, 3ES12.4, 1X, A, 3I10)",
                               {"y", y[0], y[1], y[2], " ind =", i1, i2, i3, "B = ", B[0], B[1], B[2],
                                " size(map,1),size(map,2),size(map,3) ", nx, ny, nz}));
  if ((type == 1 || type == 2) && y2_in < 0.0) B[0] = -B[0];
}

void get_q5_fields(vec3& x, vec3& B, mat3& dB, mat3& d2B, int& err) {
  injection_grid_state_struct& st = injection_grid_state;
  vec3 b_inj{}, b_inf{};
  mat3 db_inj{}, db_inf{}, d2b_inj{}, d2b_inf{};
  if (st.first_call) {
    if (contains(field_file[1].name, "empty") || contains(field_file[2].name, "empty")) {
      sim_utils::out_io(sim_utils::s_fatal, "get_q5_fields", " You cannot initialize get_q5_field with the <empty> file");
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      B = {0.0, 0.0, 0.0};
      err = -1;
      return;
    }
    st.first_call = false;
    // A grid never looked up is not read either.
    for (int i = 1; i <= 2; ++i) {
      if (grid_file_unused(field_file[static_cast<std::size_t>(i)])) continue;
      field_grid_struct& g = i == 1 ? st.map_inj : st.map_inf;
      if (read_field(i, g, i == 1 ? st.min_inj : st.min_inf)) compute_derivatives(i, g);
    }
    const double theta = inflector_map_tilt - tilt;
    st.cos_theta = std::cos(theta);
    st.sin_theta = std::sin(theta);
    say(record_io::format_line("(A, 3ES12.4)", {"xmin_inf =", st.min_inf[0], st.min_inf[1], st.min_inf[2]}));
    say(record_io::format_line("(A, 3ES12.4)", {"xmin_inj =", st.min_inj[0], st.min_inj[1], st.min_inj[2]}));
    say(record_io::format_line("(A, 3ES12.4)", {"xmin_inj-xmin_inf =", st.min_inj[0] - st.min_inf[0],
                                                 st.min_inj[1] - st.min_inf[1], st.min_inj[2] - st.min_inf[2]}));
    say(record_io::format_line("(A, ES12.4, A, 3ES12.4)",
                               {" map_tilt, tilt, theta", inflector_map_tilt, " ", tilt, theta, 0.0}));
    say(record_io::format_line("(A, ES12.4, A, ES12.4)", {" Inflector Peak By field = ",
                                                           inflector_field * magic_field / inflector_norm,
                                                           " Bmagic = ", 1.4513}));
  }
  x[0] += inj_x_offset;
  x[2] += inj_z_offset;
  err = -1;
  const field_file_struct& f1 = field_file[1];
  const field_file_struct& f2 = field_file[2];
  if (!grid_file_unused(f1)) {
    // each grid looks up its own copy, so that one grid's mirror in y does not reach the other
    vec3 p = f1.type == 3 ? vec3{std::sqrt(x[0] * x[0] + x[2] * x[2]), x[1], 0.0} : x;
    get_field(1, p, st.map_inj, b_inj, db_inj, d2b_inj, err);
  }
  if (!grid_file_unused(f2)) {
    vec3 p = x;
    if (contains(f2.name, "inf_field_alone")) {
      p[0] = inj_x_offset + st.cos_theta * (x[0] - inj_x_offset) + st.sin_theta * x[2];
      p[2] = st.cos_theta * x[2] - st.sin_theta * (x[0] - inj_x_offset);
    }
    if (std::abs(inflector_width - 0.009f) <= 1.0e-4f && f2.type != 4)
      get_field(2, p, st.map_inf, b_inf, db_inf, d2b_inf, err);
    if (f2.type == 4 && x[2] > -170.0) {
      b_inf[0] = 10000.0 * x[1] * f2.dgdx;
      b_inf[1] = 14698.0 - 10000.0 * (x[0] - inj_x_offset) * f2.dgdx;
    }
  }
  const double f = inflector_field * magic_field;
  for (int c = 0; c < 3; ++c) {
    B[c] = b_inj[c] + b_inf[c] * f / inflector_norm;
    for (int a = 0; a < 3; ++a) {
      dB[c][a] = db_inj[c][a] + db_inf[c][a] * f / inflector_norm;
      d2B[c][a] = d2b_inj[c][a] + d2b_inf[c][a] * f / inflector_norm;
    }
  }
}

void em_field_custom_inj(kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s, double,
                         const kesp::coord_struct& orbit, bool local_ref_frame, kesp::em_field_struct& field,
                         bool calc_dfield, bool* err_flag, bool calc_potential, bool use_overlap, bool,
                         std::optional<double> rf_time, std::vector<kesp::ele_pointer_struct>* used_eles) {
  injection_grid_state_struct& st = injection_grid_state;
  if (lord_has_grid(ele)) {
    ele.field_calc = kesp::fieldmap;
    const field_calc_guard guard{ele};
    kesp::em_field_calc(ele, param, s, orbit, local_ref_frame, field, calc_dfield, err_flag, calc_potential,
                        use_overlap, true, rf_time, used_eles);
    return;
  }
  if (st.hook_first_call) {
    st.hook_first_call = false;
    for (int i = 1; i <= 2; ++i) {
      const field_file_struct& ff = field_file[static_cast<std::size_t>(i)];
      say(record_io::format_line("(I10, A, A)", {i, " field_file(i)%name = ", std::string_view(ff.name)}));
      say(record_io::format_line("(I10, A, I10)", {i, " field_file(i)%type = ", ff.type}));
      say(record_io::format_line("(I10, A, ES12.4)", {i, " field_file(i)%grid_spacing = ", ff.grid_spacing}));
    }
  }
  const double length = ele.value[kesp::l];
  if (s < 1.000000013351432e-10 && st.zoff < -99.0) {
    st.zoff = ele.s - length;
    say(record_io::format_line("(A, ES12.4)", {" zoff = ", st.zoff}));
  }
  vec3 X = {100.0 * orbit.vec[0], 100.0 * orbit.vec[2], 100.0 * (s + ele.s - length - st.zoff)};
  int err = 0;
  if (ele.name == "SKIP") {
    field.B = {0.0, 0.0, 0.0};
    return;
  }
  vec3 bq;
  mat3 dB, d2B;
  get_q5_fields(X, bq, dB, d2B, err);
  for (int c = 0; c < 3; ++c) field.B[c] = -gauss_to_tesla * bq[c];
  if (ele.alias == "trajectory" && err == -1 && st.first_out_of_range) {
    st.first_out_of_range = false;
    say(" write out of range to unit 19");
    record_io::enable_default_file(19);  // nothing opens it: it goes to its default file
    record_io::write_record(19, "");
    record_io::write_record(19, "Out of range");
    static constexpr std::string_view names[] = {"", "x", "y", "z", "", "Bx", "By", "Bz"};
    record_io::write_formatted(19, record_io::compiled_format("(2(A, 3ES12.4), 1X, A, 3I10)"),
                               {" xx ", X[0], X[1], X[2], " field%B", field.B[0], field.B[1], field.B[2],
                                std::string_view(ele.name), static_cast<int>(std::trunc(2 * X[0] + 1)),
                                static_cast<int>(std::trunc(2 * X[1] + 1)), static_cast<int>(std::trunc(2 * X[2] + 1))},
                               names);
  }
}

void warn_grids_looked_up_outside() {
  injection_grid_state_struct& st = injection_grid_state;
  if (st.outside_told) return;
  st.outside_told = true;
  for (int i = 1; i <= 2; ++i) {
    const auto iu = static_cast<std::size_t>(i);
    if (st.lookups[iu] == 0 || st.within[iu] != 0) continue;
    const field_file_struct& ff = field_file[iu];
    const field_grid_struct& g = i == 1 ? st.map_inj : st.map_inf;
    const vec3& lo = i == 1 ? st.min_inj : st.min_inf;
    const double top = g.map.empty() ? lo[2] : g.map.back().r[2];
    std::string name = ff.name;
    name.erase(sim_utils::trim_trailing(name).size());
    const std::string item = i == 1 ? "FRINGE_FILE%NAME" : "INFLECTOR_FILE%NAME";
    const std::string line =
        input_item_where(item) + "\"" + name + "\": every lookup of its grid fell beyond its ends in z (" +
        message_value(lo[2]) + " to " + message_value(top) +
        " cm), where it gives no field: it acted on nothing (the lookup is at the muon's x + " +
        message_number(inj_x_offset) + " cm, y, and z - " + message_number(-inj_z_offset) +
        " cm, z from the start of the first element that uses the grids)";
    sim_utils::out_io(sim_utils::s_warn, "get_q5_fields", line);
  }
}

void bfield_along_axis() {
  const std::string n1 = field_file[1].name;
  const std::string n2 = field_file[2].name;
  field_file[1].name = "empty";
  field_file[2].name = "empty";
  // Through a unit, so that every write and the close are checked.
  const int lun = open_result_file("bfield_along_axis", "Bfield_along_injection_axis.dat");
  if (lun == 0) {
    field_file[1].name = n1;
    field_file[2].name = n2;
    return;
  }
  record_io::write_record(lun, record_io::format_line("(A1, 1X, 6A12)", {"#", "x", "y", "z", "Bx", "By", "Bz"}));
  record_io::write_record(lun, record_io::format_line("(A, A, I0)", {"#", "x(1) = ", 0}));
  const record_io::compiled_format line("(3ES12.4, 1X, 3ES12.4)");
  static constexpr std::string_view names[] = {"x", "y", "z", "Bx", "By", "Bz"};
  for (int m = 1; m < 4500; ++m) {
    vec3 x = {0.0, 1.0, 100.0 * (m * 0.001)};
    vec3 B;
    mat3 dB, d2B;
    int err = 0;
    get_q5_fields(x, B, dB, d2B, err);
    record_io::write_formatted(lun, line, {x[0], x[1], x[2], B[0], B[1], B[2]}, names);
  }
  record_io::close_unit(lun);
  field_file[1].name = n1;
  field_file[2].name = n2;
  say(" field_file(1)%name = " + n1);
  say(" field_file(2)%name = " + n2);
}

void say_muon_given_up(const held_library_errors& held, const kesp::ele_struct& ele, const kesp::coord_struct& at) {
  const std::string words = held.last();
  if (words.empty()) return;
  static std::set<std::string> said;
  if (!said.insert(ele.name).second) return;
  const std::string where = "a muon in " + ele.name + " at s = " + message_number(at.s) + " m, x = " +
                            message_number(at.vec[0]) + " m, y = " + message_number(at.vec[2]) + " m";
  if (at.state == kesp::alive) {
    sim_utils::out_io(sim_utils::s_warn, "track_muon",
                      {where + ": the tracking said: " + words + ";", "the muon goes on; said once for " + ele.name});
    return;
  }
  sim_utils::out_io(sim_utils::s_warn, "track_muon",
                    {where + " was given up: " + words + ";",
                     "it is taken as lost where it stood, on the side of its hit, and the loss files list it; said "
                     "once for " + ele.name});
}

int stop_state(const kesp::ele_struct& ele, const kesp::coord_struct& orb) {
  if (orb.state != kesp::lost) return orb.state;
  const double x = orb.vec[0], y = orb.vec[2];
  // How far past the grid's transverse edges the muon stands, in x and y.
  double out_x = 0, out_y = 0;
  for (int k = ele.grid_field.lbound(); k <= ele.grid_field.ubound(); ++k) {
    const kesp::grid_field_struct& g = ele.grid_field(k);
    if (!g.ptr || g.geometry != kesp::xyz) continue;
    const auto& pt = g.ptr->pt;
    const auto past = [](double u, double lo, double hi) { return u > hi ? u - hi : u < lo ? u - lo : 0.0; };
    const double px = past(x - g.r0[0], g.dr[0] * pt.lb[0], g.dr[0] * pt.ub[0]);
    const double py = past(y - g.r0[1], g.dr[1] * pt.lb[1], g.dr[1] * pt.ub[1]);
    if (std::abs(px) > std::abs(out_x)) out_x = px;
    if (std::abs(py) > std::abs(out_y)) out_y = py;
  }
  // Within the grid across (past its ends, or no grid of that form): the side
  // of the larger excursion.
  if (out_x == 0 && out_y == 0) {
    if (x == 0 && y == 0) return kesp::lost_z_aperture;
    out_x = std::abs(x) >= std::abs(y) ? x : 0;
    out_y = std::abs(x) >= std::abs(y) ? 0 : y;
  }
  if (std::abs(out_x) >= std::abs(out_y)) return out_x > 0 ? kesp::lost_pos_x_aperture : kesp::lost_neg_x_aperture;
  return out_y > 0 ? kesp::lost_pos_y_aperture : kesp::lost_neg_y_aperture;
}

}  // namespace q5
