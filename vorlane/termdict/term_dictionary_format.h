#pragma once

// One field's term dictionary, a section of the segment's `.term` composite file:
//
//   section    := fst term_info_store store_len:u64 dict_type:u32
//   fst        := keys -> ordinals (fst_format.h); ordinal 0 is the smallest key
//   term_info_store := term_info_store_format.h
//   store_len  := byte length of term_info_store
//   dict_type  := 1

#include <cstddef>
#include <cstdint>

namespace vorlane::term_dictionary {

// Written to disk, never renumber.
inline constexpr uint32_t kDictType = 1;
inline constexpr size_t kTrailerSize = 8 + 4;

}  // namespace vorlane::term_dictionary
