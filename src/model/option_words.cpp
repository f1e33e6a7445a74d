/*
 * Gives the program-wide option words their single storage and starting values, zero except for
 * sorting by name.
 */
#include "option_words.h"

OptionWord compare_flags = 0;
OptionWord copy_flags = 0;
OptionWord date_format = 0;
OptionWord move_flags = 0;
OptionWord sort_flags = SORT_BYNAME;
