// Exact sector bend: the kind object's owned fields and its curved-multipole
// coefficient arrays.

#include "vok/integrators/s_def_kind_morlan_impl.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void release(sim_utils::bounded_array<T>& a) {
  if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::resetpolyn0(a.v);
  a = {};
}

template <class T>
void zero_morlan(morlan_g<T>& el, int code) {
  if (code == 0) {
    el.driftkick.reset();
    el.kick_spacing.reset();
    for (auto* a : {&el.bx_coef, &el.by_coef, &el.ae, &el.be, &el.ex_coef, &el.ey_coef, &el.epot_coef, &el.bpot_coef})
      *a = {};
  } else if (code == -1) {
    el.kick_spacing.reset();
    release(el.bx_coef);
    release(el.by_coef);
    el.driftkick.reset();
    if (el.ex_coef.allocated)
      for (auto* a : {&el.ex_coef, &el.ey_coef, &el.epot_coef, &el.ae, &el.be, &el.bpot_coef}) release(*a);
  }
}

template <class T>
std::array<sim_utils::bounded_array<T>*, 8> owned_arrays(morlan_g<T>& el) {
  return {&el.ex_coef, &el.ey_coef, &el.epot_coef, &el.ae, &el.be, &el.bx_coef, &el.by_coef, &el.bpot_coef};
}

}  // namespace

void zeror_morlan(MORLAN& el, int code) { zero_morlan(el, code); }
void zerop_morlan(MORLANP& el, int code) { zero_morlan(el, code); }

void allocmorlan(MORLANP& el) {
  for (auto* a : owned_arrays(el)) polymorphic_taylor::allocpolyn(a->v);
}
void killmorlan(MORLANP& el) {
  for (auto* a : owned_arrays(el)) polymorphic_taylor::resetpolyn0(a->v);
}

template void curved_coefficients<double>(MORLAN&, bool, bool);
template void curved_coefficients<real_8>(MORLANP&, bool, bool);

void getaeber(MORLAN& t) { curved_coefficients(t, true, false); }
void getaebep(MORLANP& t) { curved_coefficients(t, true, false); }
void getanbnr(MORLAN& t) { curved_coefficients(t, false, true); }
void getanbnp(MORLANP& t) { curved_coefficients(t, false, true); }

namespace {

bool para(const internal_state* k) { return k != nullptr && k->para_in; }

short saved_kind(const real_8* v) { return v != nullptr && v->kind > 1 ? static_cast<short>(v->kind) : 0; }

void save_kinds(const sim_utils::bounded_array<real_8>* a, int n, std::vector<short>& saved) {
  saved.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
  for (int i = 1; i <= n; ++i) saved[static_cast<std::size_t>(i - 1)] = saved_kind(morlan_detail::entry(a, i));
}

void set_kinds(sim_utils::bounded_array<real_8>* a, int n, int kind) {
  for (int i = 1; i <= n; ++i)
    if (a != nullptr && i >= a->lbound() && i <= a->ubound()) (*a)(i).kind = kind;
}

void restore_kinds(sim_utils::bounded_array<real_8>* a, const std::vector<short>& saved) {
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const int j = static_cast<int>(i) + 1;
    if (saved[i] > 0 && j >= a->lbound() && j <= a->ubound()) (*a)(j).kind = saved[i];
  }
}

void make_knob(MORLANP& t, bool& found, std::vector<short>& san, std::vector<short>& sbn, std::vector<short>* sae,
               std::vector<short>* sbe, const internal_state* k) {
  if (!para(k) && !definition::knob) return;
  checkpotknob(t, found);
  if (!found) return;
  const int nmul = t.p->nmul;
  save_kinds(t.an, nmul, san);
  save_kinds(t.bn, nmul, sbn);
  if (sae != nullptr) {
    save_kinds(&t.ae, t.ae.size(), *sae);
    save_kinds(&t.be, t.ae.size(), *sbe);
  }
  const bool flip = para(k) && !definition::knob;
  if (flip) definition::knob = true;
  getaebep(t);
  if (flip) definition::knob = false;
}

void unmake_knob(MORLANP& t, bool found, std::vector<short>& san, std::vector<short>& sbn, std::vector<short>* sae,
                 std::vector<short>* sbe, const internal_state* k) {
  if ((!para(k) && !definition::knob) || !found) return;
  const int nmul = t.p->nmul;
  set_kinds(t.an, nmul, 1);
  set_kinds(t.bn, nmul, 1);
  if (sae != nullptr) {
    set_kinds(&t.be, t.be.size(), 1);
    set_kinds(&t.ae, t.be.size(), 1);
  }
  for (auto* a : {&t.ex_coef, &t.ey_coef, &t.epot_coef, &t.bx_coef, &t.by_coef, &t.bpot_coef}) {
    polymorphic_taylor::resetpolyn0(a->v);
    polymorphic_taylor::allocpolyn(a->v);
  }
  getaebep(t);
  restore_kinds(t.an, san);
  restore_kinds(t.bn, sbn);
  san.clear();
  sbn.clear();
  if (sae != nullptr) {
    restore_kinds(&t.ae, *sae);
    restore_kinds(&t.be, *sbe);
    sae->clear();
    sbe->clear();
  }
}

}  // namespace

void checkpotknob(const MORLANP& t, bool& found) {
  using morlan_detail::entry;
  found = false;
  for (int i = 1; i <= t.p->nmul && !found; ++i) found = saved_kind(entry(t.bn, i)) > 0 || saved_kind(entry(t.an, i)) > 0;
  if (t.electric != nullptr && *t.electric)
    for (int i = 1; i <= t.be.size() && !found; ++i)
      found = saved_kind(entry(&t.be, i)) > 0 || saved_kind(entry(&t.ae, i)) > 0;
  if (t.l != nullptr && t.l->kind == 3) found = true;
}

void makepotknob(MORLANP& t, bool& found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                 const internal_state* k) {
  make_knob(t, found, saved_an, saved_bn, nullptr, nullptr, k);
}
void makepotknob_elec(MORLANP& t, bool& found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                      std::vector<short>& saved_ae, std::vector<short>& saved_be, const internal_state* k) {
  make_knob(t, found, saved_an, saved_bn, &saved_ae, &saved_be, k);
}
void unmakepotknob(MORLANP& t, bool found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                   const internal_state* k) {
  unmake_knob(t, found, saved_an, saved_bn, nullptr, nullptr, k);
}
void unmakepotknob_elec(MORLANP& t, bool found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                        std::vector<short>& saved_ae, std::vector<short>& saved_be, const internal_state* k) {
  unmake_knob(t, found, saved_an, saved_bn, &saved_ae, &saved_be, k);
}

potknob_bracket::potknob_bracket(MORLANP& t, const internal_state* k)
    : t_(t), k_(k), elec_(t.electric != nullptr && *t.electric) {
  if (elec_) makepotknob_elec(t_, found_, an_, bn_, ae_, be_, k_);
  else makepotknob(t_, found_, an_, bn_, k_);
}
potknob_bracket::~potknob_bracket() {
  if (elec_) unmakepotknob_elec(t_, found_, an_, bn_, ae_, be_, k_);
  else unmakepotknob(t_, found_, an_, bn_, k_);
}

}  // namespace vok::s_def_kind
