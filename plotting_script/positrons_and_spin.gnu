# The two signals of a run: the number of decay positrons above 1.8 GeV/c
# against time ("muon_decay.dat": decay time, column 3 [s]; positron pz,
# column 10, against the reference momentum 3.0943529 GeV/c), which wiggles
# at the anomalous precession frequency omega_a, and the average spin of the
# stored muons against the turn ("average_spin_tbt.dat": turn, <s_x>, <s_y>,
# <s_z>, muons alive), which turns by 2 pi a gamma a turn. The positrons are
# counted only in bins that every run covers whole (see below); the decays
# before and after them are left out, and the script says how many.
#
#   gnuplot -c plotting_script/positrons_and_spin.gnu <run directory> [<run directory> ...] [out.png]
#
# Several run directories (the same input with different SEED) make one
# picture: their positrons are counted together and their spins averaged
# over all the muons alive. gnuplot hands a script nine arguments at most, so
# eight directories with an output name, nine without. A last argument ending
# in ".png" is the picture; without one it is
# <first run directory>/positrons_and_spin.png.

if (ARGC < 1) {
  print "usage: gnuplot -c positrons_and_spin.gnu <run directory> [<run directory> ...] [out.png]"
  exit status 1
}
HAS_OUT = (ARGC >= 2 && strlen(ARGV[ARGC]) > 4 && ARGV[ARGC][strlen(ARGV[ARGC]) - 3:] eq ".png")
ND = HAS_OUT ? ARGC - 1 : ARGC
if (ARGC == 9) {
  print "positrons_and_spin.gnu: nine arguments read; gnuplot drops any beyond the ninth"
}
DECAYS(i) = ARGV[i] . "/muon_decay.dat"
MOMENTS(i) = ARGV[i] . "/Beam_moments_tbt.dat"
ELEMENTS(i) = ARGV[i] . "/Beam_moments_by_element.dat"
SPIN(i) = ARGV[i] . "/average_spin_tbt.dat"
OUT = HAS_OUT ? ARGV[ARGC] : ARGV[1] . "/positrons_and_spin.png"

# A missing file is only a warning to plot: stop on it instead of drawing
# fewer runs than were named. Every file is read here, before the picture is
# opened, so that a refused directory leaves no picture behind. Every line
# counts here, the header too. A run without decays (MUON_DECAY_ON = F)
# writes no "muon_decay.dat"; such runs draw their spins alone, never mixed
# with runs that count positrons.
#
# The decays are counted only in bins that every run covers whole: from the
# latest entry into the ring (the samples at the injection line's end, turn
# position 0, in "Beam_moments_by_element.dat") to the earliest end of
# tracking (the last turn of "Beam_moments_tbt.dat"), each widened by three
# standard deviations of the muons' times (columns 5 and 12). A bin the runs
# cover in part counts too few decays and would pull a fit.
NDEC = 0
T0 = -1e30
T1 = 1e30
do for [i = 1:ND] {
  undefine STATS_records
  stats SPIN(i) every ::1 using 2:6 nooutput
  if (!exists("STATS_records")) {
    print "positrons_and_spin.gnu: cannot read " . SPIN(i)
    exit status 1
  }
  undefine STATS_records
  stats DECAYS(i) using (1) nooutput
  if (exists("STATS_records")) {
    NDEC = NDEC + 1
    undefine STATS_records
    stats MOMENTS(i) every ::1 using ($5 - 3 * sqrt($12)) nooutput
    if (!exists("STATS_records")) {
      print "positrons_and_spin.gnu: cannot read the end of tracking from " . MOMENTS(i)
      exit status 1
    }
    T1 = (STATS_max < T1) ? STATS_max : T1
    undefine STATS_records
    stats ELEMENTS(i) every ::1 using ($2 == 0 ? $5 + 3 * sqrt($12) : NaN) nooutput
    if (!exists("STATS_records")) {
      print "positrons_and_spin.gnu: cannot read the entry into the ring from " . ELEMENTS(i)
      exit status 1
    }
    T0 = (STATS_max > T0) ? STATS_max : T0
  }
}
if (NDEC > 0 && NDEC < ND) {
  print sprintf("positrons_and_spin.gnu: %d of the %d runs have no muon_decay.dat", ND - NDEC, ND)
  exit status 1
}

P0 = 3094352896.0   # eV/c
PCUT = 1.8e9        # eV/c
# Bins of a quarter of the precession period, 2 pi / omega_a = 4.365 us,
# from the start of the covered span.
W = 4.365e-6 / 4
NB = (NDEC > 0 && T1 > T0) ? int(floor((T1 - T0) / W)) : 0
T_END = T0 + NB * W
above(pz) = ((1 + pz) * P0 > PCUT) ? 1.0 : 0.0
covered(t) = (t >= T0 && t < T_END)

# Every run's decays into one table, binned: counted together below. Decays
# outside the covered bins are counted apart and put at x = -1 s, off the
# picture (an undefined x would split the table into pieces that are
# counted bin by bin each).
set table $DECAYS
if (NDEC > 0) {
  plot for [i = 1:ND] DECAYS(i) every ::1 \
       using (covered($3) ? T0 + W * (floor(($3 - T0) / W) + 0.5) : -1):(covered($3) ? above($10) : 0):(covered($3) ? 0 : above($10)):(covered($3)) with table
}
unset table
NPOS = 0
NOUT = 0
NCOV = 0
if (|$DECAYS| > 0) {
  stats $DECAYS using 2:3 nooutput
  NPOS = int(STATS_sum_x)
  NOUT = int(STATS_sum_y)
  stats $DECAYS using 4 nooutput
  NCOV = int(STATS_sum)
}
print sprintf("positrons above 1.8 GeV/c: %d in %d runs", NPOS, ND)
if (NDEC > 0) {
  print sprintf("bins: %d of %.6e s from %.9e s to %.9e s (tracked to %.9e s); %d positrons outside them", \
                NB, W, T0, T_END, T1, NOUT)
}

# The spin averages of the runs, weighted by their muons alive, turn by turn.
NT = 0
do for [i = 1:ND] {
  stats SPIN(i) every ::1 using 2 nooutput
  NT = (STATS_max > NT) ? int(STATS_max) : NT
}
array SX[NT]
array SZ[NT]
array NA[NT]
do for [k = 1:NT] { SX[k] = 0; SZ[k] = 0; NA[k] = 0 }
do for [i = 1:ND] {
  stats SPIN(i) every ::1 using (k = int($2), (k >= 1) ? (SX[k] = SX[k] + $3 * $6, SZ[k] = SZ[k] + $5 * $6, \
                                                        NA[k] = NA[k] + $6) : 0) nooutput
}
mean(s, n) = (n > 0) ? s / n : NaN

load ARG0[1:strstrt(ARG0, "positrons_and_spin.gnu") - 1] . "terminal.gnu"
RUNS = ARGV[1]
do for [i = 2:ND] { RUNS = RUNS . "  " . ARGV[i] }
set multiplot layout 2, 1 title (ND == 1 ? RUNS : sprintf("%d runs: %s", ND, RUNS))
# The legends sit right of the frames, off the curves; fixed margins keep the
# two frames aligned.
set lmargin at screen 0.08
set rmargin at screen 0.84
set key outside right top
set title (NDEC > 0 ? sprintf("%d positrons above 1.8 GeV/c in the %d bins the runs cover whole", NPOS, NB) : "")
set xlabel "decay time [us]"
set ylabel "positrons above 1.8 GeV/c per bin"
set style fill solid 0.5 border -1
set boxwidth W * 1e6
if (NCOV > 0) {
  set xrange [T0 * 1e6 : T_END * 1e6]
  plot $DECAYS using ($1 * 1e6):2 smooth frequency with boxes title "N(t)"
} else {
  set label 1 (NDEC > 0 ? "no bin that the runs cover whole" : "no decays in these runs") at graph 0.5, 0.5 center
  plot [0:1] [0:1] NaN notitle
  unset label 1
}
unset title
set autoscale x
set xlabel "turn"
set ylabel "average spin"
set yrange [-1.05:1.05]
plot SX using 1:(mean($2, NA[int($1)])) with lines title "<s_x>", \
     SZ using 1:(mean($2, NA[int($1)])) with lines title "<s_z>"
unset multiplot
print "wrote " . OUT
