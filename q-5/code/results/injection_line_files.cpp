// Trajectory and Twiss files of the injection line.

#include "q-5/code/results/injection_line_files.hpp"

#include <initializer_list>
#include <span>
#include <string>

#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"

namespace q5 {

namespace {

using record_io::item;

struct line_scratch {
  std::string name16;
};
line_scratch scratch;

constexpr std::string_view trajectory_names[] = {
    "s",         "x at s",        "xp at s",        "y at s",        "yp at s",        "z at s",
    "pz at s",   "x at the end",  "xp at the end",  "y at the end",  "yp at the end",  "z at the end",
    "pz at the end", "", "", "floor x", "floor y", "floor z"};
constexpr std::string_view twiss_names[] = {"s", "beta x", "beta y", "alpha x", "alpha y", "eta x", "etap x"};

}  // namespace

void reset_injection_line_files() {
  injection_line_files_state& st = injection_line_files_com;
  for (int lun : {st.lun_trajectory, st.lun_twiss})
    if (lun != 0) record_io::close_unit(lun);
  st = injection_line_files_state{};
}

void write_injection_line_trajectory(double s, const std::array<double, 6>& vec_at_s, const kesp::coord_struct& orbit,
                                     std::string_view ele_name, int ix_ele, const std::array<double, 3>& r,
                                     int state) {
  injection_line_files_state& st = injection_line_files_com;
  if (!st.trajectory_init) {
    st.trajectory_init = true;
    st.lun_trajectory = open_result_file("write_injection_line_trajectory", "injection_line_trajectory.dat");
    // The coordinates at s, then at the end of the element holding s.
    static const std::string head = header_line(
        {{"s", 12},      {"x", 13},      {"xp", 12},     {"y", 12},      {"yp", 12},      {"z", 12},
         {"pz", 12},     {"x_end", 13},  {"xp_end", 12}, {"y_end", 12},  {"yp_end", 12},  {"z_end", 12},
         {"pz_end", 12}, {"element", 17}, {"index", 11}, {"X_floor", 13}, {"Y_floor", 12}, {"Z_floor", 12},
         {"state", 13}});
    if (st.lun_trajectory != 0) record_io::write_record(st.lun_trajectory, head);
  }
  static const record_io::compiled_format f(
      "(es12.4, 1x, 6es12.4, 1x, 6es12.4, 1x, a, 1x, i10, 1x, 3es12.4, 1x, i12)");
  const auto& v = orbit.vec;
  const item items[] = {s,    vec_at_s[0], vec_at_s[1], vec_at_s[2], vec_at_s[3], vec_at_s[4],
                        vec_at_s[5], v[0], v[1], v[2], v[3], v[4], v[5], name16(ele_name, scratch.name16),
                        ix_ele, r[0], r[1], r[2], state};
  write_items(st.lun_trajectory, f, items, trajectory_names);
}

void write_injection_line_twiss(const kesp::ele_struct& ele) {
  injection_line_files_state& st = injection_line_files_com;
  if (!st.twiss_init) {
    st.twiss_init = true;
    st.lun_twiss = open_result_file("write_injection_line_twiss", "injection_line_twiss.dat");
    static const record_io::compiled_format f("(7a12, 1x, a16)");
    write_items(st.lun_twiss, f, {"s", "beta_x", "beta_y", "alpha_x", "alpha_y", "eta_x", "etap_x", "element"});
  }
  static const record_io::compiled_format f("(7es12.4, 1x, a)");
  const item items[] = {ele.s,       ele.a.beta, ele.b.beta, ele.a.alpha, ele.b.alpha,
                        ele.x.eta,   ele.x.etap, name16(ele.name, scratch.name16)};
  write_items(st.lun_twiss, f, items, twiss_names);
}

}  // namespace q5
