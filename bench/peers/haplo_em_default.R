# haplo.em (R's haplo.stats) with its default settings on every pair of loci of
# a genotype table: the loglik reached and the time taken per pair.
#
#   Rscript haplo_em_default.R GENOTYPES.tsv OUT.tsv
#
# GENOTYPES.tsv: an id column, then LOCUS_1 and LOCUS_2 for each locus, 0 for
# an untyped allele; each pair over the individuals typed at all four alleles.
# The time covers haplo.em alone (not reading the table). haplo.em's lnlike is
# sum ln P(genotype) with P = 2 h h' for a pair of distinct haplotypes, the
# loglik of hapdis-scan.
suppressMessages(library(haplo.stats))
args <- commandArgs(trailingOnly = TRUE)
g <- read.delim(args[1], colClasses = "character", check.names = FALSE)
loci <- sub("_1$", "", names(g)[seq(2, ncol(g), 2)])
rows <- list()
total <- 0
for (i in seq_len(length(loci) - 1)) {
  for (j in (i + 1):length(loci)) {
    cols <- c(paste0(loci[i], c("_1", "_2")), paste0(loci[j], c("_1", "_2")))
    x <- as.matrix(g[, cols])
    x <- x[rowSums(x == "0") == 0, , drop = FALSE]
    set.seed(1)
    seconds <- system.time(fit <- haplo.em(x, locus.label = loci[c(i, j)], miss.val = "0"))[["elapsed"]]
    total <- total + seconds
    rows[[length(rows) + 1]] <- data.frame(locus1 = loci[i], locus2 = loci[j], n = nrow(x),
                                           loglik = sprintf("%.17g", fit$lnlike),
                                           seconds = sprintf("%.3f", seconds))
  }
}
write.table(do.call(rbind, rows), args[2], sep = "\t", quote = FALSE, row.names = FALSE)
cat(sprintf("haplo.em, default settings: %d pairs in %.2f s\n", length(rows), total), file = stderr())
