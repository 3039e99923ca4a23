#pragma once
// Arithmetic expressions of the lattice language stored as evaluation stacks
// in reverse Polish order: infix text to stack, stack to value, stack back to
// text, and the coefficient of a controller variable in a linear stack.
//
// A stack holds its meaningful atoms in entries 1..n; later entries have
// type 0. Texts, operator stacks, pending values and partial texts have no
// fixed limits. Unary minus directly before a number is folded into it and
// "^" is left-associative: -2^2 = 4, 2^3^2 = 64.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

using expression_stack_t = sim_utils::bounded_array<expression_atom_struct>;

// ------------------------------------------------------------- atom types

inline constexpr int expr_end_stack = 0;
inline constexpr int expr_plus = 1;
inline constexpr int expr_minus = 2;
inline constexpr int expr_times = 3;
inline constexpr int expr_divide = 4;
inline constexpr int expr_l_parens = 5;
inline constexpr int expr_r_parens = 6;
inline constexpr int expr_power = 7;
inline constexpr int expr_unary_minus = 8;
inline constexpr int expr_unary_plus = 9;
inline constexpr int expr_no_delim = 10;
inline constexpr int expr_sin = 11;
inline constexpr int expr_cos = 12;
inline constexpr int expr_tan = 13;
inline constexpr int expr_asin = 14;
inline constexpr int expr_acos = 15;
inline constexpr int expr_atan = 16;
inline constexpr int expr_abs = 17;
inline constexpr int expr_sqrt = 18;
inline constexpr int expr_log = 19;
inline constexpr int expr_exp = 20;
inline constexpr int expr_ran = 21;
inline constexpr int expr_ran_gauss = 22;
inline constexpr int expr_atan2 = 23;
inline constexpr int expr_factorial = 24;
inline constexpr int expr_int = 25;
inline constexpr int expr_nint = 26;
inline constexpr int expr_floor = 27;
inline constexpr int expr_ceiling = 28;
inline constexpr int expr_numeric = 29;
inline constexpr int expr_variable = 30;
inline constexpr int expr_mass_of = 31;
inline constexpr int expr_charge_of = 32;
inline constexpr int expr_anomalous_moment_of = 33;
inline constexpr int expr_species = 34;
inline constexpr int expr_species_const = 35;
inline constexpr int expr_sinc = 36;
inline constexpr int n_expression_op = 36;

// 1001..1019 print as old values of controller variables; 2001..2019 are
// controller variable code - 2000.
inline constexpr int expr_old_var_offset = 1000;
inline constexpr int expr_var_offset = 2000;

// By type code 1..36 (slot 0 unused).
inline constexpr std::array<std::string_view, n_expression_op + 1> expression_op_name = {
    "GARBAGE!", "+",    "-",    "*",         "/",       "(",         ")",           "^",
    "-",        "+",    "",     "sin",       "cos",     "tan",       "asin",        "acos",
    "atan",     "abs",  "sqrt", "log",       "exp",     "ran",       "ran_gauss",   "atan2",
    "factorial", "int", "nint", "floor",     "ceiling", "?!+Numeric", "?!+Variable", "mass_of",
    "charge_of", "anomalous_moment_of", "species", "?!+Species", "sinc"};

inline constexpr std::array<int, n_expression_op + 1> expression_eval_level = {
    0, 1, 1, 2, 2, 0, 0, 4, 3, 3, -1, 9, 9, 9, 9, 9, 9, 9, 9,
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// ------------------------------------------------------------- routines

// Converts the infix `string` into `stack` (created with 10 blank atoms when
// unallocated, grown by 10 when full). `n_atom` is the number of atoms;
// `err_flag` false on success, else `err_str` says why. Prints nothing. Text
// after a top-level ",", "}" or ":" is not read.
void expression_string_to_stack(std::string_view string, expression_stack_t& stack, int& n_atom, bool& err_flag,
                                std::string& err_str);

// Value of the stack. Controller variables (codes 2001..2019) come from
// `var`, their `old_value` with `use_old`. Refused arguments set `err_flag`
// and `err_str` and print nothing; a malformed stack is an internal error,
// reported (level 8) and stopped on when global_com.stop_on_error is set.
void evaluate_expression_stack(const expression_stack_t& stack, double& value, bool& err_flag, std::string& err_str,
                               const sim_utils::bounded_array<controller_var1_struct>* var = nullptr,
                               bool use_old = false);

// Whether evaluate_expression_stack can take the stack: its atoms up to the
// end mark are known and leave one value (old values of variables have none).
bool expression_stack_evaluable(const expression_stack_t& stack);

// The stack as infix text, or with `polish` as its reverse Polish listing.
// An empty stack gives an empty text; a malformed one "!MALFORMED EXPRESSION".
std::string expression_stack_to_string(const expression_stack_t& stack, bool polish = false);

// Coefficient c of a stack of the form var*expr, expr*var or var, var being
// one controller variable; `err_flag` false on success, else 0 is returned.
double linear_coef(const expression_stack_t& stack, bool& err_flag);

// Pushes `code` on the operator stack, raising `i_op` by 1; the stack grows
// as needed.
void pushit(std::vector<int>& op_stack, int& i_op, int code);

}  // namespace kesp
