// The estimates of hapdis-scan haplotypes, group by group (haplotypes_run.h).
#include "run/haplotypes_run.h"

#include <stdexcept>

#include "core/random.h"
#include "model/input_error.h"
#include "model/pair_job.h"

namespace hapdis {

// Flattens the genotypes individual by individual, then locus by locus, two alleles at a time, so
// with 3 loci each kept individual adds 6 entries to alleles and one to phased.
HaplotypeData haplotype_data(const Dataset& data, const std::vector<std::size_t>& loci, std::uint32_t group,
                             bool complete_only) {
  HaplotypeData out;
  bool phased = true;
  for (const std::size_t l : loci) {
    out.locus_names.push_back(data.loci[l].name);
    out.allele_count.push_back(static_cast<std::uint32_t>(data.loci[l].allele_names.size()));
    // One unphased locus makes the whole set unphased, since the same flag is stored for each
    // individual kept.
    phased = phased && data.loci[l].phased;
  }
  const std::size_t n = data.individual_ids.size();
  // Sites read from a VCF are held compacted: their alleles are decoded once.
  std::vector<std::vector<std::uint32_t>> decoded(loci.size());
  // These pointers may lead into decoded, which must therefore outlive them and keep its buffers
  // untouched while they are read.
  std::vector<const std::uint32_t*> alleles_at(loci.size());
  for (std::size_t k = 0; k < loci.size(); ++k) alleles_at[k] = alleles_of(data.loci[loci[k]], n, decoded[k]);
  for (std::size_t i = 0; i < n; ++i) {
    if (group != ALL_GROUPS && data.group_of[i] != group) continue;
    bool complete = true;
    for (std::size_t k = 0; k < loci.size(); ++k) {
      const std::uint32_t x = alleles_at[k][2 * i], y = alleles_at[k][2 * i + 1];
      // One missing copy is enough to make the individual incomplete: a half-typed genotype counts
      // as untyped here.
      complete = complete && x != MISSING_ALLELE && y != MISSING_ALLELE;
    }
    if (complete_only && !complete) continue;
    for (std::size_t k = 0; k < loci.size(); ++k) {
      // Individual i has its two copies at 2i and 2i + 1, so individual 3 is read from 6 and 7.
      // Without complete_only a missing copy is kept as UNTYPED_ALLELE, which holds the layout
      // regular.
      for (const std::size_t a : {2 * i, 2 * i + 1}) {
        const std::uint32_t x = alleles_at[k][a];
        out.alleles.push_back(x == MISSING_ALLELE ? UNTYPED_ALLELE : x);
      }
    }
    out.phased.push_back(phased ? 1 : 0);
  }
  return out;
}

// Groups are fitted one after another; the executor is handed to the fit, which can spread its own
// tasks over it.
std::vector<GroupHaplotypes> estimate_group_haplotypes(const Dataset& data, const HaplotypeRunSettings& settings,
                                                       Executor& executor, const GroupProgress& progress) {
  std::vector<std::uint32_t> groups;
  if (data.group_names.empty()) {
    groups.push_back(ALL_GROUPS);
  } else {
    for (std::uint32_t g = 0; g < data.group_names.size(); ++g) groups.push_back(g);
  }
  std::string loci;
  // The joined names, such as "a~b", enter the seed, so the same loci in another order draw from a
  // different stream.
  for (const std::size_t l : settings.loci) loci += (loci.empty() ? "" : "~") + data.loci[l].name;
  std::vector<GroupHaplotypes> estimates;
  for (const std::uint32_t group : groups) {
    const std::string name = group == ALL_GROUPS ? "" : data.group_names[group];
    // A fresh copy for each group, because the callbacks set below refer to this iteration's name
    // and must not outlast it.
    HaplotypeEmSettings em = settings.em;
    // The estimate of a group depends on --seed, its loci and its name only.
    em.seed = stream_seed(settings.em.seed, loci, "haplotypes", name, 0);
    em.parallel_for = [&executor](std::size_t n, const std::function<void(std::size_t)>& task) {
      executor.parallel_for(n, task);
    };
    if (progress) {
      em.progress = [&progress, &name](std::size_t inserted, int starts) { progress(name, inserted, starts); };
    }
    GroupHaplotypes estimate{group, settings.loci, {}};
    try {
      estimate.fit = fit_multilocus_haplotypes(haplotype_data(data, settings.loci, group, settings.complete_only), em);
    } catch (const std::invalid_argument& error) {
      // The rethrow names the source and group, and ends the run without returning the groups
      // already estimated.
      throw InputError("hapdis-scan haplotypes: " + data.source + (name.empty() ? "" : ", group " + name) + ": " +
                       error.what() + "; expected each locus typed in some individual");
    }
    estimates.push_back(std::move(estimate));
  }
  return estimates;
}

}  // namespace hapdis
