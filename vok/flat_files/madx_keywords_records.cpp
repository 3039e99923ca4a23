// Classic flat file: element, kind-specific, chart, patch, magnet chart,
// frame and aperture records, and the line layer they share.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_faces.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::madx_keywords::lines {

void fail(int mf, std::string_view what, int code) {
  std::string msg = record_io::unit_path(mf);
  msg += ", line ";
  msg += std::to_string(record_io::record_number(mf));
  msg += ": ";
  msg += what;
  vok_stop(msg, code);
}

void text(int mf, std::string_view t) { record_io::write_record(mf, t); }

void list(int mf, std::initializer_list<record_io::item> items) {
  record_io::write_record(mf, record_io::list_directed_line(items));
}

void wide(int mf, std::initializer_list<record_io::item> items, std::size_t width) {
  std::string s = record_io::list_directed_line(items);
  if (s.size() > width) vok_stop(record_io::unit_path(mf) + ": a line longer than " + std::to_string(width) + " characters");
  s.resize(width, ' ');
  record_io::write_record(mf, s);
}

std::string line(int mf) {
  std::string s;
  const int st = record_io::read_record(mf, s);
  if (st == -1) {
    std::string msg = record_io::unit_path(mf) + ", line " + std::to_string(record_io::record_number(mf) + 1) +
                      ": end of file inside a record";
    vok_stop(msg);
  }
  if (st != 0) fail(mf, record_io::last_error());
  return s;
}

std::string line_as_text(int mf, std::size_t width) {
  std::string s = line(mf);
  s.resize(width, ' ');
  return s;
}

std::string first_word(int mf) {
  const std::string s = line(mf);
  std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  std::size_t b = s.find_first_of(" ,/", a);
  return s.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

void values_from(int mf, std::string_view text, std::initializer_list<record_io::read_target> targets) {
  const std::vector<record_io::read_target> t(targets);
  const record_io::read_status st = record_io::list_read_string(text, t);
  if (st.iostat > 0) fail(mf, "bad value: " + st.message);
  if (st.iostat < 0 || st.n_read < static_cast<int>(t.size()))
    fail(mf, "expected " + std::to_string(t.size()) + " values, found " + std::to_string(st.n_read));
}

void values(int mf, std::initializer_list<record_io::read_target> targets) {
  const std::string s = line(mf);
  values_from(mf, s, targets);
}

void count_fits(int mf, long long n, std::string_view what, unsigned bytes_per_item) {
  if (n < 0) fail(mf, std::string(what) + " " + std::to_string(n) + " is negative");
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(record_io::unit_path(mf), ec);
  if (ec) return;  // not a regular file: the reads themselves stop at its end
  if (static_cast<std::uintmax_t>(n) > bytes / std::max(bytes_per_item, 1u))
    fail(mf, std::string(what) + " " + std::to_string(n) + ": more than the file of " + std::to_string(bytes) +
                 " bytes can hold");
}

void sector_sizes_fit(int mf, int sector_nmul, int sector_nmul_max) {
  constexpr int limit = sector_nmul_limit;
  if (sector_nmul_max < 0 || sector_nmul_max > limit)
    fail(mf, "SECTOR_NMUL_MAX " + std::to_string(sector_nmul_max) + " out of 0.." + std::to_string(limit));
  if (sector_nmul < 0 || sector_nmul > limit)
    fail(mf, "SECTOR_NMUL " + std::to_string(sector_nmul) + " out of 0.." + std::to_string(limit));
}

std::string compressed(std::string_view s) {
  std::string r(s);
  file_handler::context(r);
  return r;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

}  // namespace vok::madx_keywords::lines

namespace vok::madx_keywords {

namespace ln = lines;
using record_io::item;

namespace {

constexpr std::string_view frame_banner = "MAGNET FRAME MAGNET FRAME MAGNET FRAME MAGNET FRAME MAGNET FRAME MAGNET ";
constexpr std::string_view frame_absent = " NO MAGNET FRAME NO MAGNET FRAME NO MAGNET FRAME NO MAGNET FRAME NO MAGN";
constexpr std::string_view frame_end = "END MAGNET FRAME END MAGNET FRAME END MAGNET FRAME END MAGNET FRAME ";

point3 zero3() { return {0.0, 0.0, 0.0}; }
point3 val(const std::optional<point3>& v) { return v ? *v : zero3(); }
basis3 val(const std::optional<basis3>& v) { return v ? *v : vok::global_frame; }

void write3(int mf, const point3& v) { ln::list(mf, {v[0], v[1], v[2]}); }
void read3(int mf, point3& v) { ln::values(mf, {&v[0], &v[1], &v[2]}); }

// Text padded to n characters, as the record carries fixed-width names.
std::string padded(std::string_view s, std::size_t n) {
  std::string r(s);
  if (r.size() < n) r.resize(n, ' ');
  return r;
}

// The multipole-line integer of an element.
int multipole_f(const element& el) {
  int f = 1;
  const int method = el.p ? el.p->method : 0;
  if (el.kind == 37) {
    if (el.t7 && el.t7->kick_spacing) f = *el.t7->kick_spacing;
  } else if (el.kind == 32 && method == 2) {
    if (el.k2 && el.k2->f) f = *el.k2->f;
  }
  if (el.k16 && el.k16->driftkick.value_or(false) && method == 2 && el.k16->kick_spacing) f = *el.k16->kick_spacing;
  if (el.mr10 && el.mr10->driftkick.value_or(false) && method == 2 && el.mr10->kick_spacing)
    f = *el.mr10->kick_spacing;
  return f;
}

void store_multipole_f(element& el, int f) {
  const int method = el.p ? el.p->method : 0;
  if (el.kind == 37 && el.t7) el.t7->kick_spacing = f;
  if (el.kind == 32 && method == 2 && el.k2) el.k2->f = f;
  if (el.k16 && el.k16->driftkick.value_or(false) && method == 2) el.k16->kick_spacing = f;
  if (el.mr10 && el.mr10->driftkick.value_or(false) && method == 2) el.mr10->kick_spacing = f;
}

// Steps 1 to 11 of reading an element record; returns the record's f.
int read_element_body(fibre& f, element& el, int mf);

}  // namespace

// --- magnet frame, aperture, magnet chart ------------------------------------

void print_magnet_frame(magnet_frame& f, int mf) {
  if (!precision_constants::print_frame) {
    ln::text(mf, frame_absent);
    return;
  }
  ln::text(mf, frame_banner);
  const point3 a = val(f.a), o = val(f.o), b = val(f.b);
  const basis3 ent = val(f.ent), mid = val(f.mid), exi = val(f.exi);
  write3(mf, a);
  for (const point3& r : ent) write3(mf, r);
  write3(mf, o);
  for (const point3& r : mid) write3(mf, r);
  write3(mf, b);
  for (const point3& r : exi) write3(mf, r);
  ln::text(mf, frame_end);
}

void read_magnet_frame(magnet_frame& f, int mf) {
  const std::string head = ln::line_as_text(mf, 120);
  if (ln::contains(head, "NO")) {
    do_survey = true;
    return;
  }
  // Values go to scratch first so a bad line leaves no half-read frame.
  point3 a{}, o{}, b{};
  basis3 ent{}, mid{}, exi{};
  read3(mf, a);
  for (point3& r : ent) read3(mf, r);
  read3(mf, o);
  for (point3& r : mid) read3(mf, r);
  read3(mf, b);
  for (point3& r : exi) read3(mf, r);
  ln::line(mf);
  f.a = a;
  f.ent = ent;
  f.o = o;
  f.mid = mid;
  f.b = b;
  f.exi = exi;
}

void print_aperture(const madx_aperture* a, int mf) {
  if (a == nullptr) {
    ln::text(mf, " NO MAGNET APERTURE ");
    return;
  }
  ln::text(mf, " HAS MAGNET APERTURE ");
  ln::list(mf, {a->kind.value_or(0)});
  const double r1 = a->r.size() >= 1 ? a->r(1) : 0.0;
  const double r2 = a->r.size() >= 2 ? a->r(2) : 0.0;
  ln::list(mf, {r1, r2});
  ln::wide(mf, {a->x.value_or(0.0), a->y.value_or(0.0), std::string_view(" SHIFT "), a->dx.value_or(0.0),
                a->dy.value_or(0.0)},
           200);
  ln::text(mf, " END OF MAGNET APERTURE");
}

void read_aperture(std::unique_ptr<madx_aperture>& a, int mf) {
  const std::string head = ln::compressed(ln::line_as_text(mf, 120));
  if (head.rfind("NO", 0) == 0) return;
  int kind = 0;
  double r1 = 0, r2 = 0, x = 0, y = 0, dx = 0, dy = 0;
  ln::values(mf, {&kind});
  ln::values(mf, {&r1, &r2});
  const std::string shift = ln::line_as_text(mf, 200);
  const bool has_shift = ln::contains(shift, "SHIFT");
  if (has_shift) {
    std::string word;
    ln::values_from(mf, shift, {&x, &y, &word, &dx, &dy});
  } else {
    ln::values_from(mf, shift, {&x, &y});
  }
  ln::line(mf);
  if (!a) s_status::alloc_a(a);
  a->kind = kind;
  if (a->r.size() < 2) {
    a->r.lb = 1;
    a->r.v.assign(2, 0.0);
    a->r.allocated = true;
  }
  a->r(1) = r1;
  a->r(2) = r2;
  a->x = x;
  a->y = y;
  if (has_shift) {
    a->dx = dx;
    a->dy = dy;
  }
}

void print_magnet_chart(fibre& f, magnet_chart& p, int mf) {
  ln::list(mf, {std::string_view("MAGNET CHART MAGNET CHART MAGNET CHART MAGNET CHART MAGNET CHART MAGNET CHART ")});
  ln::list(mf, {p.exact, p.method, p.nst, p.nmul, std::string_view(" EXACT METHOD NST NMUL")});
  ln::wide(mf, {p.ld, p.lc, p.b0, std::string_view(" TILT= "), p.tiltd, std::string_view(" LD LC B0 ")}, 200);
  ln::wide(mf,
           {f.beta0 ? *f.beta0 : 0.0, f.gamma0i ? *f.gamma0i : 0.0, f.gambet ? *f.gambet : 0.0, p.p0c,
            std::string_view(" BETA0 GAMMA0I GAMBET P0C")},
           200);
  const double e1 = p.edge.size() >= 1 ? p.edge(1) : 0.0;
  const double e2 = p.edge.size() >= 2 ? p.edge(2) : 0.0;
  ln::list(mf, {e1, e2, std::string_view(" EDGES")});
  ln::list(mf, {p.kin, p.kex, p.bendfringe, p.dipole_multipole_fringe,
                std::string_view(" Kill_ent_fringe, kill_exi_fringe, bend_fringe, dipole_multipole_fringe ")});
  if (p.f) {
    print_magnet_frame(*p.f, mf);
  } else {
    magnet_frame none;
    print_magnet_frame(none, mf);
  }
  print_aperture(p.aperture.get(), mf);
  ln::text(mf, "END MAGNET CHART END MAGNET CHART END MAGNET CHART END MAGNET CHART ");
}

void read_magnet_chart(fibre& f, magnet_chart& p, int mf) {
  ln::first_word(mf);
  ln::values(mf, {&p.exact, &p.method, &p.nst, &p.nmul});
  if (p.nmul < 0 || p.nst < 1) ln::fail(mf, "a magnet needs at least one step and no negative order count");
  ln::count_fits(mf, p.nmul, "multipole order count");
  const std::string l3 = ln::line_as_text(mf, 200);
  if (ln::contains(l3, "TILT=")) {
    std::string word;
    ln::values_from(mf, l3, {&p.ld, &p.lc, &p.b0, &word, &p.tiltd});
  } else {
    ln::values_from(mf, l3, {&p.ld, &p.lc, &p.b0});
    p.tiltd = 0;
  }
  double beta0 = 0, gamma0i = 0, gambet = 0;
  ln::values(mf, {&beta0, &gamma0i, &gambet, &p.p0c});
  if (p.edge.size() < 2) {
    p.edge.lb = 1;
    p.edge.v.assign(2, 0.0);
    p.edge.allocated = true;
  }
  ln::values(mf, {&p.edge(1), &p.edge(2)});
  // A file written before the switch holds three flags: its faces took the dipole order.
  const std::string flags = ln::line_as_text(mf, 200);
  if (ln::contains(flags, "dipole_multipole_fringe")) {
    ln::values_from(mf, flags, {&p.kin, &p.kex, &p.bendfringe, &p.dipole_multipole_fringe});
  } else {
    ln::values_from(mf, flags, {&p.kin, &p.kex, &p.bendfringe});
    p.dipole_multipole_fringe = true;
  }
  if (!p.f) s_frame::alloc_f(p.f);
  read_magnet_frame(*p.f, mf);
  read_aperture(p.aperture, mf);
  ln::first_word(mf);
  if (f.beta0) *f.beta0 = beta0;
  if (f.gamma0i) *f.gamma0i = gamma0i;
  if (f.gambet) *f.gambet = gambet;
}

// --- chart and patch -----------------------------------------------------------

void print_chart(chart& c, int mf) {
  const point3 di = val(c.d_in), ai = val(c.ang_in), dout = val(c.d_out), ao = val(c.ang_out);
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += std::fabs(di[i]) + std::fabs(ai[i]) + std::fabs(dout[i]) + std::fabs(ao[i]);
  if (!(sum > 0) && !precision_constants::print_frame) {
    ln::list(mf, {std::string_view(" NO CHART ")});
    return;
  }
  ln::list(mf, {std::string_view(" THIS IS A CHART THIS IS A CHART THIS IS A CHART THIS IS A CHART ")});
  if (c.f) {
    print_magnet_frame(*c.f, mf);
  } else {
    magnet_frame none;
    print_magnet_frame(none, mf);
  }
  ln::wide(mf, {di[0], di[1], di[2], ai[0], ai[1], ai[2]});
  ln::wide(mf, {dout[0], dout[1], dout[2], ao[0], ao[1], ao[2]});
  ln::list(mf, {std::string_view(" END OF A CHART  END OF A CHART  END OF A CHART  END OF A CHART  ")});
}

namespace {
void read_chart_into(magnet_frame& f, point3& di, point3& ai, point3& dout, point3& ao, int mf, bool& absent) {
  absent = false;
  if (ln::contains(ln::first_word(mf), "NO")) {
    do_survey = true;
    absent = true;
    return;
  }
  read_magnet_frame(f, mf);
  ln::values(mf, {&di[0], &di[1], &di[2], &ai[0], &ai[1], &ai[2]});
  ln::values(mf, {&dout[0], &dout[1], &dout[2], &ao[0], &ao[1], &ao[2]});
  ln::first_word(mf);
}
}  // namespace

void read_chart(chart& c, int mf) {
  if (!c.f) s_frame::alloc_f(c.f);
  point3 di{}, ai{}, dout{}, ao{};
  bool absent = false;
  read_chart_into(*c.f, di, ai, dout, ao, mf, absent);
  if (absent) return;
  c.d_in = di;
  c.ang_in = ai;
  c.d_out = dout;
  c.ang_out = ao;
}

void read_chart_fake(int mf) {
  // Owned by the stack: freed on every path, the failing ones included.
  std::unique_ptr<magnet_frame> scratch;
  s_frame::alloc_f(scratch);
  point3 d{}, a{};
  bool absent = false;
  read_chart_into(*scratch, d, a, d, a, mf, absent);
}

void print_patch(patch& p, int mf) {
  const int flags = std::abs(p.patch.value_or(0)) + std::abs(p.energy.value_or(0)) + std::abs(p.time.value_or(0));
  if (flags == 0) {
    ln::list(mf, {std::string_view(" NO PATCH ")});
    return;
  }
  ln::list(mf, {std::string_view(" >>>>>>>>>>>>>>>>>> PATCH <<<<<<<<<<<<<<<<<<")});
  ln::list(mf, {static_cast<int>(p.patch.value_or(0)), static_cast<int>(p.energy.value_or(0)),
                static_cast<int>(p.time.value_or(0)), std::string_view(" patch,energy,time")});
  ln::list(mf, {p.a_x1.value_or(1), p.a_x2.value_or(1), p.b_x1.value_or(1), p.b_x2.value_or(1),
                std::string_view(" discrete 180 rotations")});
  const point3 ad = val(p.a_d), aa = val(p.a_ang), bd = val(p.b_d), ba = val(p.b_ang);
  ln::wide(mf, {ad[0], ad[1], ad[2], aa[0], aa[1], aa[2], std::string_view("  a_d, a_ang ")});
  ln::wide(mf, {bd[0], bd[1], bd[2], ba[0], ba[1], ba[2], std::string_view("  b_d, b_ang ")});
  ln::list(mf, {p.a_t.value_or(0.0), p.b_t.value_or(0.0), std::string_view("  time patches a_t and b_t ")});
  ln::list(mf, {p.a_l.value_or(0.0), p.b_l.value_or(0.0), std::string_view("  patch length patches a_t and b_t ")});
  ln::list(mf, {std::string_view(" >>>>>>>>>>>>>>>>>>  END  <<<<<<<<<<<<<<<<<<")});
}

void read_patch(patch& p, int mf) {
  if (ln::contains(ln::first_word(mf), "NO")) return;
  int pa = 0, en = 0, ti = 0, ax1 = 1, ax2 = 1, bx1 = 1, bx2 = 1;
  point3 ad{}, aa{}, bd{}, ba{};
  double at = 0, bt = 0, al = 0, bl = 0;
  ln::values(mf, {&pa, &en, &ti});
  ln::values(mf, {&ax1, &ax2, &bx1, &bx2});
  ln::values(mf, {&ad[0], &ad[1], &ad[2], &aa[0], &aa[1], &aa[2]});
  ln::values(mf, {&bd[0], &bd[1], &bd[2], &ba[0], &ba[1], &ba[2]});
  ln::values(mf, {&at, &bt});
  // The length patches are written on their own line: read them back.
  ln::values(mf, {&al, &bl});
  ln::first_word(mf);
  p.patch = static_cast<short>(pa);
  p.energy = static_cast<short>(en);
  p.time = static_cast<short>(ti);
  p.a_x1 = ax1;
  p.a_x2 = ax2;
  p.b_x1 = bx1;
  p.b_x2 = bx2;
  p.a_d = ad;
  p.a_ang = aa;
  p.b_d = bd;
  p.b_ang = ba;
  p.a_t = at;
  p.b_t = bt;
  p.a_l = al;
  p.b_l = bl;
}

// --- element record -----------------------------------------------------------------

namespace {

constexpr std::string_view mirrored_line = " SPIN MIRRORED ";
constexpr std::string_view face_line = " FACE HOOK ";
constexpr std::size_t face_values_per_line = 4;

// What was put on the magnet from outside, between its kind record and its end.
void print_put_on(const element& el, int mf) {
  const std::string why = face_hook_refusal(el);
  if (!why.empty()) vok_stop(record_io::unit_path(mf) + ": " + why + "; the file is left incomplete");
  if (el.spin_mirrored) ln::list(mf, {mirrored_line});
  if (!el.face) return;
  const face_hook_record r = face_record_of(el);
  ln::list(mf, {face_line});
  ln::list(mf, {std::string_view("'" + r.kind + "'"), static_cast<int>(r.values.size()),
                std::string_view(" KIND, NUMBER OF VALUES")});
  for (std::size_t i = 0; i < r.values.size(); i += face_values_per_line) {
    std::vector<item> row;
    for (std::size_t j = i; j < std::min(i + face_values_per_line, r.values.size()); ++j) row.emplace_back(r.values[j]);
    ln::text(mf, record_io::list_directed_record(row));
  }
}

// The records print_put_on writes, up to and with the element's end line.
void read_put_on(element& el, int mf) {
  for (;;) {
    const std::string s = ln::line(mf);
    const std::string c = ln::compressed(s);
    if (c == ln::compressed(mirrored_line)) {
      el.spin_mirrored = true;
    } else if (c == ln::compressed(face_line)) {
      const long at = record_io::record_number(mf);
      face_hook_record r;
      int n = 0;
      ln::values(mf, {&r.kind, &n});
      ln::count_fits(mf, n, "face value count");
      r.values.assign(static_cast<std::size_t>(n), 0.0);
      for (std::size_t i = 0; i < r.values.size(); i += face_values_per_line) {
        const std::string v = ln::line(mf);
        std::vector<record_io::read_target> t;
        for (std::size_t j = i; j < std::min(i + face_values_per_line, r.values.size()); ++j) t.emplace_back(&r.values[j]);
        const record_io::read_status st = record_io::list_read_string(v, t);
        if (st.iostat > 0) ln::fail(mf, "bad value: " + st.message);
        if (st.n_read < static_cast<int>(t.size())) ln::fail(mf, "too few face values");
      }
      const std::string why = put_read_faces(el, r);
      if (!why.empty()) vok_stop(record_io::unit_path(mf) + ", line " + std::to_string(at) + ": " + why);
    } else {
      return;  // the end line
    }
  }
}

}  // namespace


void print_element(fibre& f, element& el, int mf) {
  ln::list(mf, {std::string_view("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$ ELEMENT $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$")});
  const std::string name = padded(el.name, 24);
  if (el.vorname.empty() || el.vorname[0] == ' ') {
    ln::list(mf, {el.kind, std::string_view(name), std::string_view(" NOVORNAME")});
  } else {
    const std::string vorname = padded(el.vorname, 24);
    ln::list(mf, {el.kind, std::string_view(name), std::string_view(" "), std::string_view(vorname)});
  }
  magnet_chart& p = *el.p;
  ln::list(mf, {el.l, p.permfringe, el.mis, std::string_view(" L,PERMFRINGE,MIS ")});
  {
    std::vector<item> items;
    for (double v : el.fint.v) items.emplace_back(v);
    for (double v : el.hgap.v) items.emplace_back(v);
    items.emplace_back(el.h1);
    items.emplace_back(el.h2);
    items.emplace_back(el.va);
    items.emplace_back(el.vs);
    items.emplace_back(std::string_view(" FINT,HGAP,H1,H2,VA,VS "));
    std::string s = record_io::list_directed_record(items);
    if (s.size() > 255) ln::fail(mf, "fringe line longer than 255 characters");
    s.resize(255, ' ');
    ln::text(mf, s);
  }
  ln::wide(mf, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, std::string_view(" no more mis")});
  if (el.freq && el.delta_e) {
    ln::list(mf, {std::string_view(" CAVITY INFORMATION ")});
    ln::wide(mf, {el.volt.value_or(0.0), *el.freq, el.phas.value_or(0.0), *el.delta_e, el.lag.value_or(0.0),
                  el.thin.value_or(false), std::string_view(" VOLT,FREQ, PHAS, DELTA_E, LAG, THIN")});
  } else if (el.freq) {
    ln::list(mf, {std::string_view(" HELICAL DIPOLE INFORMATION ")});
    ln::wide(mf, {*el.freq, el.phas.value_or(0.0), std::string_view(" K_Z, PHAS")});
  } else if (el.volt) {
    ln::list(mf, {std::string_view(" ELECTRIC SEPTUM INFORMATION ")});
    ln::list(mf, {*el.volt, el.phas.value_or(0.0), std::string_view("VOLT, PHAS(rotation angle) ")});
  } else {
    ln::list(mf, {std::string_view(" NO ELECTRIC ELEMENT INFORMATION ")});
  }
  if (el.b_sol) {
    ln::list(mf, {std::string_view(" SOLENOID_PRESENT "), *el.b_sol, std::string_view(" B_SOL"),
                  std::string_view(" SADISTIC ")});
  } else {
    ln::list(mf, {std::string_view(" NO_SOLENOID_PRESENT "), 0.0, std::string_view(" SADISTIC")});
  }
  print_magnet_chart(f, p, mf);
  if (el.an.allocated) {
    const int f_line = multipole_f(*f.mag);
    for (int k = 1; k <= p.nmul; ++k) {
      ln::wide(mf, {el.bn(k), el.an(k), f_line, std::string_view("  BN AN %f "), k});
    }
  }
  print_specific_element(el, mf);
  print_put_on(el, mf);
  ln::list(mf, {std::string_view("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$   END   $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$")});
}

namespace {

void set_twin(sim_utils::bounded_array<double>& a, int n, double v) {
  a.lb = 1;
  a.v.assign(static_cast<std::size_t>(n), v);
  a.allocated = true;
}

int read_element_body(fibre& f, element& el, int mf) {
  ln::first_word(mf);
  {
    int kind = 0;
    std::string name, vorname;
    ln::values(mf, {&kind, &name, &vorname});
    el.kind = kind;
    el.name = ln::compressed(name).substr(0, 24);
    vorname = ln::compressed(vorname);
    el.vorname = vorname.rfind("NOVORNAME", 0) == 0 ? std::string() : vorname.substr(0, 24);
  }
  if (!el.p) s_status::alloc_p(el.p);
  magnet_chart& p = *el.p;
  {
    const std::string e3 = ln::line_as_text(mf, 120);
    const std::string c = ln::compressed(e3);
    if (ln::contains(c, "FFL") || ln::contains(c, "TFL") || ln::contains(c, "FTL") || ln::contains(c, "TTL")) {
      bool perm = false;
      ln::values_from(mf, e3, {&el.l, &perm, &el.mis});
      p.permfringe = perm ? 1 : 0;
    } else {
      ln::values_from(mf, e3, {&el.l, &p.permfringe, &el.mis});
    }
  }
  {
    if (!el.fint.allocated) set_twin(el.fint, 2, 0.5);
    if (!el.hgap.allocated) set_twin(el.hgap, 2, 0.0);
    const std::string e4 = ln::line_as_text(mf, 255);
    if (ln::contains(e4, "VA")) {
      std::vector<record_io::read_target> t;
      for (double& v : el.fint.v) t.emplace_back(&v);
      for (double& v : el.hgap.v) t.emplace_back(&v);
      t.emplace_back(&el.h1);
      t.emplace_back(&el.h2);
      t.emplace_back(&el.va);
      t.emplace_back(&el.vs);
      const record_io::read_status st = record_io::list_read_string(e4, t);
      if (st.iostat > 0) ln::fail(mf, "bad value: " + st.message);
      if (st.n_read < static_cast<int>(t.size())) ln::fail(mf, "too few fringe values");
    } else {
      for (double& v : el.fint.v) v = 0.5;
      for (double& v : el.hgap.v) v = 0.0;
      el.h1 = 0;
      el.h2 = 0;
    }
  }
  {
    double d[6];
    ln::values(mf, {&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]});
  }
  {
    const std::string head = ln::compressed(ln::line_as_text(mf, 255));
    const char c = head.empty() ? ' ' : head[0];
    if (c == 'C') {
      bool thin = false;
      double volt = 0, freq = 0, phas = 0, de = 0, lag = 0;
      ln::values(mf, {&volt, &freq, &phas, &de, &lag, &thin});
      el.volt = volt;
      el.freq = freq;
      el.phas = phas;
      el.delta_e = de;
      el.lag = lag;
      el.thin = thin;
    } else if (c == 'H') {
      double freq = 0, phas = 0;
      ln::values(mf, {&freq, &phas});
      el.freq = freq;
      el.phas = phas;
    } else if (c == 'E') {
      double volt = 0, phas = 0;
      ln::values(mf, {&volt, &phas});
      el.volt = volt;
      el.phas = phas;
    }
  }
  bool sadistic = false;
  {
    const std::string e7 = ln::line_as_text(mf, 255);
    sadistic = ln::contains(e7, "SAD");
    std::string word;
    double b = 0;
    ln::values_from(mf, e7, {&word, &b});
    word = ln::compressed(word.substr(0, 21));
    if (word.rfind("SO", 0) == 0) el.b_sol = b;
  }
  read_magnet_chart(f, p, mf);
  const int n = p.nmul;
  if (el.kind == 40) {
    if (n > precision_constants::sector_nmul_max)
      ln::fail(mf, "a sector bend with " + std::to_string(n) + " multipole orders, more than the " +
                       std::to_string(precision_constants::sector_nmul_max) + " it may carry");
    p.nmul = precision_constants::sector_nmul_max;
  }
  int f_record = 0;
  if (p.nmul != 0) {
    set_twin(el.an, p.nmul, 0.0);
    set_twin(el.bn, p.nmul, 0.0);
    for (int k = 1; k <= n; ++k) {
      const std::string s = ln::line_as_text(mf, 255);
      if (ln::contains(s, "%f")) {
        int fk = 0;
        ln::values_from(mf, s, {&el.bn(k), &el.an(k), &fk});
        f_record = fk;
      } else {
        ln::values_from(mf, s, {&el.bn(k), &el.an(k)});
      }
    }
  }
  read_specific_element(el, mf, sadistic);
  read_put_on(el, mf);
  return f_record;
}

}  // namespace

void read_element(fibre& f, element& el, int mf) {
  const int fr = read_element_body(f, el, mf);
  if (fr > 0 && f.mag != nullptr) store_multipole_f(*f.mag, fr);
}

void read_fake_element(fibre& f, int mf) {
  fibre* scratch = nullptr;
  s_fibre_bundle::alloc_fibre(scratch);
  // Freed on the way out whatever happens inside.
  struct release {
    fibre*& c;
    ~release() {
      if (c != nullptr) {
        s_fibre_bundle::super_zero_fibre(*c, -1);
        delete c;
      }
    }
  } guard{scratch};
  read_element_body(f, *scratch->mag, mf);
}

// --- kind-specific records ----------------------------------------------------------

void print_specific_element(element& el, int mf) {
  const int k = el.kind;
  if (k == 53 || k == 54 || k < 30 || k > 56) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({std::string_view(" not supported in print_specific_element"), k}));
    vok_stop("", 101);
  }
  switch (k) {
    case 33: {
      KICKT3& o = *el.k3;
      ln::wide(mf, {o.thin_h_foc.value_or(0.0), o.thin_v_foc.value_or(0.0), o.thin_h_angle.value_or(0.0),
                    o.thin_v_angle.value_or(0.0), std::string_view(" patch_edge_ls "), o.patch.value_or(false),
                    o.hf.value_or(0.0), o.vf.value_or(0.0), o.ls.value_or(0.0)});
      ln::wide(mf, {o.dx.value_or(0.0), o.dy.value_or(0.0), o.pitch_x.value_or(0.0), o.pitch_y.value_or(0.0),
                    std::string_view(" SADISTIC")});
      break;
    }
    case 34: {
      CAV4& o = *el.c4;
      const int nf = o.nf.value_or(0);
      ln::wide(mf, {o.n_bessel.value_or(0), std::string_view(" HARMON "), nf, std::string_view(" constant&ripple "),
                    o.a.value_or(0.0), o.r.value_or(1.0), o.always_on.value_or(false)});
      ln::list(mf, {o.t.value_or(0.0), o.phase0.value_or(0.0), o.cavity_totalpath.value_or(0)});
      for (int j = 1; j <= nf; ++j) ln::list(mf, {o.f(j), o.ph(j)});
      break;
    }
    case 35: {
      SOL5& o = *el.s5;
      ln::wide(mf, {o.dx.value_or(0.0), o.dy.value_or(0.0), o.pitch_x.value_or(0.0), o.pitch_y.value_or(0.0),
                    std::string_view(" SADISTIC")});
      break;
    }
    case 40:
      ln::list(mf, {el.mr10->driftkick.value_or(false), std::string_view(" driftkick ")});
      break;
    case 46:
    case 50:
      ln::list(mf, {el.k16->driftkick.value_or(false), el.k16->likemad.value_or(false),
                    std::string_view(" driftkick,likemad")});
      break;
    case 51: {
      CAV_TRAV& o = *el.cav21;
      ln::list(mf, {o.psi.value_or(0.0), o.dphas.value_or(0.0), o.dvds.value_or(0.0), o.always_on.value_or(false)});
      break;
    }
    case 55:
      print_wig(*el.wi, mf);
      break;
    case 56:
      print_pancake(*el.pa, mf);
      break;
    default:
      break;
  }
}

namespace {
// The offsets line of the thin kick and the solenoid.
void read_offsets(int mf, std::optional<double>& dx, std::optional<double>& dy, std::optional<double>& px,
                  std::optional<double>& py) {
  double v[4] = {0, 0, 0, 0};
  ln::values(mf, {&v[0], &v[1], &v[2], &v[3]});
  dx = v[0];
  dy = v[1];
  px = v[2];
  py = v[3];
}
}  // namespace

void read_specific_element(element& el, int mf, bool sadistic) {
  const int k = el.kind;
  if (k == 53 || k == 54 || k < 30 || k > 56) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({std::string_view(" not supported in read_specific_element")}));
    ln::fail(mf, "kind " + std::to_string(k) + " cannot be read", 102);
  }
  switch (k) {
    case 33: {
      if (!el.b_sol) el.b_sol = 0.0;
      s_def_element::setfamilyr(el);
      KICKT3& o = *el.k3;
      const std::string s = ln::line_as_text(mf, 255);
      double h = 0, v = 0, ha = 0, va = 0;
      std::string word;
      bool patch = false;
      if (ln::contains(s, "patch_edge_ls")) {
        double hf = 0, vf = 0, ls = 0;
        ln::values_from(mf, s, {&h, &v, &ha, &va, &word, &patch, &hf, &vf, &ls});
        o.patch = patch;
        o.hf = hf;
        o.vf = vf;
        o.ls = ls;
      } else if (ln::contains(s, "patch_edge")) {
        double hf = 0, vf = 0;
        ln::values_from(mf, s, {&h, &v, &ha, &va, &word, &patch, &hf, &vf});
        o.patch = patch;
        o.hf = hf;
        o.vf = vf;
      } else if (ln::contains(s, "patch")) {
        ln::values_from(mf, s, {&h, &v, &ha, &va, &word, &patch});
        o.patch = patch;
      } else {
        ln::values_from(mf, s, {&h, &v, &ha, &va});
      }
      o.thin_h_foc = h;
      o.thin_v_foc = v;
      o.thin_h_angle = ha;
      o.thin_v_angle = va;
      if (sadistic) read_offsets(mf, o.dx, o.dy, o.pitch_x, o.pitch_y);
      break;
    }
    case 34: {
      const std::string s = ln::line_as_text(mf, 255);
      int n_bessel = 0, nf = 0, ctp = s_status::cavity_totalpath;
      double a = 0, r = 1, t = 0, ph0 = s_def_kind::phase0;
      bool always_on = false;
      if (ln::contains(s, "HARMON")) {
        std::string w1, w2;
        if (ln::contains(s, "ripple")) {
          ln::values_from(mf, s, {&n_bessel, &w1, &nf, &w2, &a, &r, &always_on});
        } else {
          ln::values_from(mf, s, {&n_bessel, &w1, &nf});
        }
        if (nf < 0) ln::fail(mf, "a negative number of harmonics");
        ln::count_fits(mf, nf, "harmonic count");
        if (s_def_kind::n_cav4_f < nf) s_def_kind::n_cav4_f = nf;
        ln::values(mf, {&t, &ph0, &ctp});
      } else {
        ln::values_from(mf, s, {&n_bessel});
      }
      s_def_element::setfamilyr(el);
      s_def_kind::n_cav4_f = 1;
      CAV4& o = *el.c4;
      o.n_bessel = n_bessel;
      // The count stays the constructor's: a record without harmonics keeps
      // its one unit harmonic, else the cavity would give no kick.
      for (int j = 1; j <= nf; ++j) ln::values(mf, {&o.f(j), &o.ph(j)});
      o.t = t;
      o.phase0 = ph0;
      o.a = a;
      o.cavity_totalpath = ctp;
      o.r = r;
      o.always_on = always_on;
      break;
    }
    case 35: {
      s_def_element::setfamilyr(el);
      if (sadistic) read_offsets(mf, el.s5->dx, el.s5->dy, el.s5->pitch_x, el.s5->pitch_y);
      break;
    }
    case 40: {
      s_def_element::setfamilyr(el);
      bool dk = false;
      ln::values(mf, {&dk});
      el.mr10->driftkick = dk;
      break;
    }
    case 46:
    case 50: {
      s_def_element::setfamilyr(el);
      bool dk = false, lm = false;
      ln::values(mf, {&dk, &lm});
      el.k16->driftkick = dk;
      el.k16->likemad = lm;
      break;
    }
    case 51: {
      s_def_element::setfamilyr(el);
      double psi = 0, dphas = 0, dvds = 0;
      bool on = false;
      ln::values(mf, {&psi, &dphas, &dvds, &on});
      el.cav21->psi = psi;
      el.cav21->dphas = dphas;
      el.cav21->dvds = dvds;
      el.cav21->always_on = on;
      break;
    }
    case 55:
      s_def_element::setfamilyr(el);
      read_wig(*el.wi, mf);
      break;
    case 56:
      read_pancake(el, mf);
      break;
    default:
      s_def_element::setfamilyr(el);
      break;
  }
}

void print_wig(nebro& w, int mf) {
  std::vector<item> items;
  for (double v : w.internal.v) items.emplace_back(v);
  ln::text(mf, record_io::list_directed_record(items));
  print_undu_r(*w.w, mf);
}

void read_wig(nebro& w, int mf) {
  if (!w.internal.allocated) set_twin(w.internal, 6, 0.0);
  std::vector<record_io::read_target> t;
  for (double& v : w.internal.v) t.emplace_back(&v);
  const std::string s = ln::line(mf);
  const record_io::read_status st = record_io::list_read_string(s, t);
  if (st.iostat > 0 || st.n_read < static_cast<int>(t.size())) ln::fail(mf, "bad wiggler offsets");
  if (!w.w) w.w = std::make_unique<undu_r>();
  read_undu_r(*w.w, mf);
}

void print_undu_r(undu_r& w, int mf) {
  const int n = w.form.size();
  ln::list(mf, {std::string_view(" Undulator internal type undu_R")});
  ln::list(mf, {n, w.offset ? *w.offset : 0.0});
  for (int j = 1; j <= n; ++j) ln::wide(mf, {w.a(j), w.f(j), w.form(j), w.k(1, j), w.k(2, j), w.k(3, j)});
  ln::list(mf, {std::string_view(" End of Undulator internal type undu_R")});
}

void read_undu_r(undu_r& w, int mf) {
  ln::line(mf);
  int n = 0;
  double offset = 0;
  ln::values(mf, {&n, &offset});
  if (n < 0 || n > 100000) ln::fail(mf, "a wiggler term count out of range");
  nebro_wiggler::pointers_wr(w, n, n);
  *w.offset = offset;
  for (int j = 1; j <= n; ++j) ln::values(mf, {&w.a(j), &w.f(j), &w.form(j), &w.k(1, j), &w.k(2, j), &w.k(3, j)});
  ln::line(mf);
}

}  // namespace vok::madx_keywords
