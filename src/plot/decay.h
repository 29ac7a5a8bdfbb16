// LD decay from a pairs table of hapdis-scan: per group, the pairs in distance
// bins with the mean r2, Cramer's V and global D' and their intervals, the fit
// of the expected r2 under drift and recombination, and its picture.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/ld_decay.h"
#include "plot/plot.h"

namespace hapdis {

struct DecayOptions {
  std::size_t bins = 20;      // number of bins (fixed width from 0, or quantiles)
  double bin_width = 0;       // above 0: bins of this many bases instead of `bins`
  bool quantile = false;      // bins at the quantiles of the distances, each about as many pairs
  double max_distance = 0;    // above 0: pairs farther apart are left out
  std::string group;          // empty: every group of the table
};

struct DecayBin {
  double lo = 0;               // lower edge, bases
  double hi = 0;               // upper edge, bases
  MeanInterval distance;       // of the pairs in the bin
  MeanInterval r2;             // r2 (Cramer's V squared where the table has no r2 column)
  MeanInterval cramers_v;      // Cramer's V
  MeanInterval global_dprime;  // global D'
  double fitted_r2 = 0;        // the fitted E[r2] at the bin's mean distance; NaN without a fit
};

struct GroupDecay {
  std::string group;          // as the table writes it (NA without groups)
  std::size_t pairs = 0;      // pairs with a distance and an r2 in the bins and the fit
  std::size_t left_out = 0;   // rows of the group without a distance (other chromosome, wide table) or r2
  std::size_t n_fewest = 0;   // fewest individuals of a pair in the bins (n_complete)
  std::size_t n_most = 0;     // most individuals of a pair in the bins
  std::vector<DecayBin> bins;
  DecayFit fit;
};

// Reads the pairs table at `path` a row at a time, keeping of each pair only
// its distance, n_complete, r2 (or cramers_v squared), cramers_v and
// global_dprime. Throws InputError for a table without a distance column (a
// table of a wide-table run has no positions) or with fields that are not
// numbers; PlotRequestError for an unknown group or no pair with a distance.
std::vector<GroupDecay> decay_from_table(const std::string& path, const DecayOptions& options);

// A distance in bases as a reader says it: 850 bp, 12.5 kb, 1.2 Mb; NA for NaN.
std::string distance_text(double bases);

// The picture: mean r2 per bin with its interval against distance, the fitted
// curve, one colour per group, a legend with each group's pairs and n (the
// range of n_complete) and the fit's figures; self-contained SVG.
std::string render_decay_svg(const std::vector<GroupDecay>& groups, const std::string& source);

}  // namespace hapdis
