// The five option words of the program. They live here because the model reads
// them; the main window sets them from its menus and the profile stores them.
#pragma once

#include <cstdint>

typedef uint32_t OptionWord;

// compare_flags: the attributes a comparison tests.
inline constexpr OptionWord COMPARE_NAME = 0x01;
inline constexpr OptionWord COMPARE_DATE = 0x02;
inline constexpr OptionWord COMPARE_SIZE = 0x04;
inline constexpr OptionWord COMPARE_CRC = 0x08;
// Also in compare_flags, so the profile keeps them with the rest (an older
// profile has them clear): listings hold whole trees; panes show only the
// files that differ after a comparison.
inline constexpr OptionWord LIST_SUBFOLDERS = 0x1000;
inline constexpr OptionWord SHOW_DIFFERING_ONLY = 0x2000;
// copy_flags.
inline constexpr OptionWord COPY_OVERWRITE = 0x10;
inline constexpr OptionWord COPY_IFNEWER = 0x20;
// move_flags.
inline constexpr OptionWord MOVE_OVERWRITE = 0x80;
inline constexpr OptionWord MOVE_IFNEWER = 0x100;
// sort_flags.
inline constexpr OptionWord SORT_BYNAME = 0x400;
inline constexpr OptionWord SORT_BYDATE = 0x800;

// date_format: 0 day first, non-zero month first.
extern OptionWord compare_flags;
extern OptionWord copy_flags;
extern OptionWord date_format;
extern OptionWord move_flags;
extern OptionWord sort_flags;
