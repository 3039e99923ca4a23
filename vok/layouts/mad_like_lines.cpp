// Line expressions and their assignment.

#include "vok/layouts/mad_like_lines.hpp"

#include <cstdlib>

#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::mad_like {

namespace fb = s_fibre_bundle;

namespace {

template <class F>
void each_forward(const layout& B, F&& f) {
  fibre* p = B.start;
  const int n = B.n.value_or(0);
  for (int i = 0; i < n; ++i, p = p->next) f(*p);
}

template <class F>
void each_backward(const layout& B, F&& f) {
  fibre* p = B.end;
  const int n = B.n.value_or(0);
  for (int i = 0; i < n; ++i, p = p->previous) f(*p);
}

void share_forward(layout& L, const layout& B) {
  each_forward(B, [&](fibre& f) { fb::append_mad_like(L, f); });
}

void share_backward(layout& L, const layout& B) {
  each_backward(B, [&](fibre& f) { fb::append_mad_like(L, f); });
}

void copy_with_positions(layout& B1, const layout& B2) {
  fb::set_up(B1);
  each_forward(B2, [&](fibre& f) { fb::append_fibre(B1, f); });
  if (!fb::use_info) return;
  double s = 0;
  fibre* p = B1.start;
  for (int i = 0; i < B1.n.value_or(0); ++i, p = p->next) {
    if (p->info_block != nullptr) p->info_block->scalar = s;
    if (p->mag != nullptr && p->mag->p) s += p->mag->p->ld;
  }
}

}  // namespace

temp_line::temp_line() : l_(std::make_unique<layout>()) { set_up_mad(*l_); }

temp_line::~temp_line() {
  if (!l_) return;
  fibre* p = l_->start;
  const int n = l_->n.value_or(0);
  for (int i = 0; i < n; ++i) {
    fibre* next = p->next;
    delete p;
    p = next;
  }
}

void set_up_mad(layout& B) {
  fb::nullify_layout(B);
  B.n = 0;
  B.closed = false;
  B.lastpos = 0;
}

temp_line add_ee(fibre& e1, fibre& e2) {
  temp_line t;
  fb::append_mad_like(t.line(), e1);
  fb::append_mad_like(t.line(), e2);
  return t;
}

temp_line add_eb(fibre& e, const layout& B) {
  temp_line t;
  fb::append_mad_like(t.line(), e);
  share_forward(t.line(), B);
  return t;
}

temp_line add_be(const layout& B, fibre& e) {
  temp_line t;
  share_forward(t.line(), B);
  fb::append_mad_like(t.line(), e);
  return t;
}

temp_line add_bb(const layout& B1, const layout& B2) {
  temp_line t;
  share_forward(t.line(), B1);
  share_forward(t.line(), B2);
  return t;
}

temp_line sub_bb(const layout& B1, const layout& B2) {
  temp_line t;
  share_forward(t.line(), B1);
  share_backward(t.line(), B2);
  return t;
}

temp_line unary_subb(const layout& B) {
  temp_line t;
  share_backward(t.line(), B);
  return t;
}

temp_line mul_b(int n, const layout& B) {
  temp_line t;
  for (int i = 0; i < std::abs(n); ++i) {
    if (n > 0) {
      share_forward(t.line(), B);
    } else {
      share_backward(t.line(), B);
    }
  }
  return t;
}

temp_line mul_e(int n, fibre& e) {
  temp_line t;
  for (int i = 0; i < std::abs(n); ++i) fb::append_mad_like(t.line(), e);
  return t;
}

temp_line makeitc(const layout& B) {
  temp_line t;
  share_forward(t.line(), B);
  makeit = true;
  circular = true;
  return t;
}

temp_line makeits(const layout& B) {
  temp_line t;
  share_forward(t.line(), B);
  makeit = true;
  circular = false;
  return t;
}

void equal_l(layout& B1, const layout& B2) { copy_with_positions(B1, B2); }

void equal_l_l(layout& B1, const layout& B2) {
  if (makeit) {
    copy_with_positions(B1, B2);
    B1.closed = circular;
    makeit = false;
    circular = false;
    if (*B1.closed) fb::ring_l(B1, true);
    return;
  }
  fb::set_up(B1);
  share_forward(B1, B2);
}

}  // namespace vok::mad_like
