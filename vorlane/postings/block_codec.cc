/*
 * Wraps fixed function tables in function-local statics, each initialized once even under
 * concurrent first calls.
 */
#include "vorlane/postings/block_codec.h"

#include "vorlane/postings/detail/block_codec_impl.h"

namespace vorlane {

const BlockCodec& BlockCodec::scalar() {
  static const BlockCodec codec(&detail::kScalarBlockCodecTable);
  return codec;
}

const BlockCodec* BlockCodec::sse2() {
  static const BlockCodec codec(detail::kSse2BlockCodecTable);
  // A null table still yields a codec object, so its address must not be handed out.
  return detail::kSse2BlockCodecTable == nullptr ? nullptr : &codec;
}

const BlockCodec& BlockCodec::best() {
  static const BlockCodec& codec = sse2() != nullptr ? *sse2() : scalar();
  return codec;
}

}  // namespace vorlane
