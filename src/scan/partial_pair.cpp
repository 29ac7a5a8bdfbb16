// Pairs estimated by the multi-locus EM (partial_pair.h).
#include "scan/partial_pair.h"

#include <cmath>
#include <string>
#include <tuple>

#include "scan/pair_input.h"

namespace hapdis {

namespace {

constexpr std::uint32_t NOT_LISTED = 0xffffffffu;

bool typed(const std::uint32_t* alleles, std::size_t i) {
  return alleles[2 * i] != MISSING_ALLELE && alleles[2 * i + 1] != MISSING_ALLELE;
}

// The data set's loci a locus of a pair stands for: itself, or a compound's.
std::vector<std::size_t> loci_of(const Dataset& data, std::size_t locus) {
  const LocusData& l = data.loci[locus];
  return l.members.empty() ? std::vector<std::size_t>{locus} : l.members;
}

// The individuals' alleles at the loci of both sides of the pair.
struct PairLoci {
  std::vector<std::size_t> loci;               // side 1's, then side 2's
  std::size_t side1 = 0;                       // how many are side 1's
  std::vector<std::vector<std::uint32_t>> decoded;
  std::vector<const std::uint32_t*> at;
  PairLoci(const Dataset& data, const PairJob& job) {
    loci = loci_of(data, job.locus1);
    side1 = loci.size();
    for (const std::size_t l : loci_of(data, job.locus2)) loci.push_back(l);
    decoded.resize(loci.size());
    for (std::size_t k = 0; k < loci.size(); ++k) {
      at.push_back(alleles_of(data.loci[loci[k]], data.individual_ids.size(), decoded[k]));
    }
  }
  std::size_t typed_loci(std::size_t i) const {
    std::size_t n = 0;
    for (const std::uint32_t* a : at) n += typed(a, i) ? 1 : 0;
    return n;
  }
};

// The loci [first, first + count) of data, their individuals as they are.
HaplotypeData some_loci(const HaplotypeData& data, std::size_t first, std::size_t count) {
  HaplotypeData out;
  const std::size_t loci = data.loci();
  for (std::size_t l = first; l < first + count; ++l) {
    out.locus_names.push_back(data.locus_names[l]);
    out.allele_count.push_back(data.allele_count[l]);
  }
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    const std::uint32_t* g = &data.alleles[2 * i * loci];
    out.alleles.insert(out.alleles.end(), g + 2 * first, g + 2 * (first + count));
    out.phased.push_back(0);
  }
  return out;
}

// The most a side of the pair can be given under linkage equilibrium with
// the other: a locus's by counting its alleles among its typed individuals,
// sum ln(p_a p_b, twice for a != b); a compound's by the EM over its loci.
double side_loglik(const HaplotypeData& side, const HaplotypeEmSettings& settings) {
  if (side.loci() > 1) return fit_multilocus_haplotypes(side, settings).loglik;
  std::vector<double> p(side.allele_count[0], 0.0);
  double copies = 0;
  for (std::size_t i = 0; i < side.individuals(); ++i) {
    if (side.alleles[2 * i] == UNTYPED_ALLELE) continue;
    p[side.alleles[2 * i]] += 1;
    p[side.alleles[2 * i + 1]] += 1;
    copies += 2;
  }
  for (double& x : p) x /= copies;
  double loglik = 0;
  for (std::size_t i = 0; i < side.individuals(); ++i) {
    const std::uint32_t a = side.alleles[2 * i], b = side.alleles[2 * i + 1];
    if (a == UNTYPED_ALLELE) continue;
    loglik += std::log(a == b ? p[a] * p[a] : 2 * p[a] * p[b]);
  }
  return loglik;
}

// The allele of a side's locus from the estimate's codes: a plain locus's
// code, or the index of a compound's haplotype among those it lists.
std::uint32_t side_allele(const LocusData& locus, const HaplotypeFit& fit, std::size_t h, std::size_t first) {
  if (locus.members.empty()) return static_cast<std::uint32_t>(fit.haplotypes_at(h, first));
  const std::size_t width = locus.members.size();
  const std::size_t m = locus.allele_names.size();
  const auto less = [&](std::size_t k) {  // the listed haplotype k before the estimate's h
    for (std::size_t l = 0; l < width; ++l) {
      const auto listed = locus.haplotypes[k * width + l];
      const auto estimated = static_cast<std::uint32_t>(fit.haplotypes_at(h, first + l));
      if (listed != estimated) return listed < estimated;
    }
    return false;
  };
  std::size_t lo = 0, count = m;
  while (count > 0) {
    const std::size_t step = count / 2;
    if (less(lo + step)) {
      lo += step + 1;
      count -= step + 1;
    } else {
      count = step;
    }
  }
  bool equal = lo < m;
  for (std::size_t l = 0; equal && l < width; ++l) {
    equal = locus.haplotypes[lo * width + l] == static_cast<std::uint32_t>(fit.haplotypes_at(h, first + l));
  }
  return equal ? static_cast<std::uint32_t>(lo) : NOT_LISTED;
}

// Refuses a pair whose table would be larger than a pair's tables take: a
// locus of the input with more than MAX_ANALYSED_ALLELES alleles present, or
// a compound whose haplotypes present times the other side's alleles exceed
// the cells of two such loci (its analysis is laid out over K1 x K2).
void check_present(const LocusData& locus, std::size_t present, std::size_t other) {
  const bool compound = !locus.members.empty();
  if (compound ? present * other <= MAX_ANALYSED_ALLELES * MAX_ANALYSED_ALLELES : present <= MAX_ANALYSED_ALLELES) {
    return;
  }
  if (!compound) {
    throw PairTooLarge("locus " + locus.name + " has " + std::to_string(present) +
                       " alleles in its estimate; at most " + std::to_string(MAX_ANALYSED_ALLELES) + " are analysed");
  }
  throw PairTooLarge("the compound locus " + locus.name + " has " + std::to_string(present) +
                     " haplotypes in its estimate (expected copies above the EM's floor), " +
                     std::to_string(present * other) + " cells with the other locus; at most " +
                     std::to_string(MAX_ANALYSED_ALLELES * MAX_ANALYSED_ALLELES) + " are analysed");
}

}  // namespace

PartialCounts count_partly_typed(const Dataset& data, const PairJob& job) {
  const PairLoci pair(data, job);
  PartialCounts counts;
  for (std::size_t i = 0; i < data.individual_ids.size(); ++i) {
    if (job.group != ALL_GROUPS && data.group_of[i] != job.group) continue;
    const std::size_t t = pair.typed_loci(i);
    if (t == pair.loci.size()) ++counts.complete;
    else if (t > 0) ++counts.partial;
  }
  return counts;
}

PairHaplotypes pair_haplotypes(const Dataset& data, const PairJob& job, bool partly_typed) {
  const PairLoci pair(data, job);
  const std::size_t loci = pair.loci.size();
  PairHaplotypes out;
  out.loci = pair.loci;
  out.side1 = pair.side1;
  HaplotypeData& hd = out.data;
  for (const std::size_t l : pair.loci) {
    hd.locus_names.push_back(data.loci[l].name);
    hd.allele_count.push_back(static_cast<std::uint32_t>(data.loci[l].allele_names.size()));
  }
  for (std::size_t i = 0; i < data.individual_ids.size(); ++i) {
    if (job.group != ALL_GROUPS && data.group_of[i] != job.group) continue;
    const std::size_t t = pair.typed_loci(i);
    if (t == 0 || (!partly_typed && t < loci)) continue;
    for (std::size_t k = 0; k < loci; ++k) {
      const bool typed_here = typed(pair.at[k], i);
      for (const std::size_t a : {2 * i, 2 * i + 1}) hd.alleles.push_back(typed_here ? pair.at[k][a] : UNTYPED_ALLELE);
    }
    hd.phased.push_back(0);
  }
  return out;
}

PartialPair estimate_partial_pair(const Dataset& data, const PairJob& job, const HaplotypeEmSettings& settings,
                                  bool partly_typed) {
  return estimate_pair_haplotypes(data, job, pair_haplotypes(data, job, partly_typed), settings);
}

PartialPair estimate_pair_haplotypes(const Dataset& data, const PairJob& job, const PairHaplotypes& haplotypes,
                                     const HaplotypeEmSettings& settings, const double* loglik_le) {
  const PairHaplotypes& pair = haplotypes;
  const std::size_t loci = pair.loci.size();
  const HaplotypeData& hd = haplotypes.data;
  const HaplotypeFit fit = fit_multilocus_haplotypes(hd, settings);
  const std::size_t side2 = loci - pair.side1;
  // The alleles of each side present in the estimate, ascending.
  const std::size_t names1 = data.loci[job.locus1].allele_names.size();
  const std::size_t names2 = data.loci[job.locus2].allele_names.size();
  std::vector<std::int32_t> local1(names1, -1), local2(names2, -1);
  std::vector<std::uint32_t> code1(fit.freq.size()), code2(fit.freq.size());
  const LocusData& locus1 = data.loci[job.locus1];
  const LocusData& locus2 = data.loci[job.locus2];
  // A haplotype whose expected copies 2n h fall below the EM's posterior
  // floor is one the EM is still taking to 0 (its frequencies sit either
  // far above or at 1e-50 and below): absent, so that it adds no allele.
  const double floor = settings.min_posterior / (2 * fit.n_used);
  const auto present = [&](std::size_t h) { return fit.freq[h] > 0 && fit.freq[h] >= floor; };
  for (std::size_t h = 0; h < fit.freq.size(); ++h) {
    if (!present(h)) continue;
    code1[h] = side_allele(locus1, fit, h, 0);
    code2[h] = side_allele(locus2, fit, h, pair.side1);
    for (const auto& [code, locus, first, count] :
         {std::tuple{code1[h], &locus1, std::size_t{0}, pair.side1}, std::tuple{code2[h], &locus2, pair.side1, side2}}) {
      if (code != NOT_LISTED) continue;
      std::string haplotype;
      for (std::size_t l = first; l < first + count; ++l) {
        haplotype += (l > first ? "~" : "") + data.loci[pair.loci[l]].allele_names[fit.haplotypes_at(h, l)];
      }
      throw UnlistedHaplotype("its estimate gives the haplotype " + haplotype + " of " + locus->name +
                              " a frequency, which the genotypes of no individual typed at one of its loci allow");
    }
    local1[code1[h]] = local2[code2[h]] = 0;
  }
  PartialPair out;
  for (std::size_t a = 0; a < names1; ++a) {
    if (local1[a] < 0) continue;
    local1[a] = static_cast<std::int32_t>(out.alleles1.size());
    out.alleles1.push_back(static_cast<std::uint32_t>(a));
  }
  for (std::size_t a = 0; a < names2; ++a) {
    if (local2[a] < 0) continue;
    local2[a] = static_cast<std::int32_t>(out.alleles2.size());
    out.alleles2.push_back(static_cast<std::uint32_t>(a));
  }
  check_present(locus1, out.alleles1.size(), out.alleles2.size());
  check_present(locus2, out.alleles2.size(), out.alleles1.size());
  const std::size_t k1 = out.alleles1.size(), k2 = out.alleles2.size();
  out.freq.assign(k1 * k2, 0.0);
  for (std::size_t h = 0; h < fit.freq.size(); ++h) {
    if (!present(h)) continue;
    out.freq[static_cast<std::size_t>(local1[code1[h]]) * k2 + static_cast<std::size_t>(local2[code2[h]])] +=
        fit.freq[h];
  }
  // Under linkage equilibrium between the two sides the likelihood is the
  // product of theirs, each over the individuals typed at it.
  EstimatedHaplotypes& e = out.estimate;
  e.table = {static_cast<std::int32_t>(k1), static_cast<std::int32_t>(k2), out.freq, fit.n_used};
  e.loglik = fit.loglik;
  e.loglik_le = loglik_le != nullptr ? *loglik_le
                                     : side_loglik(some_loci(hd, 0, pair.side1), settings) +
                                           side_loglik(some_loci(hd, pair.side1, side2), settings);
  e.starts = fit.starts;
  e.best_hits = fit.best_hits;
  e.converged = fit.converged;
  return out;
}

}  // namespace hapdis
