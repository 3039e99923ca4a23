#pragma once
// Names of the kind objects of a magnet, declared ahead of their bodies so
// that the element records can hold them: each kind is one template over the
// number type, the real form on double and the polymorphic form on real_8.
//
// A kind slot owns its object through `kind_ptr`, whose release is installed
// by whoever makes the object (the kind's own -1 release followed by the
// free), so an element can release a kind whose body it never sees.

#include <memory>

namespace vok::polymorphic_taylor {
struct real_8;
}

namespace vok {

template <class K>
using kind_ptr = std::unique_ptr<K, void (*)(K*)>;

template <class K>
void release_nothing(K*) {}

// An empty slot; its release is never called.
template <class K>
kind_ptr<K> no_kind() {
  return kind_ptr<K>(nullptr, &release_nothing<K>);
}

template <class T> struct drift1_g;
template <class T> struct dkd2_g;
template <class T> struct kickt3_g;
template <class T> struct cav4_g;
template <class T> struct sol5_g;
template <class T> struct ktk_g;
template <class T> struct tktf_g;
template <class T> struct nsmi_g;
template <class T> struct ssmi_g;
template <class T> struct morlan_g;
template <class T> struct mon_g;
template <class T> struct eseptum_g;
template <class T> struct strex_g;
template <class T> struct enge_g;
template <class T> struct rcol_g;
template <class T> struct ecol_g;
template <class T> struct cav_trav_g;
template <class T> struct helical_dipole_g;
template <class T> struct superdrift_g;
template <class T> struct nebro_g;
template <class T> struct pancake_g;
template <class T> struct tovin_g;

using DRIFT1 = drift1_g<double>;
using DRIFT1P = drift1_g<polymorphic_taylor::real_8>;
using DKD2 = dkd2_g<double>;
using DKD2P = dkd2_g<polymorphic_taylor::real_8>;
using KICKT3 = kickt3_g<double>;
using KICKT3P = kickt3_g<polymorphic_taylor::real_8>;
using CAV4 = cav4_g<double>;
using CAV4P = cav4_g<polymorphic_taylor::real_8>;
using SOL5 = sol5_g<double>;
using SOL5P = sol5_g<polymorphic_taylor::real_8>;
using KTK = ktk_g<double>;
using KTKP = ktk_g<polymorphic_taylor::real_8>;
using TKTF = tktf_g<double>;
using TKTFP = tktf_g<polymorphic_taylor::real_8>;
using NSMI = nsmi_g<double>;
using NSMIP = nsmi_g<polymorphic_taylor::real_8>;
using SSMI = ssmi_g<double>;
using SSMIP = ssmi_g<polymorphic_taylor::real_8>;
using MORLAN = morlan_g<double>;
using MORLANP = morlan_g<polymorphic_taylor::real_8>;
using MON = mon_g<double>;
using MONP = mon_g<polymorphic_taylor::real_8>;
using ESEPTUM = eseptum_g<double>;
using ESEPTUMP = eseptum_g<polymorphic_taylor::real_8>;
using STREX = strex_g<double>;
using STREXP = strex_g<polymorphic_taylor::real_8>;
using ENGE = enge_g<double>;
using ENGEP = enge_g<polymorphic_taylor::real_8>;
using RCOL = rcol_g<double>;
using RCOLP = rcol_g<polymorphic_taylor::real_8>;
using ECOL = ecol_g<double>;
using ECOLP = ecol_g<polymorphic_taylor::real_8>;
using CAV_TRAV = cav_trav_g<double>;
using CAV_TRAVP = cav_trav_g<polymorphic_taylor::real_8>;
using HELICAL_DIPOLE = helical_dipole_g<double>;
using HELICAL_DIPOLEP = helical_dipole_g<polymorphic_taylor::real_8>;
using SUPERDRIFT = superdrift_g<double>;
using SUPERDRIFTP = superdrift_g<polymorphic_taylor::real_8>;
using nebro = nebro_g<double>;
using nebrop = nebro_g<polymorphic_taylor::real_8>;
using pancake = pancake_g<double>;
using pancakep = pancake_g<polymorphic_taylor::real_8>;
using tovin = tovin_g<double>;
using tovinp = tovin_g<polymorphic_taylor::real_8>;

// Time table of scale factors of a magnet, shared by both forms.
struct ramping;

}  // namespace vok

namespace vok::s_def_kind {

// New magnets carry electric multipoles.
inline bool solve_electric = false;

}  // namespace vok::s_def_kind
