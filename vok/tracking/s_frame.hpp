#pragma once
// Geometric records of placed magnets: the frame of a magnet or fibre, the
// frame of a group of magnets, the placement of a magnet in its fibre and the
// patch that joins a fibre to its neighbours; their set-up, copies and
// release.
//
// Memory: every component that may be absent is a std::optional (a cell
// that exists or not); a chart owns its frame through a std::unique_ptr.
// Points and bases are 0-based: point[j] is along global axis j+1, basis[i]
// is the unit vector of local axis i+1.

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace vok {

using point3 = std::array<double, 3>;
using basis3 = std::array<point3, 3>;

// Global frame: the identity basis and the origin.
inline constexpr basis3 global_frame = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
inline constexpr point3 global_origin = {0.0, 0.0, 0.0};

// Entrance, middle and exit of a magnet or fibre. Allocated when `o`
// exists; releasable when `a` exists.
struct magnet_frame {
  std::optional<point3> a;
  std::optional<basis3> ent;
  std::optional<point3> o;
  std::optional<basis3> mid;
  std::optional<point3> b;
  std::optional<basis3> exi;
};

// Frame of a siamese group (`angle`, `d`) or a girder (`a`, `ent`, `b`,
// `exi`); made with one half only.
struct affine_frame {
  std::optional<point3> angle;
  std::optional<point3> d;
  std::optional<point3> a;
  std::optional<basis3> ent;
  std::optional<point3> b;
  std::optional<basis3> exi;
};

// A magnet placed in its fibre; allocated when `f` exists.
struct chart {
  std::unique_ptr<magnet_frame> f;
  std::optional<point3> d_in;
  std::optional<point3> ang_in;
  std::optional<point3> d_out;
  std::optional<point3> ang_out;
};

// Geometric, energy and time patch of a fibre; allocated when `patch`
// exists.
struct patch {
  std::optional<short> patch;
  std::optional<int> a_x1;
  std::optional<int> a_x2;
  std::optional<int> b_x1;
  std::optional<int> b_x2;
  std::optional<point3> a_d;
  std::optional<point3> b_d;
  std::optional<point3> a_ang;
  std::optional<point3> b_ang;
  std::optional<short> energy;
  std::optional<short> time;
  std::optional<double> a_t;
  std::optional<double> b_t;
  std::optional<double> a_l;
  std::optional<double> b_l;
  std::optional<double> ref_p0c;
  std::optional<double> ref_beta0;
};

// One entry of a list of frame holders.
struct affine_frame_holder {
  affine_frame* f = nullptr;
};

}  // namespace vok

namespace vok::s_frame {

// Every component absent; nothing held is kept (they are values).
void null_f(magnet_frame& f);
// f = a new frame at the global frame; a frame f held before is freed.
void alloc_f(std::unique_ptr<magnet_frame>& f);
// Releases the six components when `a` exists; the record stays.
void dealloc_f(magnet_frame& f);
// Copies every component when both frames have `o`.
void equal_f(magnet_frame& dest, const magnet_frame& src);
// Copies the three bases when both records exist; origins untouched.
void copy_vector(const magnet_frame* src, magnet_frame* dest);

void null_af(affine_frame& af);
// af = a new record: with_frames true gives the girder half at the global
// frame, otherwise the siamese half at zero. A record held before is freed.
void alloc_af(std::unique_ptr<affine_frame>& af, std::optional<bool> with_frames = std::nullopt);
// Releases what exists; the record stays.
void kill_af(affine_frame& af);
// Forgets every entry's frame.
void null_gs(std::vector<affine_frame_holder>& gs);

// 0, 1: build (what was held is released first); 2: release and build; -1:
// release what exists; other: a message line.
void zero_chart(chart& c, int code);
// 0, 1: build (what was held is released first); -1: release; other: a
// message line.
void zero_patch(patch& p, int code);
void copy_chart(chart& dest, const chart& src);
void copy_chart1(const chart& src, chart& dest);
void copy_patch(patch& dest, const patch& src);
void copy_patch1(const patch& src, patch& dest);

// --- geometry of frames ---------------------------------------------------
// Vectors are rows (v*M). Angles (a1, a2, a3) turn about the moving axes x,
// then y, then z; Ry(t) turns axis 1 towards axis 3 (by -t about y). A
// `basis` names the axes the angles are read in (identity when null).
// Outputs may be the same objects as inputs: every routine copies its
// inputs first. All work is on the stack.

void make_rot_x(basis3& m, double t);
void make_rot_y(basis3& m, double t);
void make_rot_z(basis3& m, double t);
// exi, b: ent and a turned by ang; exi re-orthonormalised.
void geo_rotb(const basis3& ent, basis3& exi, const point3& a, point3& b, const point3& ang,
              const basis3* basis = nullptr);
// In place; sense != 1 undoes the sense-1 turn (three single-axis steps).
void geo_rota(basis3& ent, point3& a, const point3& ang, int sense, const basis3* basis = nullptr);
void geo_rota_no_vec(basis3& ent, const point3& ang, int sense, const basis3* basis = nullptr);
void geo_rotab_no_vec(const basis3& ent, basis3& exi, const point3& ang, const basis3* basis = nullptr);
// The three origin/basis pairs of f turned rigidly about omega.
void rotate_frame(magnet_frame& f, const point3& omega, const point3& ang, int sense = 1,
                  const basis3* basis = nullptr);
// p += factor * (d given in basis).
void geo_tra(point3& p, const basis3& basis, const point3& d, int factor);
void translate_point(point3& p, const point3& d, int factor = 1, const basis3* basis = nullptr);
// Origins a, o, b moved; bases unchanged.
void translate_frame(magnet_frame& f, const point3& d, int factor = 1, const basis3* basis = nullptr);
// w: components along exi of the vector whose components along ent are v.
void change_basis(const point3& v, const basis3& ent, point3& w, const basis3& exi);
// Gram-Schmidt from row 1; lengths = the rows' former lengths. A row of
// length zero is left as it is (its length 0).
void check_frame(basis3& ent, point3& lengths);
// v made a unit vector when v.v > 1e-11 (n its former length); otherwise n =
// 0 and v left as it is.
void make_normal(point3& v, double& n);

// --- patches between frames ------------------------------------------------
// A patch (d, ang) carries a frame (a, ent) onto (b, exi). vok convention:
// turns about the moving x, y, z; d along the destination axes. kesp
// convention: turns about the moving y, then x (both stored negated), then z;
// d along the starting axes. An exactly zero pair of arguments gives the
// angle 0.

void compute_entrance_angle(const basis3& ent_from, const basis3& ent_to, point3& ang);
void compute_entrance_angle_kesp(const basis3& ent_from, const basis3& ent_to, point3& ang);
// Axis i of e dotted with axis j of f; axis numbers 1..3.
double compute_scalar(const basis3& e, int i, const basis3& f, int j);
void find_patch_b(const point3& a, const basis3& ent, const point3& b, const basis3& exi, point3& d, point3& ang);
void find_patch_kesp0(const point3& a, const basis3& ent, const point3& b, const basis3& exi, point3& d,
                      point3& ang);
void inverse_find_patch(const point3& a, const basis3& ent, const point3& d, const point3& ang, point3& b,
                        basis3& exi);
void inverse_find_patch_kesp(const point3& a, const basis3& ent, const point3& d, const point3& ang, point3& b,
                             basis3& exi);

}  // namespace vok::s_frame
