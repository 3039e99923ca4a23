#include "kesp/modules/expression_mod.hpp"

#include <climits>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "record_io/list_directed.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/special_functions.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using sim_utils::bounded_array;

constexpr std::string_view delims_13 = "[]+-*/()^,:} ";
constexpr std::string_view delims_11 = "+-*/()^,:} ";
constexpr std::string_view delims_10 = "+-*/()^,:}";
constexpr std::string_view delims_parens = "()";

constexpr std::size_t atom_name_len = 40;
constexpr int invalid_species = sim_utils::invalid_species;

bool is_var_code(int code) { return code > expr_var_offset && code < expr_var_offset + 20; }
bool is_old_var_code(int code) { return code > expr_old_var_offset && code < expr_old_var_offset + 20; }
bool is_species_function(int code) { return code >= expr_mass_of && code <= expr_species; }

bool is_function_keyword_code(int code) {
  return (code >= expr_sin && code <= expr_ceiling) || is_species_function(code) || code == expr_sinc;
}

std::string trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// A 32-bit integer from a real, or nothing when it does not fit.
bool to_int32(double x, int& n) {
  if (!(x > static_cast<double>(INT_MIN) - 1.0 && x < static_cast<double>(INT_MAX) + 1.0)) return false;
  n = static_cast<int>(x);
  return true;
}

int nearest_int_or(double x, int fallback) {
  int n = 0;
  return to_int32(std::round(x), n) ? n : fallback;
}

// Number of values each code pops, or -1 for a code the stack may not hold.
int n_operands(int code) {
  switch (code) {
    case expr_numeric:
    case expr_variable:
    case expr_species_const:
    case expr_ran:
    case expr_ran_gauss:
      return 0;
    case expr_plus:
    case expr_minus:
    case expr_times:
    case expr_divide:
    case expr_power:
    case expr_atan2:
      return 2;
    default:
      break;
  }
  if (is_var_code(code) || is_old_var_code(code)) return 0;
  if (code == expr_unary_minus || code == expr_unary_plus || is_function_keyword_code(code)) return 1;
  return -1;
}

// Whether the atoms leave exactly one value without ever running short.
bool is_well_formed(std::span<const expression_atom_struct> atoms) {
  int depth = 0;
  for (const expression_atom_struct& atom : atoms) {
    const int n = n_operands(atom.type);
    if (n < 0 || depth < n) return false;
    depth += 1 - n;
  }
  return depth == 1;
}

// ------------------------------------------------------------- string to stack

class infix_reader {
public:
  infix_reader(std::string_view text, expression_stack_t& stack, int& n_atom, std::string& err_str)
      : line_(text), stack_(stack), n_atom_(n_atom), err_str_(err_str) {}

  bool run();

private:
  std::string line_;
  std::string word_;
  std::string delim_;
  std::string delim_prev_;
  bool delim_found_ = false;
  std::vector<int> op_;
  int i_op_ = 0;
  expression_stack_t& stack_;
  int& n_atom_;
  std::string& err_str_;
  int default_type_ = expr_variable;

  bool fail(std::string text) {
    err_str_ = std::move(text);
    return false;
  }

  int op_top(int depth = 0) const { return op_[static_cast<std::size_t>(i_op_ - 1 - depth)]; }

  void get_next_chunk(std::string_view delim_list) {
    delim_prev_ = delim_;
    int ix_word = 0;
    sim_utils::word_read(line_, delim_list, word_, ix_word, delim_, delim_found_, line_);
    word_ = trimmed(word_);
  }

  expression_atom_struct& pushit_stack(int type) {
    if (n_atom_ >= stack_.size()) stack_.v.resize(stack_.v.size() + 10);
    ++n_atom_;
    expression_atom_struct& atom = stack_.v[static_cast<std::size_t>(n_atom_ - 1)];
    atom.type = type;
    return atom;
  }

  bool push_numeric_or_var();
  bool close_parens();
  bool stack_is_well_formed() const;
};

bool infix_reader::push_numeric_or_var() {
  if (sim_utils::is_real(word_)) {
    double v = 0;
    const record_io::read_target target = &v;
    const record_io::read_status st = record_io::list_read_string(word_, std::span(&target, 1));
    // An overflowing number is as unreadable as a malformed one.
    if (st.iostat != 0 || st.n_read != 1 || !std::isfinite(v)) return fail("BAD NUMERIC: " + word_);
    expression_atom_struct& atom = pushit_stack(expr_numeric);
    atom.name = word_;
    atom.value = v;
    if (i_op_ > 0 && op_top() == expr_unary_minus) {
      atom.name = "-" + word_;
      atom.value = -v;
      --i_op_;
    }
    return true;
  }

  expression_atom_struct& atom = pushit_stack(default_type_);
  atom.name = word_.substr(0, atom_name_len);
  atom.value = 0;
  if (default_type_ == expr_species_const) {
    const int id = sim_utils::species_id(atom.name);
    if (id == invalid_species) {
      atom.type = expr_variable;
    } else {
      atom.value = id;
    }
  }
  return true;
}

bool infix_reader::close_parens() {
  for (;;) {
    while (i_op_ > 0 && op_top() != expr_l_parens) {
      pushit_stack(op_top());
      --i_op_;
    }
    if (i_op_ == 0) return fail("UNMATCHED \")\" ON RHS");
    --i_op_;
    get_next_chunk(delims_10);
    if (!word_.empty()) return fail("UNEXPECTED CHARACTERS ON RHS AFTER \")\"");
    if (delim_ == ")") continue;
    if (delim_ == "(") return fail("\")(\" CONSTRUCT DOES NOT MAKE SENSE");
    return true;
  }
}

// An atan2 given one or three arguments reads without complaint but leaves a
// stack that cannot be evaluated.
bool infix_reader::stack_is_well_formed() const {
  return is_well_formed({stack_.v.data(), static_cast<std::size_t>(n_atom_)});
}

bool infix_reader::run() {
  bool ran_flag = false;

  for (;;) {
    default_type_ = expr_variable;
    if (i_op_ >= 2 && is_species_function(op_top(1))) {
      // Species names such as He+ keep their signs.
      get_next_chunk(delims_parens);
      default_type_ = expr_species_const;
    } else {
      get_next_chunk(delims_13);
    }

    if (delim_ == "*" && !word_.empty() && word_[0] == '*') {
      return fail("EXPONENTIATION SYMBOL IS \"^\" AS OPPOSED TO \"**\"!");
    }

    if (ran_flag) {
      if (!word_.empty() || delim_ != ")") return fail("RAN AND RAN_GAUSS DO NOT TAKE AN ARGUMENT");
    } else if (word_.size() >= 2 && (delim_ == "+" || delim_ == "-")) {
      // 1.5e-3 is one word. A lone "e" before a sign is a name, not an exponent.
      const char last = word_.back();
      const std::string_view mantissa(word_.data(), word_.size() - 1);
      const bool is_exponent = (last == 'E' || last == 'D' || last == 'e' || last == 'd') &&
                               mantissa.find_first_not_of("0123456789.") == std::string_view::npos &&
                               mantissa.find_first_of("0123456789") != std::string_view::npos;
      if (is_exponent) {
        std::string joined = word_ + delim_;
        get_next_chunk(delims_10);
        word_ = joined + word_;
      }
    }

    if (delim_ == "[") {
      std::string head = word_;
      get_next_chunk("]");
      if (!delim_found_ || delim_ != "]") return fail("No \"]\" found to match \"[\"");
      head += "[" + word_ + "]";
      get_next_chunk(delims_11);
      word_ = head + word_;
    }

    if (delim_ == "(") {
      ran_flag = false;
      if (word_.empty()) {
        pushit(op_, i_op_, expr_l_parens);
        continue;
      }
      const std::string key = sim_utils::upcase(word_);
      int code = 0;
      for (int c = 1; c <= n_expression_op; ++c) {
        if (is_function_keyword_code(c) && key == sim_utils::upcase(expression_op_name[static_cast<std::size_t>(c)])) {
          code = c;
          break;
        }
      }
      if (code == 0) return fail("UNEXPECTED CHARACTERS ON RHS BEFORE \"(\": " + word_);
      pushit(op_, i_op_, code);
      pushit(op_, i_op_, expr_l_parens);
      if (code == expr_ran || code == expr_ran_gauss) ran_flag = true;
      continue;
    }

    if (delim_ == "-" && word_.empty()) {
      pushit(op_, i_op_, expr_unary_minus);
      continue;
    }
    if (delim_ == "+" && word_.empty()) {
      pushit(op_, i_op_, expr_unary_plus);
      continue;
    }

    if (delim_ == ")") {
      if (!word_.empty()) {
        if (!push_numeric_or_var()) return false;
      } else if (!ran_flag) {
        return fail("CONSTANT OR VARIABLE MISSING BEFORE \")\"");
      } else {
        ran_flag = false;
      }
      if (!close_parens()) return false;
    } else if (word_.empty()) {
      if (delim_ == "*" && delim_prev_ == "*") return fail("EXPONENTIATION \"**\" NEEDS TO BE REPLACED BY \"^\"");
      return fail("CONSTANT OR VARIABLE MISSING");
    } else if (!push_numeric_or_var()) {
      return false;
    }

    const std::string d = delim_found_ ? delim_ : std::string(":");
    int new_op = 0;
    if (d == "+") new_op = expr_plus;
    else if (d == "-") new_op = expr_minus;
    else if (d == "*") new_op = expr_times;
    else if (d == "/") new_op = expr_divide;
    else if (d == "^") new_op = expr_power;
    else if (d == "," || d == "}" || d == ":" || d == ")") new_op = expr_no_delim;
    else return fail("MALFORMED EXPRESSION");

    const int level = expression_eval_level[static_cast<std::size_t>(new_op)];
    bool next_argument = false;
    while (i_op_ > 0 && expression_eval_level[static_cast<std::size_t>(op_top())] >= level) {
      if (op_top() == expr_l_parens) {
        if (new_op == expr_no_delim && d == "," && i_op_ >= 2 && op_top(1) == expr_atan2) {
          next_argument = true;
          break;
        }
        return fail("UNMATCHED \"(\"");
      }
      pushit_stack(op_top());
      --i_op_;
    }
    if (next_argument) continue;

    if (new_op == expr_no_delim) {
      if (i_op_ > 0) return fail("UNMATCHED \"(\"");
      if (n_atom_ == 0) return fail("NO VALUE FOUND");
      if (!stack_is_well_formed()) return fail("MALFORMED EXPRESSION");
      return true;
    }

    pushit(op_, i_op_, new_op);
  }
}

// ------------------------------------------------------------- evaluation

enum class eval_status { ok, refused, internal_02, internal_03 };

// Pending values: on the stack frame up to 32, on the heap beyond.
class value_stack {
public:
  int size() const { return k_; }
  void push(double x) {
    if (k_ == cap_) grow();
    data_[k_++] = x;
  }
  double& top(int depth = 0) { return data_[k_ - 1 - depth]; }
  void drop() { --k_; }

private:
  std::array<double, 32> local_{};
  std::vector<double> heap_;
  double* data_ = local_.data();
  int k_ = 0;
  int cap_ = 32;

  void grow() {
    std::vector<double> bigger(static_cast<std::size_t>(2 * cap_));
    std::copy(data_, data_ + k_, bigger.begin());
    heap_ = std::move(bigger);
    data_ = heap_.data();
    cap_ *= 2;
  }
};

eval_status eval_atoms(std::span<const expression_atom_struct> atoms,
                       const bounded_array<controller_var1_struct>* var, bool use_old, double& value,
                       std::string& err_str) {
  if (atoms.empty()) return eval_status::internal_03;
  value_stack s;

  auto refuse = [&](const char* text) {
    err_str = text;
    return eval_status::refused;
  };

  for (const expression_atom_struct& atom : atoms) {
    const int code = atom.type;
    if (code == expr_end_stack) break;

    if (code == expr_numeric || code == expr_variable || code == expr_species_const) {
      s.push(atom.value);
      continue;
    }
    if (is_var_code(code)) {
      const int j = code - expr_var_offset;
      if (var == nullptr || j < var->lbound() || j > var->ubound()) {
        return refuse("VAR ARGUMENT NOT PRESENT! GET HELP!");
      }
      s.push(use_old ? (*var)(j).old_value : (*var)(j).value);
      continue;
    }
    if (code == expr_ran || code == expr_ran_gauss) {
      double r = 0;
      if (code == expr_ran) sim_utils::ran_uniform_scalar(r);
      else sim_utils::ran_gauss_scalar(r);
      s.push(r);
      continue;
    }

    // Old values of controller variables have no value here.
    const int n = n_operands(code);
    if (n != 1 && n != 2) return eval_status::internal_02;
    if (s.size() < n) return eval_status::internal_03;

    if (n == 2) {
      const double b = s.top();
      s.drop();
      double& a = s.top();
      switch (code) {
        case expr_plus: a = a + b; break;
        case expr_minus: a = a - b; break;
        case expr_times: a = a * b; break;
        case expr_divide:
          if (b == 0) return refuse("DIVIDE BY 0 ON RHS");
          a = a / b;
          break;
        case expr_power: a = std::pow(a, b); break;
        default: a = std::atan2(a, b); break;
      }
      continue;
    }

    double& x = s.top();
    int i = 0;
    switch (code) {
      case expr_unary_minus: x = -x; break;
      case expr_unary_plus: break;
      case expr_species: break;
      case expr_sin: x = std::sin(x); break;
      case expr_cos: x = std::cos(x); break;
      case expr_tan: x = std::tan(x); break;
      case expr_asin:
        if (x < -1 || x > 1) return refuse("ASIN ARGUMENT HAS MAGNITUDE GREATER THAN 1");
        x = std::asin(x);
        break;
      case expr_acos:
        if (x < -1 || x > 1) return refuse("ACOS ARGUMENT HAS MAGNITUDE GREATER THAN 1");
        x = std::acos(x);
        break;
      case expr_atan: x = std::atan(x); break;
      case expr_abs: x = std::abs(x); break;
      case expr_sqrt:
        if (x < 0) return refuse("SQRT ARGUMENT IS NEGATIVE");
        x = std::sqrt(x);
        break;
      case expr_log:
        if (x < 0) return refuse("LOG ARGUMENT IS NEGATIVE");
        x = std::log(x);
        break;
      case expr_exp: x = std::exp(x); break;
      case expr_factorial: {
        // Out of the table's range factorial would report and may stop; here
        // it is only a refused argument.
        const int m = nearest_int_or(x, -1);
        if (m < 0 || m > 170) return refuse("FACTORIAL PROBLEM");
        x = sim_utils::factorial(m);
        if (x < 0) return refuse("FACTORIAL PROBLEM");
        break;
      }
      // Through a 32-bit integer where it fits; beyond, the same rounding in
      // reals, so that no text can make an out-of-range conversion.
      case expr_int: x = to_int32(std::trunc(x), i) ? i : std::trunc(x); break;
      case expr_nint: x = to_int32(std::round(x), i) ? i : std::round(x); break;
      case expr_floor: x = to_int32(std::floor(x), i) ? i : std::floor(x); break;
      case expr_ceiling: x = to_int32(std::ceil(x), i) ? i : std::ceil(x); break;
      case expr_mass_of: x = sim_utils::mass_of(nearest_int_or(x, invalid_species)); break;
      case expr_charge_of: x = sim_utils::charge_of(nearest_int_or(x, invalid_species)); break;
      case expr_anomalous_moment_of: x = sim_utils::anomalous_moment_of(nearest_int_or(x, invalid_species)); break;
      case expr_sinc: x = sim_utils::sinc(x); break;
      default: return eval_status::internal_02;
    }
  }

  if (s.size() != 1) return eval_status::internal_03;
  value = s.top();
  return eval_status::ok;
}

// Internal errors stop the run when the error stop is on.
bool finish_eval(eval_status st, std::string& err_str) {
  if (st == eval_status::ok) return false;
  if (st == eval_status::refused) return true;
  err_str = st == eval_status::internal_02 ? "INTERNAL ERROR #02: GET HELP" : "INTERNAL ERROR #03: GET HELP";
  if (sim_utils::global_com.stop_on_error) {
    sim_utils::out_io(sim_utils::s_fatal, "evaluate_expression_stack", err_str);
    sim_utils::err_exit();
  }
  return true;
}

// Meaningful atoms: up to the first of type 0.
std::span<const expression_atom_struct> meaningful(const expression_stack_t& stack) {
  std::size_t n = 0;
  while (n < stack.v.size() && stack.v[n].type != expr_end_stack) ++n;
  return {stack.v.data(), n};
}

// ------------------------------------------------------------- stack to string

struct partial_text {
  std::string text;
  int code = 0;
};

int level_of(int code) {
  return code >= 1 && code <= n_expression_op ? expression_eval_level[static_cast<std::size_t>(code)] : 9;
}

std::string parens(const std::string& s) { return "(" + s + ")"; }

std::string atom_text(const expression_atom_struct& atom) {
  std::string name = trimmed(atom.name);
  if (!name.empty()) return name;
  return trimmed(sim_utils::real_to_string(atom.value, 20, 14));
}

bool starts_with_number(const std::string& s) {
  return !s.empty() && (s[0] == '.' || (s[0] >= '0' && s[0] <= '9'));
}

}  // namespace

// ------------------------------------------------------------- public routines

void pushit(std::vector<int>& op_stack, int& i_op, int code) {
  if (i_op >= static_cast<int>(op_stack.size())) op_stack.resize(op_stack.size() + 200);
  op_stack[static_cast<std::size_t>(i_op)] = code;
  ++i_op;
}

void expression_string_to_stack(std::string_view string, expression_stack_t& stack, int& n_atom, bool& err_flag,
                                std::string& err_str) {
  err_flag = true;
  n_atom = 0;
  err_str.clear();
  if (!stack.allocated) {
    stack = {};
    stack.allocated = true;
    stack.v.assign(10, expression_atom_struct{});
  } else {
    for (expression_atom_struct& atom : stack.v) atom.type = expr_end_stack;
  }

  infix_reader reader(string, stack, n_atom, err_str);
  err_flag = !reader.run();
}

void evaluate_expression_stack(const expression_stack_t& stack, double& value, bool& err_flag, std::string& err_str,
                               const bounded_array<controller_var1_struct>* var, bool use_old) {
  err_flag = true;
  const eval_status st = stack.v.empty() ? eval_status::internal_03
                                         : eval_atoms(meaningful(stack), var, use_old, value, err_str);
  err_flag = finish_eval(st, err_str);
}

bool expression_stack_evaluable(const expression_stack_t& stack) {
  const std::span<const expression_atom_struct> atoms = meaningful(stack);
  for (const expression_atom_struct& atom : atoms)
    if (is_old_var_code(atom.type)) return false;
  return is_well_formed(atoms);
}

std::string expression_stack_to_string(const expression_stack_t& stack, bool polish) {
  const std::span<const expression_atom_struct> atoms = meaningful(stack);

  if (polish) {
    std::string out;
    for (const expression_atom_struct& atom : atoms) {
      out += ", ";
      if (atom.type >= 1 && atom.type <= n_expression_op) {
        out += expression_op_name[static_cast<std::size_t>(atom.type)];
      } else {
        out += trimmed(atom.name);
      }
    }
    return out.empty() ? out : out.substr(2);
  }

  const std::string malformed = "!MALFORMED EXPRESSION";
  std::vector<partial_text> s;
  for (const expression_atom_struct& atom : atoms) {
    const int code = atom.type;
    if (is_var_code(code) || is_old_var_code(code)) {
      s.push_back({atom_text(atom), expr_variable});
      continue;
    }
    if (code == expr_numeric || code == expr_variable || code == expr_species_const) {
      s.push_back({atom_text(atom), code});
      continue;
    }
    if (code == expr_ran || code == expr_ran_gauss) {
      s.push_back({std::string(expression_op_name[static_cast<std::size_t>(code)]) + "()", code});
      continue;
    }

    const int n = n_operands(code);
    if (n < 0 || static_cast<int>(s.size()) < n) return malformed;
    const std::string op_name(expression_op_name[static_cast<std::size_t>(code)]);

    if (n == 2) {
      partial_text r = std::move(s.back());
      s.pop_back();
      partial_text& l = s.back();
      if (code == expr_atan2) {
        l.text = "atan2(" + l.text + "," + r.text + ")";
        l.code = code;
        continue;
      }
      const int lev = level_of(code);
      if (level_of(l.code) < lev) l.text = parens(l.text);
      // "^" reads left to right like "-" and "/", so a right operand of equal
      // level keeps its parentheses.
      const bool strict = code == expr_minus || code == expr_divide || code == expr_power;
      if (strict ? level_of(r.code) <= lev : level_of(r.code) < lev) r.text = parens(r.text);
      l.text += op_name + r.text;
      l.code = code;
      continue;
    }

    partial_text& t = s.back();
    if (code == expr_unary_minus || code == expr_unary_plus) {
      // A minus written before a number is read back as part of it: -(2^2)
      // must keep its parentheses.
      const bool folds = code == expr_unary_minus && t.code != expr_numeric && starts_with_number(t.text);
      if (level_of(t.code) <= 3 || folds) t.text = parens(t.text);
      t.text = (code == expr_unary_minus ? "-" : "+") + t.text;
      // The signed text binds as a sign does: (-a)^2 is not -a^2.
      t.code = code;
    } else if (code == expr_factorial) {
      t.text = "(" + t.text + ")!";
      t.code = code;
    } else {
      t.text = op_name + "(" + t.text + ")";
      t.code = code;
    }
  }

  if (s.empty()) return {};
  return s.back().text;
}

double linear_coef(const expression_stack_t& stack, bool& err_flag) {
  err_flag = true;
  const std::span<const expression_atom_struct> atoms = meaningful(stack);
  const std::size_t n = atoms.size();
  if (n == 0) return 0;

  if (n == 1) {
    if (!is_var_code(atoms[0].type)) return 0;
    err_flag = false;
    return 1;
  }

  if (atoms[n - 1].type != expr_times) return 0;
  std::span<const expression_atom_struct> sel;
  if (is_var_code(atoms[0].type)) {
    sel = atoms.subspan(1, n - 2);
  } else if (is_var_code(atoms[n - 2].type)) {
    sel = atoms.subspan(0, n - 2);
  } else {
    return 0;
  }

  // k^2*3 starts with the variable too, but its "2 ^ 3" is no expression of
  // its own: not linear, rather than an internal error.
  if (!is_well_formed(sel)) return 0;

  double c = 0;
  std::string err_str;
  const eval_status st = eval_atoms(sel, nullptr, false, c, err_str);
  if (finish_eval(st, err_str)) return 0;
  err_flag = false;
  return c;
}

}  // namespace kesp
