// Haplotype blocks of two-allele sites by the confidence-interval rule of
// Gabriel et al. (2002): each pair's D' gets a 90% interval from its
// likelihood, a pair is in strong LD, shows strong evidence of recombination,
// or neither, and a block is a run of sites whose end pair is in strong LD and
// whose informative pairs are in strong LD nearly all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hapdis {

// A pair of two-allele sites as its likelihood sees it: the haplotypes of the
// individuals whose phase is known (homozygous at one site at least, or
// phased) and the double heterozygotes, whose phase is not.
struct TwoSiteHaplotypes {
  std::array<double, 4> known{};  // haplotype counts, [2a + b] for allele a at site 1 and b at site 2
  double double_het = 0;          // individuals heterozygous at both sites, phase unknown
};

// From the 3 x 3 table of genotypes, g[3x + y] individuals with x copies of
// allele 1 at site 1 and y at site 2.
TwoSiteHaplotypes haplotypes_of_genotypes(const std::array<std::uint64_t, 9>& g);

// From phased haplotype counts, h[2a + b]: every haplotype known.
TwoSiteHaplotypes haplotypes_of_phased(const std::array<std::uint64_t, 4>& h);

// The interval of |D'| in hundredths: the likelihood of the data at
// D' = 0, 0.01, ..., 1 with the allele frequencies held at their estimates
// (the sign of D at its maximum-likelihood estimate), normalised as a
// distribution over the 101 values; lo is one step below the value where the
// mass from 0 first passes 5 %, hi one step above where the mass from 1 first
// passes 5 % (kept within 0 and 100), as Haploview bounds it.
struct DprimeInterval {
  int lo = 0;   // 0-100
  int hi = 100;  // 0-100
};

DprimeInterval dprime_interval(const TwoSiteHaplotypes& pair);

// The same interval from the likelihood at every one of the 101 points.
// dprime_interval evaluates only the points whose likelihood can reach the
// sums (far from the peak it is below e^-40 of it, by bounds from the points
// around), and falls back on this one when a sum it left short comes near
// deciding an end: the two give the same ends.
DprimeInterval dprime_interval_every_point(const TwoSiteHaplotypes& pair);

struct BlockRules {
  double max_kb = 200;          // pairs farther apart are not compared: no block spans more
  double strong_lowci = 0.70;   // strong LD: lower bound at least this ...
  double strong_highci = 0.98;  // ... and upper bound at least this
  double recomb_highci = 0.90;  // strong evidence of recombination: upper bound below this
  double inform_frac = 0.95;    // a block's strong pairs among its informative ones (strong or recombination)
};

// What the block rules ask of a pair's interval: how its ends compare with
// each threshold they are held against.
struct PairCall {
  bool lo_strong = false;      // lo at least strong_lowci
  bool hi_strong = false;      // hi at least strong_highci
  bool recombination = false;  // hi below recomb_highci
  bool lo_two_sites = false;   // lo above 0.80: enough for a block of two sites
  bool lo_small = false;       // lo at least 0.50: enough for a block of three or four
  bool strong() const { return lo_strong && hi_strong; }
};

PairCall call_of(DprimeInterval interval, const BlockRules& rules);

// call_of(dprime_interval(pair), rules), from as few points of the grid as
// decide it: each call compares the likelihood's mass on one side of a
// threshold with the rest (lo >= t where 19 times the mass at 0..t is at
// most the mass above t), and bounds on the points not evaluated (as in
// dprime_interval) often settle that from a dozen points. A call the bounds
// leave open is settled by evaluating more, up to the whole grid. The
// haplotype estimate only says which way the grid runs (the sign of D): a
// pair called alike both ways, as one with D near 0 is, needs none.
PairCall dprime_call(const TwoSiteHaplotypes& pair, const BlockRules& rules);

// A block: sites first..last (indices into the positions given).
struct LdBlock {
  std::size_t first = 0;
  std::size_t last = 0;
};

// The sites j > i that site i is compared with: i + 1 up to the last within
// max_kb (positions ascending); returns that last index (i when none is).
std::size_t last_partner(const std::vector<std::int64_t>& positions, std::size_t i, double max_kb);

// The blocks of sites at `positions` (ascending, one chromosome), where
// calls[i][d - 1] is the call of the pair (i, i + d) (or intervals[i][d - 1]
// its interval) for every
// partner of i (last_partner). Blocks of two, three and four sites follow the
// stricter rules of Haploview's implementation (two sites: lower bound above
// 0.80 and at most 20 kb apart; three: at most 30 kb, and every pair upper
// bound at least strong_highci and lower at least 0.50; four: the same for
// every pair, the end pair in strong LD); longer ones the fraction of strong
// pairs. Candidates are taken longest first (in bases, then the earlier
// first site), each kept unless it overlaps one kept before.
std::vector<LdBlock> find_blocks(const std::vector<std::int64_t>& positions,
                                 const std::vector<std::vector<PairCall>>& calls, const BlockRules& rules);
std::vector<LdBlock> find_blocks(const std::vector<std::int64_t>& positions,
                                 const std::vector<std::vector<DprimeInterval>>& intervals, const BlockRules& rules);

}  // namespace hapdis
