/*
 * Chooses, for each full block of postings, the document whose term frequency and field norm bound
 * the block's scores. The constructor tabulates the length part of BM25 once per field-norm id, so
 * select() needs one lookup and one division per document.
 */
#include "vorlane/postings/block_max.h"

#include <string>

#include "vorlane/core/result.h"

namespace vorlane {
namespace {

constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;

}  // namespace

BlockMaxSelector::BlockMaxSelector(std::optional<FieldNormIds> fieldnorms, uint32_t num_docs,
                                   uint64_t total_num_tokens)
    : fieldnorms_(num_docs == 0 ? std::nullopt : fieldnorms), num_docs_(num_docs) {
  // A segment of 0 documents drops its field norms above, so this return also keeps the average
  // from dividing by zero.
  if (!fieldnorms_) return;
  const float average = float(total_num_tokens) / float(num_docs);
  for (size_t id = 0; id < norm_.size(); ++id) {
    // With length equal to the average this is 1.2 x (0.25 + 0.75) = 1.2, and a tf of 3 then
    // scores 3 / 4.2, about 0.71.
    norm_[id] = kK1 * (1.0f - kB + kB * float(fieldnorms_->id_to_fieldnorm[id]) / average);
  }
}

void BlockMaxSelector::new_term(uint32_t doc_freq) const {
  if (fieldnorms_ && doc_freq > num_docs_) {
    VL_PANIC(std::to_string(num_docs_) + " >= " + std::to_string(doc_freq));
  }
}

std::pair<uint8_t, uint32_t> BlockMaxSelector::select(std::span<const DocId> docs,
                                                      std::span<const uint32_t> tfs) const {
  if (!fieldnorms_) return {0, 0};
  size_t best = 0;
  float best_score = 0.0f;
  for (size_t i = 0; i < docs.size(); ++i) {
    VL_CHECK(docs[i] < fieldnorms_->ids.size(), "document without a field norm");
    const float tf = float(tfs[i]);
    const float score = tf / (tf + norm_[fieldnorms_->ids[docs[i]]]);
    // Written as "not greater" so that a tie, or a NaN, lets the later document win.
    if (i == 0 || !(best_score > score)) {
      best = i;
      best_score = score;
    }
  }
  return {fieldnorms_->ids[docs[best]], tfs[best]};
}

}  // namespace vorlane
