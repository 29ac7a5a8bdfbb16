# haplo.em's best log-likelihood over several runs of many random tries, for
# locus sets of a genotype table, over the individuals typed at every locus
# of the set ("complete") and over every individual typed at one locus or
# more ("partial": untyped alleles summed over, as haplo.em does).
#
#   Rscript haplo_em_multi.R GENOTYPES.tsv OUT.tsv TRIES SEED RUNS WHICH SET...
#
# WHICH: complete or partial; SET: comma-separated locus names. Each of RUNS
# runs is haplo.em with TRIES tries from seed SEED, SEED + 1, ... Columns of OUT.tsv: loci, individuals,
# n_used, lnlike (the best run's), runs_at_best (within 1e-6), n_haplotypes
# (of frequency above 1e-9 in the best run).
suppressMessages(library(haplo.stats))
args <- commandArgs(trailingOnly = TRUE)
g <- read.delim(args[1], colClasses = "character", check.names = FALSE)
tries <- as.integer(args[3]); seed <- as.integer(args[4]); runs <- as.integer(args[5])
which_sets <- args[6]
sets <- args[-(1:6)]
out <- NULL
for (set in sets) {
  loci <- strsplit(set, ",")[[1]]
  cols <- as.vector(rbind(paste0(loci, "_1"), paste0(loci, "_2")))
  x <- as.matrix(g[, cols])
  typed <- x != "0"
  locus_typed <- sapply(seq_along(loci), function(l) typed[, 2 * l - 1] & typed[, 2 * l])
  for (which in which_sets) {
    keep <- if (which == "complete") rowSums(!locus_typed) == 0 else rowSums(locus_typed) > 0
    y <- x[keep, , drop = FALSE]
    # an allele missing on one side only makes its locus untyped
    for (l in seq_along(loci)) {
      miss <- !locus_typed[keep, l]
      y[miss, 2 * l - 1] <- "0"; y[miss, 2 * l] <- "0"
    }
    best <- -Inf; lls <- c(); nh <- NA
    for (r in seq_len(runs)) {
      fit <- haplo.em(y, locus.label = loci, miss.val = "0",
                      control = haplo.em.control(n.try = tries, iseed = seed + r - 1,
                                                 tol = 1e-10, max.iter = 100000, min.posterior = 1e-12))
      lls <- c(lls, fit$lnlike)
      if (fit$lnlike > best) { best <- fit$lnlike; nh <- sum(fit$hap.prob > 1e-9) }
    }
    out <- rbind(out, data.frame(loci = set, individuals = which, n_used = nrow(y),
                                 lnlike = sprintf("%.10f", best), runs_at_best = sum(lls >= best - 1e-6),
                                 n_haplotypes = nh))
  }
}
write.table(out, args[2], sep = "\t", quote = FALSE, row.names = FALSE)
