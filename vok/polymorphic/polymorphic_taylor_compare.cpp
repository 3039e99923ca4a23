// Comparisons of the polymorphic real: one template for the six relations
// and the seven operand pairs.

#include <optional>
#include <string_view>
#include <type_traits>

#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"

namespace vok::polymorphic_taylor {

namespace {

enum class rel { ge, gt, lt, le, eq, ne };
// The second failure line: with the kinds, the kind, the integer, or alone.
enum class tail { pair_kinds, pair_alone, one_kind, three_kind, kind_int, three_alone };

std::optional<double> number(const real_8& x) {
  if (x.kind == 1 || x.kind == 3) return x.r;
  if (x.kind == 2) return tpsa::getchar(x.t, "0");
  return std::nullopt;
}
template <class T>
std::optional<double> number(T v) {
  return static_cast<double>(v);
}

int kind_of(const real_8& x) { return x.kind; }
template <class T>
int kind_of(T) {
  return 0;
}

template <class A, class B>
void report(const A& a, const B& b, std::string_view first, tail t) {
  const real_8* x = nullptr;
  if constexpr (std::is_same_v<A, real_8>) x = &a;
  if constexpr (!std::is_same_v<A, real_8>) x = &b;
  if (!first.empty()) detail::put({first});
  switch (t) {
    case tail::pair_kinds:
      detail::put({"s1%kind ,s2%kind ", kind_of(a), kind_of(b)});
      return;
    case tail::pair_alone:
      detail::put({"s1%kind ,s2%kind "});
      return;
    case tail::one_kind:
      detail::put({"s1%kind ", x->kind});
      return;
    case tail::three_kind:
      detail::put({"s1%kind   ", x->kind});
      return;
    case tail::kind_int:
      if constexpr (std::is_same_v<B, int>) detail::put({"s1%kind ,s2  ", x->kind, b});
      return;
    case tail::three_alone:
      detail::put({"s1%kind   "});
      return;
  }
}

template <rel R, class A, class B>
bool relation(const A& a, const B& b, std::string_view first, tail t) {
  if constexpr (std::is_same_v<A, float> || std::is_same_v<B, float>) detail::single_precision();
  const std::optional<double> u = number(a), v = number(b);
  if (!u || !v) {
    report(a, b, first, t);
    return false;
  }
  if constexpr (R == rel::ge) return *u >= *v;
  if constexpr (R == rel::gt) return *u > *v;
  if constexpr (R == rel::lt) return *u < *v;
  if constexpr (R == rel::le) return *u <= *v;
  if constexpr (R == rel::eq) return *u == *v;
  if constexpr (R == rel::ne) return *u != *v;
}

}  // namespace

bool greatereq(const real_8& a, const real_8& b) { return relation<rel::ge>(a, b, " trouble in greatereq ", tail::pair_kinds); }
bool dgreatereqsc(const real_8& a, double b) { return relation<rel::ge>(a, b, " trouble in dgreatereqsc ", tail::one_kind); }
bool dscgreatereq(double a, const real_8& b) { return relation<rel::ge>(a, b, " trouble in dscgreatereq ", tail::one_kind); }
bool greatereqsc(const real_8& a, float b) { return relation<rel::ge>(a, b, " trouble in greatereqsc ", tail::one_kind); }
bool scgreatereq(float a, const real_8& b) { return relation<rel::ge>(a, b, " trouble in scgreatereq ", tail::one_kind); }
bool igreatereqsc(const real_8& a, int b) { return relation<rel::ge>(a, b, " trouble in igreatereqsc ", tail::one_kind); }
bool iscgreatereq(int a, const real_8& b) { return relation<rel::ge>(a, b, " trouble in iscgreatereq ", tail::one_kind); }
bool greaterthan(const real_8& a, const real_8& b) { return relation<rel::gt>(a, b, "", tail::pair_kinds); }
bool dgreatersc(const real_8& a, double b) { return relation<rel::gt>(a, b, " trouble in dgreatersc ", tail::one_kind); }
bool dscgreater(double a, const real_8& b) { return relation<rel::gt>(a, b, " trouble in dscgreater ", tail::one_kind); }
bool greatersc(const real_8& a, float b) { return relation<rel::gt>(a, b, " trouble in greatersc ", tail::three_kind); }
bool scgreater(float a, const real_8& b) { return relation<rel::gt>(a, b, " trouble in scgreater ", tail::three_kind); }
bool igreatersc(const real_8& a, int b) { return relation<rel::gt>(a, b, " trouble in igreatersc ", tail::one_kind); }
bool iscgreater(int a, const real_8& b) { return relation<rel::gt>(a, b, " trouble in iscgreater ", tail::one_kind); }
bool lessthan(const real_8& a, const real_8& b) { return relation<rel::lt>(a, b, " trouble in lessthan ", tail::pair_kinds); }
bool dlessthansc(const real_8& a, double b) { return relation<rel::lt>(a, b, " trouble in dlessthansc ", tail::three_kind); }
bool dsclessthan(double a, const real_8& b) { return relation<rel::lt>(a, b, " trouble in dsclessthan ", tail::three_kind); }
bool lessthansc(const real_8& a, float b) { return relation<rel::lt>(a, b, " trouble in lessthansc ", tail::three_kind); }
bool sclessthan(float a, const real_8& b) { return relation<rel::lt>(a, b, " trouble in sclessthan ", tail::three_kind); }
bool ilessthansc(const real_8& a, int b) { return relation<rel::lt>(a, b, " trouble in ilessthansc ", tail::kind_int); }
bool isclessthan(int a, const real_8& b) { return relation<rel::lt>(a, b, " trouble in isclessthan ", tail::three_alone); }
bool lesseq(const real_8& a, const real_8& b) { return relation<rel::le>(a, b, " trouble in lesseq ", tail::pair_kinds); }
bool dlesseqsc(const real_8& a, double b) { return relation<rel::le>(a, b, " trouble in dlesseqsc ", tail::three_kind); }
bool dsclesseq(double a, const real_8& b) { return relation<rel::le>(a, b, " trouble in dsclesseq ", tail::three_kind); }
bool lesseqsc(const real_8& a, float b) { return relation<rel::le>(a, b, " trouble in lesseqsc ", tail::three_kind); }
bool sclesseq(float a, const real_8& b) { return relation<rel::le>(a, b, " trouble in sclesseq ", tail::three_kind); }
bool ilesseqsc(const real_8& a, int b) { return relation<rel::le>(a, b, " trouble in ilesseqsc ", tail::three_kind); }
bool isclesseq(int a, const real_8& b) { return relation<rel::le>(a, b, " trouble in isclesseq ", tail::three_kind); }
bool eq(const real_8& a, const real_8& b) { return relation<rel::eq>(a, b, " trouble in eq ", tail::pair_kinds); }
bool deqsc(const real_8& a, double b) { return relation<rel::eq>(a, b, " trouble in deqsc ", tail::three_kind); }
bool dsceq(double a, const real_8& b) { return relation<rel::eq>(a, b, " trouble in dsceq ", tail::three_alone); }
bool eqsc(const real_8& a, float b) { return relation<rel::eq>(a, b, " trouble in eqsc ", tail::three_alone); }
bool sceq(float a, const real_8& b) { return relation<rel::eq>(a, b, " trouble in sceq ", tail::three_alone); }
bool ieqsc(const real_8& a, int b) { return relation<rel::eq>(a, b, " trouble in ieqsc ", tail::three_alone); }
bool isceq(int a, const real_8& b) { return relation<rel::eq>(a, b, " trouble in isceq ", tail::three_alone); }
bool neq(const real_8& a, const real_8& b) { return relation<rel::ne>(a, b, " trouble in neq ", tail::pair_alone); }
bool dneqsc(const real_8& a, double b) { return relation<rel::ne>(a, b, " trouble in dneqsc ", tail::three_alone); }
bool dscneq(double a, const real_8& b) { return relation<rel::ne>(a, b, " trouble in dscneq ", tail::three_alone); }
bool neqsc(const real_8& a, float b) { return relation<rel::ne>(a, b, " trouble in neqsc ", tail::three_alone); }
bool scneq(float a, const real_8& b) { return relation<rel::ne>(a, b, " trouble in scneq ", tail::three_alone); }
bool ineqsc(const real_8& a, int b) { return relation<rel::ne>(a, b, " trouble in ineqsc ", tail::three_alone); }
bool iscneq(int a, const real_8& b) { return relation<rel::ne>(a, b, " trouble in iscneq ", tail::three_alone); }

}  // namespace vok::polymorphic_taylor
