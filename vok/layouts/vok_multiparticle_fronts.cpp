// The entrance and exit sides of a fibre applied on their own at its patch
// nodes; positions in s on a node layout; straight drifts in time and back.

#include <cmath>

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_tracking_impl.hpp"
#include "vok/layouts/vok_multiparticle.hpp"

namespace vok::vok_multiparticle {

void track_fibre_frontr(fibre& c, std::array<double, 6>& x, const internal_state& k) {
  s_tracking::fibre_front(c, x, k);
}
void track_fibre_frontp(fibre& c, std::array<real_8, 6>& x, const internal_state& k) {
  s_tracking::fibre_front(c, x, k);
}
void track_fibre_backr(fibre& c, std::array<double, 6>& x, const internal_state& k) {
  s_tracking::fibre_back(c, x, k);
}
void track_fibre_backp(fibre& c, std::array<real_8, 6>& x, const internal_state& k) {
  s_tracking::fibre_back(c, x, k);
}

void move_to_s(node_layout& L, double s, integration_node*& t, int& i, double& ds) {
  const double eps = s_fibre_bundle::eps_pos;
  const int n = L.n.value_or(0);
  const double c0 = L.end->s[3];
  double r = std::fmod(s, c0);
  // a position before the start lies that far before the end of the ring
  if (r < 0) r += c0;
  if (r == 0) {
    if (s == 0) {
      t = L.start;
      i = 1;
    } else {
      t = L.end;
      i = n + 1;
    }
    ds = 0;
    return;
  }
  t = L.last;
  i = L.lastpos.value_or(0);
  if (t == nullptr || i == 0) {
    t = L.start;
    i = 1;
  }
  if (r > t->s[3]) {
    while (i <= n - 1 && t->next->s[3] < r) {
      t = t->next;
      ++i;
    }
    if (i <= n - 1 && t->next->s[3] == r) {
      t = t->next;
      ++i;
      ds = 0;
    } else {
      ds = r - t->s[3];
    }
  } else if (r < t->s[3]) {
    while (i > 1) {
      t = t->previous;
      --i;
      if (r >= t->s[3]) break;
    }
    ds = r - t->s[3];
  } else {
    ds = 0;
  }
  if (ds > 0) {
    if (std::fabs(t->s[4] - ds) <= eps) {
      t = t->next;
      ++i;
      ds = 0;
    } else if (ds <= eps) {
      ds = 0;
    }
  }
  if (ds == 0) {
    if (t->node_case == -1 || t->node_case == 0 || t->node_case == 1) {
      while (i > 1 && std::fabs(t->previous->s[3] - r) <= eps && t->previous->node_case != -2) {
        t = t->previous;
        --i;
      }
    } else if (t->node_case == -2 || t->node_case == 2) {
      while (i < n && std::fabs(t->next->s[3] - r) <= eps && t->next->node_case != 1) {
        t = t->next;
        ++i;
      }
    }
  }
  L.last = t;
  L.lastpos = i;
  if (i != t->pos) vok_stop(record_io::list_directed_line({" ERROR IN move_to_s ", i, t->pos}), 999);
}

namespace {

template <class T>
void drift_back(const integration_node& t, double ds, std::array<T, 6>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const double b = k.time ? *t.parent_fibre->beta0 : 1.0;
  typename N::local pz;
  N::set(pz.v, N::root(1.0 + 2.0 * x[4] / b + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]));
  N::set(x[0], x[0] - x[1] * ds / pz.v);
  N::set(x[2], x[2] - x[3] * ds / pz.v);
  N::set(x[5], x[5] - ds * (1.0 / b + x[4]) / pz.v);
}

}  // namespace

void drift_to_time(const integration_node& t, double& ds, double dt, std::array<double, 6>& x,
                   const internal_state& k) {
  const double b = k.time ? *t.parent_fibre->beta0 : 1.0;
  const double pz = num_forms::num<double>::root(1.0 + 2.0 * x[4] / b + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]);
  ds = dt / (1.0 / b + x[4]) * pz;
  x[0] = x[0] + x[1] * ds / pz;
  x[2] = x[2] + x[3] * ds / pz;
  x[5] = x[5] + ds * (1.0 / b + x[4]) / pz;
}

void driftr_back_to_position(const integration_node& t, double ds, std::array<double, 6>& x,
                             const internal_state& k) {
  drift_back(t, ds, x, k);
}
void driftp_back_to_position(const integration_node& t, double ds, std::array<real_8, 6>& x,
                             const internal_state& k) {
  drift_back(t, ds, x, k);
}

}  // namespace vok::vok_multiparticle
