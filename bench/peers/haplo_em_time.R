# haplo.em on a genotype table (id, then LOCUS_1 LOCUS_2 per locus, 0 untyped),
# timed: prints "seconds lnlike n_subjects n_haplotypes".
#
#   Rscript haplo_em_time.R GENOTYPES.tsv LOCI TRIES SEED
suppressMessages(library(haplo.stats))
args <- commandArgs(trailingOnly = TRUE)
g <- read.delim(args[1], colClasses = "character", check.names = FALSE)
loci <- strsplit(args[2], ",")[[1]]
x <- as.matrix(g[, as.vector(rbind(paste0(loci, "_1"), paste0(loci, "_2")))])
time <- system.time(fit <- haplo.em(x, locus.label = loci, miss.val = "0",
                                    control = haplo.em.control(n.try = as.integer(args[3]),
                                                               iseed = as.integer(args[4]))))
cat(sprintf("%.2f %.6f %d %d\n", time[["elapsed"]], fit$lnlike, nrow(x), sum(fit$hap.prob > 0)))
