#pragma once
// Records of later subsystems that the element, branch and lattice records
// hold or refer to. Each is declared here with what the data model itself
// needs (link counts, the shared reference of a field-map entry); the
// subsystem that owns a record adds its remaining fields here.
//
// Sharing: the records behind field-map entries and the walls of a wall list
// carry a link count `n_link`. They are made with `new` by their readers and
// freed with `delete` by the unlink routines when the count reaches 0; no
// destructor or copy of a holder touches the count (see `link_ptr`).

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kesp/modules/kesp_struct_taylor.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace vok {
struct genfield;  // generating-function map of the Taylor tracking library
struct fibre;     // placed magnet of the Taylor tracking library
struct layout;    // line of fibres of the Taylor tracking library
}  // namespace vok

namespace kesp {

// Reference to a record shared with a link count. A reference set from a
// pointer holds one counted link (the caller has counted it); a copy shares
// the record without counting, and the unlink routines only forget such an
// uncounted reference, so releasing a shallow copy can never free what its
// source still holds. Moving leaves the source empty. It never frees the
// record itself: the unlink routines free it when its count reaches zero.
template <class T>
class link_ptr {
 public:
  link_ptr() = default;
  explicit link_ptr(T* p) : p_(p), counted_(p != nullptr) {}
  link_ptr(const link_ptr& o) : p_(o.p_) {}
  link_ptr& operator=(const link_ptr& o) {
    p_ = o.p_;
    counted_ = false;
    return *this;
  }
  link_ptr(link_ptr&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), counted_(std::exchange(o.counted_, false)) {}
  link_ptr& operator=(link_ptr&& o) noexcept {
    p_ = std::exchange(o.p_, nullptr);
    counted_ = std::exchange(o.counted_, false);
    return *this;
  }
  ~link_ptr() = default;

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Whether this reference holds one of the record's counted links.
  bool counted() const { return counted_; }
  // Refers to p holding one counted link (the caller has counted it).
  void reset(T* p = nullptr) {
    p_ = p;
    counted_ = p != nullptr;
  }
  friend bool operator==(const link_ptr& a, const link_ptr& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
  bool counted_ = false;
};

// ------------------------------------------------------------- field maps
// Each element list entry holds its own settings and `ptr` to the shared
// record with the bulk data.

struct cartesian_map_term1_struct {};

struct cartesian_map_term_struct {
  std::string file;
  int n_link = 1;
  sim_utils::bounded_array<cartesian_map_term1_struct> term;
};

struct cartesian_map_struct {
  link_ptr<cartesian_map_term_struct> ptr;
};

struct cylindrical_map_term1_struct {};

struct cylindrical_map_term_struct {
  std::string file;
  int n_link = 1;
  sim_utils::bounded_array<cylindrical_map_term1_struct> term;
};

struct cylindrical_map_struct {
  link_ptr<cylindrical_map_term_struct> ptr;
};

// The three-dimensional point array is added by the field-map subsystem.
struct grid_field_pt_struct {
  std::string file;
  int n_link = 1;
};

struct grid_field_struct {
  link_ptr<grid_field_pt_struct> ptr;
};

struct taylor_field_plane1_struct {
  std::array<em_taylor_struct, 3> field;
};

struct taylor_field_plane_struct {
  std::string file;
  int n_link = 1;
  sim_utils::bounded_array<taylor_field_plane1_struct> plane;
};

struct taylor_field_struct {
  link_ptr<taylor_field_plane_struct> ptr;
};

// ----------------------------------------------------------------- walls

struct wall3d_vertex_struct {};

struct wall3d_section_struct {
  sim_utils::bounded_array<wall3d_vertex_struct> v;
};

// One chamber wall. All walls of one shared list are linked and unlinked
// together and carry the same count.
struct wall3d_struct {
  int n_link = 1;
  sim_utils::bounded_array<wall3d_section_struct> section;
};

// The list of walls that elements and branches share.
using wall3d_list = std::vector<wall3d_struct>;

// --------------------------------------------- owned parts of an element

struct ac_kicker_time_struct {};
struct ac_kicker_freq_struct {};

// AC-kicker time dependence: two optional lists and nothing else.
struct ac_kicker_struct {
  sim_utils::bounded_array<ac_kicker_time_struct> amp_vs_time;
  sim_utils::bounded_array<ac_kicker_freq_struct> frequencies;
};

struct wake_struct {};
struct photon_element_struct {};
struct rad_int_ele_cache_struct {};
struct space_charge_struct {};

// Field at a point. The tracking subsystem adds the reals that follow the
// four listed here.
struct em_field_struct {
  std::array<double, 3> E{};
  std::array<double, 3> B{};
  std::array<std::array<double, 3>, 3> dE{};
  std::array<std::array<double, 3>, 3> dB{};
};

// Photon reflection surface of the lattice's `surface` list.
struct photon_reflect_surface_struct {};

// The bridge's data for one branch.
struct vok_branch_struct {
  std::vector<vok::layout*> layouts;     // layouts built for the branch
  vok::layout* m_t_layout = nullptr;     // its layout in the tracking universe
};

}  // namespace kesp
