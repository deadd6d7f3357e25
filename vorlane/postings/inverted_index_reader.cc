/*
 * Opens one field's slices of the three composite files and turns a term, or a TermInfo already in
 * hand, into postings and position readers. The open step pairs the field's sections and cuts off
 * the token count, so postings spans count from the start of the body. A lookup goes from the term
 * dictionary to a TermInfo, whose byte spans are bounds-checked before a block or position reader
 * is built on them. An absent term gives an empty optional or a count of 0, while a span that does
 * not fit is an error.
 */
#include "vorlane/postings/inverted_index_reader.h"

#include "vorlane/core/log.h"

namespace vorlane {
namespace {

Error missing_partner(const std::string& name, std::string_view what) {
  return Error::data_corrupted("Failed to open field " + quoted(name) + "'s " + std::string(what) +
                               " in the composite file. Has the schema been modified?");
}

// Both comparisons are needed: the first rejects a reversed range, the second keeps the slice
// inside the section. With a section of 100 bytes, [100, 100) passes as an empty range and [90,
// 101) is refused.
Result<OwnedBytes> checked_range(const OwnedBytes& section, const ByteRange& range,
                                 std::string_view what) {
  if (range.end < range.start || range.end > section.size()) {
    return Error::data_corrupted(std::string(what) + " range [" + std::to_string(range.start) +
                                 ", " + std::to_string(range.end) + ") is outside the " +
                                 std::to_string(section.size()) + " bytes of the field");
  }
  return section.slice(range.start, range.end);
}

}  // namespace

Result<InvertedIndexReader> InvertedIndexReader::open(const CompositeFile& terms,
                                                      const CompositeFile& postings,
                                                      const CompositeFile& positions, Field field,
                                                      const Schema& schema) {
  const FieldEntry& entry = schema.get_field_entry(field);
  const std::optional<IndexRecordOption> option = entry.index_record_option();
  if (!option) {
    logger("vorlane::postings")->warn("Field {} does not seem indexed.", quoted(entry.name()));
    return InvertedIndexReader();
  }
  // The postings section decides whether the field has data in this segment. Without it the reader
  // is empty; once it is there, the other two sections must be there as well, even for a field
  // that records no positions.
  const auto postings_section = postings.sections().find(FileAddr{field, 0});
  if (postings_section == postings.sections().end()) return InvertedIndexReader();
  const auto terms_section = terms.sections().find(FileAddr{field, 0});
  if (terms_section == terms.sections().end()) {
    return missing_partner(entry.name(), "term dictionary");
  }
  const auto positions_section = positions.sections().find(FileAddr{field, 0});
  if (positions_section == positions.sections().end()) {
    return missing_partner(entry.name(), "positions");
  }
  InvertedIndexReader reader;
  VL_TRY_ASSIGN(reader.terms_, TermDictionary::open(terms_section->second));
  ByteReader header(postings_section->second.span());
  VL_TRY_ASSIGN(reader.total_num_tokens_, header.read_u64_le());
  // The count was read successfully, so the section has at least 8 bytes and this slice cannot
  // start past its end. The serializer counts its postings offsets from 0 after the token count,
  // so leaving those bytes in would shift each term's span by 8.
  reader.postings_ = postings_section->second.slice_from(sizeof(uint64_t));
  reader.positions_ = positions_section->second;
  reader.record_option_ = *option;
  return reader;
}

uint32_t InvertedIndexReader::doc_freq(const Term& term) const {
  const std::optional<TermInfo> info = get_term_info(term);
  return info ? info->doc_freq : 0;
}

Result<BlockSegmentPostings> InvertedIndexReader::read_block_postings_from_terminfo(
    const TermInfo& info, IndexRecordOption option) const {
  VL_TRY_ASSIGN(OwnedBytes data, checked_range(postings_, info.postings_span, "postings"));
  // The field's own option goes along with the requested one, because the layout of the bytes
  // follows what was recorded, not what the caller asks for.
  return BlockSegmentPostings::open(info.doc_freq, std::move(data), record_option_, option);
}

Result<PositionReader> InvertedIndexReader::read_positions_from_terminfo(
    const TermInfo& info) const {
  VL_TRY_ASSIGN(OwnedBytes data, checked_range(positions_, info.positions_span, "positions"));
  return PositionReader::open(std::move(data));
}

Result<SegmentPostings> InvertedIndexReader::read_postings_from_terminfo(
    const TermInfo& info, IndexRecordOption option) const {
  VL_TRY_ASSIGN(BlockSegmentPostings block, read_block_postings_from_terminfo(info, option));
  // Stays empty unless the caller, the decoded block and the field all provide for positions. The
  // span test matters too: PositionReader::open on an empty range would fail, as it starts by
  // reading a block count.
  std::optional<PositionReader> positions;
  // A term written without frequencies has no positions even in a positions field.
  if (has_positions(option) && block.freq_reading() == FreqReading::kRead &&
      has_positions(record_option_) && !info.positions_span.empty()) {
    VL_TRY_ASSIGN(positions, read_positions_from_terminfo(info));
  }
  return SegmentPostings(std::move(block), std::move(positions));
}

Result<std::optional<SegmentPostings>> InvertedIndexReader::read_postings(
    const Term& term, IndexRecordOption option) const {
  const std::optional<TermInfo> info = get_term_info(term);
  // A missing term is a success holding an empty optional, so callers can tell it apart from
  // corrupted data.
  if (!info) return std::optional<SegmentPostings>();
  VL_TRY_ASSIGN(SegmentPostings postings, read_postings_from_terminfo(*info, option));
  return std::optional<SegmentPostings>(std::move(postings));
}

}  // namespace vorlane
