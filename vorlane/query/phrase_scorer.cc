/*
 * Finds the documents in which the positions of all terms line up, and counts the occurrences.
 * align() moves the postings to a common document, find_phrase() tests it through phrase_match()
 * and goes on until one passes, and the constructor, advance() and seek() all end in that pair.
 * Positions are shifted by each term's distance to the last term, which turns an exact phrase into
 * equal numbers in all lists. The current document, its phrase count and any read error are shared
 * state, so score() is meaningful only while positioned on a document.
 */
#include "vorlane/query/phrase_scorer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "vorlane/core/log.h"

namespace vorlane {
namespace {

// Positions of `a` also in `b` (both ascending).
void intersect_exact(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // Matches are written back into the list being read. This works because out never passes the
  // read position: {3, 7, 9} with {7, 9, 12} becomes {7, 9}.
  size_t out = 0;
  size_t j = 0;
  for (const uint32_t value : a) {
    while (j < b.size() && b[j] < value)
      ++j;
    if (j < b.size() && b[j] == value) a[out++] = value;
  }
  a.resize(out);
}

// A partial match: the shifted position of its latest term and the least slop spent to get there.
struct Occurrence {
  int64_t position;
  int64_t used_slop;
};

// The occurrences that continue into `next`, each with the least slop it can have used.
std::vector<Occurrence> continue_with_slop(const std::vector<Occurrence>& current,
                                           const std::vector<uint32_t>& next, int64_t slop) {
  std::vector<Occurrence> out;
  size_t start = 0;
  for (const uint32_t value : next) {
    // Signed 64-bit values keep the sums and differences with the slop from wrapping.
    const int64_t q = value;
    // Both lists ascend, so an occurrence too far below this position is too far below all later
    // ones, and start never has to go back.
    while (start < current.size() && current[start].position + slop < q)
      ++start;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (size_t i = start; i < current.size() && current[i].position <= q + slop; ++i) {
      const int64_t distance =
          q > current[i].position ? q - current[i].position : current[i].position - q;
      // With slop 2, occurrences at 10 (1 used) and 13 (0 used) reach position 12 at a cost of 3
      // and 1; the position is kept with 1.
      best = std::min(best, distance + current[i].used_slop);
    }
    // When nothing is in reach, best still holds the maximum and the position is dropped.
    if (best <= slop) out.push_back({q, best});
  }
  return out;
}

}  // namespace

Result<void> check_phrase_field(const Schema& schema, Field field) {
  // The id is checked first because the entry lookup below needs a field the schema has.
  if (field.field_id() >= schema.num_fields()) {
    return Error::field_not_found("Field(" + std::to_string(field.field_id()) + ")");
  }
  const FieldEntry& entry = schema.get_field_entry(field);
  const std::optional<IndexRecordOption> option = entry.index_record_option();
  if (entry.field_type().value_type() != Type::kStr || !option || !has_positions(*option)) {
    return Error::schema("Applied phrase query on field " + quoted(entry.name()) +
                         ", which does not have positions indexed");
  }
  return {};
}

uint32_t count_phrase_matches(const std::vector<std::vector<uint32_t>>& positions, uint32_t slop,
                              bool first_only) {
  if (positions.empty()) return 0;
  if (slop == 0 && positions.size() == 2) {
    // The common case of two words: a merge of the two lists, nothing copied.
    const std::vector<uint32_t>& a = positions[0];
    const std::vector<uint32_t>& b = positions[1];
    uint32_t common = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
      if (a[i] < b[j]) {
        ++i;
      } else if (b[j] < a[i]) {
        ++j;
      } else {
        if (first_only) return 1;
        ++common;
        ++i;
        ++j;
      }
    }
    return common;
  }
  if (slop == 0) {
    // A copy, since the intersection shrinks it in place while the caller's buffers stay intact.
    std::vector<uint32_t> common = positions.front();
    for (size_t i = 1; i < positions.size() && !common.empty(); ++i) {
      intersect_exact(common, positions[i]);
    }
    return first_only ? uint32_t(!common.empty()) : uint32_t(common.size());
  }
  std::vector<Occurrence> current;
  for (const uint32_t value : positions.front()) {
    current.push_back({int64_t(value), 0});
  }
  for (size_t i = 1; i < positions.size() && !current.empty(); ++i) {
    current = continue_with_slop(current, positions[i], int64_t(slop));
  }
  // Each surviving entry is a position of the last term, so several ways to reach the same end
  // count once.
  return first_only ? uint32_t(!current.empty()) : uint32_t(current.size());
}

PhraseScorer::PhraseScorer(std::vector<std::pair<uint32_t, SegmentPostings>> terms, uint32_t slop,
                           FieldNormReader fieldnorms, Bm25Weight weight, bool count_frequency)
    : slop_(slop),
      fieldnorms_(std::move(fieldnorms)),
      weight_(std::move(weight)),
      count_frequency_(count_frequency) {
  VL_CHECK(terms.size() >= 2, "a phrase scorer needs two terms");
  // The terms must come by ascending position; otherwise the subtraction below wraps.
  const uint32_t last_position = terms.back().first;
  for (auto& [position, postings] : terms) {
    // For terms at positions 0 and 1 the offsets are 1 and 0: occurrences at 4 and 5 both become 5
    // and so compare equal.
    offsets_.push_back(last_position - position);
    postings_.push_back(std::move(postings));
  }
  positions_.resize(postings_.size());
  for (size_t i = 0; i < postings_.size(); ++i) {
    rarest_first_.push_back(i);
  }
  // Only the order of visits is sorted; postings_, offsets_ and positions_ keep the phrase order
  // and share one index.
  std::stable_sort(rarest_first_.begin(), rarest_first_.end(), [this](size_t a, size_t b) {
    return postings_[a].doc_freq() < postings_[b].doc_freq();
  });
  // No document before the furthest starting point can hold all terms, so the search begins there.
  DocId candidate = 0;
  for (const SegmentPostings& p : postings_) {
    candidate = std::max(candidate, p.doc());
  }
  doc_ = find_phrase(align(candidate));
}

// Any postings that overshoot set a new candidate and restart the round. For {2, 9} and {5, 9}
// with candidate 5, the first list jumps to 9, and in the next round both agree on 9.
DocId PhraseScorer::align(DocId candidate) {
  bool agreed = false;
  while (!agreed && candidate != kEndOfDocs) {
    agreed = true;
    for (const size_t i : rarest_first_) {
      const DocId doc = postings_[i].seek(candidate);
      if (doc > candidate) {
        candidate = doc;
        agreed = false;
        break;
      }
    }
  }
  return candidate;
}

DocId PhraseScorer::find_phrase(DocId candidate) {
  while (candidate != kEndOfDocs) {
    doc_ = candidate;
    if (phrase_match()) return candidate;
    // phrase_match() returns false for a failed read too; without this test the loop would pass
    // over the unreadable document and carry on.
    if (error_) return kEndOfDocs;
    candidate = align(postings_[rarest_first_.front()].advance());
  }
  return kEndOfDocs;
}

bool PhraseScorer::phrase_match() {
  for (size_t i = 0; i < postings_.size(); ++i) {
    Result<void> read = postings_[i].positions_with_offset(offsets_[i], positions_[i]);
    if (!read.ok()) {
      error_ = std::move(read).error();
      return false;
    }
  }
  // When occurrences are not counted, the result is 1 at the first match, so phrase_count_ is then
  // no real frequency.
  phrase_count_ = count_phrase_matches(positions_, slop_, !count_frequency_);
  return phrase_count_ > 0;
}

DocId PhraseScorer::advance() {
  if (doc_ == kEndOfDocs) return kEndOfDocs;
  return doc_ = find_phrase(align(postings_[rarest_first_.front()].advance()));
}

DocId PhraseScorer::seek(DocId target) {
  // Never moves backwards: a target at or before the current document leaves everything in place.
  if (doc_ >= target) return doc_;
  return doc_ = find_phrase(align(postings_[rarest_first_.front()].seek(target)));
}

uint32_t PhraseScorer::size_hint() const {
  // The phrase cannot occur in more documents than its rarest term.
  return postings_[rarest_first_.front()].size_hint();
}

const Error* PhraseScorer::error() const {
  // A failure while reading positions is kept here, one met while moving through documents in the
  // postings. Both can look like the plain end of the documents, so callers have to ask.
  if (error_) return &*error_;
  for (const SegmentPostings& p : postings_) {
    if (p.error()) return &*p.error();
  }
  return nullptr;
}

Score PhraseScorer::score() {
  return weight_.score(fieldnorm_id(), phrase_count_);
}

}  // namespace vorlane
