/*
 * Feeds each document to several sinks under one document id: fast-field values first, then the
 * terms of each field, then the document store. for_segment resolves one plan per field, and
 * index_field follows it: text goes through the field's analyzer, while other indexed types give
 * one term per value. Non-text terms gather in ctx_.pending, which record_pending empties when it
 * is full and at the end of each document. finalize consumes the writer and serializes what was
 * gathered, field norms before the postings that read them.
 */
#include "vorlane/indexer/segment_writer.h"

#include <string>

#include "vorlane/core/log.h"
#include "vorlane/indexer/postings_writer.h"
#include "vorlane/schema/document_format.h"

namespace vorlane {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return logger("vorlane::indexer");
}

constexpr size_t kInitialOpstampCapacity = 1000;

Error unexpected_value(Type type, const std::string& field_name) {
  return Error::schema("Expected a " + std::string(type_name(type)) + " for field \"" + field_name +
                       "\"");
}

// Sets the term's value from `value`; false when the value is not of the field's type.
bool set_term_value(Type type, const OwnedValue& value, Term& term) {
  switch (type) {
    case Type::kU64:
      if (const uint64_t* v = value.as_u64()) {
        term.set_u64(*v);
        return true;
      }
      return false;
    case Type::kI64:
      if (const int64_t* v = value.as_i64()) {
        term.set_i64(*v);
        return true;
      }
      return false;
    case Type::kF64:
      if (const double* v = value.as_f64()) {
        term.set_f64(*v);
        return true;
      }
      return false;
    case Type::kBool:
      if (const bool* v = value.as_bool()) {
        term.set_bool(*v);
        return true;
      }
      return false;
    case Type::kDate:
      if (const DateTime* v = value.as_date()) {
        term.set_date(*v);
        return true;
      }
      return false;
    case Type::kFacet:
      if (const Facet* v = value.as_facet()) {
        term.set_bytes(as_bytes(v->encoded));
        return true;
      }
      return false;
    case Type::kBytes:
      if (const Bytes* v = value.as_bytes()) {
        term.set_bytes(*v);
        return true;
      }
      return false;
    case Type::kIpAddr:
      if (const IpAddr* v = value.as_ip_addr()) {
        term.set_bytes(v->octets);
        return true;
      }
      return false;
    // index_field sends text to index_text_values and skips JSON before it converts values, so
    // neither type gets here from there.
    case Type::kStr:
    case Type::kJson:
      return false;
  }
  return false;
}

}  // namespace

// Members initialize in declaration order, which matters twice: schema_ takes the parameter before
// the writers read the member, and serializer_ comes after fast_fields_writer_, which needs the
// parameter before it is moved from. fields_ stays empty here; for_segment fills it.
SegmentWriter::SegmentWriter(size_t table_capacity, Schema schema, SegmentSerializer serializer)
    : schema_(std::move(schema)),
      ctx_(table_capacity),
      postings_writers_(PerFieldPostingsWriter::for_schema(schema_)),
      fieldnorms_writer_(FieldNormsWriter::for_schema(schema_)),
      fast_fields_writer_(FastFieldsWriter::from_schema_and_tokenizer_manager(
          schema_, serializer.segment().index().fast_field_tokenizers())),
      serializer_(std::move(serializer)) {
  opstamps_.reserve(kInitialOpstampCapacity);
}

Result<SegmentWriter> SegmentWriter::for_segment(size_t memory_budget, Segment segment) {
  VL_TRY_ASSIGN(const size_t table_capacity, compute_initial_table_capacity(memory_budget));
  const Schema schema = segment.schema();
  const TokenizerManager tokenizers = segment.index().tokenizers();

  // Analyzers first: an unknown analyzer name must fail before any file is created.
  std::vector<FieldPlan> fields;
  fields.reserve(schema.num_fields());
  for (const auto& [field, entry] : schema.fields()) {
    FieldPlan plan{entry->field_type().value_type(), entry->is_indexed(), entry->has_fieldnorms(),
                   std::nullopt,
                   Term::with_type_and_field(entry->field_type().value_type(), field)};
    const TextOptions* text = entry->field_type().text_options();
    if (text != nullptr && text->indexing) {
      plan.analyzer = tokenizers.get(text->indexing->tokenizer);
      if (!plan.analyzer) {
        return Error::schema("Error getting tokenizer for field: " + entry->name());
      }
    }
    // index_field uses the field id as an index into this vector, so plans must be pushed in field
    // id order.
    fields.push_back(std::move(plan));
  }

  VL_TRY_ASSIGN(SegmentSerializer serializer, SegmentSerializer::for_segment(std::move(segment)));
  SegmentWriter writer(table_capacity, schema, std::move(serializer));
  writer.fields_ = std::move(fields);
  return writer;
}

Result<void> SegmentWriter::add_document(AddOperation operation) {
  // The id is used up only at the end, once the store has taken the document. The opstamp and the
  // fast values go in earlier, so a failure leaves them one document ahead of max_doc_.
  const DocId doc = max_doc_;
  opstamps_.push_back(operation.opstamp);
  const VorlaneDocument& document = operation.document;
  fast_fields_writer_.add_document(document);

  Result<void> indexed;
  for (const VorlaneDocument::FieldGroup& group : document.sorted_field_values()) {
    indexed = index_field(doc, group.field, group.values);
    // Breaks instead of returning, so that the batch is still recorded before the error goes out.
    if (!indexed.ok()) break;
  }
  // The fields before a failure stay indexed.
  record_pending(ctx_);
  VL_TRY(indexed);

  // Straight into the store's block: a document can be as large as its longest text, and
  // a buffer in between would hold a second copy of it.
  VL_TRY(serializer_.store_writer().store(document, schema_));
  ++max_doc_;
  return {};
}

Result<void> SegmentWriter::index_field(DocId doc, Field field,
                                        const std::vector<const OwnedValue*>& values) {
  VL_CHECK(field.field_id() < fields_.size(), "a document field outside the schema");
  FieldPlan& plan = fields_[field.field_id()];
  if (!plan.indexed) return {};
  if (plan.type == Type::kStr) return index_text_values(doc, field, plan, values);
  // JSON values have term forms of their own that this engine does not index.
  if (plan.type == Type::kJson) return {};

  PostingsWriter& postings = postings_writers_.get_for_field(field);
  for (const OwnedValue* value : values) {
    if (!set_term_value(plan.type, *value, plan.term_buffer)) {
      return unexpected_value(plan.type, schema_.get_field_name(field));
    }
    const ByteSpan term = plan.term_buffer.serialized_term();
    ctx_.pending.add(postings, doc, 0, term.first(kTermHeaderLen), term.subspan(kTermHeaderLen));
    // Emptied in the middle of a document too, so that a field with many values finds room for its
    // next term.
    if (ctx_.pending.full()) record_pending(ctx_);
  }
  // The norm of a non-text field is its number of values: three dates record 3. A value of the
  // wrong type returns above, before a norm is recorded.
  if (plan.has_fieldnorms) fieldnorms_writer_.record(doc, field, uint32_t(values.size()));
  return {};
}

Result<void> SegmentWriter::index_text_values(DocId doc, Field field, FieldPlan& plan,
                                              const std::vector<const OwnedValue*>& values) {
  PostingsWriter& postings = postings_writers_.get_for_field(field);
  // One position carries on through the values, so num_tokens covers the whole field: values of 3
  // and 4 counted tokens record a norm of 7.
  IndexingPosition position;
  for (const OwnedValue* value : values) {
    const std::string* text = value->as_str();
    // A value that is not text is skipped without an error, unlike a mismatch in index_field.
    if (text == nullptr) continue;
    TokenStream& tokens = plan.analyzer->token_stream(*text);
    postings.index_text(doc, tokens, plan.term_buffer, ctx_, position);
    // A token too long to index was dropped, but its copy would stay in the stream's
    // buffer for the writer's life: a keyword field's token is its whole value.
    std::string& token_text = tokens.token_mut().text;
    // Swapping with an empty string releases the allocation, which clear() would keep; smaller
    // buffers stay for reuse by the next value.
    if (token_text.capacity() > kMaxTokenLen) std::string().swap(token_text);
  }
  if (plan.has_fieldnorms) fieldnorms_writer_.record(doc, field, position.num_tokens);
  return {};
}

size_t SegmentWriter::mem_usage() const {
  return ctx_.mem_usage() + size_t(fieldnorms_writer_.mem_usage()) +
         size_t(fast_fields_writer_.mem_usage()) + serializer_.store_writer().mem_usage() +
         opstamps_.capacity() * sizeof(Opstamp);
}

Result<std::vector<Opstamp>> SegmentWriter::finalize() && {
  // A document without a field records no norm for it, so the norms are filled up to max_doc_
  // before the two steps below read them.
  fieldnorms_writer_.fill_up_to_max_doc(max_doc_);
  log()->debug("remap-and-write");
  VL_TRY(serializer_.write_fieldnorms(fieldnorms_writer_));
  VL_TRY(postings_writers_.serialize(ctx_, fieldnorms_writer_,
                                     serializer_.postings_serializer(max_doc_)));
  log()->debug("fastfield-serialize");
  VL_TRY(fast_fields_writer_.serialize(serializer_.fast_field_write()));
  log()->debug("serializer-close");
  VL_TRY(serializer_.close());
  return std::move(opstamps_);
}

}  // namespace vorlane
