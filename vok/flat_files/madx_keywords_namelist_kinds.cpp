// Kind groups of the name = value flat file: the field tables of the kind
// records, the two-way copies with the magnet's kind object, and the
// dispatch by kind code.

#include <algorithm>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/s_def_element.hpp"

namespace vok::madx_keywords {

namespace {

using record_io::group_field;
using record_io::group_field_array;
using record_io::name_group;

template <class R>
name_group one(std::string group, std::string item, R& r,
               std::initializer_list<record_io::name_group_field<R>> fields) {
  return {std::move(group), {record_io::group_record(std::move(item), r, fields)}};
}

constexpr int cav0_harmonics = 20;
constexpr int ml100_terms = 22;

// Reads `g` from `mf`; returns the number of the group's last line.
long read_counted(int mf, const name_group& g) {
  const auto st = record_io::read_name_group_unit(mf, g);
  if (st.iostat != 0) vok_stop(st.message);
  return st.record;
}

[[noreturn]] void refuse(int mf, long line, const std::string& what) {
  vok_stop(record_io::unit_path(mf) + ", line " + std::to_string(line) + ": " + what);
}

// Counts read from a file that the record's arrays cannot hold.
void check_counts(int kind, int mf, long line) {
  const auto& k = transfer.kinds;
  auto above = [&](const char* member, int v, int cap) {
    if (v > cap) refuse(mf, line, std::string(member) + " " + std::to_string(v) + " above " + std::to_string(cap));
    if (v < 0) refuse(mf, line, std::string(member) + " " + std::to_string(v) + " below 0");
  };
  if (kind == 34) above("NF", k.cav0.nf, cav0_harmonics);
  if (kind == 55) {
    above("N", k.wig0.n, wig0_terms);
    above("NE", k.wig0.ne, wig0_terms);
  }
  if (kind == 58) {
    above("M", k.tv0.n_m[2], tv0_side - 1);
    above("2(N/2)", 2 * (k.tv0.n_m[1] / 2), tv0_side);
  }
}

template <class V>
double val(const std::optional<V>& x) {
  return x ? static_cast<double>(*x) : 0.0;
}

void fill_sized(sim_utils::bounded_array<double>& a, int n) {
  a = {};
  a.lb = 1;
  a.allocated = true;
  a.v.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
}

int tv_half(int n) { return n >= 2 ? n / 2 : 0; }

}  // namespace

name_group thin30_group(thin30_record& r) {
  using R = thin30_record;
  return one<R>("THIN30NAME", "THIN30", r,
                {group_field("THIN_H_FOC", &R::thin_h_foc), group_field("THIN_V_FOC", &R::thin_v_foc),
                 group_field("THIN_H_ANGLE", &R::thin_h_angle), group_field("THIN_V_ANGLE", &R::thin_v_angle),
                 group_field("HF", &R::hf), group_field("VF", &R::vf), group_field("LS", &R::ls),
                 group_field("PATCH", &R::patch), group_field_array("DX_DY_PITCHX_PITCHY", &R::dx_dy_pitchx_pitchy)});
}

name_group sol50_group(sol50_record& r) {
  using R = sol50_record;
  return one<R>("SOL50NAME", "SOL50", r, {group_field_array("DX_DY_PITCHX_PITCHY", &R::dx_dy_pitchx_pitchy)});
}

name_group ml100_group(ml100_record& r) {
  using R = ml100_record;
  return one<R>("ML100NAME", "ML100", r,
                {group_field("DRIFTKICK", &R::driftkick), group_field_array("AE", &R::ae),
                 group_field_array("BE", &R::be)});
}

name_group k160_group(k160_record& r) {
  using R = k160_record;
  return one<R>("K160NAME", "K160", r, {group_field("DRIFTKICK", &R::driftkick), group_field("LIKEMAD", &R::likemad)});
}

name_group tcav0_group(tcav0_record& r) {
  using R = tcav0_record;
  return one<R>("TCAVNAME", "TCAV0", r,
                {group_field_array("PSI_DPHAS_DVDS", &R::psi_dphas_dvds), group_field("ALWAYS_ON", &R::always_on)});
}

name_group hel0_group(hel0_record& r) {
  using R = hel0_record;
  return one<R>("HELNAME", "HEL0", r,
                {group_field("N_BESSEL", &R::n_bessel), group_field_array("FAKE_SHIFT", &R::fake_shift)});
}

name_group cav0_group(cav0_record& r) {
  using R = cav0_record;
  return one<R>("CAVNAME", "CAV0", r,
                {group_field("N_BESSEL", &R::n_bessel), group_field("NF", &R::nf),
                 group_field("CAVITY_TOTALPATH", &R::cavity_totalpath), group_field("PHASE0", &R::phase0),
                 group_field("T", &R::t), group_field("ALWAYS_ON", &R::always_on), group_field_array("F", &R::f),
                 group_field_array("PH", &R::ph), group_field("A", &R::a), group_field("R", &R::r)});
}

name_group wig0_group(wig0_record& r) {
  using R = wig0_record;
  return one<R>("WIGNAME", "WIG0", r,
                {group_field("OFFSET", &R::offset), group_field_array("INTERNAL", &R::internal),
                 group_field_array("EX", &R::ex), group_field_array("EY", &R::ey), group_field("N", &R::n),
                 group_field_array("A", &R::a), group_field_array("F", &R::f), group_field_array("FORM", &R::form),
                 group_field_array("K", &R::k), group_field("NE", &R::ne), group_field_array("AE", &R::ae),
                 group_field_array("FE", &R::fe), group_field_array("FORME", &R::forme),
                 group_field_array("KE", &R::ke)});
}

name_group tv0_group(tv0_record& r) {
  using R = tv0_record;
  return one<R>("TV0NAME", "TV0", r,
                {group_field_array("N_M", &R::n_m), group_field_array("B", &R::b), group_field_array("E", &R::e),
                 group_field_array("DZ_T_TE", &R::dz_t_te),
                 group_field_array("SCALE_ANGC_XC_VC_DC_HC", &R::scale_angc_xc_vc_dc_hc)});
}

void thin3_thin30(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.thin30;
  if (*dir) {
    const auto& o = *el.k3;
    r.thin_h_foc = val(o.thin_h_foc);
    r.thin_v_foc = val(o.thin_v_foc);
    r.thin_h_angle = val(o.thin_h_angle);
    r.thin_v_angle = val(o.thin_v_angle);
    r.hf = val(o.hf);
    r.vf = val(o.vf);
    r.ls = val(o.ls);
    r.patch = o.patch.value_or(false);
    r.dx_dy_pitchx_pitchy = {0, val(o.dx), val(o.dy), val(o.pitch_x), val(o.pitch_y)};
    if (mf) write_group(*mf, thin30_group(r));
    return;
  }
  if (mf) read_counted(*mf, thin30_group(r));
  if (!el.b_sol) el.b_sol = 0.0;
  s_def_element::setfamilyr(el);
  auto& o = *el.k3;
  o.thin_h_foc = r.thin_h_foc;
  o.thin_v_foc = r.thin_v_foc;
  o.thin_h_angle = r.thin_h_angle;
  o.thin_v_angle = r.thin_v_angle;
  o.hf = r.hf;
  o.vf = r.vf;
  o.ls = r.ls;
  o.patch = r.patch;
  o.dx = r.dx_dy_pitchx_pitchy[1];
  o.dy = r.dx_dy_pitchx_pitchy[2];
  o.pitch_x = r.dx_dy_pitchx_pitchy[3];
  o.pitch_y = r.dx_dy_pitchx_pitchy[4];
}

void sol5_sol50(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.sol50;
  if (*dir) {
    const auto& o = *el.s5;
    r.dx_dy_pitchx_pitchy = {0, val(o.dx), val(o.dy), val(o.pitch_x), val(o.pitch_y)};
    if (mf) write_group(*mf, sol50_group(r));
    return;
  }
  if (mf) read_counted(*mf, sol50_group(r));
  if (!el.b_sol) el.b_sol = 0.0;
  s_def_element::setfamilyr(el);
  auto& o = *el.s5;
  o.dx = r.dx_dy_pitchx_pitchy[1];
  o.dy = r.dx_dy_pitchx_pitchy[2];
  o.pitch_x = r.dx_dy_pitchx_pitchy[3];
  o.pitch_y = r.dx_dy_pitchx_pitchy[4];
}

void ml10_ml100(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.ml100;
  if (*dir) {
    const auto& o = *el.mr10;
    r.ae.fill(0);
    r.be.fill(0);
    r.driftkick = o.driftkick.value_or(false);
    if (el.electric) {
      for (int i = 1; i <= std::min(o.ae.size(), ml100_terms); ++i) r.ae[static_cast<std::size_t>(i)] = o.ae(i);
      for (int i = 1; i <= std::min(o.be.size(), ml100_terms); ++i) r.be[static_cast<std::size_t>(i)] = o.be(i);
    }
    if (mf) write_group(*mf, ml100_group(r));
    return;
  }
  if (mf) read_counted(*mf, ml100_group(r));
  s_def_element::setfamilyr(el);
  auto& o = *el.mr10;
  if (el.electric) {
    for (int i = 1; i <= std::min(o.ae.size(), ml100_terms); ++i) o.ae(i) = r.ae[static_cast<std::size_t>(i)];
    for (int i = 1; i <= std::min(o.be.size(), ml100_terms); ++i) o.be(i) = r.be[static_cast<std::size_t>(i)];
    s_def_kind::getaeber(o);
  }
  o.driftkick = r.driftkick;
}

void k16_k160(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.k160;
  if (*dir) {
    r.driftkick = el.k16->driftkick.value_or(false);
    r.likemad = el.k16->likemad.value_or(false);
    if (mf) write_group(*mf, k160_group(r));
    return;
  }
  if (mf) read_counted(*mf, k160_group(r));
  if (!el.k16) return;
  el.k16->driftkick = r.driftkick;
  el.k16->likemad = r.likemad;
}

void tcav4_tcav40(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.tcav0;
  if (*dir) {
    const auto& o = *el.cav21;
    r.psi_dphas_dvds = {0, val(o.psi), val(o.dphas), val(o.dvds)};
    r.always_on = o.always_on.value_or(false);
    if (mf) write_group(*mf, tcav0_group(r));
    return;
  }
  if (mf) read_counted(*mf, tcav0_group(r));
  if (!el.cav21) return;
  auto& o = *el.cav21;
  o.psi = r.psi_dphas_dvds[1];
  o.dphas = r.psi_dphas_dvds[2];
  o.dvds = r.psi_dphas_dvds[3];
  o.always_on = r.always_on;
}

void hel_hel0(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.hel0;
  if (*dir) {
    const auto& o = *el.he22;
    r.n_bessel = o.n_bessel.value_or(0);
    r.fake_shift.fill(0);
    if (o.fake_shift)
      for (std::size_t i = 0; i < 6; ++i) r.fake_shift[i + 1] = (*o.fake_shift)[i];
    if (mf) write_group(*mf, hel0_group(r));
    return;
  }
  if (mf) read_counted(*mf, hel0_group(r));
  s_def_element::setfamilyr(el);
  auto& o = *el.he22;
  o.n_bessel = r.n_bessel;
  auto& fs = o.fake_shift.emplace();
  for (std::size_t i = 0; i < 6; ++i) fs[i] = r.fake_shift[i + 1];
}

void cav4_cav40(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.cav0;
  if (*dir) {
    const auto& o = *el.c4;
    r.f.fill(0);
    r.ph.fill(0);
    r.n_bessel = o.n_bessel.value_or(0);
    r.nf = o.nf.value_or(0);
    r.cavity_totalpath = o.cavity_totalpath.value_or(0);
    r.phase0 = val(o.phase0);
    r.t = val(o.t);
    r.always_on = o.always_on.value_or(false);
    const int nf = std::min({r.nf, cav0_harmonics, o.f.size(), o.ph.size()});
    for (int i = 1; i <= nf; ++i) {
      r.f[static_cast<std::size_t>(i)] = o.f(i);
      r.ph[static_cast<std::size_t>(i)] = o.ph(i);
    }
    r.a = val(o.a);
    r.r = val(o.r);
    if (mf) write_group(*mf, cav0_group(r));
    return;
  }
  if (mf) check_counts(34, *mf, read_counted(*mf, cav0_group(r)));
  s_def_kind::n_cav4_f = std::min(r.nf, cav0_harmonics);
  s_def_element::setfamilyr(el);
  auto& o = *el.c4;
  o.n_bessel = r.n_bessel;
  o.nf = r.nf;
  o.cavity_totalpath = r.cavity_totalpath;
  o.phase0 = r.phase0;
  o.t = r.t;
  o.always_on = r.always_on;
  for (int i = 1; i <= std::min(o.f.size(), cav0_harmonics); ++i) o.f(i) = r.f[static_cast<std::size_t>(i)];
  for (int i = 1; i <= std::min(o.ph.size(), cav0_harmonics); ++i) o.ph(i) = r.ph[static_cast<std::size_t>(i)];
  o.a = r.a;
  o.r = r.r;
}

void wig_wig0(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.wig0;
  auto at = [](int row, int col) { return static_cast<std::size_t>(row + 3 * (col - 1)); };
  if (*dir) {
    const auto& o = *el.wi;
    const auto& w = *o.w;
    r.internal.fill(0);
    for (int i = 1; i <= std::min(o.internal.size(), 6); ++i) r.internal[static_cast<std::size_t>(i)] = o.internal(i);
    r.offset = w.offset ? *w.offset : 0.0;
    r.ex.fill(0);
    r.ey.fill(0);
    for (int i = 1; i <= std::min(w.ex.size(), 24); ++i) r.ex[static_cast<std::size_t>(i)] = w.ex(i);
    for (int i = 1; i <= std::min(w.ey.size(), 24); ++i) r.ey[static_cast<std::size_t>(i)] = w.ey(i);
    r.n = w.a.allocated ? w.a.size() : 0;
    r.a.fill(0);
    r.f.fill(0);
    r.form.fill(0);
    r.k.fill(0);
    for (int i = 1; i <= std::min(r.n, wig0_terms); ++i) {
      const auto s = static_cast<std::size_t>(i);
      r.a[s] = w.a(i);
      r.f[s] = w.f(i);
      r.form[s] = w.form(i);
      for (int j = 1; j <= 3; ++j) r.k[at(j, i)] = w.k(j, i);
    }
    r.ne = w.ae.allocated ? w.ae.size() : 0;
    r.ae.fill(0);
    r.fe.fill(0);
    r.forme.fill(0);
    r.ke.fill(0);
    for (int i = 1; i <= std::min(r.ne, wig0_terms); ++i) {
      const auto s = static_cast<std::size_t>(i);
      r.ae[s] = w.ae(i);
      r.fe[s] = w.fe(i);
      r.forme[s] = w.forme(i);
      for (int j = 1; j <= 3; ++j) r.ke[at(j, i)] = w.ke(j, i);
    }
    if (mf) write_group(*mf, wig0_group(r));
    return;
  }
  if (mf) check_counts(55, *mf, read_counted(*mf, wig0_group(r)));
  auto& o = *el.wi;
  if (!o.internal.allocated) fill_sized(o.internal, 6);
  for (int i = 1; i <= std::min(o.internal.size(), 6); ++i) o.internal(i) = r.internal[static_cast<std::size_t>(i)];
  if (!o.w) o.w = std::make_unique<undu_r>();
  auto& w = *o.w;
  const int n = std::min(r.n, wig0_terms);
  const int ne = std::min(r.ne, wig0_terms);
  nebro_wiggler::pointers_wr(w, n, ne);
  *w.offset = r.offset;
  for (int i = 1; i <= std::min(w.ex.size(), 24); ++i) w.ex(i) = r.ex[static_cast<std::size_t>(i)];
  for (int i = 1; i <= std::min(w.ey.size(), 24); ++i) w.ey(i) = r.ey[static_cast<std::size_t>(i)];
  for (int i = 1; i <= n; ++i) {
    const auto s = static_cast<std::size_t>(i);
    w.a(i) = r.a[s];
    w.f(i) = r.f[s];
    w.form(i) = r.form[s];
    for (int j = 1; j <= 3; ++j) w.k(j, i) = r.k[at(j, i)];
  }
  for (int i = 1; i <= ne; ++i) {
    const auto s = static_cast<std::size_t>(i);
    w.ae(i) = r.ae[s];
    w.fe(i) = r.fe[s];
    w.forme(i) = r.forme[s];
    for (int j = 1; j <= 3; ++j) w.ke(j, i) = r.ke[at(j, i)];
  }
}

void tv_tv0(element& el, std::optional<bool> dir, std::optional<int> mf) {
  if (!dir) return;
  auto& r = transfer.kinds.tv0;
  auto at = [](int i, int j) { return static_cast<std::size_t>(i + tv0_side * (j - 1)); };
  if (*dir) {
    const auto& o = *el.tov;
    r.dz_t_te.fill(0);
    r.b.fill({});
    r.e.fill({});
    r.scale_angc_xc_vc_dc_hc.fill(0);
    const int n = o.n.value_or(0);
    const int m = o.m.value_or(0);
    r.n_m = {0, n, m};
    const int h = tv_half(n);
    if (m < tv0_side && 2 * h <= tv0_side && o.b.size() >= static_cast<std::size_t>((m + 1) * 2 * h))
      for (int i = 1; i <= m + 1; ++i)
        for (int j = 1; j <= 2 * h; ++j) r.b[at(i, j)] = o.bij(i - 1, j - 1 - h);
    auto put = [&](const std::vector<double>& v, int from) {
      for (int i = 0; i <= m && i < static_cast<int>(v.size()) && from + i <= 69; ++i)
        r.dz_t_te[static_cast<std::size_t>(from + i)] = v[static_cast<std::size_t>(i)];
    };
    if (m >= 0 && 3 * m + 3 <= 69) {
      put(o.dz, 1);
      put(o.t, m + 2);
      put(o.te, 2 * m + 3);
    }
    r.scale_angc_xc_vc_dc_hc = {0, val(o.scale), val(o.angc), val(o.xc), val(o.vc), val(o.dc), val(o.hc)};
    if (mf) write_group(*mf, tv0_group(r));
    return;
  }
  if (mf) check_counts(58, *mf, read_counted(*mf, tv0_group(r)));
  const int n = r.n_m[1];
  const int m = std::min(r.n_m[2], tv0_side - 1);
  s_def_kind::n_tovin = n;
  s_def_kind::m_tovin = m;
  s_def_element::setfamilyr(el);
  auto& o = *el.tov;
  o.n = n;
  o.m = m;
  const int h = std::min(tv_half(n), tv0_side / 2);
  if (o.b.size() >= static_cast<std::size_t>((m + 1) * 2 * h))
    for (int i = 1; i <= m + 1; ++i)
      for (int j = 1; j <= 2 * h; ++j) o.bij(i - 1, j - 1 - h) = r.b[at(i, j)];
  auto get = [&](std::vector<double>& v, int from) {
    for (int i = 0; i <= m && i < static_cast<int>(v.size()); ++i)
      v[static_cast<std::size_t>(i)] = r.dz_t_te[static_cast<std::size_t>(from + i)];
  };
  if (m >= 0) {
    get(o.te, 2 * m + 3);
    get(o.t, m + 2);
    get(o.dz, 1);
  }
  const auto& s = r.scale_angc_xc_vc_dc_hc;
  o.scale = s[1];
  o.angc = s[2];
  o.xc = s[3];
  o.vc = s[4];
  o.dc = s[5];
  o.hc = s[6];
}

namespace {

using kind_routine = void (*)(element&, std::optional<bool>, std::optional<int>);

// 0: no kind group; nullptr with supported false: the unsupported-kind message.
struct kind_entry {
  bool supported = false;
  kind_routine routine = nullptr;
  name_group (*group)() = nullptr;
};

kind_entry entry(int kind) {
  switch (kind) {
    case 33: return {true, thin3_thin30, [] { return thin30_group(transfer.kinds.thin30); }};
    case 34: return {true, cav4_cav40, [] { return cav0_group(transfer.kinds.cav0); }};
    case 35: return {true, sol5_sol50, [] { return sol50_group(transfer.kinds.sol50); }};
    case 40: return {true, ml10_ml100, [] { return ml100_group(transfer.kinds.ml100); }};
    case 46:
    case 50: return {true, k16_k160, [] { return k160_group(transfer.kinds.k160); }};
    case 51: return {true, tcav4_tcav40, [] { return tcav0_group(transfer.kinds.tcav0); }};
    case 52: return {true, hel_hel0, [] { return hel0_group(transfer.kinds.hel0); }};
    case 55: return {true, wig_wig0, [] { return wig0_group(transfer.kinds.wig0); }};
    case 58: return {true, tv_tv0, [] { return tv0_group(transfer.kinds.tv0); }};
    case 53:
    case 54:
    case 57: return {};
    default: break;
  }
  if (kind < 30 || kind > 58) return {};
  return {true, nullptr, nullptr};
}

std::string unsupported_line(int kind) {
  return record_io::list_directed_line({std::string_view(" not supported in print_specific_element"), kind});
}

}  // namespace

void read_kind_group(int kind, int mf) {
  const auto e = entry(kind);
  if (!e.supported) {
    record_io::write_record(6, unsupported_line(kind));
    return;
  }
  if (!e.group) return;
  check_counts(kind, mf, read_counted(mf, e.group()));
}

void print_kind_group(element& el, std::optional<bool> dir, std::optional<int> mf) {
  const auto e = entry(el.kind);
  if (!e.supported) {
    if (mf) record_io::write_record(*mf, unsupported_line(el.kind));
    return;
  }
  // Cut down to what the group holds, the file would read back another magnet.
  if (dir && *dir && mf) {
    const std::string over = kind_group_overflow(el);
    if (!over.empty()) vok_stop(record_io::unit_path(*mf) + ": element " + over + "; not written");
  }
  if (e.routine) e.routine(el, dir, mf);
}

void print_elementlist(element& el, std::optional<bool> direction, std::optional<int> unit) {
  print_kind_group(el, direction, unit);
  ap_aplist(el, direction, unit);
}

void read_elementlist(int kind, int unit) {
  read_kind_group(kind, unit);
  // The writer leaves its message record where the kind group would stand.
  if (!entry(kind).supported) {
    const std::string s = lines::compressed(lines::line(unit));
    if (!lines::contains(s, "NOTSUPPORTEDINPRINT_SPECIFIC_ELEMENT"))
      lines::fail(unit, "kind " + std::to_string(kind) + " without its record \" not supported in print_specific_element\"");
  }
  r_ap_aplist(unit);
}

std::string kind_group_overflow(const element& el) {
  auto over = [&](const std::string& what, int v, int cap) -> std::string {
    if (v <= cap) return {};
    return el.name + ": " + what + " " + std::to_string(v) + " above " + std::to_string(cap);
  };
  std::string s;
  switch (el.kind) {
    case 34:
      if (el.c4) s = over("harmonics", el.c4->nf.value_or(0), cav0_harmonics);
      break;
    case 40:
      if (el.mr10 && el.electric)
        s = over("electric multipoles", std::max(el.mr10->ae.size(), el.mr10->be.size()), ml100_terms);
      break;
    case 55:
      if (el.wi && el.wi->w) {
        const auto& w = *el.wi->w;
        s = over("magnetic terms", w.a.allocated ? w.a.size() : 0, wig0_terms);
        if (s.empty()) s = over("electric terms", w.ae.allocated ? w.ae.size() : 0, wig0_terms);
      }
      break;
    case 58:
      if (el.tov) {
        s = over("m", el.tov->m.value_or(0), tv0_side - 1);
        if (s.empty()) s = over("columns", 2 * tv_half(el.tov->n.value_or(0)), tv0_side);
      }
      break;
    default: break;
  }
  return s;
}

}  // namespace vok::madx_keywords
