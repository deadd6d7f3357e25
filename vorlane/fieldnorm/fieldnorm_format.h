#pragma once

#include <cstdint>

// The ".fieldnorm" file of a segment: a composite file (vorlane/directory/composite_file.h)
// with one section per field that keeps field norms, in field order.
//
//   section := u8(fieldnorm id){max_doc}      one id per document, by document id
//
// A field norm (the token count of a document's field) is stored as a one-byte id. The
// id table has 256 increasing lengths: ids 0 to 40 stand for themselves; from id 41 on,
// group g (g = 0, 1, ...) covers ids 41 + 8g to 48 + 8g with lengths
// base_g + j * 2^(g+1) for j = 1..8, base_0 = 40 and base_(g+1) = base_g + 8 * 2^(g+1).
// Id 255 stands for 2013265944. A length maps to the largest id whose length does not
// exceed it.
namespace vorlane {

inline constexpr uint32_t kMaxExactFieldnorm = 40;
inline constexpr uint32_t kMaxFieldnorm = 2013265944;  // the length of id 255

// The length an id stands for.
uint32_t id_to_fieldnorm(uint8_t id);
// The largest id whose length is not greater than `fieldnorm`.
uint8_t fieldnorm_to_id(uint32_t fieldnorm);

}  // namespace vorlane
