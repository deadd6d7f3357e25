/*
 * Turns a value range on one field into the matching documents of a segment, all with the same
 * score. The factory functions reduce typed bounds to term value bytes, and weight() checks the
 * field's type before picking one of two paths. Fast numeric, bool and date fields become an
 * inclusive u64 range that ColumnRangeDocSet tests against the column lazily, window by window, as
 * the caller advances or seeks. For other fields the terms between the bounds are read up front
 * and their postings merged into a bit set. The lazy docset moves only forward, through either a
 * run of documents or a list of matches.
 */
#include "vorlane/query/range_query.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorlane/core/log.h"
#include "vorlane/query/bit_set.h"
#include "vorlane/query/detail/postings_bitset.h"
#include "vorlane/query/scorer.h"
#include "vorlane/schema/monotonic_mapping.h"
#include "vorlane/segment/segment_reader.h"

namespace vorlane {
namespace {

// Besides sizing the first window, this is the distance between two seeks from which seek() drops
// back to a small window.
constexpr uint32_t kFirstWindowLen = 128;
constexpr uint32_t kMaxWindowLen = 100000;

// Reduces a typed bound to its value bytes and keeps its kind. The term is a local, so its bytes
// are copied into the result. An unbounded end returns before encode runs, as its value means
// nothing.
template <typename T, typename Encode>
Bound<Bytes> encode_bound(const Bound<T>& bound, Encode encode) {
  if (bound.kind == BoundKind::kUnbounded) return Bound<Bytes>::unbounded();
  const Term term = encode(bound.value);
  const ByteSpan bytes = term.serialized_value_bytes();
  return {bound.kind, Bytes(bytes.begin(), bytes.end())};
}

// Together with half_open_upper this gives [from, to): 10 and 20 become Included(10) and
// Excluded(20), which select 10 to 19. Equal ends select nothing.
template <typename T>
Bound<T> half_open_lower(T v) {
  return Bound<T>::included(std::move(v));
}
template <typename T>
Bound<T> half_open_upper(T v) {
  return Bound<T>::excluded(std::move(v));
}

// The range of u64 values (inclusive) that the bounds select; nothing when empty.
Result<std::optional<ValueRange>> to_value_range(const Bound<Bytes>& lower,
                                                 const Bound<Bytes>& upper) {
  ValueRange range;
  for (const Bound<Bytes>* bound : {&lower, &upper}) {
    // decode_u64_be below reads eight bytes, so the length has to be checked first; RangeQuery's
    // constructor accepts bytes of any length.
    if (bound->kind != BoundKind::kUnbounded && bound->value.size() != 8) {
      return Error::invalid_argument("a range bound of a numeric field has " +
                                     std::to_string(bound->value.size()) + " bytes, not 8");
    }
  }
  if (lower.kind != BoundKind::kUnbounded) {
    range.lo = decode_u64_be(lower.value.data());
    // An excluded end moves one step inward: Excluded(9) gives lo = 10. The largest u64 has no
    // successor, and adding one would wrap to 0 and select everything, so that case is empty. The
    // upper end mirrors this at 0.
    if (lower.kind == BoundKind::kExcluded) {
      if (range.lo == UINT64_MAX) return std::optional<ValueRange>();
      ++range.lo;
    }
  }
  if (upper.kind != BoundKind::kUnbounded) {
    range.hi = decode_u64_be(upper.value.data());
    if (upper.kind == BoundKind::kExcluded) {
      if (range.hi == 0) return std::optional<ValueRange>();
      --range.hi;
    }
  }
  // Reached by crossed bounds and by neighbours that are both excluded: Excluded(9) with
  // Excluded(10) gives lo = 10 and hi = 9.
  if (range.lo > range.hi) return std::optional<ValueRange>();
  return std::optional<ValueRange>(range);
}

// The raw column of a fast field of `type`.
Result<Column<uint64_t>> open_raw_column(const FastFieldReaders& fast, const std::string& name,
                                         Type type) {
  // The column is opened under its own type and then viewed as u64, the form in which
  // to_value_range holds the bounds. The types handled here have to match those in scans_column:
  // one accepted there but absent here would fail with the internal error when a scorer is made.
  switch (type) {
    case Type::kU64:
      return fast.u64(name);
    case Type::kI64: {
      VL_TRY_ASSIGN(const Column<int64_t> column, fast.i64(name));
      return Column<uint64_t>(column);
    }
    case Type::kF64: {
      VL_TRY_ASSIGN(const Column<double> column, fast.f64(name));
      return Column<uint64_t>(column);
    }
    case Type::kBool: {
      VL_TRY_ASSIGN(const Column<bool> column, fast.boolean(name));
      return Column<uint64_t>(column);
    }
    case Type::kDate: {
      VL_TRY_ASSIGN(const Column<DateTime> column, fast.date(name));
      return Column<uint64_t>(column);
    }
    default:
      return Error::internal("no column scan for type " + std::string(type_name(type)));
  }
}

// Decides between the two weights. A type listed here still goes through the term dictionary when
// its field is not fast.
bool scans_column(const FieldEntry& entry) {
  switch (entry.field_type().value_type()) {
    case Type::kU64:
    case Type::kI64:
    case Type::kF64:
    case Type::kBool:
    case Type::kDate:
      return entry.is_fast();
    default:
      return false;
  }
}

// Scores a segment by scanning the field's column. The range is already decoded and holds nothing
// when no value can match, so such a query never opens a column.
class ColumnRangeWeight final : public Weight {
 public:
  ColumnRangeWeight(std::string field_name, Type type, std::optional<ValueRange> range)
      : field_name_(std::move(field_name)), type_(type), range_(range) {}

  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    if (!range_) return ScorerPtr(std::make_unique<EmptyScorer>());
    VL_TRY_ASSIGN(Column<uint64_t> column,
                  open_raw_column(reader.fast_fields(), field_name_, type_));
    // Window statistics are kept for u64 columns (the date of posts as a number).
    std::shared_ptr<const ColumnWindowStats> stats;
    if (type_ == Type::kU64) {
      // Statistics only speed up the scan. If they can't be had, the error is dropped, stats stays
      // null and the docset reads the column instead.
      auto computed = reader.fast_field_window_stats(field_name_);
      if (computed.ok()) stats = std::move(computed).value();
    }
    return ScorerPtr(std::make_unique<ConstScorer>(
        std::make_unique<ColumnRangeDocSet>(std::move(column), *range_, reader.max_doc(),
                                            std::move(stats)),
        boost));
  }
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    // Builds a fresh scorer for the one document. seek() returns the first match at or after doc,
    // so any other result means doc itself does not match.
    VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
    if (scorer->seek(doc) != doc) return does_not_match(doc);
    return Explanation("RangeQuery", 1.0f);
  }

 private:
  std::string field_name_;
  Type type_;
  std::optional<ValueRange> range_;
};

// Scores a segment through its term dictionary. All the work is done in scorer(): when it returns,
// the matches are complete, and moving through them reads no more postings.
class TermRangeWeight final : public Weight {
 public:
  TermRangeWeight(Field field, Bound<Bytes> lower, Bound<Bytes> upper)
      : field_(field), lower_(std::move(lower)), upper_(std::move(upper)) {}

  Result<ScorerPtr> scorer(const SegmentReader& reader, Score boost) const override {
    VL_TRY_ASSIGN(const auto inverted, reader.inverted_index(field_));
    // An unbounded end adds no limit to the stream, so with both ends open it covers all terms of
    // the field.
    TermStreamerBuilder range = inverted->terms().range();
    if (lower_.kind == BoundKind::kIncluded) range.ge(ByteSpan(lower_.value));
    if (lower_.kind == BoundKind::kExcluded) range.gt(ByteSpan(lower_.value));
    if (upper_.kind == BoundKind::kIncluded) range.le(ByteSpan(upper_.value));
    if (upper_.kind == BoundKind::kExcluded) range.lt(ByteSpan(upper_.value));
    // A document may hold several terms of the range, and each term's postings start again from
    // low ids. The bit set merges them, so a document comes out once and in id order.
    BitSet docs(reader.max_doc());
    TermStreamer stream = range.into_stream();
    while (stream.advance()) {
      // Document ids are enough here, since the score is the boost whatever the term frequency.
      VL_TRY_ASSIGN(BlockSegmentPostings postings, inverted->read_block_postings_from_terminfo(
                                                       stream.value(), IndexRecordOption::kBasic));
      VL_TRY(detail::insert_postings(postings, docs));
    }
    // The loop also ends when the stream fails, so the status is checked before the set is taken
    // as complete.
    VL_TRY(stream.status());
    return ScorerPtr(
        std::make_unique<ConstScorer>(std::make_unique<BitSetDocSet>(std::move(docs)), boost));
  }
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    VL_TRY_ASSIGN(const ScorerPtr scorer, this->scorer(reader, 1.0f));
    if (scorer->seek(doc) != doc) return does_not_match(doc);
    return Explanation("RangeQuery", 1.0f);
  }

 private:
  Field field_;
  Bound<Bytes> lower_;
  Bound<Bytes> upper_;
};

// Renders bound bytes by the query's type. Numeric bytes of a length other than 8 are not rejected
// here but printed as hex, so a query that weight() would refuse can still be shown.
std::string bound_value_debug(Type type, const Bytes& value) {
  // Strings come first, or a text of exactly eight bytes would be decoded as a number.
  if (type == Type::kStr) return vorlane::quoted(as_string_view(value));
  if (value.size() == 8) {
    const uint64_t raw = decode_u64_be(value.data());
    switch (type) {
      case Type::kU64:
        return std::to_string(raw);
      case Type::kI64:
        return std::to_string(u64_to_i64(raw));
      case Type::kF64:
        return fmt::format("{}", u64_to_f64(raw));
      case Type::kBool:
        return raw != 0 ? "true" : "false";
      case Type::kDate:
        return std::to_string(u64_to_i64(raw)) + "ns";
      default:
        break;
    }
  }
  // Two digits per byte keep the byte borders readable: the bytes 10 and 255 give "0aff".
  std::string hex;
  for (const uint8_t byte : value)
    hex += fmt::format("{:02x}", byte);
  return hex;
}

std::string bound_debug(Type type, const Bound<Bytes>& bound) {
  switch (bound.kind) {
    case BoundKind::kIncluded:
      return "Included(" + bound_value_debug(type, bound.value) + ")";
    case BoundKind::kExcluded:
      return "Excluded(" + bound_value_debug(type, bound.value) + ")";
    case BoundKind::kUnbounded:
      break;
  }
  return "Unbounded";
}

}  // namespace

RangeQuery RangeQuery::from_terms(std::string field_name, Type value_type, Bound<Term> lower,
                                  Bound<Term> upper) {
  // The bounds are terms already, so encode_bound only has to take their value bytes.
  const auto same = [](const Term& t) { return t; };
  return RangeQuery(std::move(field_name), value_type, encode_bound(lower, same),
                    encode_bound(upper, same));
}

RangeQuery RangeQuery::new_u64_bounds(std::string field_name, Bound<uint64_t> lower,
                                      Bound<uint64_t> upper) {
  // Field(0) only fills the term's header. encode_bound keeps the value bytes alone, and weight()
  // finds the real field by name. The other typed factories rely on the same thing.
  const auto encode = [](uint64_t v) { return Term::from_field_u64(Field(0), v); };
  return RangeQuery(std::move(field_name), Type::kU64, encode_bound(lower, encode),
                    encode_bound(upper, encode));
}
RangeQuery RangeQuery::new_u64(std::string field_name, uint64_t from, uint64_t to) {
  return new_u64_bounds(std::move(field_name), half_open_lower(from), half_open_upper(to));
}

RangeQuery RangeQuery::new_i64_bounds(std::string field_name, Bound<int64_t> lower,
                                      Bound<int64_t> upper) {
  const auto encode = [](int64_t v) { return Term::from_field_i64(Field(0), v); };
  return RangeQuery(std::move(field_name), Type::kI64, encode_bound(lower, encode),
                    encode_bound(upper, encode));
}
RangeQuery RangeQuery::new_i64(std::string field_name, int64_t from, int64_t to) {
  return new_i64_bounds(std::move(field_name), half_open_lower(from), half_open_upper(to));
}

RangeQuery RangeQuery::new_f64_bounds(std::string field_name, Bound<double> lower,
                                      Bound<double> upper) {
  const auto encode = [](double v) { return Term::from_field_f64(Field(0), v); };
  return RangeQuery(std::move(field_name), Type::kF64, encode_bound(lower, encode),
                    encode_bound(upper, encode));
}
RangeQuery RangeQuery::new_f64(std::string field_name, double from, double to) {
  return new_f64_bounds(std::move(field_name), half_open_lower(from), half_open_upper(to));
}

RangeQuery RangeQuery::new_date_bounds(std::string field_name, Bound<DateTime> lower,
                                       Bound<DateTime> upper) {
  const auto encode = [](DateTime v) { return Term::from_field_date(Field(0), v); };
  return RangeQuery(std::move(field_name), Type::kDate, encode_bound(lower, encode),
                    encode_bound(upper, encode));
}
RangeQuery RangeQuery::new_date(std::string field_name, DateTime from, DateTime to) {
  return new_date_bounds(std::move(field_name), half_open_lower(from), half_open_upper(to));
}

RangeQuery RangeQuery::new_str_bounds(std::string field_name, Bound<std::string> lower,
                                      Bound<std::string> upper) {
  const auto encode = [](const std::string& v) { return Term::from_field_text(Field(0), v); };
  return RangeQuery(std::move(field_name), Type::kStr, encode_bound(lower, encode),
                    encode_bound(upper, encode));
}
RangeQuery RangeQuery::new_str(std::string field_name, std::string_view from, std::string_view to) {
  return new_str_bounds(std::move(field_name), half_open_lower(std::string(from)),
                        half_open_upper(std::string(to)));
}

// Resolves the field by name and fixes the strategy for all segments. The type check has to come
// before the bounds are used, because their bytes only have meaning under the type they were
// encoded with.
Result<WeightPtr> RangeQuery::weight(const ScoringSetting& scoring) const {
  const Schema& schema = scoring.schema();
  VL_TRY_ASSIGN(const Field field, schema.get_field(field_name_));
  const FieldEntry& entry = schema.get_field_entry(field);
  const Type field_type = entry.field_type().value_type();
  if (field_type != value_type_) {
    return Error::schema("Create a range query of the type " + std::string(type_name(value_type_)) +
                         ", when the field given was of type " +
                         std::string(type_name(field_type)));
  }
  if (scans_column(entry)) {
    // Decoding the bounds here makes one of a wrong length fail the query before any segment is
    // opened.
    VL_TRY_ASSIGN(const std::optional<ValueRange> range, to_value_range(lower_, upper_));
    return WeightPtr(std::make_unique<ColumnRangeWeight>(field_name_, value_type_, range));
  }
  return WeightPtr(std::make_unique<TermRangeWeight>(field, lower_, upper_));
}

std::string RangeQuery::debug_string() const {
  return "RangeQuery { field: " + vorlane::quoted(field_name_) +
         ", value_type: " + std::string(type_name(value_type_)) +
         ", lower_bound: " + bound_debug(value_type_, lower_) +
         ", upper_bound: " + bound_debug(value_type_, upper_) + " }";
}

// Leaves the docset on its first match, or at kEndOfDocs, so doc() is valid without a call to
// advance().
ColumnRangeDocSet::ColumnRangeDocSet(Column<uint64_t> column, ValueRange range, uint32_t max_doc,
                                     std::shared_ptr<const ColumnWindowStats> stats)
    : column_(std::move(column)),
      range_(range),
      max_doc_(max_doc),
      window_len_(kFirstWindowLen),
      stats_(std::move(stats)) {
  // load_from() indexes the statistics by window number up to max_doc_, so their window count has
  // to agree with it. If any condition fails, stats_ is cleared, and from then on a non-null
  // stats_ selects the load_from() path over fetch().
  const bool usable = stats_ != nullptr &&
                      column_.index().kind() != ColumnIndex::Kind::kMultivalued &&
                      stats_->num_windows() == ColumnWindowStats::windows_for(max_doc_);
  if (!usable) stats_ = nullptr;
  if (stats_ != nullptr) {
    load_from(0);
  } else {
    fetch();
    current_ = listed_doc();
  }
}

// Walks the statistics window by window and stops at the first that gives a match, leaving either
// in_run_ with run_end_ or docs_ with listed_end_ set. A start inside a window covers only the
// rest of that window; later steps begin on window borders.
void ColumnRangeDocSet::load_from(DocId start) {
  constexpr uint32_t kW = ColumnWindowStats::kWindowDocs;
  in_run_ = false;
  docs_.clear();
  cursor_ = 0;
  // With crossed bounds no value can match, yet a wide window would pass the overlap test below
  // and be read for nothing.
  if (range_.lo > range_.hi) start = max_doc_;
  for (DocId begin = start; begin < max_doc_;) {
    const size_t w = begin / kW;
    const DocId end = DocId(std::min<uint64_t>(max_doc_, uint64_t(w + 1) * kW));
    // For the range 10 to 20, a window with values from 5 to 9 is skipped, one from 12 to 18 can
    // be a run, and one from 15 to 30 has to be read.
    if (stats_->has_values(w) && stats_->min[w] <= range_.hi && stats_->max[w] >= range_.lo) {
      // A document without a value does not match, so a window with gaps is read even if all its
      // values lie inside the range.
      if (!stats_->has_missing[w] && stats_->min[w] >= range_.lo && stats_->max[w] <= range_.hi) {
        // Every document of the window matches: it is walked as a run, nothing listed.
        in_run_ = true;
        run_end_ = end;
        current_ = begin;
        return;
      }
      column_.get_docids_for_u64_range(range_, begin, end, docs_);
      // Overlapping extremes do not promise a match: values 5 and 30 straddle 10 to 20 with none
      // inside. The walk then goes on to the next window.
      if (!docs_.empty()) {
        listed_end_ = end;
        current_ = docs_.front();
        return;
      }
    }
    begin = end;
  }
  current_ = kEndOfDocs;
}

bool ColumnRangeDocSet::fetch() {
  // Taken before docs_ is cleared, as the duplicate check below compares against the last document
  // listed.
  const DocId previous = docs_.empty() ? kEndOfDocs : docs_.back();
  docs_.clear();
  cursor_ = 0;
  while (docs_.empty()) {
    if (next_start_ >= max_doc_) return false;
    // The sum is made in 64 bits so that it can't wrap near the top of the id range. Without seeks
    // the windows run [0, 128), [128, 384), [384, 896) and so on.
    const DocId end = DocId(std::min<uint64_t>(uint64_t(next_start_) + window_len_, max_doc_));
    column_.get_docids_for_u64_range(range_, next_start_, end, docs_);
    windows_.emplace_back(next_start_, end);
    next_start_ = end;
    window_len_ = std::min(window_len_ * 2, kMaxWindowLen);
    // A document whose values span two windows must not be reported twice.
    if (!docs_.empty() && previous != kEndOfDocs && docs_.front() <= previous) {
      docs_.erase(docs_.begin());
    }
  }
  return true;
}

DocId ColumnRangeDocSet::advance() {
  // Needed for more than speed: with statistics, listed_end_ may lie before a run already walked,
  // and loading from there would bring back documents already passed.
  if (current_ == kEndOfDocs) return kEndOfDocs;
  if (in_run_) {
    if (++current_ < run_end_) return current_;
    load_from(run_end_);
    return current_;
  }
  if (++cursor_ < docs_.size()) return current_ = docs_[cursor_];
  if (stats_ != nullptr) {
    load_from(listed_end_);
    return current_;
  }
  fetch();
  return current_ = listed_doc();
}

// Tries the cheapest source first: the current position, the run, the matches already listed, and
// only then a new window. It never moves backwards.
DocId ColumnRangeDocSet::seek(DocId target) {
  if (current_ >= target) return current_;
  if (in_run_ && target < run_end_) return current_ = target;
  // docs_ is empty within a run: the matches listed are those of the window being walked.
  if (!docs_.empty() && docs_.back() >= target) {
    // The search starts at cursor_, since earlier entries are already passed. With 3, 9 and 40
    // listed, seek(10) lands on 40.
    cursor_ = size_t(std::lower_bound(docs_.begin() + long(cursor_), docs_.end(), target) -
                     docs_.begin());
    return current_ = docs_[cursor_];
  }
  if (stats_ != nullptr) {
    // Past a run, listed_end_ is a window already left behind: the target decides.
    load_from(std::max(target, listed_end_));
    return current_;
  }
  // After a seek to 1000 that got this far, one to 1100 keeps the grown window, while one to 1128
  // or beyond starts again at 128 documents. Seeks answered from docs_ do not update last_seek_.
  if (!last_seek_ || target >= uint64_t(*last_seek_) + kFirstWindowLen) {
    window_len_ = kFirstWindowLen;
  }
  last_seek_ = target;
  // Documents below next_start_ have been read or skipped and hold no match at or after target, so
  // reading resumes at whichever is further on.
  next_start_ = std::max(next_start_, target);
  fetch();
  return current_ = listed_doc();
}

}  // namespace vorlane
