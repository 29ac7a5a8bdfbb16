// The two-locus estimate over partly typed individuals (partial_pair.h).
#include "scan/partial_pair.h"

#include <array>

namespace hapdis {

namespace {

bool typed(const std::uint32_t* alleles, std::size_t i) {
  return alleles[2 * i] != MISSING_ALLELE && alleles[2 * i + 1] != MISSING_ALLELE;
}

// Renumbers the alleles marked (local[a] >= 0) to 0..K-1 in their order and
// returns the locus allele of each.
std::vector<std::uint32_t> renumber(std::vector<std::int32_t>& local) {
  std::vector<std::uint32_t> present;
  for (std::size_t a = 0; a < local.size(); ++a) {
    if (local[a] < 0) continue;
    local[a] = static_cast<std::int32_t>(present.size());
    present.push_back(static_cast<std::uint32_t>(a));
  }
  return present;
}

}  // namespace

PartialCounts count_partly_typed(const Dataset& data, const PairJob& job) {
  const std::size_t n = data.individual_ids.size();
  std::vector<std::uint32_t> decoded1, decoded2;
  const std::uint32_t* const a1 = alleles_of(data.loci[job.locus1], n, decoded1);
  const std::uint32_t* const a2 = alleles_of(data.loci[job.locus2], n, decoded2);
  PartialCounts counts;
  for (std::size_t i = 0; i < n; ++i) {
    if (job.group != ALL_GROUPS && data.group_of[i] != job.group) continue;
    const bool t1 = typed(a1, i), t2 = typed(a2, i);
    if (t1 && t2) ++counts.complete;
    else if (t1 || t2) ++counts.partial;
  }
  return counts;
}

PartialPair estimate_partial_pair(const Dataset& data, const PairJob& job, const HaplotypeEmSettings& settings) {
  const std::size_t n = data.individual_ids.size();
  const std::array<std::size_t, 2> loci{job.locus1, job.locus2};
  std::array<std::vector<std::uint32_t>, 2> decoded;
  std::array<const std::uint32_t*, 2> at{};
  std::array<std::vector<std::int32_t>, 2> local;
  HaplotypeData hd;
  for (std::size_t k = 0; k < 2; ++k) {
    const LocusData& locus = data.loci[loci[k]];
    hd.locus_names.push_back(locus.name);
    at[k] = alleles_of(locus, n, decoded[k]);
    local[k].assign(locus.allele_names.size(), -1);
  }
  // Codes are the pair's alleles, those of the individuals typed at the locus
  // (the EM's haplotypes are sorted by code, so by the loci's natural order).
  for (std::size_t i = 0; i < n; ++i) {
    if (job.group != ALL_GROUPS && data.group_of[i] != job.group) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      if (typed(at[k], i)) local[k][at[k][2 * i]] = local[k][at[k][2 * i + 1]] = 0;
    }
  }
  PartialPair pair;
  pair.alleles1 = renumber(local[0]);
  pair.alleles2 = renumber(local[1]);
  hd.allele_count = {static_cast<std::uint32_t>(pair.alleles1.size()), static_cast<std::uint32_t>(pair.alleles2.size())};
  for (std::size_t i = 0; i < n; ++i) {
    if (job.group != ALL_GROUPS && data.group_of[i] != job.group) continue;
    const bool t1 = typed(at[0], i), t2 = typed(at[1], i);
    if (!t1 && !t2) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      const bool t = k == 0 ? t1 : t2;
      for (const std::size_t a : {2 * i, 2 * i + 1}) {
        hd.alleles.push_back(t ? static_cast<std::uint32_t>(local[k][at[k][a]]) : UNTYPED_ALLELE);
      }
    }
    hd.phased.push_back(0);
  }
  const HaplotypeFit fit = fit_multilocus_haplotypes(hd, settings);
  const std::size_t k1 = pair.alleles1.size(), k2 = pair.alleles2.size();
  pair.freq.assign(k1 * k2, 0.0);
  for (std::size_t h = 0; h < fit.freq.size(); ++h) {
    pair.freq[fit.haplotypes_at(h, 0) * k2 + fit.haplotypes_at(h, 1)] = fit.freq[h];
  }
  // Linkage equilibrium, whose likelihood is a product over the loci: at its
  // maximum each locus's allele frequencies are counted among the individuals
  // typed there (the estimate's margins need not be those).
  std::vector<double> p(k1, 0.0), q(k2, 0.0);
  double typed1 = 0, typed2 = 0;
  for (std::size_t i = 0; i < hd.individuals(); ++i) {
    const std::uint32_t* const g = &hd.alleles[4 * i];
    if (g[0] != UNTYPED_ALLELE) {
      p[g[0]] += 1;
      p[g[1]] += 1;
      typed1 += 2;
    }
    if (g[2] != UNTYPED_ALLELE) {
      q[g[2]] += 1;
      q[g[3]] += 1;
      typed2 += 2;
    }
  }
  for (double& x : p) x /= typed1;
  for (double& x : q) x /= typed2;
  std::vector<std::uint32_t> all;
  std::vector<double> le;
  for (std::uint32_t i = 0; i < k1; ++i) {
    for (std::uint32_t j = 0; j < k2; ++j) {
      all.push_back(i);
      all.push_back(j);
      le.push_back(p[i] * q[j]);
    }
  }
  EstimatedHaplotypes& e = pair.estimate;
  e.table = {static_cast<std::int32_t>(k1), static_cast<std::int32_t>(k2), pair.freq, fit.n_used};
  e.loglik = fit.loglik;
  e.loglik_le = multilocus_loglik(hd, all, le);
  e.starts = fit.starts;
  e.best_hits = fit.best_hits;
  e.converged = fit.converged;
  return pair;
}

}  // namespace hapdis
