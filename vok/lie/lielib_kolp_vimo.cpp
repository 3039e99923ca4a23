#include "vok/lie/lielib_kolp_vimo.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_io.hpp"

namespace vok::lielib_kolp_vimo {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;

namespace {

using exps_t = std::array<int, 100>;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void set_line(std::string_view text) {
  line.assign(120, ' ');
  line.replace(0, std::min<std::size_t>(text.size(), 120), text.substr(0, std::min<std::size_t>(text.size(), 120)));
}

[[noreturn]] void lethal() {
  set_line(" LETHAL ERROR IN LIEINIT");
  vok_stop(record_io::list_directed_line({std::string_view(line)}));
}

// Reads the resonance list from unit iref: a count, then one record per
// resonance. Records past the table's 100 columns are read and dropped.
bool read_failed(const record_io::read_status& st) {
  if (st.iostat == 0) return false;
  const std::string why = st.iostat < 0 ? "end of file" : st.message;
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line({" initpert: resonance list unreadable on unit", iref,
                                                         std::string_view(why)}));
  return true;
}

// Reads the resonance list from unit iref: a count, then one record per
// resonance. Records past the table's 100 columns are read and dropped; an
// unreadable list keeps the resonances read so far.
void read_resonances() {
  int count = 0;
  {
    const std::array<record_io::read_target, 1> t = {&count};
    if (read_failed(record_io::list_read_unit(iref, t))) count = 0;
  }
  nres = count;
  if (nres >= 100) {
    set_line(" NRESO IN LIELIB TOO SMALL ");
    mypauses(0, line);
  }
  const int planes = std::clamp(nd - ndc, 0, 4);
  for (int i = 1; i <= count; ++i) {
    std::array<double, 4> v{};
    std::vector<record_io::read_target> t;
    for (int j = 0; j < planes; ++j) t.emplace_back(&v[ux(j)]);
    if (read_failed(record_io::list_read_unit(iref, t))) {
      nres = i - 1;
      break;
    }
    if (i > 100) continue;
    for (int j = 1; j <= planes; ++j) mx[ux(i)][ux(j)] = v[ux(j - 1)];
  }
  // Nothing beyond the table exists for later loops over nres.
  nres = std::min(nres, 100);
}

// initpert with the resonance count already in place (respoke's entry).
void load_planes(std::span<const double> st, std::span<const double> ang, std::span<const double> ra) {
  if (iref > 0) read_resonances();
  else if (iref == 0) nres = 0;
  if (nres <= 99)
    for (int i = std::max(nres, 0) + 1; i <= 100; ++i) mx[ux(i)].fill(0.0);
  for (int i = 1; i <= 4; ++i) {
    sta[ux(i)] = 0;
    dsta[ux(i)] = 1;
    angle[ux(i)] = 0;
    rad[ux(i)] = 0;
    ista[ux(i)] = 0;
    idsta[ux(i)] = 0;
  }
  for (int i = 1; i <= std::min(nd, 4); ++i) {
    sta[ux(i)] = st[ux(i - 1)];
    angle[ux(i)] = ang[ux(i - 1)];
    rad[ux(i)] = ra[ux(i - 1)];
    dsta[ux(i)] = 1.0 - sta[ux(i)];
    ista[ux(i)] = static_cast<int>(sta[ux(i)] + 0.01);
    idsta[ux(i)] = static_cast<int>(dsta[ux(i)] + 0.01);
  }
}

// A scratch vector of the library's order and variables.
struct scratch {
  std::vector<int> h;
  explicit scratch(int n) : h(ux(std::max(n, 0)), 0) {
    for (int& x : h) etall1(x);
  }
  ~scratch() { da::dadal(h, static_cast<int>(h.size())); }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  int operator[](std::size_t i) const { return h[i]; }
};

void constant_part(int h, int ht) {
  const exps_t zero{};
  double r = 0;
  da::dapek(h, zero, r);
  da::dacon(ht, r);
}

}  // namespace

void lieinit(int order, int nvar, int ndof, int ndpt_in, std::optional<int> time_pos, std::optional<bool> init_engine) {
  if (time_pos) time_plane = *time_pos;
  else time_plane = (ndpt_in == 0 && (ndof == 3 || ndof == 4)) ? 3 : 0;
  nv = nvar;
  nplane = {0, 1, 3, 5, 7};
  nd = ndof;
  no = order;
  nd2 = 2 * ndof;
  const std::array<double, 4> st = {1, 1, 1, 1};
  const std::array<double, 4> zero{};
  if (init_engine.value_or(true)) da::daini(no, nv, 0);
  if (ndpt_in == 0) {
    ndpt = 0;
    ndt = 0;
    ndc = 0;
  } else if (new_ndpt) {
    npt_pos = ndpt_in;
    if (ndpt_in % 2 == 0) {
      ndpt = nd2;
      ndt = nd2 - 1;
      nt_pos = ndpt_in - 1;
    } else {
      ndpt = nd2 - 1;
      ndt = nd2;
      nt_pos = ndpt_in + 1;
    }
    if (ndpt_in < 3 || ndpt_in > nd2) lethal();
    ndc = 1;
  } else {
    ndpt = ndpt_in;
    if (ndpt == nd2) {
      ndt = nd2 - 1;
    } else {
      ndt = nd2;
      if (ndpt != nd2 - 1) lethal();
    }
    ndc = 1;
  }
  ndc2 = 2 * ndc;
  if (pc::stable_da) {
    iref = 0;
    initpert(st, zero, zero);
  }
  iref = -1;
  if (pc::lielib_print[1] == 1)
    record_io::write_record(record_io::stdout_unit,
                            record_io::format_line("(a17, 4(1x,i4))", {" no,nv,nd,ndpt = ", order, nvar, ndof, ndpt_in}));
  xintex.fill(0.0);
  xintex[0] = 1.0;
  xintex[1] = 1.0 / 2.0;
  xintex[2] = 1.0 / 12.0;
  xintex[4] = -1.0 / 720.0;
  xintex[6] = 1.0 / 30240.0;
  xintex[8] = -1.0 / 1209600.0;
  xintex[10] = 1.0 / 47900160.0;
}

void initpert(std::span<const double> st, std::span<const double> ang, std::span<const double> ra) {
  if (!pc::stable_da) return;
  load_planes(st, ang, ra);
}

void respoke(std::span<const std::array<int, 4>> res_rows, int res_count, int res_unit) {
  const std::size_t cols = std::min<std::size_t>(res_rows.size(), 100);
  for (std::size_t i = 0; i < cols; ++i)
    for (int j = 1; j <= std::min(nd, 4); ++j) mx[i + 1][ux(j)] = res_rows[i][ux(j - 1)];
  iref = res_unit;
  nres = res_count;
  if (!pc::stable_da) return;
  const std::array<double, 4> zero{};
  load_planes(zero, zero, zero);
}

void inputres(std::span<const std::array<int, 4>> res_rows, int res_count) {
  nres = res_count;
  for (auto& col : mx) col.fill(0.0);
  const int n = std::min({res_count, 100, static_cast<int>(res_rows.size())});
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= 4; ++j) mx[ux(i)][ux(j)] = res_rows[ux(i - 1)][ux(j - 1)];
}

void pertpeek(std::span<double> st, std::span<double> ang, std::span<double> ra) {
  for (int i = 1; i <= std::min(nd, 4); ++i) {
    st[ux(i - 1)] = sta[ux(i)];
    ang[ux(i - 1)] = angle[ux(i)];
    ra[ux(i - 1)] = rad[ux(i)];
  }
}

void liepeek(std::array<int, 4>& sizes, std::array<int, 4>& coast_sizes) {
  sizes = {no, nv, nd, nd2};
  coast_sizes = {ndc, ndc2, ndt, ndpt};
}

void flowpara(int iflow_in, int jtune_in) {
  iflow = iflow_in;
  jtune = jtune_in;
}

void etall1(int& x) {
  x = 0;
  if (gostuheader) da::daall1(x, "etall     ", no, nv);
  else da::daall0(x);
}

void etall(std::span<int> x, int n) {
  const int m = std::abs(n);
  for (int i = 0; i < m; ++i) etall1(x[ux(i)]);
  if (n < 0)
    for (int i = nd2 + 1; i <= m; ++i) da::davar(x[ux(i - 1)], 0.0, i);
}

void etallnom(std::span<int> x, int n) {
  const int m = std::abs(n);
  for (int i = 0; i < m; ++i) {
    x[ux(i)] = 0;
    da::daall0(x[ux(i)]);
  }
  if (n < 0)
    for (int i = nd2 + 1; i <= m; ++i) da::davar(x[ux(i - 1)], 0.0, i);
}

void etini(std::span<const int> x) {
  if (!pc::stable_da) return;
  for (int i = 1; i <= nd2; ++i) da::davar(x[ux(i - 1)], 0.0, i);
}

void dapek0(std::span<const int> x, std::span<double> values, int n) {
  if (!pc::stable_da) return;
  const exps_t zero{};
  for (int i = 0; i < n; ++i) da::dapek(x[ux(i)], zero, values[ux(i)]);
}

void dapok0(std::span<const int> x, std::span<const double> values, int n) {
  if (!pc::stable_da) return;
  const exps_t zero{};
  for (int i = 0; i < n; ++i) da::dapok(x[ux(i)], zero, values[ux(i)]);
}

void dapokzer(std::span<const int> x, int n) {
  if (!pc::stable_da) return;
  const exps_t zero{};
  for (int i = 0; i < n; ++i) da::dapok(x[ux(i)], zero, 0.0);
}

void davar0(std::span<const int> x, std::span<const double> values, int n) {
  if (!pc::stable_da) return;
  for (int i = 0; i < n; ++i) da::davar(x[ux(i)], values[ux(i)], i + 1);
}

void take(int h, int m, int ht) {
  if (!pc::stable_da) return;
  scratch s(3);
  if (no >= 2) {
    if (m != 0) {
      da::datrunc(h, m + 1, s[0]);
      da::datrunc(s[0], m, s[1]);
      da::dasub(s[0], s[1], ht);
    } else {
      constant_part(h, ht);
    }
    return;
  }
  if (m == 0) {
    constant_part(h, ht);
  } else if (m == 1) {
    da::daclr(s[2]);
    exps_t e{};
    for (int k = 1; k <= nv; ++k) {
      double r = 0;
      e[ux(k - 1)] = 1;
      da::dapek(h, e, r);
      da::dapok(s[2], e, r);
      e[ux(k - 1)] = 0;
    }
    da::dacop(s[2], ht);
  } else {
    da::daclr(ht);
  }
}

void taked(std::span<const int> h, int m, std::span<const int> ht) {
  if (!pc::stable_da) return;
  for (int i = 0; i < nd2; ++i) take(h[ux(i)], m, ht[ux(i)]);
}

void comcfu(std::span<const int> b, dabnew::real_coef_fun f1, dabnew::real_coef_fun f2, std::span<const int> c) {
  if (!pc::stable_da) return;
  scratch t(4);
  da::dacfu(b[0], f1, t[0]);
  da::dacfu(b[0], f2, t[1]);
  da::dacfu(b[1], f1, t[2]);
  da::dacfu(b[1], f2, t[3]);
  da::dasub(t[0], t[3], c[0]);
  da::daadd(t[1], t[2], c[1]);
}

void daclrd(std::span<const int> h) {
  if (!pc::stable_da) return;
  for (int i = 0; i < nd2; ++i) da::daclr(h[ux(i)]);
}

void dacopd(std::span<const int> h, std::span<const int> ht) {
  if (!pc::stable_da) return;
  for (int i = 0; i < nd2; ++i) da::dacop(h[ux(i)], ht[ux(i)]);
}

void datruncd(std::span<const int> h, int io, std::span<const int> ht) {
  if (!pc::stable_da) return;
  for (int i = 0; i < nd2; ++i) da::datrunc(h[ux(i)], io, ht[ux(i)]);
}

void dacmud(std::span<const int> h, double r, std::span<const int> ht) {
  if (!pc::stable_da) return;
  for (int i = 0; i < nd2; ++i) da::dacmu(h[ux(i)], r, ht[ux(i)]);
}

void dalind(std::span<const int> h, double rh, std::span<const int> ht, double rt, std::span<const int> hr) {
  if (!pc::stable_da) return;
  scratch s(nd2);
  for (int i = 0; i < nd2; ++i) da::dalin(h[ux(i)], rh, ht[ux(i)], rt, s[ux(i)]);
  for (int i = 0; i < nd2; ++i) da::dacop(s[ux(i)], hr[ux(i)]);
}

void daread(std::span<const int> h, int n, int unit, double factor) {
  if (!pc::stable_da) return;
  const exps_t zero{};
  for (int i = 0; i < n; ++i) {
    da::darea(h[ux(i)], unit);
    double r = 0;
    da::dapek(h[ux(i)], zero, r);
    da::dapok(h[ux(i)], zero, r * factor);
  }
}

void daprid(std::span<const int> h, int first, int last, int unit) {
  if (!pc::stable_da || unit <= 0) return;
  for (int i = first; i <= last; ++i) da::dapri(h[ux(i - 1)], unit);
}

}  // namespace vok::lielib_kolp_vimo
