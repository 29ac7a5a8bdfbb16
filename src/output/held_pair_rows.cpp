// A held line is the row's line as written, its q-value cells NA, rewritten
// with its q-values once all p-values are in.
#include "output/held_pair_rows.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include <unistd.h>

#include "output/scan_tables.h"


namespace hapdis {

// Keeps formatted lines until all p-values are in, then writes them with q-values in the order
// they came. Adding a line passes its p-values to the QValuePass and its bytes to memory or, past
// in_memory_, to a temporary file, and notes where chunks end. write() comes after the last add:
// it forms the q-values, completes the file, then has each chunk read back, rewritten and written
// out. Rewriting only reads the shared state, and each chunk carries its own buffers, so several
// chunks can be in work at once.
HeldPairRows::HeldPairRows(const TableWriter& table, TableFormat format, const std::vector<std::string>& columns,
                           std::size_t in_memory, std::size_t chunk)
    : table_(table), in_memory_(in_memory), chunk_(std::max<std::size_t>(chunk, 1)) {
  if (format == TableFormat::TSV) {
    for (std::size_t c = 0; c < columns.size(); ++c) header_ += (c == 0 ? "" : "\t") + columns[c];
  }
  const auto has = [&](const std::string& name) { return std::find(columns.begin(), columns.end(), name) != columns.end(); };
  const std::vector<PairColumn>& all = pair_table_columns();
  for (const auto& [q, p] : qvalue_columns()) {
    // The largest std::size_t marks a q-value column that cannot be formed: p_values() finds it
    // beyond the column list and leaves NaN. It is pushed all the same, so that positions in
    // p_columns_ match those in qvalue_columns().
    std::size_t index = static_cast<std::size_t>(-1);
    if (has(q) && has(p)) {
      for (std::size_t c = 0; c < all.size(); ++c) {
        if (all[c].name == p) index = c;
      }
    }
    p_columns_.push_back(index);
  }
}

bool HeldPairRows::forms_qvalues(const std::vector<std::string>& columns) {
  const auto has = [&](const std::string& name) { return std::find(columns.begin(), columns.end(), name) != columns.end(); };
  return std::any_of(qvalue_columns().begin(), qvalue_columns().end(),
                     [&](const auto& qp) { return has(qp.first) && has(qp.second); });
}

std::vector<double> HeldPairRows::p_values(const Dataset& data, const PairResult& result) const {
  std::vector<double> values;
  p_values(data, result, values);
  return values;
}

void HeldPairRows::p_values(const Dataset& data, const PairResult& result, std::vector<double>& values) const {
  const std::vector<PairColumn>& all = pair_table_columns();
  // Refills the caller's vector, so that one vector can serve row after row without keeping a
  // value from the row before.
  values.assign(p_columns_.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t k = 0; k < p_columns_.size(); ++k) {
    if (p_columns_[k] >= all.size()) continue;
    // The number the written cell reads back as: a shortest double is that
    // double; NA (not finite, missing) is NaN.
    const Cell cell = all[p_columns_[k]].cell(PairContext{data, result, ""});
    if (cell.kind == Cell::Kind::NUMBER && std::isfinite(cell.number)) values[k] = cell.number;
    if (cell.kind == Cell::Kind::INTEGER) values[k] = static_cast<double>(cell.integer);
  }
}

void HeldPairRows::open_spill() {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder && *folder ? folder : "/tmp") + "/hapdis-scan-pairs-XXXXXX";
  // mkstemp writes the name it chose over the X's, so it needs the string's own mutable buffer.
  const int fd = mkstemp(name.data());
  if (fd < 0) throw WriteError("cannot make a temporary file for the pairs table in " + name + ": " + std::strerror(errno));
  std::remove(name.c_str());  // gone from the folder, kept open until the end
  spill_ = fdopen(fd, "w+");
  if (!spill_) {
    // No stream owns the descriptor yet, so it is closed here; after a successful fdopen the
    // destructor's fclose closes it.
    close(fd);
    throw WriteError("cannot open the temporary file of the pairs table: " + std::string(std::strerror(errno)));
  }
  // Lines of some hundred bytes: a larger buffer for fewer system calls.
  std::setvbuf(spill_, nullptr, _IOFBF, std::size_t{1} << 20);
}

void HeldPairRows::spill(std::string_view lines) {
  // The stream is buffered, so a full disk may show only at a later write or at the fflush in
  // write(), which checks for it too.
  if (std::fwrite(lines.data(), 1, lines.size(), spill_) != lines.size()) {
    throw WriteError("cannot write the temporary file of the pairs table: " + std::string(std::strerror(errno)));
  }
}

HeldPairRows::~HeldPairRows() {
  written_ = {};  // waits for a write still running, which uses the file
  if (spill_) std::fclose(spill_);
}

void HeldPairRows::finish_spilling() {
  if (written_) {
    // The waiter is moved out and the member cleared before the call, so that if wait() rethrows
    // the write's error, the destructor does not find a waiter already used.
    const std::function<void()> wait = std::move(written_);
    written_ = {};
    wait();
  }
  // The remainder follows the piece that was in flight; written earlier, it would break the order
  // of lines that the chunk offsets rely on. Without beside_ it is empty and adds nothing.
  spill(piece_);
  piece_ = std::string();
  writing_ = std::string();
}

void HeldPairRows::add_unwritten(const Row& row) {
  const std::string line = table_.line(row);
  // Until the first unwritten row, a held row's index equals its index among the observed rows, so
  // no list is kept. From here they differ, and the rows held so far get their indices 0 to rows_
  // - 1.
  if (observed_index_.empty()) {
    observed_index_.resize(rows_);
    for (std::size_t r = 0; r < rows_; ++r) observed_index_[r] = r;
  }
  // The pass takes the line without its newline, hence one byte less.
  qvalues_.observe(header_, std::string_view(line.data(), line.size() - 1));
}

void HeldPairRows::add_unwritten(std::span<const double> p_values) {
  if (observed_index_.empty()) {
    observed_index_.resize(rows_);
    for (std::size_t r = 0; r < rows_; ++r) observed_index_[r] = r;
  }
  qvalues_.observe_values(p_values);
}

void HeldPairRows::count_observed() {
  // Runs before the row is observed, so observed() is the index the row is about to get. With
  // three rows held, then one unwritten, the next held row gets 4. The second test covers
  // unwritten rows that came before any held one: the list is still empty then, but observed() is
  // already past rows_.
  if (!observed_index_.empty() || qvalues_.observed() != rows_) observed_index_.push_back(qvalues_.observed());
}

void HeldPairRows::add(const Row& row) {
  const std::string line = table_.line(row);
  count_observed();
  qvalues_.observe(header_, std::string_view(line.data(), line.size() - 1));
  hold(line);
}

void HeldPairRows::add(std::string_view line, std::span<const double> p_values) {
  count_observed();
  qvalues_.observe_values(p_values);
  hold(line);
}

void HeldPairRows::hold(std::string_view line) {
  if (spill_ == nullptr) {
    held_ += line;
    if (held_.size() > in_memory_) {
      // All lines held so far move to the file at once, so it begins with the first line and an
      // offset means the same in memory and in the file.
      open_spill();
      spill(held_);
      held_ = std::string();
    }
  } else if (!beside_) {
    spill(line);
  } else {
    piece_ += line;
    if (piece_.size() >= piece_bytes_) {
      // One piece written at a time, in order: the one before is done first.
      if (written_) {
        const std::function<void()> wait = std::move(written_);
        written_ = {};
        wait();
      }
      writing_.swap(piece_);
      piece_.clear();
      // The task reads writing_ on its own, so that string is not touched again until its waiter
      // has returned.
      written_ = beside_([this] { spill(writing_); });
    }
  }
  ++rows_;
  bytes_ += line.size();
  const std::uint64_t chunk_begin = chunk_ends_.empty() ? 0 : chunk_ends_.back().first;
  // With chunk_ at 100 and lines of 60 bytes, the second line brings the total to 120 and cuts at
  // (120, 2); the next chunk counts from byte 120.
  if (bytes_ - chunk_begin >= chunk_) chunk_ends_.emplace_back(bytes_, rows_);
}

bool HeldPairRows::next_chunk(Chunk& chunk) {
  // The chunks cut as the lines came, then the lines after the last cut.
  if (given_ > chunk_ends_.size()) return false;
  const std::pair<std::uint64_t, std::size_t> begin = given_ == 0 ? std::pair<std::uint64_t, std::size_t>{0, 0}
                                                                   : chunk_ends_[given_ - 1];
  const std::pair<std::uint64_t, std::size_t> end =
      given_ < chunk_ends_.size() ? chunk_ends_[given_] : std::pair<std::uint64_t, std::size_t>{bytes_, rows_};
  // Nothing is left after the last cut, or no row was held at all. With cuts at rows 2 and 4, a
  // fifth row forms a last chunk of its own, while four rows end here.
  if (end.second == begin.second) return false;
  ++given_;
  chunk.offset = begin.first;
  chunk.bytes = static_cast<std::size_t>(end.first - begin.first);
  chunk.first = begin.second;
  chunk.rows = end.second - begin.second;
  return true;
}

void HeldPairRows::read_back(Chunk& chunk) const {
  if (spill_ == nullptr) {
    // A view into held_, not a copy, so held_ has to stay unchanged until the last chunk is done.
    chunk.lines = std::string_view(held_).substr(static_cast<std::size_t>(chunk.offset), chunk.bytes);
    return;
  }
  // pread leaves the file's offset alone: several threads read their chunks at once.
  chunk.read.resize(chunk.bytes);
  const int fd = fileno(spill_);
  // pread may return fewer bytes than asked, so it goes on from where it stopped; an interrupted
  // call is repeated, and 0 means the file ended too early.
  for (std::size_t got = 0; got < chunk.bytes;) {
    const ssize_t n = pread(fd, chunk.read.data() + got, chunk.bytes - got, static_cast<off_t>(chunk.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw WriteError("cannot read back the temporary file of the pairs table" +
                       (n < 0 ? ": " + std::string(std::strerror(errno))
                              : " (it ends at byte " + std::to_string(chunk.offset + got) + " of " +
                                    std::to_string(bytes_) + ")"));
    }
    got += static_cast<std::size_t>(n);
  }
  chunk.lines = chunk.read;
}

void HeldPairRows::rewrite(Chunk& chunk) const {
  read_back(chunk);
  // Local to the call, so threads rewriting other chunks do not share it; it is passed on from
  // line to line within the chunk.
  QValuePass::Layout layout;
  chunk.out.clear();
  // Room for the lines and a shortest double in each of their q cells: the
  // slot's buffer then grows once, not by doubling as lines are appended.
  chunk.out.reserve(chunk.bytes + chunk.rows * 24 * qvalue_columns().size());
  std::size_t row = chunk.first;
  for (std::size_t at = 0; at < chunk.lines.size(); ++row) {
    const std::size_t end = chunk.lines.find('\n', at);
    if (end == std::string_view::npos || row == chunk.first + chunk.rows) break;
    chunk.out += qvalues_.rewrite(header_, chunk.lines.substr(at, end - at),
                                  observed_index_.empty() ? row : observed_index_[row], layout);
    chunk.out += '\n';
    at = end + 1;
  }
  // Fewer whole lines came back than were counted when the chunk was cut; going on would drop rows
  // from the table without notice.
  if (row != chunk.first + chunk.rows) {
    throw WriteError("cannot read back the temporary file of the pairs table (" + std::to_string(row - chunk.first) +
                     " of the " + std::to_string(chunk.rows) + " rows from row " + std::to_string(chunk.first + 1) +
                     ")");
  }
}

void HeldPairRows::write(TableWriter& table, const Ordered& ordered, std::size_t in_flight, const PValueSort& sort) {
  qvalues_.form(sort);
  given_ = 0;
  if (spill_ != nullptr) finish_spilling();
  // pread goes past the stream's buffer, so bytes still in it have to reach the file before the
  // first chunk is read.
  if (spill_ != nullptr && std::fflush(spill_) != 0) {
    throw WriteError("cannot read back the temporary file of the pairs table: " + std::string(std::strerror(errno)));
  }
  const std::function<bool(Chunk&)> next = [&](Chunk& item) { return next_chunk(item); };
  const std::function<void(Chunk&)> work = [&](Chunk& item) { rewrite(item); };
  const std::function<void(Chunk&)> done = [&](Chunk& item) { table.write_lines(item.out); };
  if (ordered) {
    ordered(in_flight, next, work, done);
  } else {
    for (Chunk item; next(item);) {
      work(item);
      done(item);
    }
  }
  // Only now has the last view into held_ been used. The lines in memory are gone after this, so
  // write() is the last step for these rows.
  held_ = std::string();
}

}  // namespace hapdis
