// The multi-locus EM of haplotype_em.h. Individuals of one genotype are one
// class with a count; each class holds the unordered phase pairs (a, b) of
// haplotype indices its genotype allows, haplotypes numbered in lexicographic
// order of their allele codes. Loci are inserted one at a time: the pairs of a
// stage extend the surviving pairs of the stage before with the phases of the
// new locus, so that the pairs never number the product of all phases.
#include "core/haplotype_em.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "core/random.h"

namespace hapdis {

namespace {

// As in the converged EM of pairs (em_converge.cpp): logliks this close belong
// to one maximum, a start this close to the best has returned to it, random
// starts come in batches of ten (the first judged after five), and later
// batches mix two independent draws with draws centred on the best.
constexpr double SAME_MAXIMUM = 1e-6;
constexpr double SAME_MAXIMUM_RELATIVE = 1e-9;
constexpr double RETURNED = 1e-5;
constexpr double RETURNED_RELATIVE = 1e-8;
constexpr int START_BATCH = 10;
constexpr int FIRST_LOOK = 5;
constexpr int INDEPENDENT_STARTS = 2;
constexpr double RANDOM_SHARE = 0.6;
constexpr double STEP_FACTOR = 4;
constexpr double NEGATIVE_FLOOR = 0.01;
// Bytes a phase pair takes while a stage is built: two indices, the code of
// its extension while haplotypes are numbered, and the product of the E-step.
constexpr double BYTES_PER_PAIR = 24;
// Haplotypes whose expected count 2n h is below this lie on the boundary of
// the simplex: the observed information is taken over the others.
constexpr double SE_MIN_COUNT = 1e-2;

// The individuals of one genotype.
struct GenotypeClass {
  std::vector<std::uint32_t> alleles;  // 2L: per locus the lower code first (unphased), UNTYPED_ALLELE when untyped
  bool phased = false;                 // alleles [2l] on haplotype 1 at every locus
  double count = 0;                    // individuals
  bool typed(std::size_t l) const { return alleles[2 * l] != UNTYPED_ALLELE; }
};

std::vector<GenotypeClass> genotype_classes(const HaplotypeData& data, double& n_partial) {
  const std::size_t loci = data.loci();
  std::vector<GenotypeClass> individuals;
  n_partial = 0;
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    GenotypeClass g;
    g.alleles.resize(2 * loci);
    std::size_t typed = 0;
    for (std::size_t l = 0; l < loci; ++l) {
      std::uint32_t x = data.alleles[2 * (i * loci + l)], y = data.alleles[2 * (i * loci + l) + 1];
      if (x == UNTYPED_ALLELE || y == UNTYPED_ALLELE) {
        x = y = UNTYPED_ALLELE;
      } else {
        ++typed;
      }
      g.alleles[2 * l] = x;
      g.alleles[2 * l + 1] = y;
    }
    if (typed == 0) continue;
    if (typed < loci) n_partial += 1;
    g.phased = data.phased[i] != 0 && typed == loci;
    if (!g.phased) {
      for (std::size_t l = 0; l < loci; ++l) {
        if (g.alleles[2 * l] > g.alleles[2 * l + 1]) std::swap(g.alleles[2 * l], g.alleles[2 * l + 1]);
      }
    }
    g.count = 1;
    individuals.push_back(std::move(g));
  }
  std::sort(individuals.begin(), individuals.end(), [](const GenotypeClass& a, const GenotypeClass& b) {
    return a.phased != b.phased ? a.phased < b.phased : a.alleles < b.alleles;
  });
  std::vector<GenotypeClass> classes;
  for (GenotypeClass& g : individuals) {
    if (!classes.empty() && classes.back().phased == g.phased && classes.back().alleles == g.alleles) {
      classes.back().count += 1;
    } else {
      classes.push_back(std::move(g));
    }
  }
  return classes;
}

// The phase pairs of every class at one stage.
struct Stage {
  std::size_t loci = 0;                  // inserted so far
  std::vector<std::uint32_t> haplotypes; // m * loci codes, lexicographic
  std::size_t m = 0;                     // haplotypes
  // Patterns 0..m-1 are the haplotypes; pattern m + j is the set of
  // haplotypes [member_begin[j], member_begin[j + 1]) of members: a haplotype
  // with an untyped locus, whose probability is the sum of theirs.
  std::vector<std::size_t> member_begin{0};
  std::vector<std::uint32_t> members;    // haplotype indices, ascending within a pattern
  std::size_t wildcards() const { return member_begin.size() - 1; }
  std::vector<std::uint32_t> pair_a, pair_b;  // the pairs of patterns, a <= b
  std::vector<std::size_t> begin;        // classes + 1: class c's pairs are [begin[c], begin[c + 1])
  std::vector<double> count;             // per class
  double two_n = 0;                      // twice the individuals
  std::size_t widest = 0;                // most pairs of a class
  // Filled by index_classes for the E-step:
  std::vector<std::uint32_t> ambiguous;       // the classes of two pairs or more, or of a wildcard pattern
  std::vector<double> fixed;                  // m: haplotype counts of the classes of one pair
  std::vector<std::uint32_t> fixed_haplotypes;  // the k with fixed_k > 0
  double fixed_constant = 0;                  // ln 2 times the counts of the one-pair classes of two haplotypes
};

// Calls f(a) for each haplotype a of pattern p.
template <typename F>
void for_members(const Stage& stage, std::uint32_t p, F&& f) {
  if (p < stage.m) {
    f(p);
    return;
  }
  const std::size_t j = p - stage.m;
  for (std::size_t i = stage.member_begin[j]; i < stage.member_begin[j + 1]; ++i) f(stage.members[i]);
}

// The probabilities of the patterns at haplotype frequencies h: h itself,
// then the sums over the wildcard patterns' members.
void pattern_sums(const Stage& stage, const double* h, std::vector<double>& sums) {
  sums.resize(stage.m + stage.wildcards());
  std::copy(h, h + stage.m, sums.begin());
  for (std::size_t j = 0; j < stage.wildcards(); ++j) {
    double total = 0;
    for (std::size_t i = stage.member_begin[j]; i < stage.member_begin[j + 1]; ++i) total += h[stage.members[i]];
    sums[stage.m + j] = total;
  }
}

// The E-step's view of the classes (Stage's last fields).
void index_classes(Stage& stage) {
  stage.ambiguous.clear();
  stage.fixed.assign(stage.m, 0.0);
  stage.fixed_haplotypes.clear();
  double two_haplotypes = 0;
  for (std::size_t c = 0; c + 1 < stage.begin.size(); ++c) {
    const std::size_t b = stage.begin[c];
    if (stage.begin[c + 1] - b > 1 || stage.pair_a[b] >= stage.m || stage.pair_b[b] >= stage.m) {
      stage.ambiguous.push_back(static_cast<std::uint32_t>(c));
      continue;
    }
    stage.fixed[stage.pair_a[b]] += stage.count[c];
    stage.fixed[stage.pair_b[b]] += stage.count[c];
    if (stage.pair_a[b] != stage.pair_b[b]) two_haplotypes += stage.count[c];
  }
  for (std::size_t k = 0; k < stage.m; ++k) {
    if (stage.fixed[k] > 0) stage.fixed_haplotypes.push_back(static_cast<std::uint32_t>(k));
  }
  stage.fixed_constant = two_haplotypes * std::numbers::ln2;
}

// The stage before any locus: one empty haplotype, every class the pair (0, 0).
Stage empty_stage(const std::vector<GenotypeClass>& classes) {
  Stage stage;
  stage.m = 1;
  stage.begin.resize(classes.size() + 1);
  for (std::size_t c = 0; c < classes.size(); ++c) {
    stage.pair_a.push_back(0);
    stage.pair_b.push_back(0);
    stage.begin[c + 1] = c + 1;
    stage.count.push_back(classes[c].count);
    stage.two_n += 2 * classes[c].count;
  }
  stage.widest = 1;
  index_classes(stage);
  return stage;
}

std::string locus_list(std::span<const std::string> names, std::size_t count) {
  std::string text;
  for (std::size_t l = 0; l < count; ++l) text += (l == 0 ? "" : ",") + names[l];
  return text;
}

// The pairs with locus l inserted. A class typed at l extends each pair (A, B)
// by its two phases. An untyped one extends each pattern A by a wildcard: the
// set of haplotypes a + x, a a haplotype of A and x an allele with which a + x
// is a haplotype some typed class can hold at this stage (every allele typed
// at l where there is none); P of its pair (A*, B*) is then the sum over the
// pairs of their members, H(A*) H(B*). Mass on a haplotype that only
// individuals untyped at l could carry moves to one with the same alleles
// elsewhere and a typed allele at l without lowering any individual's
// probability, so the maximum is that of the sum over every allele.
struct Insertion {
  std::optional<Stage> stage;  // none when its pairs would exceed the budget
  double pairs = 0;            // the pairs it has or would have, before the repeats are merged
  double bytes = 0;            // what they and the patterns' members take at most
};

Insertion insert_locus(const Stage& before, const std::vector<GenotypeClass>& classes, std::size_t l,
                       std::uint32_t alleles, double pair_budget, std::span<const std::string> names) {
  const std::uint64_t k = alleles;
  const std::uint64_t wildcard = alleles;  // the allele code of an untyped locus in a pattern key
  std::vector<std::uint64_t> known;  // a * K + allele: the typed classes' extensions of haplotype a
  std::vector<char> typed_allele(alleles, 0);
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (!classes[c].typed(l)) continue;
    const std::uint32_t x = classes[c].alleles[2 * l], y = classes[c].alleles[2 * l + 1];
    typed_allele[x] = typed_allele[y] = 1;
    for (std::size_t p = before.begin[c]; p < before.begin[c + 1]; ++p) {
      for (const std::uint32_t pattern : {before.pair_a[p], before.pair_b[p]}) {
        for_members(before, pattern, [&](std::uint32_t a) {
          known.push_back(a * k + x);
          known.push_back(a * k + y);
        });
      }
    }
  }
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  std::vector<std::uint32_t> all_typed;
  for (std::uint32_t x = 0; x < alleles; ++x) {
    if (typed_allele[x]) all_typed.push_back(x);
  }
  if (all_typed.empty()) throw std::invalid_argument("locus " + names[l] + " is typed in no individual");
  // ext(a): the alleles known after haplotype a.
  std::vector<std::size_t> ext_begin(before.m + 1, 0);
  for (const std::uint64_t code : known) ++ext_begin[code / k + 1];
  std::partial_sum(ext_begin.begin(), ext_begin.end(), ext_begin.begin());
  std::vector<std::uint32_t> ext_allele(known.size());
  for (std::size_t i = 0; i < known.size(); ++i) ext_allele[i] = static_cast<std::uint32_t>(known[i] % k);
  const auto ext = [&](std::uint32_t a) -> std::span<const std::uint32_t> {
    const std::size_t b = ext_begin[a], e = ext_begin[a + 1];
    if (b == e) return {all_typed.data(), all_typed.size()};
    return {ext_allele.data() + b, e - b};
  };
  // The pairs to make and the members of their wildcard patterns, counted
  // before any is made.
  double pairs = 0, entries = 0;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const bool typed = classes[c].typed(l);
    for (std::size_t p = before.begin[c]; p < before.begin[c + 1]; ++p) {
      pairs += typed ? 2 : 1;
      for (const std::uint32_t pattern : {before.pair_a[p], before.pair_b[p]}) {
        if (!typed) {
          for_members(before, pattern, [&](std::uint32_t a) { entries += static_cast<double>(ext(a).size()); });
        } else if (pattern >= before.m) {
          entries += 2 * static_cast<double>(before.member_begin[pattern - before.m + 1] -
                                             before.member_begin[pattern - before.m]);
        }
      }
    }
  }
  Insertion insertion;
  insertion.pairs = pairs;
  insertion.bytes = pairs * BYTES_PER_PAIR + entries * 12;
  if (pairs + entries / 2 > pair_budget) return insertion;
  // Each class's pairs as pattern keys: pattern * (K + 1) + allele, the
  // allele K for the wildcard.
  const std::uint64_t key_base = k + 1;
  std::vector<std::uint64_t> key_a, key_b;
  key_a.reserve(static_cast<std::size_t>(pairs));
  key_b.reserve(static_cast<std::size_t>(pairs));
  Stage stage;
  stage.loci = l + 1;
  stage.begin.assign(classes.size() + 1, 0);
  stage.count = before.count;
  stage.two_n = before.two_n;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> own;
  std::vector<std::size_t> class_end(classes.size());
  for (std::size_t c = 0; c < classes.size(); ++c) {
    own.clear();
    const GenotypeClass& g = classes[c];
    for (std::size_t p = before.begin[c]; p < before.begin[c + 1]; ++p) {
      const std::uint64_t a = before.pair_a[p], b = before.pair_b[p];
      if (g.typed(l)) {
        const std::uint64_t x = g.alleles[2 * l], y = g.alleles[2 * l + 1];
        own.emplace_back(a * key_base + x, b * key_base + y);
        if (!g.phased && x != y) own.emplace_back(a * key_base + y, b * key_base + x);
      } else {
        own.emplace_back(a * key_base + wildcard, b * key_base + wildcard);
      }
    }
    for (const auto& [a, b] : own) {
      key_a.push_back(a);
      key_b.push_back(b);
    }
    class_end[c] = key_a.size();
  }
  // The distinct keys and their member haplotypes (codes a * K + x).
  std::vector<std::uint64_t> keys(key_a);
  keys.insert(keys.end(), key_b.begin(), key_b.end());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::size_t> key_member_begin(keys.size() + 1, 0);
  std::vector<std::uint64_t> key_members;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t pattern = static_cast<std::uint32_t>(keys[i] / key_base);
    const std::uint64_t x = keys[i] % key_base;
    for_members(before, pattern, [&](std::uint32_t a) {
      if (x != wildcard) {
        key_members.push_back(a * k + x);
      } else {
        for (const std::uint32_t y : ext(a)) key_members.push_back(a * k + y);
      }
    });
    key_member_begin[i + 1] = key_members.size();
  }
  std::vector<std::uint64_t> codes(key_members);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  stage.m = codes.size();
  const auto haplotype_index = [&](std::uint64_t code) {
    return static_cast<std::uint32_t>(std::lower_bound(codes.begin(), codes.end(), code) - codes.begin());
  };
  // A key of one member is that haplotype; the others are wildcard patterns, in key order.
  std::vector<std::uint32_t> key_id(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t b = key_member_begin[i], e = key_member_begin[i + 1];
    if (e - b == 1) {
      key_id[i] = haplotype_index(key_members[b]);
      continue;
    }
    key_id[i] = static_cast<std::uint32_t>(stage.m + stage.wildcards());
    for (std::size_t j = b; j < e; ++j) stage.members.push_back(haplotype_index(key_members[j]));
    stage.member_begin.push_back(stage.members.size());
  }
  std::vector<std::uint64_t>().swap(key_members);
  const auto pattern_id = [&](std::uint64_t key) {
    return key_id[static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin())];
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
  std::size_t from = 0;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    ids.clear();
    for (std::size_t p = from; p < class_end[c]; ++p) {
      std::uint32_t a = pattern_id(key_a[p]), b = pattern_id(key_b[p]);
      // Unordered pairs, but a phased class keeps haplotype 1 first.
      if (!classes[c].phased && a > b) std::swap(a, b);
      ids.emplace_back(a, b);
    }
    from = class_end[c];
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const auto& [a, b] : ids) {
      stage.pair_a.push_back(a);
      stage.pair_b.push_back(b);
    }
    stage.begin[c + 1] = stage.pair_a.size();
    stage.widest = std::max(stage.widest, ids.size());
  }
  stage.haplotypes.resize(stage.m * stage.loci);
  for (std::size_t h = 0; h < stage.m; ++h) {
    const std::size_t prefix = static_cast<std::size_t>(codes[h] / k);
    for (std::size_t j = 0; j < l; ++j) stage.haplotypes[h * stage.loci + j] = before.haplotypes[prefix * l + j];
    stage.haplotypes[h * stage.loci + l] = static_cast<std::uint32_t>(codes[h] % k);
  }
  index_classes(stage);
  insertion.stage = std::move(stage);
  return insertion;
}

[[noreturn]] void too_large(std::span<const std::string> names, std::size_t loci, double pairs, double bytes,
                            std::size_t limit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", bytes / (1 << 30));
  char most[64];
  std::snprintf(most, sizeof most, "%.3g", static_cast<double>(limit) / (1 << 30));
  throw HaplotypeSpaceError("the phase pairs of the haplotypes of " + locus_list(names, loci) + " would take about " +
                                text + " GiB (" + std::to_string(static_cast<long long>(pairs)) +
                                " pairs), more than the limit of " + most + " GiB",
                            loci, bytes);
}

// sum ln x over the factors added, as the log of their product kept as a
// mantissa and a binary exponent: one log per loglik instead of one per
// class. A factor that is not a normal double adds its log instead, so that
// 0 still gives -inf.
class LogProduct {
 public:
  void add(double x) {
    if (!(x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max())) {
      outside_ += std::log(x);
      return;
    }
    mantissa_ *= x;
    if (mantissa_ < 0x1p-500 || mantissa_ > 0x1p500) {
      int exponent = 0;
      mantissa_ = std::frexp(mantissa_, &exponent);
      exponent_ += exponent;
    }
  }
  double log() const { return (std::log(mantissa_) + static_cast<double>(exponent_) * std::numbers::ln2) + outside_; }

 private:
  double mantissa_ = 1;
  std::int64_t exponent_ = 0;
  double outside_ = 0;
};

// One E-step at `from` and the M-step into `to`; returns the loglik at
// `from` when WithLoglik (else 0): sum over classes of count ln P with
// P = sum over its pairs of h_a h_b, twice that when a != b. A class of one
// pair adds the same counts at every step (`fixed`) and, to the loglik,
// count ln h_a h_b: sum_k fixed_k ln h_k plus the ln 2 of its two haplotypes.
// The buffers of an E-step.
struct PassScratch {
  std::vector<double> product;   // the pairs of a class
  std::vector<double> sums;      // wildcard patterns: their probabilities
  std::vector<double> expected;  // wildcard patterns: their expected counts
};

// Without wildcard patterns every pattern is a haplotype: the E-step reads
// `from` itself and adds to `to` without asking which a pattern is.
template <bool WithLoglik, bool Wildcards>
double em_pass_of(const Stage& stage, const double* from, double* to, PassScratch& scratch) {
  std::copy(stage.fixed.begin(), stage.fixed.end(), to);
  // The wildcards' probabilities beside h, not h copied before them: the
  // haplotypes can number millions where few individuals are partly typed.
  scratch.sums.resize(stage.wildcards());
  for (std::size_t j = 0; j < stage.wildcards(); ++j) {
    double total = 0;
    for (std::size_t i = stage.member_begin[j]; i < stage.member_begin[j + 1]; ++i) total += from[stage.members[i]];
    scratch.sums[j] = total;
  }
  const double* wild = scratch.sums.data();
  const std::uint32_t m = static_cast<std::uint32_t>(stage.m);
  const auto value = [&](std::uint32_t x) {
    if constexpr (Wildcards) {
      return x < m ? from[x] : wild[x - m];
    } else {
      return from[x];
    }
  };
  scratch.expected.assign(stage.wildcards(), 0.0);
  scratch.product.resize(std::max<std::size_t>(1, stage.widest));
  double* product = scratch.product.data();
  LogProduct logs;
  double outside = 0;
  for (const std::uint32_t c : stage.ambiguous) {
    const std::size_t b = stage.begin[c], e = stage.begin[c + 1];
    double total = 0;
    for (std::size_t p = b; p < e; ++p) {
      const std::uint32_t x = stage.pair_a[p], y = stage.pair_b[p];
      // 2 h_x h_y, or h_x h_x: (1 h_x) h_x is the same number.
      const double v = (x == y ? 1.0 : 2.0) * value(x) * value(y);
      product[p - b] = v;
      total += v;
    }
    const double count = stage.count[c];
    const double share = count / total;
    for (std::size_t p = b; p < e; ++p) {
      const double w = product[p - b] * share;
      if constexpr (Wildcards) {
        for (const std::uint32_t x : {stage.pair_a[p], stage.pair_b[p]}) {
          if (x < m) {
            to[x] += w;
          } else {
            scratch.expected[x - m] += w;
          }
        }
      } else {
        to[stage.pair_a[p]] += w;
        to[stage.pair_b[p]] += w;
      }
    }
    if constexpr (WithLoglik) {
      if (count == 1) {
        logs.add(total);
      } else {
        outside += count * std::log(total);
      }
    }
  }
  // A wildcard pattern's expected count goes to its members in proportion to h.
  for (std::size_t j = 0; j < stage.wildcards(); ++j) {
    if (scratch.expected[j] == 0) continue;
    const double share = scratch.expected[j] / wild[j];
    for (std::size_t i = stage.member_begin[j]; i < stage.member_begin[j + 1]; ++i) {
      to[stage.members[i]] += from[stage.members[i]] * share;
    }
  }
  const double scale = 1 / stage.two_n;
  for (std::size_t h = 0; h < stage.m; ++h) to[h] *= scale;
  if constexpr (!WithLoglik) return 0;
  for (const std::uint32_t k : stage.fixed_haplotypes) outside += stage.fixed[k] * std::log(from[k]);
  return (logs.log() + outside) + stage.fixed_constant;
}

template <bool WithLoglik>
double em_pass(const Stage& stage, const double* from, double* to, PassScratch& scratch) {
  return stage.wildcards() > 0 ? em_pass_of<WithLoglik, true>(stage, from, to, scratch)
                               : em_pass_of<WithLoglik, false>(stage, from, to, scratch);
}

struct StartResult {
  std::vector<double> h;   // the estimate
  double loglik = -std::numeric_limits<double>::infinity();
  int passes = 0;
  bool converged = false;
};

// SQUAREM S3 (Varadhan & Roland, Scand. J. Stat. 35, 2008) from h, as in the
// pairs' EM: two EM steps, an extrapolation kept when its loglik is not
// lower, otherwise the second EM step; the logliks of the cycle starts never
// decrease. Stops when a cycle changes the loglik by at most tolerance times
// its magnitude, or after max_passes E-steps.
StartResult run_start(const Stage& stage, std::vector<double> h, double tolerance, int max_passes) {
  const std::size_t m = stage.m;
  PassScratch product;
  std::vector<double> t0 = std::move(h), t1(m), t2(m), jump(m), after(m);
  StartResult result;
  int passes = 0;
  double loglik0 = em_pass<true>(stage, t0.data(), t1.data(), product);
  ++passes;
  double step_max = 1;
  while (passes < std::max(2, max_passes)) {
    em_pass<false>(stage, t1.data(), t2.data(), product);
    ++passes;
    double r2 = 0, v2 = 0;
    for (std::size_t k = 0; k < m; ++k) {
      const double r = t1[k] - t0[k];
      const double v = t2[k] - 2 * t1[k] + t0[k];
      r2 += r * r;
      v2 += v * v;
    }
    const double alpha = std::clamp(v2 > 0 ? std::sqrt(r2 / v2) : 1.0, 1.0, step_max);
    double total = 0;
    for (std::size_t k = 0; k < m; ++k) {
      const double r = t1[k] - t0[k];
      const double v = t2[k] - 2 * t1[k] + t0[k];
      const double extrapolated = t0[k] + 2 * alpha * r + alpha * alpha * v;
      // Selections rather than branches: which case holds varies from k to k.
      const bool falling = (t0[k] > t1[k]) + (t1[k] > t2[k]) + (extrapolated > t2[k]) == 3;
      const double bounded = falling ? t2[k] : extrapolated;
      const double value = bounded > 0 ? bounded : t2[k] * NEGATIVE_FLOOR;
      jump[k] = value;
      total += value;
    }
    for (std::size_t k = 0; k < m; ++k) jump[k] /= total;
    double loglik = em_pass<true>(stage, jump.data(), after.data(), product);
    ++passes;
    if (loglik >= loglik0) {
      if (alpha == step_max) step_max *= STEP_FACTOR;
      std::swap(t0, jump);
      std::swap(t1, after);
    } else {
      if (alpha == step_max) step_max = std::max(1.0, step_max / STEP_FACTOR);
      loglik = em_pass<true>(stage, t2.data(), t1.data(), product);
      ++passes;
      std::swap(t0, t2);
    }
    const bool done = std::fabs(loglik - loglik0) <= tolerance * std::fabs(loglik);
    loglik0 = loglik;
    if (done) {
      result.converged = true;
      break;
    }
  }
  result.h = std::move(t1);  // F(t0): an M-step, at least as likely as t0
  result.loglik = loglik0;
  result.passes = passes;
  return result;
}

// Dirichlet(1) over the stage's haplotypes, mixed with a centre when share < 1.
std::vector<double> random_start(std::uint64_t seed, std::size_t m, const std::vector<double>* centre, double share) {
  Xoshiro256 random(seed);
  std::vector<double> h(m);
  double total = 0;
  for (double& x : h) {
    x = -std::log(random.open_uniform());
    total += x;
  }
  for (std::size_t k = 0; k < m; ++k) {
    h[k] = h[k] / total;
    if (centre != nullptr) h[k] = (1 - share) * (*centre)[k] + share * h[k];
  }
  return h;
}

// The estimate of the stage before, times the allele frequencies of the new
// locus, over the stage's haplotypes, summing to 1.
std::vector<double> equilibrium_start(const Stage& stage, const Stage& before, const std::vector<double>& h_before,
                                      const std::vector<double>& allele_freq) {
  std::vector<double> h(stage.m);
  const std::size_t l = stage.loci - 1;
  // Stage haplotypes are ordered by prefix: walk both tables together.
  std::size_t prefix = 0;
  double total = 0;
  const double floor = 1e-12 / static_cast<double>(stage.m);
  for (std::size_t k = 0; k < stage.m; ++k) {
    const std::uint32_t* code = stage.haplotypes.data() + k * stage.loci;
    while (l > 0 && !std::equal(code, code + l, before.haplotypes.data() + prefix * l)) ++prefix;
    // Positive everywhere, so that the EM can still raise a haplotype whose
    // prefix the stage before took to 0.
    h[k] = h_before[prefix] * allele_freq[code[l]] + floor;
    total += h[k];
  }
  for (double& x : h) x /= total;
  return h;
}

std::vector<double> allele_frequencies(const std::vector<GenotypeClass>& classes, std::size_t l, std::uint32_t alleles) {
  std::vector<double> freq(alleles, 0.0);
  double total = 0;
  for (const GenotypeClass& g : classes) {
    if (!g.typed(l)) continue;
    freq[g.alleles[2 * l]] += g.count;
    freq[g.alleles[2 * l + 1]] += g.count;
    total += 2 * g.count;
  }
  for (double& p : freq) p /= total;
  return freq;
}

// Keeps the pairs whose posterior reaches the floor at one estimate or more,
// the members of their wildcard patterns likewise, and the haplotypes these
// hold (renumbered, order kept).
Stage trim(const Stage& stage, const std::vector<std::vector<double>>& estimates, double floor) {
  Stage kept;
  kept.loci = stage.loci;
  kept.count = stage.count;
  kept.two_n = stage.two_n;
  kept.begin.assign(stage.begin.size(), 0);
  std::vector<char> keep(stage.pair_a.size(), 0);
  std::vector<double> posterior(stage.widest);
  std::vector<std::vector<double>> sums(estimates.size());
  for (std::size_t e = 0; e < estimates.size(); ++e) pattern_sums(stage, estimates[e].data(), sums[e]);
  for (std::size_t c = 0; c + 1 < stage.begin.size(); ++c) {
    const std::size_t b = stage.begin[c], e = stage.begin[c + 1];
    for (const std::vector<double>& h : sums) {
      double total = 0;
      for (std::size_t p = b; p < e; ++p) {
        const std::uint32_t x = stage.pair_a[p], y = stage.pair_b[p];
        posterior[p - b] = x == y ? h[x] * h[x] : 2 * h[x] * h[y];
        total += posterior[p - b];
      }
      for (std::size_t p = b; p < e; ++p) {
        if (posterior[p - b] >= floor * total) keep[p] = 1;
      }
    }
  }
  // The members of a wildcard pattern whose share of its probability
  // reaches the floor at one estimate or more (at least one member each).
  std::vector<char> keep_member(stage.members.size(), 0);
  for (std::size_t j = 0; j < stage.wildcards(); ++j) {
    std::size_t top = stage.member_begin[j];
    for (std::size_t i = stage.member_begin[j]; i < stage.member_begin[j + 1]; ++i) {
      for (std::size_t e = 0; e < estimates.size(); ++e) {
        const double share = estimates[e][stage.members[i]];
        if (share >= floor * sums[e][stage.m + j]) keep_member[i] = 1;
      }
      if (estimates[0][stage.members[i]] > estimates[0][stage.members[top]]) top = i;
    }
    keep_member[top] = 1;
  }
  // The patterns the kept pairs hold, and the kept members of their wildcards.
  const std::size_t patterns = stage.m + stage.wildcards();
  std::vector<std::uint32_t> renumber(patterns, 0xffffffffu);
  for (std::size_t p = 0; p < keep.size(); ++p) {
    if (!keep[p]) continue;
    for (const std::uint32_t x : {stage.pair_a[p], stage.pair_b[p]}) {
      renumber[x] = 0;
      if (x < stage.m) continue;
      const std::size_t j = x - stage.m;
      for (std::size_t i = stage.member_begin[j]; i < stage.member_begin[j + 1]; ++i) {
        if (keep_member[i]) renumber[stage.members[i]] = 0;
      }
    }
  }
  for (std::size_t h = 0; h < stage.m; ++h) {
    if (renumber[h] == 0) {
      renumber[h] = static_cast<std::uint32_t>(kept.m++);
      kept.haplotypes.insert(kept.haplotypes.end(), stage.haplotypes.begin() + static_cast<std::ptrdiff_t>(h * stage.loci),
                             stage.haplotypes.begin() + static_cast<std::ptrdiff_t>((h + 1) * stage.loci));
    }
  }
  for (std::size_t j = 0; j < stage.wildcards(); ++j) {
    if (renumber[stage.m + j] != 0) continue;
    renumber[stage.m + j] = static_cast<std::uint32_t>(kept.m + kept.wildcards());
    for (std::size_t i = stage.member_begin[j]; i < stage.member_begin[j + 1]; ++i) {
      if (keep_member[i]) kept.members.push_back(renumber[stage.members[i]]);
    }
    kept.member_begin.push_back(kept.members.size());
  }
  for (std::size_t c = 0; c + 1 < stage.begin.size(); ++c) {
    for (std::size_t p = stage.begin[c]; p < stage.begin[c + 1]; ++p) {
      if (!keep[p]) continue;
      kept.pair_a.push_back(renumber[stage.pair_a[p]]);
      kept.pair_b.push_back(renumber[stage.pair_b[p]]);
    }
    kept.begin[c + 1] = kept.pair_a.size();
    kept.widest = std::max(kept.widest, kept.begin[c + 1] - kept.begin[c]);
  }
  index_classes(kept);
  return kept;
}

std::vector<double> restrict_to(const Stage& stage, const Stage& kept, const std::vector<double>& h) {
  std::vector<double> out(kept.m);
  std::size_t j = 0;
  double total = 0;
  for (std::size_t k = 0; k < stage.m && j < kept.m; ++k) {
    if (std::equal(stage.haplotypes.data() + k * stage.loci, stage.haplotypes.data() + (k + 1) * stage.loci,
                   kept.haplotypes.data() + j * kept.loci)) {
      out[j++] = h[k];
      total += h[k];
    }
  }
  for (double& x : out) x /= total;
  return out;
}

void run_all(std::size_t n, const HaplotypeEmSettings& settings, const std::function<void(std::size_t)>& task) {
  if (settings.parallel_for && n > 1) {
    settings.parallel_for(n, task);
  } else {
    for (std::size_t i = 0; i < n; ++i) task(i);
  }
}

// A symmetric pattern eliminated in minimum-degree order (ties: the lowest
// index). The neighbours of a vertex when it is eliminated are the rows of
// its column of the Cholesky factor, the fill included.
struct Elimination {
  std::vector<std::size_t> order;                 // s: the vertex eliminated at each step
  std::vector<std::vector<std::size_t>> below;  // s: per step, the later steps of the column's rows, ascending
};

// The set bits of x, without the library call a portable build makes of std::popcount.
inline unsigned bit_count(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// sum x_i base[index_i] over n terms, in four interleaved parts so that the
// additions overlap; index (ascending) may be a run of consecutive columns.
double gathered_dot(const double* x, const double* base, const std::size_t* index, std::size_t n) {
  double part[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  if (n > 0 && index[n - 1] - index[0] + 1 == n) {
    const double* y = base + index[0];
    for (; i + 4 <= n; i += 4) {
      part[0] += x[i] * y[i];
      part[1] += x[i + 1] * y[i + 1];
      part[2] += x[i + 2] * y[i + 2];
      part[3] += x[i + 3] * y[i + 3];
    }
    for (; i < n; ++i) part[0] += x[i] * y[i];
  } else {
    for (; i + 4 <= n; i += 4) {
      part[0] += x[i] * base[index[i]];
      part[1] += x[i + 1] * base[index[i + 1]];
      part[2] += x[i + 2] * base[index[i + 2]];
      part[3] += x[i + 3] * base[index[i + 3]];
    }
    for (; i < n; ++i) part[0] += x[i] * base[index[i]];
  }
  return (part[0] + part[1]) + (part[2] + part[3]);
}

Elimination minimum_degree(std::size_t s, const std::vector<double>& a) {
  const std::size_t words = (s + 63) / 64;
  std::vector<std::uint64_t> graph(s * words, 0);
  const auto link = [&](std::size_t j, std::size_t k) { graph[j * words + k / 64] |= std::uint64_t{1} << (k % 64); };
  for (std::size_t j = 0; j < s; ++j) {
    for (std::size_t k = 0; k < s; ++k) {
      if (j != k && a[j * s + k] != 0) link(j, k);
    }
  }
  std::vector<std::size_t> degree(s, 0);
  for (std::size_t j = 0; j < s; ++j) {
    for (std::size_t w = 0; w < words; ++w) degree[j] += static_cast<std::size_t>(bit_count(graph[j * words + w]));
  }
  std::vector<char> alive(s, 1);
  std::vector<std::size_t> step_of(s, 0);
  Elimination out;
  out.below.resize(s);
  std::vector<std::size_t> neighbours;
  std::vector<std::vector<std::size_t>> rows(s);  // per vertex: its neighbours at elimination
  for (std::size_t step = 0; step < s; ++step) {
    std::size_t v = s;
    for (std::size_t j = 0; j < s; ++j) {
      if (alive[j] && (v == s || degree[j] < degree[v])) v = j;
    }
    alive[v] = 0;
    step_of[v] = step;
    out.order.push_back(v);
    neighbours.clear();
    const std::uint64_t* row = &graph[v * words];
    for (std::size_t w = 0; w < words; ++w) {
      for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
        neighbours.push_back(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      }
    }
    // The neighbours become a clique, and v leaves the graph.
    for (const std::size_t u : neighbours) {
      std::uint64_t* target = &graph[u * words];
      for (std::size_t w = 0; w < words; ++w) target[w] |= row[w];
      target[u / 64] &= ~(std::uint64_t{1} << (u % 64));
      target[v / 64] &= ~(std::uint64_t{1} << (v % 64));
    }
    for (const std::size_t u : neighbours) {
      std::size_t count = 0;
      for (std::size_t w = 0; w < words; ++w) count += static_cast<std::size_t>(bit_count(graph[u * words + w]));
      degree[u] = count;
    }
    rows[v] = neighbours;
  }
  for (std::size_t step = 0; step < s; ++step) {
    std::vector<std::size_t>& column = out.below[step];
    for (const std::size_t u : rows[out.order[step]]) column.push_back(step_of[u]);
    std::sort(column.begin(), column.end());
  }
  return out;
}

// Standard errors of the estimate from the observed information: the
// negative Hessian A of the loglik in the frequencies of the haplotypes off
// the boundary (support S). With P the probability of a class,
//   d^2 ln P / dh_j dh_k = (d^2 P / dh_j dh_k) / P - (dP/dh_j)(dP/dh_k) / P^2.
// Under the constraint 1'h = 1 the covariance is D (D' A D)^-1 D' for any
// basis D of the directions with 1'x = 0, which equals
//   Cov = A^-1 - A^-1 1 1' A^-1 / (1' A^-1 1)
// (Aitchison & Silvey, Ann. Math. Stat. 29, 1958): only the diagonal of
// A^-1 and one solve are needed. A couples two haplotypes only where some
// class holds both, so it is sparse; its Cholesky factor is computed in a
// minimum-degree order (George & Liu, SIAM Review 31, 1989) and the
// diagonal of A^-1 from the factor's pattern by Takahashi's recursion
// (Erisman & Tinney, CACM 18, 1975). NaN for the haplotypes on a ridge of
// equal likelihood (below).
std::vector<double> standard_errors(const Stage& stage, const std::vector<double>& h, std::size_t limit) {
  std::vector<double> se(stage.m, std::numeric_limits<double>::quiet_NaN());
  std::vector<std::int64_t> position(stage.m, -1);
  std::vector<std::size_t> support;
  for (std::size_t k = 0; k < stage.m; ++k) {
    if (stage.two_n * h[k] >= SE_MIN_COUNT) {
      position[k] = static_cast<std::int64_t>(support.size());
      support.push_back(k);
    }
  }
  const std::size_t s = support.size();
  if (s < 2 || s > limit) {
    if (s == 1) se[support[0]] = 0;
    return se;
  }
  // With H the probability of a pattern (h of a haplotype, the sum over a
  // wildcard's members) and a pair (X, Y) of P term c H_X H_Y (c = 2 for
  // X != Y, and H_X^2 for X = Y): dP/dh_k = c ([k in X] H_Y + [k in Y] H_X),
  // d^2 P / dh_j dh_k = c ([j in X][k in Y] + [k in X][j in Y]).
  std::vector<double> a(s * s, 0.0);
  std::vector<std::size_t> touched;
  std::vector<double> gradient(s, 0.0);
  std::vector<double> sums;
  pattern_sums(stage, h.data(), sums);
  const auto positions = [&](std::uint32_t pattern, std::vector<std::size_t>& out) {
    out.clear();
    for_members(stage, pattern, [&](std::uint32_t k) {
      if (position[k] >= 0) out.push_back(static_cast<std::size_t>(position[k]));
    });
  };
  std::vector<std::size_t> in_x, in_y;
  for (std::size_t c = 0; c + 1 < stage.begin.size(); ++c) {
    const std::size_t b = stage.begin[c], e = stage.begin[c + 1];
    double total = 0;
    touched.clear();
    for (std::size_t p = b; p < e; ++p) {
      const std::uint32_t x = stage.pair_a[p], y = stage.pair_b[p];
      total += x == y ? sums[x] * sums[x] : 2 * sums[x] * sums[y];
      positions(x, in_x);
      positions(y, in_y);
      for (const std::size_t j : in_x) gradient[j] += 2 * sums[y];
      if (x != y) {
        for (const std::size_t j : in_y) gradient[j] += 2 * sums[x];
      }
      touched.insert(touched.end(), in_x.begin(), in_x.end());
      touched.insert(touched.end(), in_y.begin(), in_y.end());
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    const double count = stage.count[c];
    for (const std::size_t j : touched) {
      for (const std::size_t k : touched) a[j * s + k] += count * gradient[j] * gradient[k] / (total * total);
    }
    const double second = count * 2 / total;
    for (std::size_t p = b; p < e; ++p) {
      const std::uint32_t x = stage.pair_a[p], y = stage.pair_b[p];
      positions(x, in_x);
      positions(y, in_y);
      for (const std::size_t j : in_x) {
        for (const std::size_t k : in_y) {
          a[j * s + k] -= second;
          if (x != y) a[k * s + j] -= second;
        }
      }
    }
    for (const std::size_t j : touched) gradient[j] = 0;
  }
  // L L' = A in elimination order (step indices), L in the lower triangle of
  // `factor`; a pivot that vanishes is dropped (below).
  const Elimination elimination = minimum_degree(s, a);
  const std::vector<std::size_t>& order = elimination.order;
  const std::vector<std::vector<std::size_t>>& below = elimination.below;
  std::vector<double> factor(s * s, 0.0);
  double largest = 0;
  for (std::size_t j = 0; j < s; ++j) {
    factor[j * s + j] = a[order[j] * s + order[j]];
    largest = std::max(largest, factor[j * s + j]);
    for (const std::size_t i : below[j]) factor[i * s + j] = a[order[i] * s + order[j]];
  }
  // A pivot that vanishes marks a column of A that is a combination of the
  // columns before: the null vector v of A this gives (v_j = 1, L L' v = -A
  // over the kept columns before j) is a direction the likelihood does not
  // see. Every haplotype that v moves has no standard error; for the others,
  // whose frequency is an identifiable function (orthogonal to every null
  // vector), the inverse over the columns kept is a generalised inverse of A
  // and gives their variance.
  std::vector<char> dropped(s, 0), undefined(s, 0);
  std::vector<double> v(s), column;
  for (std::size_t j = 0; j < s; ++j) {
    const double d = factor[j * s + j];
    if (!(d > 1e-10 * largest)) {
      dropped[j] = 1;
      for (std::size_t i = 0; i < j; ++i) v[i] = dropped[i] ? 0 : -a[order[i] * s + order[j]];
      for (std::size_t k = 0; k < j; ++k) {  // forward: L w = b
        if (dropped[k]) continue;
        v[k] /= factor[k * s + k];
        for (const std::size_t i : below[k]) {
          if (i < j && !dropped[i]) v[i] -= factor[i * s + k] * v[k];
        }
      }
      for (std::size_t k = j; k-- > 0;) {  // back: L' v = w
        if (dropped[k]) continue;
        double x = v[k];
        for (const std::size_t i : below[k]) {
          if (i < j && !dropped[i]) x -= factor[i * s + k] * v[i];
        }
        v[k] = x / factor[k * s + k];
      }
      v[j] = 1;
      double size = 1;
      for (std::size_t i = 0; i < j; ++i) size = std::max(size, std::fabs(v[i]));
      for (std::size_t i = 0; i <= j; ++i) {
        if (std::fabs(v[i]) > 1e-8 * size) undefined[i] = 1;
      }
      continue;
    }
    const double root = std::sqrt(d);
    factor[j * s + j] = root;
    const std::vector<std::size_t>& rows = below[j];
    column.clear();
    for (const std::size_t i : rows) column.push_back(factor[i * s + j] /= root);
    for (std::size_t x = 0; x < rows.size(); ++x) {
      const double lij = column[x];
      double* row = &factor[rows[x] * s];
      if (rows.back() - rows.front() + 1 == rows.size()) {  // a dense run: no gather
        double* run = row + rows.front();
        for (std::size_t y = 0; y <= x; ++y) run[y] -= lij * column[y];
      } else {
        for (std::size_t y = 0; y <= x; ++y) row[rows[y]] -= lij * column[y];
      }
    }
  }
  // Z = (L L')^-1 on the factor's pattern, from the last column back:
  //   Z_ij = -(sum_k L_kj Z_ik) / L_jj (i > j),  Z_jj = (1 / L_jj - sum_k L_kj Z_kj) / L_jj,
  // k over the kept rows of column j; Z_ik is on the pattern because those
  // rows form a clique of the eliminated graph, and was found with the
  // column min(i, k), which comes later. Z takes the place of A, both halves.
  std::vector<double>& inverse = a;
  std::vector<double> z_diagonal(s, 0.0);
  std::vector<std::size_t> rows;
  for (std::size_t j = s; j-- > 0;) {
    if (dropped[j]) continue;
    rows.clear();
    column.clear();
    for (const std::size_t i : below[j]) {
      if (dropped[i]) continue;
      rows.push_back(i);
      column.push_back(factor[i * s + j]);
    }
    const double pivot = factor[j * s + j];
    double diagonal = 0;
    for (std::size_t x = 0; x < rows.size(); ++x) {
      const std::size_t i = rows[x];
      const double z_ij = -gathered_dot(column.data(), &inverse[i * s], rows.data(), rows.size()) / pivot;
      inverse[i * s + j] = inverse[j * s + i] = z_ij;
      diagonal += column[x] * z_ij;
    }
    z_diagonal[j] = inverse[j * s + j] = (1 / pivot - diagonal) / pivot;
  }
  // x = A^-1 1 by a forward and a back solve; var h_i = Z_ii - x_i^2 / 1'x.
  std::vector<double> x(s, 0.0);
  for (std::size_t k = 0; k < s; ++k) {
    if (dropped[k]) continue;
    x[k] = (x[k] + 1) / factor[k * s + k];
    for (const std::size_t i : below[k]) {
      if (!dropped[i]) x[i] -= factor[i * s + k] * x[k];
    }
  }
  for (std::size_t k = s; k-- > 0;) {
    if (dropped[k]) continue;
    double value = x[k];
    for (const std::size_t i : below[k]) {
      if (!dropped[i]) value -= factor[i * s + k] * x[i];
    }
    x[k] = value / factor[k * s + k];
  }
  double total = 0;
  for (std::size_t k = 0; k < s; ++k) total += x[k];
  for (std::size_t j = 0; j < s; ++j) {
    if (undefined[j] || dropped[j]) continue;
    se[support[order[j]]] = std::sqrt(std::max(0.0, z_diagonal[j] - x[j] * x[j] / total));
  }
  return se;
}


// Starts of one stage: s = 0 from `equilibrium`, the others random (seeded
// from stage_seed and s); independent in the first batch and two of each
// later one, the rest centred on `centre`.
std::vector<double> stage_start(int s, const Stage& stage, const std::vector<double>& equilibrium,
                                std::uint64_t stage_seed, const std::vector<double>& centre) {
  if (s == 0) return equilibrium;
  const bool independent = s < START_BATCH || s % START_BATCH < INDEPENDENT_STARTS;
  return random_start(substream_seed(stage_seed, static_cast<std::uint64_t>(s)), stage.m,
                      independent ? nullptr : &centre, independent ? 1.0 : RANDOM_SHARE);
}

}  // namespace

HaplotypeFit fit_multilocus_haplotypes(const HaplotypeData& data, const HaplotypeEmSettings& settings) {
  const std::span<const std::string> names = data.locus_names;
  const std::size_t loci = data.loci();
  if (loci < 1) throw std::invalid_argument("no locus");
  HaplotypeFit fit;
  fit.loci = loci;
  const std::vector<GenotypeClass> classes = genotype_classes(data, fit.n_partial);
  for (const GenotypeClass& g : classes) fit.n_used += g.count;
  if (classes.empty()) return fit;

  // Loci are inserted without an EM while the pairs stay within the budget;
  // before an insertion that would exceed it, the EM runs on the loci so far
  // and their unlikely pairs are dropped (haplo.em inserts in batches too).
  const double memory_pairs = static_cast<double>(settings.memory_limit) / BYTES_PER_PAIR;
  const double budget = std::min(static_cast<double>(settings.max_pairs), memory_pairs);
  Stage stage = empty_stage(classes);
  std::vector<double> equilibrium(1, 1.0);  // the start of the stage: the last estimate times allele frequencies
  for (std::size_t l = 0; l < loci; ++l) {
    if (settings.progress) settings.progress(l + 1, 0);
    Insertion insertion = insert_locus(stage, classes, l, data.allele_count[l], budget, names);
    if (!insertion.stage && stage.loci > 0) {
      const std::uint64_t stage_seed = substream_seed(settings.seed, l);
      std::vector<StartResult> results(static_cast<std::size_t>(std::max(1, settings.stage_starts)));
      run_all(results.size(), settings, [&](std::size_t s) {
        results[s] = run_start(stage, stage_start(static_cast<int>(s), stage, equilibrium, stage_seed, equilibrium),
                               settings.stage_tolerance, settings.max_passes);
      });
      std::size_t top = 0;
      for (std::size_t s = 1; s < results.size(); ++s) {
        if (results[s].loglik > results[top].loglik) top = s;
      }
      const std::vector<double> best = results[top].h;
      std::vector<std::vector<double>> estimates;
      for (StartResult& run : results) estimates.push_back(std::move(run.h));
      Stage kept = trim(stage, estimates, settings.min_posterior);
      equilibrium = restrict_to(stage, kept, best);
      stage = std::move(kept);
      insertion = insert_locus(stage, classes, l, data.allele_count[l], memory_pairs, names);
    }
    if (!insertion.stage && insertion.bytes <= static_cast<double>(settings.memory_limit)) {
      insertion = insert_locus(stage, classes, l, data.allele_count[l], memory_pairs, names);
    }
    if (!insertion.stage) too_large(names, l + 1, insertion.pairs, insertion.bytes, settings.memory_limit);
    const Stage before = std::move(stage);
    stage = std::move(*insertion.stage);
    equilibrium = equilibrium_start(stage, before, equilibrium, allele_frequencies(classes, l, data.allele_count[l]));
  }

  // The last stage: starts in batches until every start of a batch returns to
  // the best, each on every phase pair. No pair is dropped here: a pair that
  // some starts leave below the posterior floor can be needed by the basin of
  // another, and trimming a start even at its own coarse estimate cost some
  // seeds the best on hla.demo's locus sets. The stage's pairs are held
  // anyway, so trimming here would only have saved time.
  const std::uint64_t stage_seed = substream_seed(settings.seed, loci);
  // Without a class of two phase pairs every start ends at the counts.
  const int max_starts = stage.ambiguous.empty() ? 1 : std::max(1, settings.starts);
  std::vector<StartResult> results;
  int best_start = 0;
  for (int first = 0; first < max_starts;) {
    const int batch = first / START_BATCH * START_BATCH;
    const int end = std::min(max_starts, first == 0 ? FIRST_LOOK : batch + START_BATCH);
    const std::vector<double> centre = results.empty() ? equilibrium : results[static_cast<std::size_t>(best_start)].h;
    results.resize(static_cast<std::size_t>(end));
    run_all(static_cast<std::size_t>(end - first), settings, [&](std::size_t i) {
      const int s = first + static_cast<int>(i);
      results[static_cast<std::size_t>(s)] =
          run_start(stage, stage_start(s, stage, equilibrium, stage_seed, centre), settings.tolerance, settings.max_passes);
    });
    for (int s = first; s < end; ++s) {
      if (s == 0 || results[static_cast<std::size_t>(s)].loglik > results[static_cast<std::size_t>(best_start)].loglik) {
        best_start = s;
      }
    }
    const double top = results[static_cast<std::size_t>(best_start)].loglik;
    const double returned = std::max(RETURNED, RETURNED_RELATIVE * std::fabs(top));
    bool all_reached = true;
    for (int s = batch; s < end; ++s) {
      const StartResult& run = results[static_cast<std::size_t>(s)];
      all_reached = all_reached && run.converged && run.loglik >= top - returned;
    }
    if (settings.progress) settings.progress(loci, end);
    if (all_reached) break;
    // Only the best estimate is read again (centring the next batch).
    for (int s = 0; s < end; ++s) {
      if (s != best_start) std::vector<double>().swap(results[static_cast<std::size_t>(s)].h);
    }
    first = end;
  }
  fit.starts = static_cast<int>(results.size());
  const double top = results[static_cast<std::size_t>(best_start)].loglik;
  const double same = std::max(SAME_MAXIMUM, SAME_MAXIMUM_RELATIVE * std::fabs(top));
  for (const StartResult& run : results) {
    if (run.converged) ++fit.starts_converged;
    if (run.loglik >= top - same) ++fit.best_hits;
  }
  StartResult kept = std::move(results[static_cast<std::size_t>(best_start)]);
  fit.converged = kept.converged;
  std::vector<double> next(stage.m);
  PassScratch product;
  fit.loglik = em_pass<true>(stage, kept.h.data(), next.data(), product);
  fit.haplotypes = stage.haplotypes;
  fit.freq = std::move(kept.h);
  fit.se = standard_errors(stage, fit.freq, settings.max_se_haplotypes);
  fit.phase_pairs = stage.pair_a.size();
  return fit;
}

double multilocus_loglik(const HaplotypeData& data, std::span<const std::uint32_t> haplotypes, std::span<const double> h) {
  const std::size_t loci = data.loci();
  const std::size_t m = h.size();
  double loglik = 0;
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    const std::uint32_t* g = &data.alleles[2 * i * loci];
    bool any = false;
    for (std::size_t l = 0; l < loci; ++l) any = any || (g[2 * l] != UNTYPED_ALLELE && g[2 * l + 1] != UNTYPED_ALLELE);
    if (!any) continue;
    bool phased = data.phased[i] != 0;
    for (std::size_t l = 0; l < loci; ++l) phased = phased && g[2 * l] != UNTYPED_ALLELE && g[2 * l + 1] != UNTYPED_ALLELE;
    // haplotype a as the first, b as the second of the genotype at every locus
    const auto carries = [&](std::size_t a, std::size_t b) {
      for (std::size_t l = 0; l < loci; ++l) {
        const std::uint32_t x = g[2 * l], y = g[2 * l + 1];
        if (x == UNTYPED_ALLELE || y == UNTYPED_ALLELE) continue;
        const std::uint32_t u = haplotypes[a * loci + l], v = haplotypes[b * loci + l];
        if (!((u == x && v == y) || (!phased && u == y && v == x))) return false;
      }
      return true;
    };
    double p = 0;
    for (std::size_t a = 0; a < m; ++a) {
      for (std::size_t b = a; b < m; ++b) {
        if (carries(a, b) || carries(b, a)) p += a == b ? h[a] * h[a] : 2 * h[a] * h[b];
      }
    }
    loglik += std::log(p);
  }
  return loglik;
}

}  // namespace hapdis
