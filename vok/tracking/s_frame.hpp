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

}  // namespace vok::s_frame
