// The node layout of a layout: patch, fringe and body-step nodes per fibre,
// with the running ideal and integration lengths.

#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/vok_multiparticle.hpp"

namespace vok::vok_multiparticle {

namespace {

std::string padded(std::string s) {
  s.resize(27, ' ');
  return s;
}

void fill_case_name() {
  case_name[-2 + case_offset] = padded("THE EXIT PATCH");
  case_name[-1 + case_offset] = padded("THE ENTRANCE PATCH");
  case_name[0 + case_offset] = padded("A STEP OF INTEGRATION BODY");
  case_name[1 + case_offset] = padded("THE ENTRANCE FRINGE");
  case_name[2 + case_offset] = padded("THE EXIT FRINGE");
  case_name[3 + case_offset] = std::string(27, ' ');
}

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// The node just appended to L.
integration_node& appended(node_layout& L, fibre& p, int index_in_fibre, int node_case, int pos, int curved) {
  s_fibre_bundle::append_empty_thin(L);
  integration_node& t = *L.end;
  t.index_in_fibre = index_in_fibre;
  t.node_case = node_case;
  t.pos = pos;
  t.curved_body = curved;
  t.parent_fibre = &p;
  t.parent_node_layout = &L;
  return t;
}

}  // namespace

void make_node_layout(layout& R) { make_node_layout_2(R, R.nodes); }

void make_node_layout_2(layout& R, node_layout*& L) {
  fill_case_name();
  if (L) s_fibre_bundle::kill_node_layout(L);
  L = new node_layout;
  s_fibre_bundle::set_up_node_layout(*L);

  double s1 = 0, s3 = 0;
  int k = 1;
  fibre* p = R.start;
  for (int f = 0; f < R.n.value_or(0) && p != nullptr; ++f, p = p->next) {
    const element& mag = *p->mag;
    const magnet_chart& chart = *mag.p;
    const int dir = *p->dir;
    const int nst = chart.nst;
    const int curved = (mag.kind != 46 && chart.b0 != 0) ? 1 : 0;
    if (mag.kind == 30 && nst != 1) {
      say({"MARKER SHOULD HAVE NST=1 OTHERWISE PROBLEMS "});
      say({"WILL OCCUR WITH THE WORM AND THE NODE_LAYOUT SURVEY "});
      vok_stop("", 500);
    }
    const double dl = dir * mag.l / nst;
    const double ds = chart.ld / nst;
    double s2 = dir == 1 ? 0.0 : mag.l;

    const auto ends = [&](integration_node& t) {
      t.s[1] = s1;
      t.s[2] = s2;
      t.s[3] = s3;
      t.s[4] = 0;
      t.s[5] = 0;
      t.ds_ac = 0;
    };
    integration_node& entrance = appended(*L, *p, 1, -1, k, curved);
    ends(entrance);
    ends(appended(*L, *p, 2, 1, k + 1, curved));
    k += 2;

    // kind 46 is straight inside; its ideal length follows the reference arc
    const bool arc = mag.kind == 46 && chart.b0 != 0;
    double rho = 0, u0x = 0, px = 0, py = 0;
    if (arc) {
      rho = 1.0 / chart.b0;
      const double e = dir == -1 ? chart.edge(2) : chart.edge(1);
      u0x = -rho * std::sin(e);
      px = u0x;
      py = rho * std::cos(e);
    }
    integration_node* middle = &entrance;
    for (int j = 1; j <= nst; ++j) {
      double dsj = ds;
      if (arc) {
        const double x = u0x + j * mag.l / nst;
        const double y = std::sqrt(rho * rho - x * x);
        const double c = (px * x + py * y) / (std::sqrt(px * px + py * py) * std::sqrt(x * x + y * y));
        dsj = rho * std::acos(c);
        px = x;
        py = y;
      }
      s1 += dsj;
      s2 += dl;
      s3 += dir * dl;
      integration_node& t = appended(*L, *p, j + 2, 0, k, curved);
      t.s[1] = s1;
      t.s[2] = s2;
      t.s[3] = s3;
      t.s[4] = dl;
      t.s[5] = dsj;
      t.ds_ac = dsj;
      if (nst % 2 == 0 && j == nst / 2) middle = &t;
      ++k;
    }
    ends(appended(*L, *p, nst + 3, 2, k, curved));
    integration_node& exit = appended(*L, *p, nst + 4, -2, k + 1, curved);
    ends(exit);
    k += 2;
    p->first_node = &entrance;
    p->last_node = &exit;
    p->middle_node = middle;
  }
  L->n = k - 1;
  L->parent_layout = &R;
  if (R.closed.value_or(false)) {
    L->closed = true;
    s_fibre_bundle::ring_l_thin(*L, true);
  }
  if (precision_constants::lielib_print[12] == 1 && precision_constants::lielib_print[4] == 1) stat_node_layout(*L);
}

void stat_node_layout(const node_layout& L) {
  if (precision_constants::lielib_print[4] != 1) return;
  const layout* R = L.parent_layout;
  say({" PARENT LAYOUT NAME :", R && R->name ? *R->name : std::string()});
  say({" NUMBER OF ORIGINAL LAYOUT ELEMENTS :", R ? R->n.value_or(0) : 0});
  say({" NUMBER OF THIN OBJECTS :", L.n.value_or(0)});
  // a node layout without nodes has no totals: they read 0
  say({" TOTAL IDEAL LENGTH OF STRUCTURE :", L.end ? L.end->s[1] : 0.0});
  say({" TOTAL INTEGRATION LENGTH OF STRUCTURE (mad8 style survey) :", L.end ? L.end->s[3] : 0.0});
}

void alloc_three_d_info(three_d_info& v) { v = three_d_info{}; }

}  // namespace vok::vok_multiparticle
