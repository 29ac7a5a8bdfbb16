// Haplotype blocks along each chromosome of a VCF's two-allele sites.
#include "run/blocks_run.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>

#include <cmath>

#include "core/pair_analysis.h"
#include "core/two_allele_bits.h"
#include "scan/pair_input.h"

namespace hapdis {

namespace {

// A two-allele site's minor allele frequency among its typed individuals,
// from its bit planes; -1 for a site typed in no one.
double minor_allele_frequency(std::span<const std::uint64_t> planes) {
  std::uint64_t typed = 0, copies = 0;
  for (std::size_t w = 0; w < planes.size(); w += BIT_PLANES) {
    typed += static_cast<std::uint64_t>(std::popcount(planes[w + PLANE_TYPED]));
    copies += static_cast<std::uint64_t>(std::popcount(planes[w + PLANE_FIRST]) +
                                         std::popcount(planes[w + PLANE_SECOND]));
  }
  if (typed == 0) return -1;
  const double f = static_cast<double>(copies) / (2.0 * static_cast<double>(typed));
  return std::min(f, 1 - f);
}

// The share of a site's typed allele copies that are not its most frequent
// allele (the minor allele frequency of a two-allele site).
double minor_allele_share(const LocusData& locus, std::size_t individuals) {
  std::vector<std::uint32_t> decoded;
  const std::uint32_t* alleles = alleles_of(locus, individuals, decoded);
  std::vector<std::uint64_t> copies(locus.allele_names.size(), 0);
  std::uint64_t typed = 0;
  for (std::size_t i = 0; i < individuals; ++i) {
    if (alleles[2 * i] == MISSING_ALLELE || alleles[2 * i + 1] == MISSING_ALLELE) continue;
    ++copies[alleles[2 * i]];
    ++copies[alleles[2 * i + 1]];
    typed += 2;
  }
  if (typed == 0) return -1;
  return 1 - static_cast<double>(*std::max_element(copies.begin(), copies.end())) / static_cast<double>(typed);
}

}  // namespace

DprimeInterval global_dprime_interval(double global_dprime, double sd) {
  if (!std::isfinite(global_dprime) || !std::isfinite(sd)) return {};
  constexpr double Z90 = 1.6448536269514722;  // the 95th percentile of the standard normal
  DprimeInterval c;
  c.lo = static_cast<int>(std::clamp(std::floor(100 * (global_dprime - Z90 * sd) + 1e-9), 0.0, 100.0));
  c.hi = static_cast<int>(std::clamp(std::ceil(100 * (global_dprime + Z90 * sd) - 1e-9), 0.0, 100.0));
  return c;
}

std::vector<std::string> block_columns() { return {"chrom", "first_pos", "last_pos", "kb", "n_sites", "sites"}; }

BlocksWritten write_blocks(const Dataset& data, const BlockOptions& options, const EmSettings& em, Executor& executor,
                           TableWriter& table) {
  ScanSettings analysis;  // a pair with a site of more than two alleles: its global D' and variance
  analysis.em = em;
  BlocksWritten written;
  const std::size_t individuals = data.individual_ids.size();
  // Each chromosome's run of loci in file order (the reader refuses a file
  // that comes back to a chromosome).
  for (std::size_t start = 0; start < data.loci.size();) {
    const std::string& chrom = data.loci[start].position.chrom;
    std::size_t end = start;
    while (end < data.loci.size() && data.loci[end].position.chrom == chrom) ++end;
    std::vector<std::size_t> sites;
    std::vector<std::vector<std::uint64_t>> prepared;  // planes of sites that had none (not compacted)
    std::vector<std::span<const std::uint64_t>> planes;
    for (std::size_t l = start; l < end; ++l) {
      const LocusData& locus = data.loci[l];
      if (locus.allele_names.size() > 2) {
        const double share = minor_allele_share(locus, individuals);
        if (share > 0 && share >= options.min_maf) {
          sites.push_back(l);
          planes.emplace_back();  // none: the pair is analysed whole
        }
        continue;
      }
      if (locus.allele_names.size() != 2) continue;
      std::span<const std::uint64_t> site(locus.bit_planes);
      if (site.size() != bit_plane_words(individuals)) {
        LocusData copy = locus;
        prepare_bit_planes(copy);
        prepared.push_back(std::move(copy.bit_planes));
        site = prepared.back();
      }
      // A site of one allele among the typed individuals has no D'.
      const double maf = minor_allele_frequency(site);
      if (!(maf > 0 && maf >= options.min_maf)) {
        if (site.data() != locus.bit_planes.data()) prepared.pop_back();
        continue;
      }
      sites.push_back(l);
      planes.push_back(site);
    }
    start = end;
    if (sites.empty()) continue;
    std::vector<std::int64_t> positions;
    for (const std::size_t l : sites) positions.push_back(data.loci[l].position.pos);
    // Each pair's interval as the block rules compare it (dprime_call).
    std::vector<std::vector<PairCall>> calls(sites.size());
    executor.parallel_for(sites.size(), [&](std::size_t i) {
      const std::size_t last = last_partner(positions, i, options.rules.max_kb);
      calls[i].reserve(last - i);
      PairInput input;
      std::optional<Workspace> workspace;
      for (std::size_t j = i + 1; j <= last; ++j) {
        if (!planes[i].empty() && !planes[j].empty()) {
          calls[i].push_back(dprime_call(haplotypes_of_genotypes(two_allele_genotype_counts(planes[i], planes[j])),
                                         options.rules));
          continue;
        }
        if (!workspace) workspace.emplace();
        const PairResult result = analyse_pair(data, {sites[i], sites[j], ALL_GROUPS}, analysis, input, *workspace);
        const DprimeInterval interval =
            result.analysed ? global_dprime_interval(result.analysis.global.global_dprime,
                                                     std::sqrt(result.analysis.global.global_dprime_var))
                            : DprimeInterval{};
        calls[i].push_back(call_of(interval, options.rules));
      }
    });
    written.sites += sites.size();
    for (const auto& row : calls) written.pairs += row.size();
    for (const LdBlock& block : find_blocks(positions, calls, options.rules)) {
      std::string names;
      for (std::size_t k = block.first; k <= block.last; ++k) {
        if (k > block.first) names += '|';
        names += data.loci[sites[k]].name;
      }
      Row row = table.row();
      row.text(chrom).integer(positions[block.first]).integer(positions[block.last]);
      // As PLINK counts a block's length: both end positions included.
      row.number(static_cast<double>(positions[block.last] - positions[block.first] + 1) / 1000.0);
      row.integer(static_cast<std::int64_t>(block.last - block.first + 1)).text(names);
      table.write(row);
      ++written.blocks;
    }
  }
  return written;
}

}  // namespace hapdis
