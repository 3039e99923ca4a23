#pragma once
// Injection-line field: the fringe-field grid of the ring magnet and the
// inflector grid (or a uniform inflector model), read from text grids with
// precomputed derivatives, combined, and served as the custom field of the
// injection-line elements. Grid units: cm and G.

#include <array>
#include <optional>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/run_print.hpp"
#include "kesp/modules/kesp_struct_ext.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

using vec3 = std::array<double, 3>;
using mat3 = std::array<std::array<double, 3>, 3>;  // [c][a]: component c along axis a

struct grid_point_struct {
  vec3 r{};      // cm
  vec3 B{};      // G
  double unused = 0;
  mat3 dB{};     // dB(c)/dx_a, G/cm
  mat3 d2B{};    // half second derivatives, G/cm^2
};

// map(1..nx, 1..ny, 1..nz); points no data line fills stay zero.
struct field_grid_struct {
  int nx = 0, ny = 0, nz = 0;
  std::vector<grid_point_struct> map;
  grid_point_struct& at(int i, int j, int k) {
    return map[static_cast<std::size_t>((i - 1) + nx * ((j - 1) + static_cast<long long>(ny) * (k - 1)))];
  }
  const grid_point_struct& at(int i, int j, int k) const {
    return map[static_cast<std::size_t>((i - 1) + nx * ((j - 1) + static_cast<long long>(ny) * (k - 1)))];
  }
};

// Process-wide state of the combined model and of the hook; reset only by tests.
struct injection_grid_state_struct {
  bool first_call = true;
  field_grid_struct map_inj;  // fringe field, file 1
  field_grid_struct map_inf;  // inflector, file 2
  vec3 min_inj{}, min_inf{};
  double cos_theta = 1, sin_theta = 0;
  bool hook_first_call = true;
  bool first_out_of_range = true;
  double zoff = -9999999;
  // Lookups of grid i (1, 2), and those within its ends in z.
  std::array<long long, 3> lookups{}, within{};
  bool outside_told = false;
};
inline injection_grid_state_struct injection_grid_state;

inline constexpr double inj_x_offset = 718.9f;    // cm
inline constexpr double inj_z_offset = -430.0;    // cm
inline constexpr double inflector_map_tilt = 0.00235f;
inline constexpr double inflector_norm = 1.4698f;
inline constexpr double magic_field = 1.4512990713119507;
inline constexpr double gauss_to_tesla = 1.0e-4f;

// A grid never looked up: its name names no file (blank or the word none),
// but for a blank name with the uniform model (layout 4), which needs none.
bool grid_file_unused(const field_file_struct& ff);

// The member of input.dat that grid `ff` (i: 1 fringe, 2 inflector) needs to
// be read and that does not fit (a layout outside 1..4, a spacing that places
// no point; their default 0 is neither), before its file is opened: the one
// line that names it, "input.dat, line N: ITEM%TYPE: V: <why>, and <reader>",
// or "".
std::string grid_member_line(const field_file_struct& ff, int i);

// Why the file of grid `ff` (its members fit) cannot be read, as read_field
// would refuse it, parsed alone (nothing printed or kept): "" when it can;
// else "line L: <fault>" or a fault of the whole file.
std::string grid_file_fault(const field_file_struct& ff);
// What the run reads from grid i, for a message that refuses its file.
std::string grid_reader(int i);

// Reads grid file i (1 fringe, 2 inflector) of field_file(i). Refused, with a
// message naming file and line (stop under stop_on_error, else false): a
// missing file, short or bad lines, a layout code outside 1..4, a spacing
// outside (0, 1] cm, more than 10^8 points.
bool read_field(int i, field_grid_struct& grid, vec3& cmin);

// First derivatives (forward differences, backward at the last plane) and
// half second derivatives (one-sided at the edge planes) at every point.
void compute_derivatives(int i, field_grid_struct& grid);

// Forward first and half second derivative from three points along one axis.
void quadratic_fit(const vec3& bm, const vec3& b0, const vec3& bp, int i, vec3& first, vec3& second);

// Field of grid i at point y (cm): the nearest lower grid point's field plus
// its first-derivative correction; layouts 1 and 2 mirror y < 0. err = 0
// when the point's third index lies within the grid, else left as it came.
void get_field(int i, vec3& y, const field_grid_struct& grid, vec3& B, mat3& dB, mat3& d2B, int& err);

// B += dB * (y - position of the grid point).
void interpolate_field(const vec3& y, const vec3& r, vec3& B, const mat3& dB);

// Combined field at x (cm; the grid offsets are added in place): fringe grid
// plus the inflector grid or model scaled to the run's inflector field.
// err = 0 when some grid covered the point, -1 when none did.
void get_q5_fields(vec3& x, vec3& B, mat3& dB, mat3& d2B, int& err);

// The custom field of an injection-line element (t is not used).
void em_field_custom_inj(kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s, double t,
                         const kesp::coord_struct& orbit, bool local_ref_frame, kesp::em_field_struct& field,
                         bool calc_dfield, bool* err_flag, bool calc_potential, bool use_overlap,
                         bool grid_allow_s_out_of_bounds, std::optional<double> rf_time,
                         std::vector<kesp::ele_pointer_struct>* used_eles);

// The state of a muon the tracker stopped in `ele` at `orb`: a stop it marks
// only lost (2), a field it could not compute off the element's grid, is the
// hit of the side where the muon stands (the files keep 2 for a decay); any
// other state is its own.
int stop_state(const kesp::ele_struct& ele, const kesp::coord_struct& orb);

// The library's words (`held`, empty: nothing to say) on a muon it tracked
// through `ele` to `at`, where it gave the muon up (one leaving the
// element's field grid): its loss, which the loss files record. Said as a
// warning once a run for each element.
void say_muon_given_up(const held_library_errors& held, const kesp::ele_struct& ele, const kesp::coord_struct& at);

// Once a run: warns of each grid looked up only beyond its ends in z, which
// gave no field anywhere (a grid written in another frame than the lookup's).
void warn_grids_looked_up_outside();

// Diagnostic: the field along the injection axis into
// "<directory>/Bfield_along_injection_axis.dat".
void bfield_along_axis();

}  // namespace q5
