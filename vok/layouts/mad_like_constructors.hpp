#pragma once
// Element descriptors and the keyword constructors that fill them; the
// descriptor made into a magnet on a fibre of the current line (`el_q`).
//
// A descriptor is a plain value: constructors return it, a template is a full
// copy. Strength arrays are indexed by multipole order 1..22 (slot 0 unused).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok {
struct fibre;
struct multipole_block;
namespace tree_element_module {
struct tree_element;
}
}  // namespace vok

namespace vok::mad_like {

struct el_desc {
  double l = 0;
  double ld = 0;
  double lc = 0;
  std::array<double, 23> k_normal{};  // orders 1..22
  std::array<double, 23> k_skew{};
  std::array<double, 3> b_ang{};
  std::array<double, 3> b_d{};
  std::array<double, 3> a_ang{};
  std::array<double, 3> a_d{};
  int patch_code = 0;
  int cavity_totalpath = 1;
  double edge_in = 0;
  double edge_out = 0;
  double b0 = 0;
  double volt = 0;
  double freq = 0;
  double harmonic = 1;
  double lag = 0;
  double delta_e = 0;
  double b_sol = 0;
  double tilt = 0;
  double fint = 0.5;
  double hgap = 0;
  double fint2 = 0;  // carried for the kesp bridge; no magnet reads it
  double hgap2 = 0;
  double h1 = 0;
  double h2 = 0;
  double thin_h_foc = 0;
  double thin_v_foc = 0;
  double thin_h_angle = 0;
  double thin_v_angle = 0;
  double hf = 0;
  double vf = 0;
  double ls = 1;
  std::string file;  // up to 120 characters, no trailing blanks
  std::string name;  // up to 24 characters
  std::string vorname;
  int kind = 0;
  int nmul = 0;
  int nst = s_status::nstd;
  int method = s_status::metd;
  bool aperture_on = false;
  int aperture_kind = 0;
  std::array<double, 2> aperture_r{precision_constants::absolute_aperture, precision_constants::absolute_aperture};
  double aperture_x = precision_constants::absolute_aperture;
  double aperture_y = precision_constants::absolute_aperture;
  bool kill_ent_fringe = false;
  bool kill_exi_fringe = false;
  bool aux_flag = false;
  bool kill_ent_spin = false;
  bool kill_exi_spin = false;
  int permfringe = 0;
  int highest_fringe = precision_constants::highest_fringe;
  double dphas = 0;
  double psi = 0;
  double dvds = 0;
  bool allow_thin = true;
  int n_bessel = 0;
  int n_ac = 0;
  std::array<double, 23> ac_bn{};  // orders 1..22
  std::array<double, 23> ac_an{};
  double ac_scale = 0;
  double ac_dc = 0;
  double ac_amplitude = 0;
  int ac_clock = 0;
  double ac_phase = 0;  // turns
};

// One-shot switches set by constructors and consumed by the next el_q.
inline bool madx_magnet_only = false;
inline bool madkick = false;
inline bool curved_element = false;
inline bool set_ap = false;
inline bool likemad = false;
// Exact bends of non-zero curvature integrate with drifts and kicks.
inline bool drift_kick = true;

// i = 0: every field its default (nst, method and highest_fringe as the
// settings stand now), fint2, hgap2 and ac_clock kept; other i: nothing.
void el_0(el_desc& d, int i);
// (|n| - 1)! under the MAD convention (s_status::mad), else 1.
double fac(int n);
void set_madx_(bool madx_in, bool magnet_only);
// The parts of a fibre appended empty: magnets, chart, patch, direction,
// info block (use_info) and the six reference scalars, all fresh.
void nullify_for_madx(fibre& f);

// --- keyword constructors: (name, numbers..., tilt record, template) ---------
// A template is copied whole and supplies the numbers it carries; an absent
// number counts as 0. Names above 24 characters keep their first 16.

using opt = std::optional<double>;
using s_status::tilt_angles;

el_desc drft(std::string_view name, opt l = {}, const el_desc* list = nullptr);
el_desc superdrft(std::string_view name, opt l = {}, const el_desc* list = nullptr);
el_desc mark(std::string_view name, const el_desc* list = nullptr);
el_desc changeref(std::string_view name, const std::array<double, 3>& ang, const std::array<double, 3>& t,
                  int patchg);
el_desc monit(std::string_view name, opt l = {}, const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc hmonit(std::string_view name, opt l = {});
el_desc vmonit(std::string_view name, opt l = {});
el_desc instrumen(std::string_view name, opt l = {});
el_desc rcolit(std::string_view name, opt l = {}, const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc ecolit(std::string_view name, opt l = {}, const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc quadtilt(std::string_view name, opt l = {}, opt k1 = {}, const tilt_angles* t = nullptr,
                 const el_desc* list = nullptr);
el_desc sexttilt(std::string_view name, opt l = {}, opt k2 = {}, const tilt_angles* t = nullptr,
                 const el_desc* list = nullptr);
el_desc octutilt(std::string_view name, opt l = {}, opt k3 = {}, const tilt_angles* t = nullptr,
                 const el_desc* list = nullptr);
el_desc hkicktilt(std::string_view name, opt l = {}, opt kick = {}, const tilt_angles* t = nullptr);
el_desc vkicktilt(std::string_view name, opt l = {}, opt kick = {}, const tilt_angles* t = nullptr);
el_desc gkicktilt(std::string_view name, opt l = {}, opt hkick = {}, opt vkick = {},
                  const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc soltilt(std::string_view name, opt l = {}, opt ks = {}, opt k1 = {}, const tilt_angles* t = nullptr,
                const el_desc* list = nullptr);
el_desc multipoletilt(std::string_view name, const tilt_angles* t, const el_desc& list);
// Thin multipole from a template, else a block, else the two strengths (stop
// 444 without any).
el_desc bltilt(std::string_view name, opt k0 = {}, opt k1 = {}, const multipole_block* block = nullptr,
               const tilt_angles* t = nullptr, const el_desc* list = nullptr);
// Single multipole of order n (normal n > 0, skew n < 0, |n| <= 10).
el_desc smitilt(std::string_view name, opt k = {}, std::optional<int> n = {}, const tilt_angles* t = nullptr,
                const el_desc* list = nullptr);

// --- bends, cavities and field elements --------------------------------------
// A bend template carries the angle in b0 and the arc length in l.

el_desc pottilt(std::string_view name, opt l = {}, opt angle = {}, opt e1 = {}, opt e2 = {},
                const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc gbtilt(std::string_view name, opt l = {}, opt angle = {}, opt e1 = {}, opt e2 = {},
               const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc sbtilt(std::string_view name, opt l = {}, opt angle = {}, opt e1 = {}, opt e2 = {},
               const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc tovintilt(std::string_view name, opt l = {}, const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc recttilt(std::string_view name, opt l = {}, opt angle = {}, opt e1 = {}, opt e2 = {},
                 const tilt_angles* t = nullptr);
el_desc rectaetilt(std::string_view name, opt l = {}, opt angle = {}, opt e1 = {}, opt e2 = {},
                   const tilt_angles* t = nullptr, const el_desc* list = nullptr);
el_desc rfcavityl(std::string_view name, opt l = {}, opt volt = {}, opt lag = {}, std::optional<int> harmon = {},
                  opt freq = {}, opt delta_e = {}, const el_desc* list = nullptr);
el_desc twcavityl(std::string_view name, opt l = {}, opt volt = {}, opt lag = {}, std::optional<int> harmon = {},
                  opt freq = {}, opt delta_e = {}, const el_desc* list = nullptr);
el_desc elsestilt(std::string_view name, opt l = {}, opt e = {}, const tilt_angles* t = nullptr,
                  const el_desc* list = nullptr);
el_desc helicaltilt(std::string_view name, opt l = {}, opt bn1 = {}, opt an1 = {}, opt freq = {}, opt lag = {},
                    const el_desc* list = nullptr);
el_desc wigglerl(std::string_view name, opt l = {}, const tilt_angles* t = nullptr, const el_desc* list = nullptr);

// --- multipole components ------------------------------------------------------
// a<n> adds to k_skew(n), b<n> to k_normal(n), after the single-multipole
// check; with madkick set an order-1 value is a kick angle (b1 negated),
// divided by l when l is not 0.

el_desc a1(const el_desc& s, double v);
el_desc a2(const el_desc& s, double v);
el_desc a3(const el_desc& s, double v);
el_desc a4(const el_desc& s, double v);
el_desc a5(const el_desc& s, double v);
el_desc a6(const el_desc& s, double v);
el_desc a7(const el_desc& s, double v);
el_desc a8(const el_desc& s, double v);
el_desc a9(const el_desc& s, double v);
el_desc a10(const el_desc& s, double v);
el_desc b1(const el_desc& s, double v);
el_desc b2(const el_desc& s, double v);
el_desc b3(const el_desc& s, double v);
el_desc b4(const el_desc& s, double v);
el_desc b5(const el_desc& s, double v);
el_desc b6(const el_desc& s, double v);
el_desc b7(const el_desc& s, double v);
el_desc b8(const el_desc& s, double v);
el_desc b9(const el_desc& s, double v);
el_desc b10(const el_desc& s, double v);
// Warns when a single multipole (kind 38 normal, 39 skew) is given another
// order m (positive normal, negative skew); changes nothing.
void checksmi(const el_desc& s, int m);
// A copy with tilt(0) = angle and the natural flag off.
tilt_angles r_r(const tilt_angles& t, double angle);

// --- descriptor to fibre --------------------------------------------------------

// Builds the magnets of f from d (reusing f under madx_magnet_only), surveys
// and patches it, and appends it to mad_list unless madx is set.
void el_q(fibre& f, const el_desc& d);

}  // namespace vok::mad_like
